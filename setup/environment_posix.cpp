/*
 * Answers environment lookups on POSIX; an unset variable gives nullopt, an empty one an empty
 * string.
 */
#include <cstdlib>

#include "placeholders.h"

namespace setup {

std::optional<std::string> ProcessEnvironment::variable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string ProcessEnvironment::systemFolder() { return system_; }

// Null removes the variable; an existing value is overwritten.
void setProcessVariable(const std::string& name, const char* value) {
  if (value) setenv(name.c_str(), value, 1);
  else unsetenv(name.c_str());
}

}  // namespace setup
