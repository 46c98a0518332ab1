#pragma once
// The process environment, behind one lock so that our own readers and writers never race.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velunor::platform {

std::optional<std::string> lookupEnv(std::string_view name);
// Empty when unset.
std::string getEnv(std::string_view name);
bool setEnv(std::string_view name, std::string_view value);
bool unsetEnv(std::string_view name);
// A snapshot of every NAME=VALUE entry, in the environment's order.
std::vector<std::pair<std::string, std::string>> environment();

// Sets variables for the lifetime of the object and restores the earlier values.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(std::string_view name, std::optional<std::string> value) { set(name, std::move(value)); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();
  // nullopt unsets.
  void set(std::string_view name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velunor::platform
