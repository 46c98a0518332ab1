#pragma once
// Tests only: the browser profiles of this test alone. Other processes run browsers at the same
// time, so the shared temporary folder tells nothing.
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace velunor::tools {

// Profile folders in a folder the test made for its sessions (HeadlessBrowserOptions::profileRoot).
inline size_t profilesIn(const std::string& root) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root, ec)) {
    n += e.path().filename().string().starts_with("velunor-hidden-browser-");
  }
  return n;
}

// The profiles a program's log says its browsers started with.
inline std::vector<std::string> startedProfiles(const std::string& log) {
  std::vector<std::string> out;
  for (const auto& line : base::split(log, "\n")) {
    if (line.find("hidden browser started") == std::string::npos) continue;
    auto at = line.find(" profile=");
    if (at == std::string::npos) continue;
    std::string rest = line.substr(at + 9);
    out.push_back(rest.substr(0, rest.find(' ')));
  }
  return out;
}

// True when none of them is left.
inline bool allRemoved(const std::vector<std::string>& profiles) {
  std::error_code ec;
  for (const auto& p : profiles) {
    if (std::filesystem::exists(p, ec)) return false;
  }
  return true;
}

}  // namespace velunor::tools
