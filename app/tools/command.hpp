#pragma once
// Hidden command runs: "run_terminal_command", "run_python_script", and the pieces other tool
// families share (working folder, shell choice, Python locator, the run itself).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/helpers/python.hpp"
#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

std::shared_ptr<Tool> NewRunTerminalCommandTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewRunPythonScriptTool(const FileAccessPolicy& policy);

// The raw argument when it is a non-blank string, else the policy's folder, else the current one;
// resolved through the policy and created.
base::Result<std::string> resolveCommandWorkingDir(const FileAccessPolicy& policy, const OJson& raw);

struct ShellChoice {
  std::string program;
  std::vector<std::string> args;
  std::string label;
};
// Whether a program is found on PATH.
using ProgramFinder = std::function<bool(std::string_view program)>;
// `name` is the requested shell, trimmed and lower-cased. A POSIX shell found by its name runs as
// itself; the Windows shells map to this machine's: PowerShell (either kind) is `pwsh` when it is
// installed, the command prompt is /bin/sh.
ShellChoice resolveBackgroundShell(std::string_view name, std::string_view command);
ShellChoice resolveBackgroundShell(std::string_view name, std::string_view command, const ProgramFinder& found);
// What ran, as a tool result names it: the program's file name ("sh", "bash", "pwsh").
std::string shellName(const ShellChoice& c);

// Python is found below the tools, where speech finds it too.
using helpers::PythonCommand;
using helpers::resolvePythonCommand;

// "timeoutSeconds": a number (truncated) or `def`, clamped to 5..300.
int commandTimeoutSeconds(const OJson& value, int def);
// "compactOutput": absent or null is true, a boolean is itself, anything else false.
bool compactOutputSwitch(const OJson& value);

// The bytes a command's capture keeps; later output is still read (and counted) but dropped.
inline constexpr size_t kCommandCaptureLimit = 64u << 20;

// How long what a tool's command left running in its group (`cmd &`) has after SIGTERM before it
// is killed: a tool's commands end with its call.
inline constexpr std::chrono::milliseconds kCommandLeftoverGrace{1000};

// One hidden run: standard input from /dev/null, standard output and error in one capture, its own
// process group killed at the time-out (zero: none) or when `ctx` ends, and ended (SIGTERM, then
// SIGKILL after kCommandLeftoverGrace) when the command itself ends. `extraEnv` is added to a copy
// of our environment and wins over inherited values.
struct CommandRun {
  int exitCode = 0;      // 0, the failure status, 128 + signal when killed, -1 when it did not start
  bool failed = false;   // did not start or did not succeed
  bool timedOut = false;
  std::string output;    // raw captured bytes
  std::string reason;    // why it failed: "exit status 3", "context deadline exceeded", start error
};
CommandRun runHiddenCommand(const base::Context& ctx, const std::vector<std::string>& argv, const std::string& dir,
                            std::chrono::milliseconds timeout,
                            const std::vector<std::pair<std::string, std::string>>& extraEnv = {});

}  // namespace velunor::tools
