/*
 * Runs real child processes, largely short shell scripts, and checks how they are started, fed,
 * captured, waited for, stopped and reaped. The helpers read /proc and open pidfds themselves, so
 * what the process API reports is compared with the kernel's own view. Tests written with TEST_P
 * run twice, with pidfd use switched on and off. Where a test signals a script that sets a trap,
 * it first waits for a marker in the output or a fifo, because a signal that arrives before the
 * trap is in place would simply end the shell. Group checks wait a while, as killed members take a
 * moment to die.
 */
#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::platform {
namespace {

using namespace std::chrono_literals;
using base::Context;
using ::testing::HasSubstr;

// Goes through syscall(), so no C library wrapper is needed. Gives -1 with errno set on failure,
// for instance when the pid no longer exists.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

struct ProcStat {
  char state = '?';
  pid_t pgrp = 0;
  pid_t session = 0;
};

// Scans from behind the last ')', since the command name in parentheses may itself hold spaces or
// brackets. With "42 (a) b) S 1 42 40" the scan starts at "S 1 42 40" and gives state S, group 42
// and session 40. The result is empty when the entry cannot be read or a field is missing.
std::optional<ProcStat> procStat(pid_t pid) {
  auto text = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcStat st;
  int ppid = 0;
  if (std::sscanf(text->c_str() + close + 2, "%c %d %d %d", &st.state, &ppid, &st.pgrp, &st.session) != 4) {
    return std::nullopt;
  }
  return st;
}

// A zombie keeps its stat entry until its parent collects it, so a missing entry means more than
// "has ended". This holds as long as the pid has not been given to a new process.
bool reaped(pid_t pid) { return !procStat(pid).has_value(); }
bool zombie(pid_t pid) {
  auto st = procStat(pid);
  return st && st->state == 'Z';
}

// Processes of the group that still run (zombies of killed members do not count).
std::vector<pid_t> liveMembers(pid_t pgid) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (auto* e = ::readdir(d)) {
    pid_t pid = std::atoi(e->d_name);
    // atoi gives 0 for names such as "self" or "..", which drops the entries that are not
    // processes.
    if (pid <= 0) continue;
    auto st = procStat(pid);
    if (st && st->pgrp == pgid && st->state != 'Z' && st->state != 'X') out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

// Waits (on pidfds, not by sleeping) until no member of the group runs; false after 5 s.
bool awaitGroupGone(pid_t pgid) {
  auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    auto live = liveMembers(pgid);
    if (live.empty()) return true;
    // A pidfd becomes readable when its process ends. Watching one member is enough, because the
    // loop then scans the group again and also finds members forked in the meantime.
    int fd = pidfdOpen(live[0]);
    // The member may have ended and been reaped since the scan; a new scan settles it.
    if (fd < 0) continue;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 1000);
    ::close(fd);
  }
  return false;
}

// Reaping by a thread of another module leaves no event to wait on, so this one polls, 30 s at
// most (a loaded machine).
bool awaitReaped(pid_t pid) {
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    if (reaped(pid)) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look, so that a child reaped during the final sleep still counts.
  return reaped(pid);
}

// Waits for a process to end (without reaping it, when it is our child).
void awaitExitNoReap(pid_t pid) {
  // Polling a pidfd reports the end but leaves the zombie in place, so a test can still look at it
  // or let the Process reap it. A failed ASSERT returns from this helper, not from the calling
  // test, which goes on marked as failed.
  int fd = pidfdOpen(pid);
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  ::close(fd);
}

// Both streams are captured unless the test overwrites them. A script run this way has no job
// control, so its background jobs stay in the shell's process group and ignore SIGINT; the group
// and stop tests count on both.
ProcessOptions sh(std::string script) {
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", std::move(script)};
  o.out = Output::capture();
  o.err = Output::capture();
  return o;
}

// Resolves once a captured chunk holding `marker` has been seen.
struct Marker {
  // A promise may be fulfilled once, and a second set_value would throw, so `done` lets the first
  // match through and no other. The callback holds `this`: the Marker must stay alive for as long
  // as output can still arrive.
  std::promise<void> seen;
  std::atomic<bool> done{false};
  std::string text;
  explicit Marker(std::string t) : text(std::move(t)) {}
  std::function<void(Stream, std::string_view)> callback() {
    return [this](Stream, std::string_view chunk) {
      if (chunk.find(text) != std::string_view::npos && !done.exchange(true)) seen.set_value();
    };
  }
  // Call it once per Marker, as a second get_future would throw.
  bool await() { return seen.get_future().wait_for(5s) == std::future_status::ready; }
};

TEST(ExitStatus, TextAndShellCode) {
  struct Case {
    ExitStatus st;
    std::string text;
    int shell;
    bool ok;
  };
  // For a signal the shell code is 128 plus its number: SIGKILL is 9 and gives 137, SIGINT is 2
  // and gives 130. A default ExitStatus is neither an exit nor a signal, so it has code -1 and is
  // no success.
  for (const auto& c : std::vector<Case>{
           {ExitStatus::exited(0), "exit status 0", 0, true},
           {ExitStatus::exited(3), "exit status 3", 3, false},
           {ExitStatus::signaled(SIGKILL), "signal: killed", 137, false},
           {ExitStatus::signaled(SIGINT), "signal: interrupt", 130, false},
           {ExitStatus{}, "exit status unknown", -1, false},
       }) {
    EXPECT_EQ(c.st.text(), c.text);
    EXPECT_EQ(c.st.shellCode(), c.shell) << c.text;
    EXPECT_EQ(c.st.success(), c.ok) << c.text;
  }
  EXPECT_EQ(ExitStatus::signaled(SIGTERM).exitCode(), -1);
  EXPECT_EQ(ExitStatus::exited(3).signal(), 0);
}

TEST(LookPath, SearchesAbsoluteEntriesOnly) {
  TempDir dir;
  std::string tool = dir.file("tool");
  ASSERT_TRUE(writeFileAtomic(tool, "#!/bin/sh\n", 0755));
  ASSERT_TRUE(writeFileAtomic(dir.file("plain"), "x", 0644));
  ::mkdir(dir.file("folder").c_str(), 0755);

  // The missing folder and the empty entry between the two colons are passed over, and the search
  // goes on to the last entry.
  EXPECT_EQ(lookPath("tool", "/nonexistent::" + dir.path()).value(), tool);
  EXPECT_EQ(lookPath("sh", "/usr/bin:/bin").value().substr(0, 5), "/usr/");
  // Three different reasons give the same error kind: a file without execute permission, a folder
  // (whose execute bits do not make it a program) and a name that is not there.
  for (const char* name : {"plain", "folder", "missing"}) {
    auto r = lookPath(name, dir.path());
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().is(base::ErrorKind::NotFound)) << name;
    EXPECT_THAT(r.error().message(), HasSubstr(name));
  }
  // A relative entry is never searched, even when it names the folder holding the program.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  EXPECT_FALSE(lookPath("tool", ".:"));
  // The working folder belongs to the whole test program, so it is put back before later tests run
  // and before the temporary folder goes away.
  ASSERT_EQ(::chdir(cwd), 0);
  // A name that is already a path needs no search, hence the empty search path.
  EXPECT_EQ(lookPath(tool, "").value(), tool);
}

TEST(Start, BadProgramFolderOrFileIsAnError) {
  TempDir dir;
  ASSERT_TRUE(writeFileAtomic(dir.file("data.txt"), "x", 0644));
  struct Case {
    std::vector<std::string> argv;
    std::string dir;
    std::string outFile;
    std::string want;
  };
  // A bare "data.txt" is looked up on the search path and not in the working folder, so it is not
  // found although it lies there. The explicit length 3 keeps the NUL inside the last argument; as
  // a C string it would reach the program cut down to "a".
  for (const auto& c : std::vector<Case>{
           {{"velunor-no-such-program"}, "", "", "velunor-no-such-program"},
           {{"/nonexistent/prog"}, "", "", "no such file or directory"},
           {{dir.file("data.txt")}, "", "", "permission denied"},
           {{"data.txt"}, dir.path(), "", "not found"},
           {{"/bin/true"}, dir.file("missing"), "", "missing"},
           {{"/bin/true"}, dir.file("data.txt"), "", "not a directory"},
           {{"/bin/true"}, "", dir.file("no/such/log"), "no/such/log"},
           {{}, "", "", "no program"},
           {{"/bin/echo", std::string("a\0b", 3)}, "", "", "NUL"},
       }) {
    ProcessOptions o;
    o.argv = c.argv;
    o.dir = c.dir;
    if (!c.outFile.empty()) o.out = Output::file(c.outFile);
    auto p = Process::start(o);
    ASSERT_FALSE(p) << c.want;
    EXPECT_THAT(p.error().message(), HasSubstr(c.want));
    EXPECT_THAT(p.error().message(), HasSubstr("start"));
  }
  ProcessOptions o;
  o.argv = {"velunor-no-such-program"};
  auto r = run(Context::background(), o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::ErrorKind::NotFound));
}

class ProcessTest : public ::testing::TestWithParam<bool> {
 protected:
  // The setting outlives a single test, so TearDown turns pidfds on again for the plain tests that
  // run later in this program.
  void SetUp() override { detail::setPidfdEnabled(GetParam()); }
  void TearDown() override { detail::setPidfdEnabled(true); }
};

INSTANTIATE_TEST_SUITE_P(Pidfd, ProcessTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "pidfd" : "waitid"; });

TEST_P(ProcessTest, CapturesSeparateAndMergedOutput) {
  auto o = sh("echo out1; echo err1 >&2; echo out2; echo err2 >&2; exit 4");
  auto r = run(Context::background(), o);
  // Exit code 4 is a result, not an error: run() succeeds and the code is found in the status.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "out1\nout2\n");
  EXPECT_EQ(r->err, "err1\nerr2\n");
  EXPECT_EQ(r->status, ExitStatus::exited(4));
  EXPECT_FALSE(r->timedOut || r->cancelled);

  o.err = Output::sameAsStdout();
  r = run(Context::background(), o);
  ASSERT_TRUE(r);
  // With one shared destination the lines keep the order in which the script wrote them. Across
  // two separate pipes no such order could be checked.
  EXPECT_EQ(r->out, "out1\nerr1\nout2\nerr2\n");
  EXPECT_EQ(r->err, "");
}

TEST(Start, InheritedStdinIsOurs) {
  // Our standard input for the test's length: a pipe holding one line.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  int saved = ::dup(STDIN_FILENO);
  // The line fits in the pipe's buffer, so this write needs no reader yet. With the write end
  // closed before the child starts, the child would see the end of the input after that line.
  ASSERT_EQ(::write(p[1], "ours\n", 5), 5);
  ::close(p[1]);
  ::dup2(p[0], STDIN_FILENO);
  ::close(p[0]);
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", "read line; echo got:$line"};
  o.in = Input::inherit();
  o.out = Output::capture();
  o.group = ProcessGroup::Inherit;
  auto r = run(Context::background(), o);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "got:ours\n");
}

TEST_P(ProcessTest, FeedsStdinAndSurvivesAReaderThatQuits) {
  // 1 MiB is more than a pipe holds by default, and cat writes while it reads. Input has to be fed
  // while output is drained; writing it all first would leave both sides blocked on full pipes.
  std::string big(1 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
  ProcessOptions o;
  o.argv = {"cat"};
  o.in = Input::bytes(big);
  o.out = Output::capture();
  auto r = run(Context::background(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), big.size());
  EXPECT_TRUE(r->out == big);

  // The child never reads: our writes fail with EPIPE instead of killing this program.
  o.argv = {"/bin/true"};
  r = run(Context::background(), o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->status.success());

  auto p = Process::start([] {
    ProcessOptions k;
    k.argv = {"/bin/sh", "-c", "read line; echo got:$line"};
    k.in = Input::pipe();
    k.out = Output::capture();
    return k;
  }());
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->writeStdin("hello\n"));
  p->closeStdin();
  EXPECT_TRUE(p->wait(Context::background()).value().success());
  EXPECT_EQ(p->takeStdout(), "got:hello\n");
  EXPECT_FALSE(p->writeStdin("late"));
}

TEST_P(ProcessTest, HonoursEnvironmentFolderAndChildPath) {
  TempDir dir;
  ASSERT_TRUE(writeFileAtomic(dir.file("mytool"), "#!/bin/sh\necho \"tool:$FOO:$(pwd)\"\n", 0755));
  ScopedEnv leak("VELUNOR_PROCESS_TEST_LEAK", "leaked");

  ProcessOptions o;
  o.argv = {"mytool"};  // found only on the child's PATH
  // FOO is given twice on purpose. The child must see it once, in the first one's place with the
  // last one's value, which the exact output of env further down confirms.
  o.env = std::vector<std::string>{"FOO=first", "PATH=" + dir.path() + ":/usr/bin:/bin", "FOO=last"};
  o.dir = dir.path();
  o.out = Output::capture();
  auto r = run(Context::background(), o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "tool:last:" + dir.path() + "\n");

  // Run without a shell, which could add variables of its own, so the output is exactly the
  // environment passed. It also shows that our own VELUNOR_PROCESS_TEST_LEAK stayed out.
  o.argv = {"/usr/bin/env"};
  o.dir = "";
  r = run(Context::background(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "FOO=last\nPATH=" + dir.path() + ":/usr/bin:/bin\n");

  // Inherited: ours, including what was set at run time.
  o.env.reset();
  r = run(Context::background(), o);
  ASSERT_TRUE(r);
  EXPECT_THAT(r->out, HasSubstr("VELUNOR_PROCESS_TEST_LEAK=leaked\n"));

  // A relative program path is taken from the working folder.
  o.argv = {"./mytool"};
  o.dir = dir.path();
  r = run(Context::background(), o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(r->out, HasSubstr(dir.path()));
}

TEST_P(ProcessTest, WritesFilesAndDescriptors) {
  TempDir dir;
  std::string log = dir.file("log.txt");
  ASSERT_TRUE(writeFileAtomic(log, "old\n"));
  ProcessOptions o = sh("echo a; echo b >&2");
  // Output::file appends by default, so "old" survives this run. The later run passes false and
  // starts the file anew.
  o.out = Output::file(log);
  o.err = Output::sameAsStdout();
  ASSERT_TRUE(run(Context::background(), o));
  EXPECT_EQ(readFile(log).value(), "old\na\nb\n");

  o.out = Output::file(log, false);
  o.err = Output::null();
  ASSERT_TRUE(run(Context::background(), o));
  EXPECT_EQ(readFile(log).value(), "a\n");

  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The descriptor stays ours: it serves two runs and is closed here afterwards. The log ends as
  // the earlier "a" followed by "a", "b" from both runs.
  o.out = Output::descriptor(fd);
  o.err = Output::descriptor(fd);
  ASSERT_TRUE(run(Context::background(), o));
  ASSERT_TRUE(run(Context::background(), o));
  ::close(fd);
  EXPECT_EQ(readFile(log).value(), "a\na\nb\na\nb\n");
}

TEST_P(ProcessTest, ChildGetsNoDescriptorsAndDefaultSignals) {
  int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaky, 3);
  struct sigaction ign{}, oldPipe{};
  // Ignored and blocked signals pass through fork and exec. Unless the start resets them, the
  // child would begin with SIGPIPE ignored and SIGINT blocked.
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &oldPipe);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  auto r = run(Context::background(), sh("test -e /proc/$$/fd/" + std::to_string(leaky) + " && echo leaked"));
  ProcessOptions mask;
  mask.argv = {"grep", "SigBlk", "/proc/self/status"};
  mask.out = Output::capture();
  auto masked = run(Context::background(), mask);
  auto piped = run(Context::background(), sh("kill -PIPE $$; echo survived"));

  // Restored before the first ASSERT on the results, since a failing one returns at once and would
  // leave the mask and the SIGPIPE setting to the tests that follow.
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ::close(leaky);
  ASSERT_TRUE(r && masked && piped);
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(masked->out, "SigBlk:\t0000000000000000\n");
  // Had SIGPIPE stayed ignored, the shell would have outlived its own signal and printed
  // "survived".
  EXPECT_EQ(piped->status, ExitStatus::signaled(SIGPIPE));
  EXPECT_EQ(piped->status.shellCode(), 128 + SIGPIPE);
}

TEST_P(ProcessTest, ReportsSignalsAsShellsDo) {
  auto r = run(Context::background(), sh("kill -TERM $$"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, ExitStatus::signaled(SIGTERM));
  EXPECT_EQ(r->status.shellCode(), 143);
  EXPECT_EQ(r->status.text(), "signal: terminated");
}

TEST_P(ProcessTest, DeadlineKillsTheWholeGroup) {
  Marker started("started");
  auto o = sh("sleep 30 & sleep 30 & echo started; wait");
  o.onOutput = started.callback();
  auto p = Process::start(o);
  ASSERT_TRUE(p);
  ASSERT_TRUE(started.await());
  pid_t pgid = p->pid();
  EXPECT_EQ(procStat(pgid)->pgrp, pgid);
  // The shell and its two sleeps. The script prints the marker after forking both, so the count is
  // settled by now.
  EXPECT_EQ(liveMembers(pgid).size(), 3u);

  auto [ctx, cancel] = Context::background().withTimeout(50ms);
  auto w = p->wait(ctx);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().is(base::ErrorKind::DeadlineExceeded));
  // The expired wait has already killed and reaped the child. Its error tells why the waiting
  // ended, while poll() tells how the process did.
  EXPECT_EQ(p->poll(), ExitStatus::signaled(SIGKILL));
  EXPECT_TRUE(awaitGroupGone(pgid));
  EXPECT_TRUE(reaped(pgid));
  EXPECT_EQ(p->takeStdout(), "started\n");
}

TEST_P(ProcessTest, RunTellsTimeoutFromCancellation) {
  // Long enough for the shell to print even on a loaded machine.
  auto r = run(Context::background(), sh("echo partial; sleep 30"), 1500ms);
  // Unlike wait(), run() reports a time-out as a flag in a successful result, so the partial
  // output and the status are still at hand.
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
  EXPECT_FALSE(r->cancelled);
  EXPECT_EQ(r->out, "partial\n");
  EXPECT_EQ(r->status, ExitStatus::signaled(SIGKILL));

  // A context deadline counts as a time-out as well.
  auto [dctx, dcancel] = Context::background().withTimeout(100ms);
  r = run(dctx, sh("sleep 30"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);

  auto [ctx, cancel] = Context::background().withCancel();
  auto o = sh("echo ready; sleep 30");
  // Cancelling from the output callback makes sure "ready" was seen first, and the 30 s limit is
  // far too long to be the cause.
  o.onOutput = [&cancel](Stream, std::string_view) { cancel(); };
  r = run(ctx, o, 30s);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled);
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->out, "ready\n");

  // A context that ended before the run starts nothing, however quick the child would be.
  TempDir dir;
  auto [ended, end] = Context::background().withCancel();
  end();
  r = run(ended, sh("touch '" + dir.file("ran") + "'"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled);
  EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
}

TEST_P(ProcessTest, GrandchildHoldingThePipeDoesNotHang) {
  // The shell ends at once, but the sleep inherits the write end of the pipe, so end of file would
  // not come for 30 s. The wait has to finish on the shell's exit and still deliver what was
  // written; the 5 s bound below tells the two apart.
  auto o = sh("echo hi; echo err >&2; sleep 30 &");
  o.err = Output::sameAsStdout();
  auto [ctx, cancel] = Context::background().withTimeout(10s);
  auto start = std::chrono::steady_clock::now();
  auto p = Process::start(o);
  ASSERT_TRUE(p);
  pid_t pgid = p->pid();
  auto st = p->wait(ctx);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(st->success());
  EXPECT_EQ(p->takeStdout(), "hi\nerr\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The background sleep still runs in the group (nobody asked to stop it); clear it.
  auto live = liveMembers(pgid);
  ASSERT_EQ(live.size(), 1u);
  ASSERT_TRUE(killProcess(live[0]));
  EXPECT_TRUE(awaitGroupGone(pgid));

  auto r = run(ctx, sh("echo out; sleep 30 & echo $! >&2"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->out, "out\n");
  pid_t sleeper = std::atoi(r->err.c_str());
  // atoi gives 0 for empty output, which must not be used as a pid.
  ASSERT_GT(sleeper, 0);
  EXPECT_FALSE(terminated(sleeper).value());
  ASSERT_TRUE(killProcess(sleeper));
  awaitExitNoReap(sleeper);
}

TEST_P(ProcessTest, WhatAnEndedProcessLeftInItsGroupEndsWithItWhenAsked) {
  TempDir dir;
  std::string fifo = dir.file("ready");
  // The background shell has its trap (or its ignored TERM) in place before the leader ends.
  auto leftBehind = [&](const std::string& inner) {
    // The leader blocks on the fifo until the inner shell has written to it, which happens after
    // its trap is set. It then prints $!, the inner shell's pid, and ends. Errors are merged into
    // the same output, so a failed assert shows them.
    auto o = sh("mkfifo '" + fifo + "'; sh -c '" + inner + "' & read x < '" + fifo + "'; echo $!");
    o.err = Output::sameAsStdout();
    return o;
  };

  // SIGTERM first: it ends the rest of the group well before the grace runs out. (A busy shell, as
  // a child of its own could still be between fork and exec, where its trap takes the signal.)
  auto o = leftBehind("trap \"echo term > " + dir.file("term") + "; exit 0\" TERM; echo > " + fifo +
                      "; while :; do :; done");
  // The grace is longer than the 20 s checked below, so waiting it out would fail the test; the
  // inner shell has to end on SIGTERM.
  o.endGroupAtExit = 30s;
  auto start = std::chrono::steady_clock::now();
  auto r = run(Context::background(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, ExitStatus::exited(0));
  pid_t inner = std::atoi(r->out.c_str());
  ASSERT_GT(inner, 0) << r->out;
  EXPECT_TRUE(awaitTerminated(inner, 30s)) << "the group's last process " << inner << " outlived its end";
  EXPECT_EQ(readFile(dir.file("term")).value_or(""), "term\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

  // What ignores SIGTERM is killed once the grace has passed.
  std::filesystem::remove(fifo);
  // An ignored signal stays ignored across exec, so the sleep itself does not react to SIGTERM. It
  // also keeps the pid that the leader printed.
  o = leftBehind("trap \"\" TERM; echo > " + fifo + "; exec sleep 300");
  o.endGroupAtExit = 50ms;
  r = run(Context::background(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, ExitStatus::exited(0));
  inner = std::atoi(r->out.c_str());
  ASSERT_GT(inner, 0) << r->out;
  EXPECT_TRUE(awaitTerminated(inner, 30s)) << "the group's last process " << inner << " outlived its end";

  // A Process that is polled, or dropped, after its end kills the rest at once.
  for (bool poll : {true, false}) {
    auto bg = sh("sleep 300 & echo $!");
    bg.endGroupAtExit = 30s;
    auto p = Process::start(bg);
    ASSERT_TRUE(p);
    pid_t pgid = p->pid();
    // The leader must have ended but not been reaped, so that the poll or the drop below is what
    // collects it and clears its group.
    awaitExitNoReap(pgid);
    if (poll) {
      EXPECT_EQ(p->poll(), ExitStatus::exited(0));
    } else {
      *p = Process();
    }
    // awaitGroupGone gives up after about 5 s, well short of the 30 s grace, so this passes only
    // if the rest was killed without waiting for the grace.
    EXPECT_TRUE(awaitGroupGone(pgid)) << (poll ? "poll" : "drop");
  }
}

TEST_P(ProcessTest, GracefulStopInterruptsFirstThenKills) {
  Marker ready("ready");
  // A trapped signal interrupts the shell's `wait`, so the trap runs at once. With the sleep in
  // the foreground, the shell would run it only after the sleep had ended.
  auto o = sh("trap 'echo got-int; exit 7' INT; sleep 30 & echo ready; wait");
  o.onOutput = ready.callback();
  auto p = Process::start(o);
  ASSERT_TRUE(p);
  ASSERT_TRUE(ready.await());
  pid_t pid = p->pid();
  auto res = p->stop(5s);
  EXPECT_FALSE(res.killed);
  EXPECT_EQ(res.status, ExitStatus::exited(7));
  EXPECT_EQ(p->takeStdout(), "ready\ngot-int\n");
  // The background sleep ignored SIGINT (as background jobs of a script do); stop cleared it.
  EXPECT_TRUE(awaitGroupGone(pid));
  EXPECT_TRUE(reaped(pid));

  Marker stubborn("ready");
  // The sleep inherits the ignored SIGINT, so neither process reacts to it and stop() has to kill
  // once its 100 ms are over.
  o = sh("trap '' INT; echo ready; sleep 30");
  o.onOutput = stubborn.callback();
  p = Process::start(o);
  ASSERT_TRUE(p);
  ASSERT_TRUE(stubborn.await());
  pid = p->pid();
  res = p->stop(100ms);
  EXPECT_TRUE(res.killed);
  EXPECT_EQ(res.status, ExitStatus::signaled(SIGKILL));
  EXPECT_TRUE(awaitGroupGone(pid));
  EXPECT_TRUE(reaped(pid));
  EXPECT_EQ(p->poll(), ExitStatus::signaled(SIGKILL));
  p->kill();  // after the reap: no effect on whatever has that pid now
}

TEST_P(ProcessTest, CancelledWaitStopsGracefullyWhenAsked) {
  Marker ready("ready");
  auto o = sh("trap 'echo bye; exit 0' INT; sleep 30 & echo ready; wait");
  // With this grace the ended context leads to SIGINT first, and the trap can print "bye" and exit
  // 0. In the deadline test above, which sets none, the group is killed with SIGKILL.
  o.cancelGrace = 5s;
  o.onOutput = ready.callback();
  auto p = Process::start(o);
  ASSERT_TRUE(p);
  ASSERT_TRUE(ready.await());
  auto [ctx, cancel] = Context::background().withCancel();
  // The context has ended before wait() begins; the child must still get its graceful stop.
  cancel();
  auto w = p->wait(ctx);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().is(base::ErrorKind::Cancelled));
  EXPECT_EQ(p->poll(), ExitStatus::exited(0));
  EXPECT_EQ(p->takeStdout(), "ready\nbye\n");
}

TEST_P(ProcessTest, NoZombiesAfterDestructionOrWait) {
  // Declared outside the block, so that the pids can be checked once both Process objects are
  // destroyed.
  pid_t running, ended;
  {
    auto p = Process::start(sh("sleep 30"));
    ASSERT_TRUE(p);
    running = p->pid();
    auto q = Process::start(sh("exit 0"));
    ASSERT_TRUE(q);
    ended = q->pid();
    awaitExitNoReap(ended);
    EXPECT_TRUE(zombie(ended));
    EXPECT_TRUE(q->exited());
    EXPECT_FALSE(p->exited());
  }
  // Leaving the block killed the running child and reaped both. There is no waiting here: the
  // destructor must have finished the reaping itself.
  EXPECT_TRUE(reaped(running));
  EXPECT_TRUE(reaped(ended));
  EXPECT_TRUE(awaitGroupGone(running));

  // Moving keeps one owner; the moved-to object kills and reaps.
  auto a = Process::start(sh("sleep 30"));
  ASSERT_TRUE(a);
  pid_t pid = a->pid();
  Process b = std::move(*a);
  EXPECT_FALSE(a->valid());
  EXPECT_EQ(b.pid(), pid);
  // Assigning an empty Process gives up the old child, which has to be killed and reaped before
  // the assignment returns.
  b = Process();
  EXPECT_TRUE(reaped(pid));
}

TEST_P(ProcessTest, TerminatedTellsZombiesAndMissingPidsApart) {
  auto p = Process::start(sh("exit 0"));
  ASSERT_TRUE(p);
  auto q = Process::start(sh("sleep 30"));
  ASSERT_TRUE(q);
  awaitExitNoReap(p->pid());
  ASSERT_TRUE(zombie(p->pid()));
  EXPECT_TRUE(terminated(p->pid()).value());
  EXPECT_FALSE(terminated(q->pid()).value());
  EXPECT_FALSE(terminated(::getpid()).value());
  pid_t gone = p->pid();
  EXPECT_TRUE(p->wait(Context::background()));
  EXPECT_TRUE(terminated(gone).value());
  // No value() here: the call itself must fail for pid 0, whereas the checks above read a
  // successful answer of false.
  EXPECT_FALSE(terminated(0));

  ASSERT_TRUE(interruptProcess(q->pid()));
  EXPECT_EQ(q->wait(Context::background()).value(), ExitStatus::signaled(SIGINT));
  EXPECT_TRUE(killProcess(4194305));  // above any pid: gone, not an error
}

TEST_P(ProcessTest, StreamsTaggedChunksWhileRunning) {
  std::mutex mu;
  std::vector<std::pair<Stream, std::string>> chunks;
  std::promise<void> both;
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", "echo o; echo e >&2; read x; echo after"};
  o.in = Input::pipe();
  o.out = Output::capture();
  o.err = Output::capture();
  o.onOutput = [&](Stream s, std::string_view c) {
    std::lock_guard lk(mu);
    chunks.emplace_back(s, std::string(c));
    bool out = false, err = false;
    for (auto& [t, _] : chunks) (t == Stream::Stdout ? out : err) = true;
    // The size check keeps the promise from being set twice: the later "after" chunk arrives with
    // both streams already seen, but as the third.
    if (out && err && chunks.size() == 2) both.set_value();
  };
  auto p = Process::start(o);
  ASSERT_TRUE(p);
  ASSERT_EQ(both.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(p->exited());  // still blocked on its input
  // End of input makes the script's `read` return, and it goes on to its last echo.
  p->closeStdin();
  ASSERT_TRUE(p->wait(Context::background()));
  std::lock_guard lk(mu);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2], std::make_pair(Stream::Stdout, std::string("after\n")));
  EXPECT_EQ(p->takeStdout(), "o\nafter\n");
  EXPECT_EQ(p->takeStderr(), "e\n");
}

TEST_P(ProcessTest, CaptureLimitKeepsTheStartAndStreamsAll) {
  size_t streamed = 0;
  ProcessOptions o;
  o.argv = {"head", "-c", "100000", "/dev/zero"};
  o.out = Output::capture();
  // The limit applies to what is kept, not to what is read. The rest must still be drained, or
  // head would block on a full pipe; thus 1000 bytes are stored while the callback sees all
  // 100000.
  o.captureLimit = 1000;
  o.onOutput = [&](Stream, std::string_view c) { streamed += c.size(); };
  auto r = run(Context::background(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(streamed, 100000u);
}

TEST_P(ProcessTest, ManyProcessesFromManyThreads) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &good] {
      for (int i = 0; i < 8; ++i) {
        // The word is unique to thread and turn, for example "3-5", so output that ended up with
        // another child would show. 8 threads with 8 runs make the 64 expected below.
        std::string word = std::to_string(t) + "-" + std::to_string(i);
        auto r = run(Context::background(), sh("echo " + word + "; echo " + word + " >&2"));
        if (r && r->out == word + "\n" && r->err == word + "\n" && r->status.success()) good++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 64);

  // One process waited for and stopped at the same time.
  auto p = Process::start(sh("sleep 30"));
  ASSERT_TRUE(p);
  std::optional<base::Result<ExitStatus>> waited;
  // A child can be reaped just once, so wait() and stop() must hand out the same status whichever
  // of them gets there first. `waited` is read after the join, when the thread no longer writes to
  // it.
  std::thread waiter([&] { waited = p->wait(Context::background()); });
  auto res = p->stop(0ms);
  waiter.join();
  EXPECT_EQ(res.status, ExitStatus::signaled(SIGKILL));
  ASSERT_TRUE(waited && *waited);
  EXPECT_EQ(**waited, res.status);
}

// The parent-death signal follows the thread that made a child: a request thread that ends must
// not take the children it started along.
TEST(Lifetime, AChildOutlivesTheThreadThatStartedIt) {
  Process p;
  pid_t tid = 0;
  std::thread([&] {
    // The kernel's thread id is needed, as that is what /proc/self/task lists; std::thread's own
    // id would not do.
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    ProcessOptions o;
    o.argv = {"sleep", "60"};
    auto started = Process::start(std::move(o));
    ASSERT_TRUE(started) << started.error().message();
    p = std::move(*started);
  }).join();
  ASSERT_TRUE(p.valid());
  // Once the thread is gone from the kernel, whatever its end sends has been sent.
  while (::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0) std::this_thread::yield();
  // Running into the deadline is the wanted outcome: the child is still alive 300 ms after its
  // starting thread has gone.
  auto [ctx, cancel] = Context::background().withTimeout(300ms);
  auto st = p.wait(ctx);
  cancel();
  ASSERT_FALSE(st) << "ended with " << st->text();
  EXPECT_TRUE(st.error().is(base::ErrorKind::DeadlineExceeded));
}

TEST_P(ProcessTest, DetachedChildOutlivesItsStarterAndIsReaped) {
  TempDir dir;
  ProcessOptions o;
  o.argv = {"sleep", "30"};
  auto pid = startDetached(o);
  ASSERT_TRUE(pid) << pid.error().message();
  auto st = procStat(*pid);
  ASSERT_TRUE(st);
  EXPECT_NE(st->state, 'Z');
  EXPECT_EQ(st->session, *pid);  // its own session
  EXPECT_FALSE(terminated(*pid).value());
  ASSERT_TRUE(killProcess(*pid));
  // The test does not wait for the child itself, so its entry vanishing shows that it was reaped
  // elsewhere.
  EXPECT_TRUE(awaitReaped(*pid));  // no zombie left behind

  o = sh("echo detached");
  o.out = Output::file(dir.file("out.txt"));
  o.err = Output::null();
  pid = startDetached(o);
  ASSERT_TRUE(pid);
  EXPECT_TRUE(awaitReaped(*pid));
  EXPECT_EQ(readFile(dir.file("out.txt")).value(), "detached\n");

  o.out = Output::capture();
  // A detached start hands back a pid and no Process to take output from, so capturing is refused.
  EXPECT_FALSE(startDetached(o));
}

}  // namespace
}  // namespace velunor::platform
