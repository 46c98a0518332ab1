#include "app/helpers/python.hpp"

#include "platform/env.hpp"
#include "platform/process.hpp"

namespace velunor::helpers {

base::Result<PythonCommand> resolvePythonCommand() {
  return resolvePythonCommand("/usr/bin/python3", [](std::string_view program) -> std::optional<std::string> {
    auto found = platform::lookPath(program, platform::getEnv("PATH"));
    if (!found) return std::nullopt;
    return *found;
  });
}

base::Result<PythonCommand> resolvePythonCommand(
    const std::string& systemPython, const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  // The system interpreter first: it sees the python3-* packages, where the first python3 on PATH
  // may be a private build that sees none of them.
  if (!systemPython.empty() && platform::lookPath(systemPython, "")) return PythonCommand{systemPython};
  const std::pair<const char*, std::vector<std::string>> candidates[] = {
      {"py", {"-3"}}, {"python", {}}, {"python3", {}}};
  for (const auto& [program, leading] : candidates) {
    if (auto path = lookup(program)) {
      PythonCommand cmd{*path};
      cmd.insert(cmd.end(), leading.begin(), leading.end());
      return cmd;
    }
  }
  return base::fail("python executable not found", base::ErrorKind::NotFound);
}

const PythonPins& pythonPackagePins() {
  // Add "<pip specification>" -> "<version>" for a package a tool needs that Debian does not ship.
  static const PythonPins pins = {};
  return pins;
}

}  // namespace velunor::helpers
