#pragma once
// The terminal panel's routes (run to the end, or stream the output as JSON lines) and the one way
// the panel and the code preview run a program with captured output.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::ui {

struct PanelShell {
  std::string label;
  std::vector<std::string> argv;  // program first; the command is one argument of its own
};

// Whether a program is found on the search path.
using ShellFinder = std::function<bool(std::string_view program)>;

// The shells the panel offers, in this order, where this machine has them.
inline constexpr std::string_view kMachineShells[] = {"zsh", "bash", "fish", "sh", "pwsh"};
std::vector<std::string> machineShells();
std::vector<std::string> machineShells(const ShellFinder& found);

// The shell for a request (`requested` is matched trimmed, in any case): a shell of this machine by
// its name; either PowerShell row means `pwsh` where installed; anything else (the command prompt,
// a shell not here, none) the first POSIX shell of kMachineShells found, as a login shell, else
// /bin/sh.
PanelShell shellCommand(std::string_view command, std::string_view requested);
PanelShell shellCommand(std::string_view command, std::string_view requested, const ShellFinder& found);

struct PanelRun {
  std::string stdoutText;
  std::string stderrText;
  int exitCode = 0;
};

// Runs the program (argv[0]) in `dir` with our environment and standard input from the null
// device. When `ctx` ends first only the program itself is killed, not what it started, and the
// exit code is 1; a signal not ours gives 128 plus the signal. Each output keeps its last 160,000
// bytes behind "[output trimmed]\n". A program that cannot start is the error.
base::Result<PanelRun> runPanelCommand(const base::Context& ctx, const std::string& dir,
                                       const std::vector<std::string>& argv);

}  // namespace velunor::ui
