/*
 * Runs the terminal and Python tools against a real shell, a real interpreter and a temporary
 * workspace, and checks the results they hand back. The pure parts, shell choice and argument
 * parsing, are tested first with tables and a fake program finder. The fixture then gives each
 * later test its own workspace, and those tests follow a call through folder resolution, the run,
 * output shaping and the summary. Process tests read /proc to see whether children are really
 * gone, so they need Linux, and several take seconds because time-outs are clamped to at least
 * five.
 */
#include "app/tools/command.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The label tells a matched row from the fallback: a found pwsh is "PowerShell Core", while the
// fallback is plain "PowerShell" and is returned even when the finder knows no pwsh, as in the
// second bash row.
TEST(BackgroundShell, TableKeepsRowsAndOrder) {
  struct Case {
    std::string name;
    bool sh, pwsh;
    std::string program, label;
  } cases[] = {
      {"cmd", true, true, "/bin/sh", "Shell"},
      {"command prompt", true, false, "/bin/sh", "Shell"},
      {"cmd.exe", false, true, "pwsh", "PowerShell"},  // none of its row found: the fallback
      {"pwsh", true, true, "pwsh", "PowerShell Core"},
      {"powershell core", true, false, "/bin/sh", "Shell"},
      {"powershell", true, true, "pwsh", "PowerShell Core"},
      {"bash", true, false, "/bin/sh", "Shell"},  // not found here
      {"bash", false, false, "pwsh", "PowerShell"},
      {"zsh", true, true, "zsh", "zsh"},
  };
  for (const auto& c : cases) {
    // Beyond the two switches only zsh exists, so bash counts as not installed whatever the
    // machine has.
    auto found = [&](std::string_view p) { return p == "/bin/sh" ? c.sh : p == "pwsh" ? c.pwsh : p == "zsh"; };
    ShellChoice got = resolveBackgroundShell(c.name, "echo 'a b'", found);
    EXPECT_EQ(got.program, c.program) << c.name;
    EXPECT_EQ(got.label, c.label) << c.name;
    EXPECT_EQ(got.args.back(), "echo 'a b'") << c.name;  // one argument, never re-split
  }
  EXPECT_EQ(resolveBackgroundShell("cmd", "x", [](std::string_view) { return true; }).args,
            (std::vector<std::string>{"-c", "x"}));
  EXPECT_EQ(resolveBackgroundShell("pwsh", "x", [](std::string_view) { return true; }).args,
            (std::vector<std::string>{"-NoProfile", "-Command", "x"}));
}

TEST(CommandArgs, TimeoutClampAndCompactSwitch) {
  struct Case {
    OJson value;
    int want;
  } timeouts[] = {{2, 5}, {1000, 300}, {4.9, 5}, {"60", 90}, {nullptr, 90}, {-3, 5}, {120.7, 120}, {true, 90}};
  // Numbers are truncated before the clamp, so 4.9 becomes 4 and then 5, and 120.7 becomes 120.
  // Strings, null and booleans are not numbers and take the default of 90.
  for (const auto& c : timeouts) EXPECT_EQ(commandTimeoutSeconds(c.value, 90), c.want) << c.value;

  EXPECT_TRUE(compactOutputSwitch(OJson()));
  EXPECT_TRUE(compactOutputSwitch(true));
  EXPECT_FALSE(compactOutputSwitch(false));
  EXPECT_FALSE(compactOutputSwitch("false"));
  EXPECT_FALSE(compactOutputSwitch("true"));
}

class Commands : public ::testing::Test {
 protected:
  // The order of these members matters: w is computed from tmp, and policy from w.
  platform::TempDir tmp;
  // Links are resolved because the tests compare this string byte for byte with paths in the
  // results.
  std::string w = fs::canonical(tmp.path()).string();
  FileAccessPolicy policy{w, false};

  // A command that fails is still a result here; only an error from Execute itself fails the test,
  // which then goes on with an empty result.
  ToolResult terminal(OJson args, const base::Context& ctx = base::Context::background()) {
    auto res = NewRunTerminalCommandTool(policy)->Execute(ctx, args);
    EXPECT_TRUE(res) << res.error().message();
    return res.value_or(ToolResult{});
  }
};

TEST_F(Commands, WorkingDirIsConfinedAndCreated) {
  // A relative working folder, as a caller started in its parent gives it, is taken once.
  {
    auto here = fs::current_path();
    // The current folder belongs to the whole process, so it is put back before the assertions,
    // which may leave the test early.
    fs::current_path(fs::path(w).parent_path());
    FileAccessPolicy relative{fs::path(w).filename().string(), false};
    auto ran = NewRunTerminalCommandTool(relative)->Execute(base::Context::background(), {{"command", "pwd"}});
    auto sub = resolveCommandWorkingDir(relative, "out");
    fs::current_path(here);
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(ran->result["output"], w);
    EXPECT_EQ(ran->result["workingDir"], w);
    EXPECT_EQ(sub.value_or(""), w + "/out");
    // Joining the relative folder to itself a second time would have created this nested folder.
    EXPECT_FALSE(fs::exists(w + "/" + fs::path(w).filename().string()));
  }
  EXPECT_EQ(*resolveCommandWorkingDir(policy, "new/dir"), w + "/new/dir");
  EXPECT_TRUE(fs::is_directory(w + "/new/dir"));
  EXPECT_EQ(*resolveCommandWorkingDir(policy, "  "), w);
  // A value that is not a string falls back to the policy's folder, as a blank one does.
  EXPECT_EQ(*resolveCommandWorkingDir(policy, 5), w);
  auto out = resolveCommandWorkingDir(policy, "../elsewhere");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message().starts_with("path \"")) << out.error().message();
  // The refusal must come before the folder is created.
  EXPECT_FALSE(fs::exists(fs::path(w).parent_path() / "elsewhere"));

  auto tool = NewRunTerminalCommandTool(policy);
  EXPECT_EQ(tool->Execute(base::Context::background(), {{"command", "  "}}).error().message(), "command is required");
  EXPECT_EQ(tool->Execute(base::Context::background(), {{"command", "ls"}, {"workingDir", "/"}}).error().message(),
            "path \"/\" is outside the allowed workspace \"" + w + "\"");
}

TEST_F(Commands, FailingCommandIsAResult) {
  // The blanks around the command and the shell name are trimmed, and "CMD" is matched without
  // regard to case.
  ToolResult r = terminal({{"command", " printf 'out\\n'; printf 'err\\n' >&2; exit 3 "}, {"shell", " CMD "},
                           {"workingDir", "sub"}});
  EXPECT_EQ(r.result["command"], "printf 'out\\n'; printf 'err\\n' >&2; exit 3");
  EXPECT_EQ(r.result["workingDir"], w + "/sub");
  EXPECT_EQ(r.result["shell"], "sh");  // what ran, not what was asked
  EXPECT_EQ(r.result["exitCode"], 3);
  EXPECT_EQ(r.result["output"], "out\nerr");
  EXPECT_EQ(r.result["outputMode"], "compact");
  EXPECT_EQ(r.result["lineCount"], 2);
  EXPECT_EQ(r.result["timedOut"], false);
  EXPECT_EQ(r.summary, "Shell command exited with code 3.\nout\nerr");
  // A result map is written with its keys in byte order.
  EXPECT_EQ(base::json::write(r.result),
            R"({"command":"printf 'out\\n'; printf 'err\\n' \u003e\u00262; exit 3","exitCode":3,"lineCount":2,)"
            R"("output":"out\nerr","outputMode":"compact","shell":"sh","timedOut":false,"workingDir":")" +
                w + R"(/sub"})");

  // The string "true" is not a boolean, so it switches the compact view off.
  ToolResult ok = terminal({{"command", "pwd"}, {"compactOutput", "true"}});
  EXPECT_EQ(ok.result["output"], w);
  EXPECT_EQ(ok.result["outputMode"], "truncated");
  EXPECT_EQ(ok.summary, "Shell command completed successfully.\n" + w);
  // With no shell given the tool runs what "powershell" resolves to, so asking the resolver keeps
  // this right with or without pwsh installed.
  EXPECT_EQ(ok.result["shell"], shellName(resolveBackgroundShell("powershell", "pwd")));  // sh without pwsh
  // Needs bash on PATH; $0 shows the name it was started under.
  ToolResult named = terminal({{"command", "echo $0"}, {"shell", "bash"}});
  EXPECT_EQ(named.result["shell"], "bash");
  EXPECT_EQ(named.result["output"], "bash");
}

TEST_F(Commands, LongOutputIsShaped) {
  ToolResult cut = terminal({{"command", "head -c 30000 /dev/zero | tr '\\0' x"}, {"compactOutput", false}});
  EXPECT_EQ(cut.result["output"], std::string(24000, 'x') + "\n...[output truncated]");
  EXPECT_EQ(cut.result["lineCount"], 1);

  // The fatal line is number 3001 of 4001, far from head and tail, so it can only appear among the
  // important lines.
  ToolResult compact = terminal({{"command", "seq 1 3000; echo 'fatal: it broke'; seq 3001 4000"}});
  std::string out = compact.result["output"];
  EXPECT_TRUE(out.starts_with("[Velunor Smart Context] 4001 line(s), ")) << out.substr(0, 100);
  EXPECT_NE(out.find("Important lines:\n- fatal: it broke\n\nHead:\n1\n2\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("\n3999\n4000"));
  EXPECT_EQ(compact.result["lineCount"], 4001);
}

// The peak resident size of this process since the last reset, or -1 when the kernel cannot tell.
long peakResidentKiB() {
  std::string status = platform::readFile("/proc/self/status").value_or("");
  size_t at = status.find("VmHWM:");
  // Skips the six characters of "VmHWM:"; stol passes over the blanks and stops before the unit.
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

TEST_F(Commands, RunawayOutputIsShapedSoonAfterTheTimeOutInBoundedMemory) {
  // Resets the peak to what is resident now.
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  bool peakReset = f && std::fputs("5", f) >= 0;
  // fputs may only fill the stdio buffer, so a write the kernel refuses shows up at fclose. fclose
  // stands first in the condition so that the file is closed either way.
  if (f) peakReset = std::fclose(f) == 0 && peakReset;
  auto start = std::chrono::steady_clock::now();
  ToolResult r = terminal({{"command", "yes"}, {"timeoutSeconds", 5}});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.result["timedOut"], true);
  // Up to 2^25 lines of "y" fit the 64 MiB cap, fewer on a busy machine.
  int lines = r.result["lineCount"];
  EXPECT_GT(lines, 100'000);
  EXPECT_LE(lines, 1 << 25);
  auto ys = [](int n) {
    std::vector<std::string> v(n, "y");
    return base::join(v, "\n");
  };
  // Each line is "y" and a line feed, and trimming drops the last line feed, hence 2 * lines - 1.
  EXPECT_EQ(r.result["output"], fmt::format("[Velunor Smart Context] {} line(s), {} character(s)\n\nHead:\n", lines,
                                            2 * lines - 1) +
                                    ys(16) + "\n\nTail:\n" + ys(18));
  EXPECT_LT(took, 5s + 15s);
  if (peakReset) {
    // One 16-byte string_view for each of 2^25 lines would take 512 MiB, so keeping a list of all
    // lines would break this bound at a full capture.
    EXPECT_LT(peakResidentKiB(), 500 * 1024);
  }
}

// True once the process is gone (or a zombie nobody has reaped yet).
bool gone(const std::string& pid) {
  auto stat = platform::readFile("/proc/" + pid + "/stat");
  if (!stat) return true;
  // The process name stands in parentheses and may itself hold blanks or a ")", so the search
  // starts from the end. The state letter follows the last ")" and one blank.
  auto close = stat->rfind(')');
  return close != std::string::npos && stat->substr(close + 2, 1) == "Z";
}

// Bounded for a loaded machine, where a signalled group may take seconds to go.
bool eventually(const std::function<bool()>& cond) {
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more look after the deadline, for a condition that came true during the last sleep.
  return cond();
}

TEST_F(Commands, TimeOutKillsTheWholeGroup) {
  auto start = std::chrono::steady_clock::now();
  // The background pid goes to a file so that the output stays exactly "waiting". The second sleep
  // keeps the command running until the time-out.
  ToolResult r = terminal({{"command", "sleep 300 & echo $! > bg.pid; echo waiting; sleep 301"}, {"timeoutSeconds", 1}});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 5s);  // clamped up to five seconds
  EXPECT_LT(took, 60s);
  EXPECT_EQ(r.result["timedOut"], true);
  // SIGKILL is signal 9, so the code is 137.
  EXPECT_EQ(r.result["exitCode"], 128 + 9);
  EXPECT_EQ(r.result["output"], "waiting");
  // The summary gives the clamped time, not the one second asked for.
  EXPECT_EQ(r.summary, "Shell command timed out after 5 seconds.\nwaiting");
  std::string pid = base::trim(platform::readFile(w + "/bg.pid").value_or(""));
  ASSERT_FALSE(pid.empty());
  // A killed orphan may take a moment to disappear, hence the polling.
  EXPECT_TRUE(eventually([&] { return gone(pid); })) << "background sleep " << pid << " survived";
}

TEST_F(Commands, BackgroundChildrenEndWithTheCall) {
  // The first sleep inherits the capture, so a run that waited for its end would last as long as
  // the sleep. The second has let go of it and ignores SIGHUP, so only a signal such as SIGTERM or
  // SIGKILL ends it.
  for (std::string command : {"sleep 300 & echo $!", "nohup sleep 300 >/dev/null 2>&1 & echo $!"}) {
    ToolResult r = terminal({{"command", command}, {"shell", "cmd"}});
    EXPECT_EQ(r.result["exitCode"], 0) << command;
    EXPECT_EQ(r.result["timedOut"], false) << command;
    std::string pid = r.result["output"];
    // gone() is true for a pid that names no process, so a bad pid would pass the check below
    // unnoticed.
    ASSERT_GT(std::atoi(pid.c_str()), 0) << command << ": " << pid;
    EXPECT_EQ(r.summary, "Shell command completed successfully.\n" + pid);
    EXPECT_TRUE(eventually([&] { return gone(pid); })) << command << ": background " << pid << " outlived the call";
  }
}

TEST_F(Commands, CallerCancellationIsNoTimeOut) {
  auto [ctx, cancel] = base::Context::background().withCancel();
  std::thread canceller([&, cancel = cancel] {
    // Cancelling only after the command has made its file ensures that a running process is
    // stopped. If the file never appears, the cancel still comes after 30 seconds, so the call
    // does not wait out the long sleep.
    eventually([&] { return fs::exists(w + "/started"); });
    cancel();
  });
  ToolResult r = terminal({{"command", "touch started; exec sleep 300"}}, ctx);
  // Joined before the thread object goes out of scope, since destroying a joinable thread ends the
  // program.
  canceller.join();
  EXPECT_EQ(r.result["timedOut"], false);
  // The same code as after a time-out; only timedOut and the summary tell the two apart.
  EXPECT_EQ(r.result["exitCode"], 137);
  EXPECT_EQ(r.summary, "Shell command exited with code 137.\n(no output)");
}

TEST_F(Commands, ProgramThatCannotStart) {
  CommandRun run = runHiddenCommand(base::Context::background(), {w + "/no-such-program"}, w, 5s);
  // The program is started directly, without a shell that could report its own status, so -1 marks
  // a run that never began.
  EXPECT_EQ(run.exitCode, -1);
  EXPECT_TRUE(run.failed);
  EXPECT_FALSE(run.reason.empty());
  EXPECT_EQ(run.output, "");
}

TEST_F(Commands, PythonScriptIsWrittenAndRun) {
  auto tool = NewRunPythonScriptTool(policy);
  EXPECT_EQ(tool->Execute(base::Context::background(), {{"script", " \n"}}).error().message(), "script is required");

  std::string script = "import sys\nprint('|'.join(sys.argv[1:]))\nsys.exit(4)\n";
  // Only the last part of the filename is kept, and ".py" is added. Of the arguments, the blank
  // string and the number are dropped, while "b c" stays one argument.
  auto res = tool->Execute(base::Context::background(),
                           {{"script", script}, {"filename", "../sub/dir/report"}, {"args", {"a", " ", 3, "b c"}}});
  ASSERT_TRUE(res) << res.error().message();
  std::string scriptPath = w + "/.velunor/scripts/report.py";
  EXPECT_EQ(res->result["scriptPath"], scriptPath);
  EXPECT_EQ(platform::readFile(scriptPath).value_or(""), script);
  EXPECT_EQ(res->result["exitCode"], 4);
  EXPECT_EQ(res->result["output"], "a|b c");
  EXPECT_EQ(res->result["pythonFound"], true);
  // Expects the system interpreter at this path.
  EXPECT_EQ(res->result["pythonPath"], "/usr/bin/python3");
  EXPECT_EQ(res->summary, "Python script exited with code 4.\na|b c");
  EXPECT_EQ(base::json::write(res->result),
            R"({"exitCode":4,"lineCount":1,"output":"a|b c","outputMode":"compact","pythonFound":true,)"
            R"("pythonPath":"/usr/bin/python3","scriptPath":")" +
                scriptPath + R"(","timedOut":false,"workingDir":")" + w + R"("})");

  // The extension is matched without regard to case, so no second ".py" is added and the name
  // keeps its spelling.
  auto upper = tool->Execute(base::Context::background(), {{"script", "print('hi')"}, {"filename", "Report.PY"}});
  EXPECT_EQ(upper->result["scriptPath"], w + "/.velunor/scripts/Report.PY");
  EXPECT_EQ(upper->summary, "Python script completed successfully.\nhi");
  // The system would stop reading the name at the NUL and write another file.
  auto nul = tool->Execute(base::Context::background(), {{"script", "print(1)"}, {"filename", std::string("a\0b", 3)}});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), "filename \"a\\x00b\" holds a NUL byte");
  EXPECT_FALSE(fs::exists(w + "/.velunor/scripts/a"));
  auto plain = tool->Execute(base::Context::background(), {{"script", "print(1)"}});
  EXPECT_EQ(plain->result["scriptPath"], w + "/.velunor/scripts/velunor_task.py");
}

// A link at the tools' folder would write the script elsewhere and run it from there, even with
// full access, where the workspace check lets any path through.
TEST_F(Commands, PythonScriptRefusesAHelperFolderLink) {
  platform::TempDir outside;
  for (bool full : {false, true}) {
    for (const char* at : {".velunor", ".velunor/scripts"}) {
      std::error_code ec;
      // remove_all deletes a link itself and not its target, so clearing the previous round leaves
      // the outside folder alone.
      fs::remove_all(w + "/.velunor", ec);
      // The parent must be a real folder here, so that the lower link alone causes the refusal.
      if (std::string(at) != ".velunor") fs::create_directories(w + "/.velunor");
      fs::create_symlink(outside.path(), w + "/" + at);
      auto res = NewRunPythonScriptTool({w, full})->Execute(base::Context::background(), {{"script", "print(1)"}});
      ASSERT_FALSE(res) << at;
      EXPECT_EQ(res.error().message(), "create script directory: helper folder \"" + w + "/" + at +
                                           "\" is a symbolic link; Velunor writes its helper files only into a real folder");
      // An empty folder shows that the link was noticed before anything was written through it.
      EXPECT_TRUE(fs::is_empty(outside.path())) << at << " full=" << full;
    }
  }
}

}  // namespace
}  // namespace velunor::tools
