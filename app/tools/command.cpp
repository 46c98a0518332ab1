/*
 * Runs shell commands and Python scripts as background processes for two tools and reports each
 * outcome as a key/value result plus a readable summary. Both tools validate their text arguments
 * first, then have the working folder resolved and created, build an argument list and hand it to
 * one shared runner. The runner reduces timeout, cancellation, failed start and ordinary exit to a
 * single CommandRun, whose output is shaped before it is returned. The tools share no mutable
 * state; each holds its own copy of the access policy.
 */
#include "app/tools/command.hpp"

#include <fmt/format.h>

#include <cmath>

#include "app/tools/args.hpp"
#include "app/tools/command_output.hpp"
#include "app/tools/file_access.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/beneath.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace velunor::tools {

using base::fail;

namespace {

// Enough for any output worth shaping; a runaway command must not exhaust memory.

std::optional<std::string> findOnPath(std::string_view program) {
  auto found = platform::lookPath(program, platform::getEnv("PATH"));
  if (!found) return std::nullopt;
  return *found;
}

enum class Candidate { PowerShell, Pwsh, Cmd };

}  // namespace

// Anything that is not a non-blank string counts as no folder given. The folder is created as well
// as resolved, so callers can start a process in the returned path straight away. The string test
// must stay ahead of get_ref, which cannot be used on a value of another type.
base::Result<std::string> resolveCommandWorkingDir(const FileAccessPolicy& policy, const OJson& raw) {
  // "." is the working folder itself (this process's folder without one): a relative working
  // folder is not joined to itself.
  std::string dir = raw.is_string() && !base::isBlank(raw.get_ref<const std::string&>()) ? raw.get<std::string>() : ".";
  auto resolved = resolvePath(policy, dir);
  if (!resolved) return resolved;
  auto files = ScopedFiles::open(policy, true);
  if (!files) return fail(files.error().wrap("create working directory"));
  if (auto made = files->makeDirs(*resolved); !made) return fail(made.error().wrap("create working directory"));
  return resolved;
}

// Gives the last path component: "/bin/sh" becomes "sh", while "pwsh" has no slash and is returned
// whole.
std::string shellName(const ShellChoice& c) {
  auto slash = c.program.rfind('/');
  return slash == std::string::npos ? c.program : c.program.substr(slash + 1);
}

ShellChoice resolveBackgroundShell(std::string_view name, std::string_view command) {
  return resolveBackgroundShell(name, command, [](std::string_view p) { return findOnPath(p).has_value(); });
}

// Names are compared exactly, so the caller must pass them trimmed and in lower case. The command
// travels as one argument and the chosen shell does all the parsing, so no quoting is added here.
// Every program lookup goes through the finder, which makes the choice depend on the arguments
// alone.
ShellChoice resolveBackgroundShell(std::string_view name, std::string_view command, const ProgramFinder& found) {
  std::string cmd(command);
  // A POSIX shell of this machine asked by its name runs as itself.
  for (std::string_view posix : {"sh", "bash", "zsh", "fish", "dash"})
    if (name == posix && found(posix)) return {std::string(posix), {"-c", cmd}, std::string(posix)};
  std::vector<Candidate> order;
  if (name == "cmd" || name == "cmd.exe" || name == "command prompt") {
    order = {Candidate::Cmd};
  } else if (name == "pwsh" || name == "powershell core") {
    order = {Candidate::Pwsh, Candidate::PowerShell, Candidate::Cmd};
  } else {
    // Also taken for unknown names and for a POSIX shell that was not found. Asking for "zsh"
    // where neither zsh nor pwsh exists passes over the first two candidates and ends at /bin/sh
    // with the label "Shell".
    order = {Candidate::PowerShell, Candidate::Pwsh, Candidate::Cmd};
  }
  for (Candidate c : order) {
    // Both PowerShell programs are PowerShell Core here; the command prompt is the POSIX shell.
    if (c == Candidate::Cmd) {
      if (found("/bin/sh")) return {"/bin/sh", {"-c", cmd}, "Shell"};
    } else if (found("pwsh")) {
      return {"pwsh", {"-NoProfile", "-Command", cmd}, "PowerShell Core"};
    }
  }
  // Reached when no candidate was found. The caller still gets a program to start, so a missing
  // shell shows up as a failed run and not as an empty choice.
  return {"pwsh", {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", cmd}, "PowerShell"};
}

// Fractions are cut off before the range is applied: 7.9 gives 7, 2 gives 5 and 1000 gives 300.
// The default goes through the same limits.
int commandTimeoutSeconds(const OJson& value, int def) {
  double seconds = def;
  if (value.is_number()) seconds = std::trunc(value.get<double>());
  // NaN would pass through clamp unchanged, and converting it to int is undefined, so it has to be
  // replaced first. Infinities need no such step because clamp brings them to a limit.
  if (std::isnan(seconds)) seconds = def;
  return static_cast<int>(std::clamp(seconds, 5.0, 300.0));
}

// Null means on, but any other value that is not a boolean means off: the string "true" and the
// number 1 both give false.
bool compactOutputSwitch(const OJson& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return value.get<bool>();
  return false;
}

// Failures are never returned as an error; callers read them from the fields of CommandRun. A
// timeout of zero or less means no time limit.
CommandRun runHiddenCommand(const base::Context& ctx, const std::vector<std::string>& argv, const std::string& dir,
                            std::chrono::milliseconds timeout,
                            const std::vector<std::pair<std::string, std::string>>& extraEnv) {
  platform::ProcessOptions opts;
  opts.argv = argv;
  opts.dir = dir;
  if (!extraEnv.empty()) {
    std::vector<std::string> env;
    // The inherited variables are copied in first because opts.env is a full list; with the extras
    // alone the command would lose PATH and the rest.
    for (const auto& [k, v] : platform::environment()) env.push_back(k + "=" + v);
    for (const auto& [k, v] : extraEnv) env.push_back(k + "=" + v);
    opts.env = std::move(env);
  }
  // A command that reads its input gets end of file at once and does not wait for typing that
  // can't come.
  opts.in = platform::Input::null();
  opts.out = platform::Output::capture();
  // Error text joins the same capture as normal output, so run.output holds both and callers have
  // one stream to shape.
  opts.err = platform::Output::sameAsStdout();
  opts.group = platform::ProcessGroup::NewGroup;
  opts.captureLimit = kCommandCaptureLimit;
  opts.endGroupAtExit = kCommandLeftoverGrace;

  CommandRun run;
  auto res = platform::run(ctx, std::move(opts),
                           timeout > std::chrono::milliseconds::zero() ? std::optional(timeout) : std::nullopt);
  // No process status exists in this case, so -1 stands in as the exit code and the output stays
  // empty.
  if (!res) {
    run.exitCode = -1;
    run.failed = true;
    run.reason = res.error().message();
    return run;
  }
  // The output is taken before the outcome is judged, so a timed out or failed run still carries
  // what was captured.
  run.output = std::move(res->out);
  run.timedOut = res->timedOut;
  run.exitCode = res->status.shellCode();
  run.failed = !res->status.success();
  // Timeout and cancellation are tested before the plain status, since a process stopped early may
  // also report an unsuccessful one, and the reason should name the cause.
  if (res->timedOut) {
    run.reason = base::Context::deadlineError().message();
  } else if (res->cancelled) {
    run.reason = base::Context::canceledError().message();
  } else if (run.failed) {
    run.reason = res->status.text();
  }
  return run;
}

namespace {

class runTerminalCommandTool : public Tool {
 public:
  explicit runTerminalCommandTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "run_terminal_command"; }
  std::string Description() const override {
    return fmt::format(
        "Run a hidden local terminal command in {} so you can smoke test builds, inspect outputs, or automate "
        "background tasks without taking over the visible desktop.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"command", "string", "Shell command to run, through PowerShell Core (pwsh) where installed, else /bin/sh."},
            {"shell", "string", "Optional shell: sh, bash or zsh where installed, or powershell/pwsh; cmd means /bin/sh."},
            {"workingDir", "string", "Optional working directory for the command."},
            {"timeoutSeconds", "integer", "Optional timeout in seconds, up to 300."},
            {"compactOutput", "boolean",
             "When true, Velunor compacts long terminal output into a cleaner summary with important lines, head, "
             "and tail sections. Defaults to true."},
        },
        {"command"});
  }

  // A command that fails or times out still yields a normal ToolResult, with the details in its
  // fields. Errors are kept for a missing command, an unusable folder or output that can't be
  // shaped.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string command = base::trim(textArg(args, "command"));
    if (command.empty()) return fail("command is required", base::ErrorKind::InvalidArgument);
    // Lower case is needed because resolveBackgroundShell compares names exactly; "Bash" would
    // otherwise fall through to the default order.
    std::string shell = base::toLowerUnicode(base::trim(stringArgDefault(argValue(args, "shell"), "powershell")));
    auto dir = resolveCommandWorkingDir(policy, argValue(args, "workingDir"));
    if (!dir) return fail(dir.error());
    int seconds = commandTimeoutSeconds(argValue(args, "timeoutSeconds"), 90);
    bool compact = compactOutputSwitch(argValue(args, "compactOutput"));

    ShellChoice choice = resolveBackgroundShell(shell, command);
    // The program comes first and its switches follow, for example bash, -c, "ls | wc -l" as three
    // entries.
    std::vector<std::string> argv{choice.program};
    argv.insert(argv.end(), choice.args.begin(), choice.args.end());
    CommandRun run = runHiddenCommand(ctx, argv, *dir, std::chrono::seconds(seconds));

    auto shaped = shapeCommandOutput(ctx, run.output, compact);
    if (!shaped) return fail(shaped.error());
    // This refers into shaped, which must stay alive until both the result and the summary are
    // built.
    const std::string& output = shaped->text;
    // A result map: keys in byte order.
    OJson result = {
        {"command", command},
        {"exitCode", run.exitCode},
        {"lineCount", shaped->lineCount},
        {"output", output},
        {"outputMode", compact ? "compact" : "truncated"},
        {"shell", shellName(choice)},
        {"timedOut", run.timedOut},
        {"workingDir", *dir},
    };
    std::string summary;
    // Timeout is checked first because such a run can be marked failed too, and the exit code
    // would then hide the real cause.
    if (run.timedOut) {
      summary = fmt::format("{} command timed out after {} seconds.\n{}", choice.label, seconds, output);
    } else if (run.failed) {
      summary = fmt::format("{} command exited with code {}.\n{}", choice.label, run.exitCode, output);
    } else {
      summary = fmt::format("{} command completed successfully.\n{}", choice.label, output);
    }
    return ToolResult{std::move(result), std::move(summary)};
  }

 private:
  FileAccessPolicy policy;
};

class runPythonScriptTool : public Tool {
 public:
  explicit runPythonScriptTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "run_python_script"; }
  std::string Description() const override {
    return fmt::format(
        "Write and run a hidden Python helper script in {} so you can work around blockers, automate repetitive "
        "steps, or smoke test generated files in background mode.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"script", "string", "Python script contents to write and run."},
            {"filename", "string", "Optional script filename. Defaults to velunor_task.py."},
            {"workingDir", "string", "Optional working directory for the script run."},
            {"args", "array", "Optional CLI arguments to pass to the script.", "string"},
            {"timeoutSeconds", "integer", "Optional timeout in seconds, up to 300."},
            {"compactOutput", "boolean",
             "When true, Velunor compacts long Python output into a cleaner summary with important lines, head, "
             "and tail sections. Defaults to true."},
        },
        {"script"});
  }

  // The script is written before Python is looked up, so without Python the file stays on disk and
  // its path is still reported.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    // Unlike the file name, the script is not trimmed: leading spaces matter in Python, and the
    // text is written as given.
    std::string script = textArg(args, "script");
    if (base::isBlank(script)) return fail("script is required", base::ErrorKind::InvalidArgument);
    std::string name = base::trim(textArg(args, "filename"));
    // The system reads a name only up to a NUL, so another file would be written.
    if (name.find('\0') != std::string::npos) {
      return fail(fmt::format("filename {} holds a NUL byte", base::quote(name)), base::ErrorKind::InvalidArgument);
    }
    auto dir = resolveCommandWorkingDir(policy, argValue(args, "workingDir"));
    if (!dir) return fail(dir.error());

    auto helper = openHelperFolder(*dir, "scripts");
    if (!helper) return fail(helper.error().wrap("create script directory"));
    // The empty name opens the scripts folder itself. The write below goes through this descriptor
    // and so does not look the folder up by path again.
    auto scriptDir = helper->openNoLinks("", O_RDONLY | O_DIRECTORY);
    if (!scriptDir) return fail(scriptDir.error().wrap("create script directory"));

    if (name.empty()) name = "velunor_task.py";
    // The extension test ignores case, so "TASK.PY" is kept while "job" becomes "job.py".
    if (!base::endsWith(base::toLowerUnicode(name), ".py")) name += ".py";
    // Folders in the given name are dropped: "a/b/job" ends up as "job.py" directly in the scripts
    // folder.
    std::string scriptPath = helper->shown(base::path::base(name));
    if (auto w = platform::writeFileAt(scriptDir->get(), base::path::base(name), script, 0644, scriptPath); !w) {
      return fail(w.error().wrap("write python script"));
    }

    auto python = resolvePythonCommand();
    if (!python) {
      // Missing Python is reported as a result with pythonFound false, not as an error, and this
      // result has no exit code or output keys.
      OJson result = {{"pythonFound", false}, {"scriptPath", scriptPath}, {"workingDir", *dir}};
      return ToolResult{std::move(result), "Python is not installed or was not found in PATH on this machine."};
    }

    int seconds = commandTimeoutSeconds(argValue(args, "timeoutSeconds"), 120);
    bool compact = compactOutputSwitch(argValue(args, "compactOutput"));
    // The Python command may be several words, so all of them are kept and the script follows. The
    // caller's arguments come last, each as its own entry with no shell to split or expand them.
    std::vector<std::string> argv = *python;
    argv.push_back(scriptPath);
    for (auto& a : stringArgs(argValue(args, "args"))) argv.push_back(std::move(a));
    CommandRun run = runHiddenCommand(ctx, argv, *dir, std::chrono::seconds(seconds));

    auto shaped = shapeCommandOutput(ctx, run.output, compact);
    if (!shaped) return fail(shaped.error());
    const std::string& output = shaped->text;
    OJson result = {
        {"exitCode", run.exitCode},
        {"lineCount", shaped->lineCount},
        {"output", output},
        {"outputMode", compact ? "compact" : "truncated"},
        {"pythonFound", true},
        {"pythonPath", python->front()},
        {"scriptPath", scriptPath},
        {"timedOut", run.timedOut},
        {"workingDir", *dir},
    };
    std::string summary;
    if (run.timedOut) {
      summary = fmt::format("Python script timed out after {} seconds.\n{}", seconds, output);
    } else if (run.failed) {
      summary = fmt::format("Python script exited with code {}.\n{}", run.exitCode, output);
    } else {
      summary = fmt::format("Python script completed successfully.\n{}", output);
    }
    return ToolResult{std::move(result), std::move(summary)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

// The tool classes are local to this file, so other code creates them through these two functions
// and sees only the Tool interface.
std::shared_ptr<Tool> NewRunTerminalCommandTool(const FileAccessPolicy& policy) {
  return std::make_shared<runTerminalCommandTool>(policy);
}
std::shared_ptr<Tool> NewRunPythonScriptTool(const FileAccessPolicy& policy) {
  return std::make_shared<runPythonScriptTool>(policy);
}

}  // namespace velunor::tools
