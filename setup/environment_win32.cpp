/*
 * Answers environment lookups on Windows, telling an empty variable from a missing one by the last
 * error.
 */
#include <windows.h>

#include "placeholders.h"

namespace setup {

std::optional<std::string> ProcessEnvironment::variable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  char buf[kMaxPath + 1];
  // An empty value also gives 0, so an error left by an earlier call must not be mistaken for this
  // one's.
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableA(name.c_str(), buf, sizeof buf);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  if (n < sizeof buf) return std::string(buf, n);
  // Longer than any path: the expansion cuts it anyway.
  std::string big(n, '\0');
  const DWORD m = GetEnvironmentVariableA(name.c_str(), big.data(), n);
  big.resize(m < n ? m : 0);
  return big;
}

std::string ProcessEnvironment::systemFolder() {
  char buf[kMaxPath];
  const UINT n = GetSystemDirectoryA(buf, sizeof buf);
  // A failure (0) or a path too long for the buffer gives an empty string.
  return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

void setProcessVariable(const std::string& name, const char* value) {
  SetEnvironmentVariableA(name.c_str(), value);
}

}  // namespace setup
