#include "platform/env.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace velunor::platform {

namespace {
std::mutex& envMu() {
  static std::mutex mu;
  return mu;
}

// Libraries read the environment with libc's getenv from threads of their own (GLib's workers,
// gettext), without our lock, and libc's setenv may free the array such a reader walks. So a
// write never touches a published array or entry: it makes a new array and publishes it with one
// pointer store. What it replaces stays allocated for good, reachable from here: a reader may
// still walk it, at exit too. A run writes some dozens of times (its start, and a few variables
// around each start of the window's web process).
struct Published {
  std::vector<std::unique_ptr<char*[]>> arrays;
  std::vector<std::unique_ptr<char[]>> entries;
};

Published& published() {
  static Published* p = new Published;
  return *p;
}

// Under envMu: the array with `name`'s entry replaced by `entry` in its place, or added at the
// end (nullptr drops it).
void publish(std::string_view name, char* entry) {
  std::vector<char*> next;
  bool replaced = false;
  for (char** e = environ; e && *e; ++e) {
    std::string_view have(*e);
    if (have.size() > name.size() && have[name.size()] == '=' && have.substr(0, name.size()) == name) {
      if (entry && !replaced) next.push_back(entry);
      replaced = true;
      continue;
    }
    next.push_back(*e);
  }
  if (entry && !replaced) next.push_back(entry);
  auto array = std::make_unique<char*[]>(next.size() + 1);
  std::copy(next.begin(), next.end(), array.get());
  array[next.size()] = nullptr;
  __atomic_store_n(&environ, array.get(), __ATOMIC_RELEASE);
  published().arrays.push_back(std::move(array));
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
  std::string text = std::string(name) + "=" + std::string(value);
  auto entry = std::make_unique<char[]>(text.size() + 1);
  std::copy(text.c_str(), text.c_str() + text.size() + 1, entry.get());
  publish(name, entry.get());
  published().entries.push_back(std::move(entry));
  return true;
}

bool unsetEnv(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos) return false;
  std::lock_guard lk(envMu());
  if (!std::getenv(std::string(name).c_str())) return true;
  publish(name, nullptr);
  return true;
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
