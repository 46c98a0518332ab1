#pragma once
// Test helpers: requests built by hand as the server hands them to a handler, and a fixture that
// captures the log and clears the CORS switch.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "net/http/request.hpp"
#include "net/http/url.hpp"
#include "platform/env.hpp"

namespace velunor::ui::testing {

// The path of the stylesheet the embedded index page links (its name carries a content hash).
inline std::string embeddedStylesheet(std::string_view index) {
  size_t end = index.find(".css\"");
  size_t at = end == std::string_view::npos ? end : index.rfind('"', end);
  return at == std::string_view::npos ? std::string() : std::string(index.substr(at + 1, end + 3 - at));
}


inline http::Request makeRequest(std::string_view method, std::string_view target,
                                 std::string_view host = "127.0.0.1:3456") {
  http::Request r;
  r.method = std::string(method);
  r.requestURI = std::string(target);
  r.url = http::parseRequestURI(target).value();
  r.host = std::string(host);
  return r;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("TARNIK_CORS", std::nullopt);
    base::log::setSink([this](std::string_view line) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
    });
  }
  void TearDown() override { base::log::resetSink(); }

  std::vector<std::string> logLines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // The lines that hold `part`.
  std::vector<std::string> logLinesWith(std::string_view part) {
    std::vector<std::string> out;
    for (auto& l : logLines())
      if (base::contains(l, part)) out.push_back(l);
    return out;
  }

  platform::ScopedEnv env;

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace velunor::ui::testing
