#pragma once
// Test fixture: runs each test with no product or runner variables and fixed folders, captures the
// log, and restores the process environment afterwards.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"

namespace velunor::envconfig::testing {

class EnvTest : public ::testing::Test {
 protected:
  static bool ours(const std::string& name) {
    std::string up = base::toUpperAscii(name);
    return base::startsWith(up, "VELUNOR_") || base::startsWith(up, "TARNIK_");
  }

  void SetUp() override {
    for (const auto& [name, value] : platform::environment())
      if (ours(name)) env_.set(name, std::nullopt);
    env_.set("LOCALAPPDATA", "/data/appdata");
    env_.set("XDG_DATA_HOME", std::nullopt);
    env_.set("HOME", "/home/tester");
    base::log::setSink([this](std::string_view line) { logLines.emplace_back(line); });
  }

  void TearDown() override {
    base::log::resetSink();
    // Variables made by the code under test are unknown to env_; drop them before it restores.
    for (const auto& [name, value] : platform::environment())
      if (ours(name)) platform::unsetEnv(name);
  }

  void set(const std::string& name, std::optional<std::string> value) { env_.set(name, std::move(value)); }
  static std::string get(const std::string& name) { return platform::getEnv(name); }
  static bool isSet(const std::string& name) { return platform::lookupEnv(name).has_value(); }

  std::string allLog() const { return base::join(logLines, ""); }

  std::vector<std::string> logLines;

 private:
  platform::ScopedEnv env_;
};

}  // namespace velunor::envconfig::testing
