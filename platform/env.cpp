#include "platform/env.hpp"

#include <cstdlib>
#include <mutex>

extern char** environ;

namespace velunor::platform {

namespace {
std::mutex& envMu() {
  static std::mutex mu;
  return mu;
}
}  // namespace

std::optional<std::string> lookupEnv(std::string_view name) {
  std::lock_guard lk(envMu());
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string getEnv(std::string_view name) { return lookupEnv(name).value_or(""); }

bool setEnv(std::string_view name, std::string_view value) {
  if (name.empty() || name.find('=') != std::string_view::npos) return false;
  std::lock_guard lk(envMu());
  return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

bool unsetEnv(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos) return false;
  std::lock_guard lk(envMu());
  return ::unsetenv(std::string(name).c_str()) == 0;
}

std::vector<std::pair<std::string, std::string>> environment() {
  std::lock_guard lk(envMu());
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(std::string(entry), "");
    } else {
      out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  return out;
}

void ScopedEnv::set(std::string_view name, std::optional<std::string> value) {
  saved_.emplace_back(std::string(name), lookupEnv(name));
  if (value) {
    setEnv(name, *value);
  } else {
    unsetEnv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setEnv(it->first, *it->second);
    } else {
      unsetEnv(it->first);
    }
  }
}

}  // namespace velunor::platform
