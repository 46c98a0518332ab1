#pragma once
// Tests only: the browser profiles that appeared in the private temporary folder since the watch
// began (other runs may have left theirs).
#include <filesystem>
#include <set>
#include <string>

#include "platform/private_temp.hpp"

namespace velunor::tools {

class ProfileWatch {
 public:
  ProfileWatch() : before_(list()) {}
  size_t added() const {
    size_t n = 0;
    for (const auto& p : list()) n += !before_.contains(p);
    return n;
  }

 private:
  static std::set<std::string> list() {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(platform::privateTempDir().value_or("/nonexistent"), ec)) {
      if (e.path().filename().string().starts_with("velunor-hidden-browser-")) out.insert(e.path().string());
    }
    return out;
  }
  std::set<std::string> before_;
};

}  // namespace velunor::tools
