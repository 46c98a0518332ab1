// The terminal panel's routes with real shells.
#include "app/ui/workspace/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "app/ui/routes/store_test_support.hpp"
#include "base/json.hpp"
#include "platform/process.hpp"

namespace velunor::ui {
namespace {

using OJson = nlohmann::ordered_json;

// The body ends in a line feed, so splitting leaves an empty last piece; it is dropped, and the
// number of entries is the number of events sent.
std::vector<OJson> streamLines(const std::string& body) {
  std::vector<OJson> lines;
  for (const auto& l : base::split(body, "\n"))
    if (!l.empty()) lines.push_back(testing::parsedJson(l));
  return lines;
}

// Blocks until the command has opened the pipe for writing and written a line, so a test can act
// at a known point of a command without waiting for time to pass.
class Signal {
 public:
  // Makes the named pipe at once, so the object has to exist before the command starts: without it
  // the shell's `> ready` would create an ordinary file and wait for nobody.
  explicit Signal(const std::string& path) : path_(path) { EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0); }
  std::string await() {
    // This open blocks until the command opens the other end, and the command's open waits for
    // this one in turn, so both sides meet here whichever comes first.
    int fd = ::open(path_.c_str(), O_RDONLY);
    std::string got;
    char c;
    while (fd >= 0 && ::read(fd, &c, 1) == 1 && c != '\n') got.push_back(c);
    if (fd >= 0) ::close(fd);
    return got;
  }

 private:
  std::string path_;
};

// Takes the output of `echo $!`, such as "1234\n"; stol stops at the line feed. The kill at the
// end keeps the test from leaving a sleeping program behind.
void expectAliveThenKill(const std::string& pidText) {
  pid_t pid = static_cast<pid_t>(std::stol(pidText));
  // To kill(), 0 and negative numbers mean groups of processes, and 1 is init, so a misread number
  // must not get as far as the kill below.
  ASSERT_GT(pid, 1);
  // A state that cannot be read counts as terminated, so doubt fails the test.
  EXPECT_FALSE(platform::terminated(pid).value_or(true)) << "the background program was killed with the shell";
  EXPECT_TRUE(platform::killProcess(pid));
}

// The finder is passed in, so the table gives the same results whatever is installed on the
// machine running it.
TEST(ShellCommand, TheShellsThisMachineHas) {
  struct Case {
    const char* requested;
    // What the finder reports as installed. It is only searched for membership, so the order here
    // does not decide which shell wins.
    std::vector<std::string_view> here;
    const char* label;
    std::vector<std::string> argv;
  } cases[] = {
      {"", {"zsh", "bash", "sh"}, "zsh", {"zsh", "-lc", "echo 'a b'"}},
      {"", {"bash", "sh"}, "bash", {"bash", "-lc", "echo 'a b'"}},  // no zsh here
      {"", {}, "sh", {"/bin/sh", "-c", "echo 'a b'"}},
      {" BASH ", {"zsh", "bash"}, "bash", {"bash", "-c", "echo 'a b'"}},
      {"fish", {"zsh"}, "zsh", {"zsh", "-lc", "echo 'a b'"}},  // not installed: the default
      {" CMD.EXE ", {"zsh", "pwsh"}, "zsh", {"zsh", "-lc", "echo 'a b'"}},  // no command prompt here
      {"powershell", {"zsh"}, "zsh", {"zsh", "-lc", "echo 'a b'"}},
      {"powershell", {"zsh", "pwsh"}, "PowerShell Core", {"pwsh", "-NoProfile", "-Command", "echo 'a b'"}},
      {"PWSH", {"pwsh"}, "PowerShell Core", {"pwsh", "-NoProfile", "-Command", "echo 'a b'"}},
  };
  for (const auto& c : cases) {
    auto found = [&](std::string_view p) { return std::find(c.here.begin(), c.here.end(), p) != c.here.end(); };
    // The command has a space and quotes in it, so the comparison of argv also shows that it
    // travels as one untouched argument.
    PanelShell s = shellCommand("echo 'a b'", c.requested, found);
    EXPECT_EQ(s.label, c.label) << c.requested;
    EXPECT_EQ(s.argv, c.argv) << c.requested;
  }
  // The finder names sh before zsh, yet the expected list has zsh first: the order comes from
  // kMachineShells.
  auto some = [](std::string_view p) { return p == "sh" || p == "zsh" || p == "pwsh"; };
  EXPECT_EQ(machineShells(some), (std::vector<std::string>{"zsh", "sh", "pwsh"}));
}

TEST(RunPanelCommand, KeepsTheLastBytesAndReportsExitCodes) {
  platform::TempDir tmp;
  auto ctx = base::Context::background();
  // Writes 200,000 times "a" and then END, 200,003 bytes in all. The last 160,000 are 159,997
  // times "a" and END, behind the 17 bytes of the trim marker.
  auto big = runPanelCommand(ctx, tmp.path(), {"/bin/sh", "-c", "head -c 200000 /dev/zero | tr '\\0' a; printf END; echo err >&2; exit 3"});
  ASSERT_TRUE(big) << big.error().message();
  EXPECT_EQ(big->exitCode, 3);
  EXPECT_EQ(big->stderrText, "err\n");
  ASSERT_EQ(big->stdoutText.size(), 17u + 160000u);
  EXPECT_TRUE(base::startsWith(big->stdoutText, "[output trimmed]\naaa"));
  EXPECT_TRUE(base::endsWith(big->stdoutText, "aaaEND"));

  // The boundary case: one byte more would bring the marker. The output is zero bytes, so the size
  // also shows that they are counted like any others.
  auto exact = runPanelCommand(ctx, tmp.path(), {"/bin/sh", "-c", "head -c 160000 /dev/zero"});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->stdoutText.size(), 160000u) << "exactly the limit is not cut";

  // `$$` is the shell itself, so the program we started dies of SIGTERM, number 15, and the result
  // is 143.
  auto signalled = runPanelCommand(ctx, tmp.path(), {"/bin/sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(signalled);
  EXPECT_EQ(signalled->exitCode, 128 + 15);

  auto cwd = runPanelCommand(ctx, tmp.path(), {"/bin/sh", "-c", "pwd"});
  ASSERT_TRUE(cwd);
  EXPECT_EQ(cwd->stdoutText, tmp.path() + "\n");

  // A missing folder and a missing program are both errors of the call itself, not a run with a
  // non-zero exit code.
  EXPECT_FALSE(runPanelCommand(ctx, tmp.file("missing"), {"/bin/sh", "-c", "true"}));
  EXPECT_FALSE(runPanelCommand(ctx, tmp.path(), {tmp.file("no-such-program")}));
}

TEST(RunPanelCommand, AnEndedContextKillsTheProgramButNotWhatItStarted) {
  platform::TempDir tmp;
  Signal ready(tmp.file("ready"));
  auto [ctx, cancel] = base::Context::background().withCancel();
  // Written by the canceller thread and read here only after join(), which is what makes the
  // access safe without a lock.
  std::string bgPid;
  // runPanelCommand blocks this thread, so the context has to be ended from another one. `cancel`
  // is a structured binding, which lambdas could not capture directly before C++20, hence the
  // copy.
  std::thread canceller([&, cancel = cancel] {
    bgPid = ready.await();
    cancel();
  });
  // "before" is printed ahead of the signal, so it is in the output whenever the cancel lands.
  // `exec` turns the shell into the second sleep, so that killing the program leaves no extra
  // child. The first sleep still holds the output pipe, so the call must return without waiting
  // for that pipe to close.
  auto run = runPanelCommand(ctx, tmp.path(),
                             {"/bin/sh", "-c", "echo before; sleep 60 & echo $! > ready; exec sleep 61"});
  canceller.join();
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->exitCode, 1);
  EXPECT_EQ(run->stdoutText, "before\n");
  expectAliveThenKill(bgPid);
}

// A writer whose every write is seen by the test first.
class WatchedWriter : public http::ResponseWriter {
 public:
  // Runs before the data is kept. An error from it becomes the result of the write, and that data
  // does not reach `body`; when unset, every write is accepted.
  std::function<base::Result<>(std::string_view)> onWrite;
  http::Header& header() override { return header_; }
  // The first status stands; later calls change nothing.
  void writeHeader(int status) override {
    if (code == 0) code = status;
  }
  // A write with no status set before it implies 200, as in usual HTTP writers.
  base::Result<size_t> write(std::string_view data) override {
    writeHeader(200);
    if (onWrite)
      if (auto ok = onWrite(data); !ok) return base::fail(ok.error());
    body.append(data);
    return data.size();
  }
  bool canFlush() const override { return true; }
  base::Result<> flush() override { return {}; }
  void abort() override {}

  int code = 0;
  std::string body;

 private:
  http::Header header_;
};

class TerminalRoutes : public testing::StoreRouteTest {
 protected:
  // Tests begin with access allowed in an existing folder; those that need a refusal or a missing
  // folder call setLocalAccess again.
  void SetUp() override {
    StoreRouteTest::SetUp();
    work = tmp.file("work");
    ASSERT_TRUE(platform::makeDirs(work));
    setLocalAccess("workspace", "workspace", work);
  }
  static std::string body(std::string_view command, std::string_view shell = "") {
    return base::json::write(OJson{{"command", command}, {"shell", shell}});
  }
  // The request carries a context the test can end.
  void send(http::ResponseWriter& w, std::string_view target, std::string payload, const base::Context& ctx) {
    // Calls the handler directly, so that the test supplies both the writer and the context, and
    // therefore sets the token header itself.
    auto r = testing::makeRequest("POST", target);
    r.header.set("X-Velunor-Desktop-Token", "test-token");
    r.body = http::stringBody(std::move(payload));
    r.ctx = ctx;
    handler(w, r);
  }

  std::string work;
};

TEST_F(TerminalRoutes, TheGateRefusesBeforeTheBodyIsRead) {
  // Either setting alone can refuse: "off" does so despite "full", and "restricted" does so
  // despite "workspace". The third row shows that case and outer blanks are ignored.
  struct Case {
    const char* work;
    const char* access;
    bool allowed;
  } cases[] = {{"off", "full", false}, {"workspace", "restricted", false}, {"WORKSPACE", " Full ", true},
               {"workspace", "workspace", true}};
  for (const auto& c : cases) {
    setLocalAccess(c.work, c.access, work);
    for (const char* route : {"/api/v1/terminal/run", "/api/v1/terminal/stream"}) {
      // The body is broken on purpose. An allowed request gets as far as parsing and fails with
      // 500; a refused one must give 403, which it could not if the body were parsed first.
      auto w = call("POST", route, "not json");
      if (c.allowed) {
        EXPECT_EQ(w.code, 500) << route;
        EXPECT_TRUE(base::startsWith(testing::parsedJson(w.body)["error"].get<std::string>(), "invalid request body: ")) << w.body;
      } else {
        EXPECT_EQ(w.code, 403) << route;
        EXPECT_EQ(w.body,
                  "{\"error\":\"Terminal access is disabled. Switch Local Work on and set Access Mode to Workspace or "
                  "Full in Settings.\"}\n");
      }
    }
  }
  // The last row of the table left access allowed, so these requests pass the gate and fail on
  // their content.
  auto blank = call("POST", "/api/v1/terminal/run", body("  \t "));
  EXPECT_EQ(blank.code, 500);
  EXPECT_EQ(blank.body, "{\"error\":\"command is required\"}\n");
  auto wrongType = call("POST", "/api/v1/terminal/run", R"({"command": 5})");
  EXPECT_EQ(wrongType.code, 500);
  EXPECT_TRUE(base::contains(wrongType.body, "invalid request body: ")) << wrongType.body;
}

TEST_F(TerminalRoutes, RunAnswersWithTheWholeOutput) {
  auto w = call("POST", "/api/v1/terminal/run", body("  echo hi; echo oops >&2; exit 4 ", "CMD.EXE"));
  ASSERT_EQ(w.code, 200) << w.body;
  OJson j = testing::parsedJson(w.body);
  // The ordered JSON type keeps the keys as they were sent, so this comparison pins their order as
  // well as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"command", "cwd", "shell", "stdout", "stderr", "exitCode", "durationMs"}));
  EXPECT_EQ(j["command"], "echo hi; echo oops >&2; exit 4");
  EXPECT_EQ(j["cwd"], work);
  EXPECT_EQ(j["shell"], "zsh");
  EXPECT_EQ(j["stdout"], "hi\n");
  EXPECT_EQ(j["stderr"], "oops\n");
  EXPECT_EQ(j["exitCode"], 4);

  auto big = call("POST", "/api/v1/terminal/run", body("head -c 200000 /dev/zero | tr '\\0' x"));
  ASSERT_EQ(big.code, 200);
  std::string out = testing::parsedJson(big.body)["stdout"];
  EXPECT_EQ(out, "[output trimmed]\n" + std::string(160000, 'x'));

  // This folder is not created, so the shell cannot start there and the route answers with an
  // error instead of an exit code.
  setLocalAccess("workspace", "workspace", tmp.file("gone"));
  auto missing = call("POST", "/api/v1/terminal/run", body("true"));
  EXPECT_EQ(missing.code, 500);
  EXPECT_TRUE(base::startsWith(testing::parsedJson(missing.body)["error"].get<std::string>(), "failed to run terminal command: "))
      << missing.body;
}

TEST_F(TerminalRoutes, ShellsAreThoseOfThisMachine) {
  auto w = call("GET", "/api/v1/terminal/shells");
  ASSERT_EQ(w.code, 200) << w.body;
  OJson j = testing::parsedJson(w.body);
  std::vector<std::string> shells = j["shells"];
  // Debian always has sh; this machine's setup installs zsh and bash too.
  EXPECT_EQ(shells, machineShells());
  for (const char* name : {"zsh", "bash", "sh"}) EXPECT_NE(std::find(shells.begin(), shells.end(), name), shells.end()) << name;
  EXPECT_EQ(std::find(shells.begin(), shells.end(), "cmd"), shells.end());
  EXPECT_EQ(j["default"], "zsh");
  // What a named shell runs is that shell.
  auto bash = testing::parsedJson(call("POST", "/api/v1/terminal/run", body("echo $0", "bash")).body);
  EXPECT_EQ(bash["shell"], "bash");
  // With `-c` and no further arguments, `$0` is the name the shell was started by, so another
  // shell standing in for bash would show here.
  EXPECT_EQ(bash["stdout"], "bash\n");

  setLocalAccess("off", "full", work);
  EXPECT_EQ(call("GET", "/api/v1/terminal/shells").code, 403);
}

TEST_F(TerminalRoutes, StreamSendsEveryChunkThenCompleted) {
  // More than the 160,000 bytes that a captured run keeps, to show that the stream passes on
  // everything untrimmed.
  auto w = call("POST", "/api/v1/terminal/stream", body("head -c 200000 /dev/zero | tr '\\0' y; echo e >&2"));
  ASSERT_EQ(w.code, 200) << w.body;
  EXPECT_EQ(w.resultHeader().get("Content-Type"), "application/x-ndjson");
  EXPECT_EQ(w.resultHeader().get("Cache-Control"), "no-cache");
  EXPECT_EQ(w.resultHeader().get("X-Accel-Buffering"), "no");
  auto lines = streamLines(w.body);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), (OJson{{"type", "started"}, {"command", "head -c 200000 /dev/zero | tr '\\0' y; echo e >&2"},
                                  {"cwd", work}, {"shell", "zsh"}}));
  std::string out, err;
  // Skips the first and last events. The two outputs are gathered apart because their order
  // relative to each other is not fixed.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string chunk = lines[i]["chunk"];
    // At 2,048 bytes at most, the 200,000 bytes need at least 98 chunks.
    EXPECT_LE(chunk.size(), 2048u);
    (lines[i]["type"] == "stdout" ? out : err) += chunk;
  }
  EXPECT_EQ(out, std::string(200000, 'y'));
  EXPECT_EQ(err, "e\n");
  OJson done = lines.back();
  EXPECT_EQ(done["type"], "completed");
  EXPECT_FALSE(done.contains("exitCode")) << "a successful command has no exit code";

  auto failed = call("POST", "/api/v1/terminal/stream", body("exit 7"));
  EXPECT_EQ(streamLines(failed.body).back()["exitCode"], 7);

  // A command that cannot start still gets a plain 500 with a JSON error, so the status must not
  // be sent before the start has succeeded.
  setLocalAccess("workspace", "full", tmp.file("gone"));
  auto missing = call("POST", "/api/v1/terminal/stream", body("true"));
  EXPECT_EQ(missing.code, 500);
  EXPECT_TRUE(base::startsWith(testing::parsedJson(missing.body)["error"].get<std::string>(), "start terminal command: "))
      << missing.body;
}

TEST_F(TerminalRoutes, StreamEndsWithExitCodeOneWhenTheClientGoes) {
  auto [ctx, cancel] = base::Context::background().withCancel();
  WatchedWriter w;
  // Cancels from inside the write of the first output event, when the command is known to be
  // running. It still reports success, so the closing event can be collected too.
  w.onWrite = [&, cancel = cancel](std::string_view line) -> base::Result<> {
    if (base::contains(line, "\"stdout\"")) cancel();
    return {};
  };
  send(w, "/api/v1/terminal/stream", body("echo started; exec sleep 61"), ctx);
  auto lines = streamLines(w.body);
  // At least the started event, one chunk and the completed event.
  ASSERT_GE(lines.size(), 3u) << w.body;
  EXPECT_EQ(lines.back()["type"], "completed");
  EXPECT_EQ(lines.back()["exitCode"], 1);
}

TEST_F(TerminalRoutes, AFailedWriteEndsTheStreamAndItsCommand) {
  WatchedWriter w;
  int writes = 0;
  w.onWrite = [&](std::string_view) -> base::Result<> {
    // Three writes are accepted and the fourth fails, as when a client has gone away.
    if (++writes > 3) return base::fail("broken pipe", base::ErrorKind::Io);
    return {};
  };
  // Endless output: the route can only return once the command was stopped.
  send(w, "/api/v1/terminal/stream", body("yes"), base::Context::background());
  // The three accepted writes hold one JSON line apiece; nothing written after the failure is
  // kept.
  EXPECT_EQ(streamLines(w.body).size(), 3u);
}

TEST_F(TerminalRoutes, BothRoutesFinishWhileABackgroundProgramGoesOn) {
  // The background program's output goes to the null device, so its process number is all that
  // reaches stdout.
  auto run = call("POST", "/api/v1/terminal/run", body("sleep 60 >/dev/null 2>&1 & echo $!"));
  ASSERT_EQ(run.code, 200);
  EXPECT_EQ(testing::parsedJson(run.body)["exitCode"], 0);
  expectAliveThenKill(testing::parsedJson(run.body)["stdout"]);

  // This one keeps the stream's pipe open.
  auto stream = call("POST", "/api/v1/terminal/stream", body("sleep 60 & echo $!"));
  auto lines = streamLines(stream.body);
  // Started, the chunk with the process number, and completed. The sleep inherited the pipe, so a
  // route that waited for it to close would hang for a minute.
  ASSERT_EQ(lines.size(), 3u) << stream.body;
  EXPECT_EQ(lines.back()["type"], "completed");
  EXPECT_FALSE(lines.back().contains("exitCode"));
  expectAliveThenKill(lines[1]["chunk"]);
}

}  // namespace
}  // namespace velunor::ui
