#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <expected>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fd.hpp"

namespace velunor::platform {

using base::Error;
using base::ErrorKind;
using base::errnoError;
using base::fail;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Once the child has ended, what is already in its pipes is read for at most this long; a
// grandchild that keeps writing (or keeps the pipe open) does not hold us longer.
constexpr auto kDrainLimit = 250ms;
// Without pidfds the end of a child is noticed by polling at this interval.
constexpr auto kPollStep = 10ms;
// The search path for an explicit environment that has no PATH (what execvp assumes).
constexpr std::string_view kDefaultPath = "/usr/bin:/bin";

std::atomic<bool> gPidfdEnabled{true};

// Direct system calls: glibc 2.36 declares its pidfd wrappers without C linkage.
int sysPidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int sysPidfdSignal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }
// Cleared the first time the kernel refuses waitid(P_PIDFD) (5.3 has pidfd_open but not that).
std::atomic<bool> gWaitPidfd{true};

using detail::closeFd;
using detail::moveHigh;

void setNonBlocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

int openPidfd(pid_t pid) {
  if (!gPidfdEnabled.load()) return -1;
  int fd = sysPidfdOpen(pid);
  return fd < 0 ? -1 : moveHigh(fd);
}

ExitStatus fromSiginfo(const siginfo_t& si) {
  if (si.si_code == CLD_EXITED) return ExitStatus::exited(si.si_status);
  return ExitStatus::signaled(si.si_status);
}

bool isExecutableFile(const std::string& path, int* err) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    *err = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    return false;
  }
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    *err = errno;
    return false;
  }
  return true;
}

std::string_view envName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// A later entry of a name replaces an earlier one, in the earlier one's place.
std::vector<std::string> dedupEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  std::unordered_map<std::string_view, size_t> at;
  out.reserve(env.size());
  for (const auto& e : env) {
    auto [it, fresh] = at.try_emplace(envName(e), out.size());
    if (fresh) {
      out.push_back(e);
    } else {
      out[it->second] = e;
    }
  }
  return out;
}

// Suppresses SIGPIPE for a write on this thread: the write then fails with EPIPE instead of
// killing the program, and the pending signal it raised is consumed.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  void consumeIf(int err) {
    if (err != EPIPE || wasPending_) return;
    timespec zero{};
    while (sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ~NoSigpipe() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t set_{};
  sigset_t old_{};
  bool wasPending_ = false;
};

// Wakes a poll when a context ends. Shared with the callback, which may run after the waiter left.
struct Wake {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~Wake() { closeFd(fd); }
  void signal() const {
    uint64_t one = 1;
    if (fd >= 0 && ::write(fd, &one, sizeof one) < 0) {
      // Already signalled (the counter is full); nothing to do.
    }
  }
};

struct Spawned {
  pid_t pid = -1;
  int inW = -1;
  int outR = -1;
  int errR = -1;
};

// Descriptors the parent holds while spawning; everything left is closed on every way out.
struct SpawnFds {
  std::vector<int> fds;
  ~SpawnFds() {
    for (int& fd : fds) closeFd(fd);
  }
  int keep(int fd) {
    fds.push_back(fd);
    return fd;
  }
  int release(int fd) {
    std::erase(fds, fd);
    return fd;
  }
};

// Reaps a child nobody waits for should it end before we do, so that no zombie is left; after we
// are gone its new parent does that.
void reapInBackground(pid_t pid) {
  try {
    std::thread([pid] {
      siginfo_t si{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // It runs all the same; at worst its zombie stays until we exit.
  }
}

// Whether a process of group `pgid` other than `leader` still runs (zombies do not), from /proc.
bool othersRunInGroup(pid_t pgid, pid_t leader) {
  DIR* d = ::opendir("/proc");
  if (!d) return false;
  bool found = false;
  char path[64];
  char buf[512];
  while (!found) {
    dirent* e = ::readdir(d);
    if (!e) break;
    pid_t pid = 0;
    std::string_view name = e->d_name;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0 || pid == leader) continue;
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "pid (comm) state ppid pgrp ..."; comm may hold anything, so the fields start after the last ')'.
    const char* close = std::strrchr(buf, ')');
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (!close || std::sscanf(close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    found = pgrp == pgid && state != 'Z' && state != 'X';
  }
  ::closedir(d);
  return found;
}

// ---- starting children ----

// What the child does between clone and exec. It runs on our memory until exec (CLONE_VM), so it
// only makes async-signal-safe calls and writes nothing but `error`.
struct ChildPlan {
  static constexpr int kSameAsOut = -2;
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int in = -1, out = -1, err = -1;  // placed at 0, 1 and 2; -1 leaves ours
  const int* extras = nullptr;       // placed at 3, 4, … after them
  int extraCount = 0;
  const char* dir = nullptr;
  ProcessGroup group = ProcessGroup::NewGroup;
  bool endWithUs = true;
  int guardFd = -1;  // the group guard's pipe: the child enters its own group there before exec
  pid_t parent = 0;
  int maxFd = 1024;
  int error = 0;  // errno of the step that failed
};

[[noreturn]] void childFailed(ChildPlan* p, int err) {
  p->error = err;
  ::_exit(127);
}

// "+<pid>\n" for the group guard, without anything that is not async-signal-safe.
size_t guardLine(char (&line)[24], pid_t pid) {
  char digits[16];
  size_t n = 0;
  for (auto v = static_cast<unsigned long>(pid); n == 0 || v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  size_t len = 0;
  line[len++] = '+';
  line[len++] = ' ';
  while (n > 0) line[len++] = digits[--n];
  line[len++] = '\n';
  return len;
}

int childMain(void* arg) {
  auto* p = static_cast<ChildPlan*>(arg);
  // On the guard's list before the command can start anything, so whatever it starts in its
  // group is killed should we die from now on. A guard that is gone raises SIGPIPE, which is
  // blocked here and dropped by ignoring it.
  if (p->guardFd >= 0) {
    char line[24];
    ssize_t written = ::write(p->guardFd, line, guardLine(line, ::getpid()));
    (void)written;
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, nullptr);
  }
  // Every signal is blocked here. Dispositions go back to the defaults before any is let in, so
  // that no handler of ours ever runs on our memory, and signals we ignore stay out of the child.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < 32; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  if (p->group == ProcessGroup::NewGroup && ::setpgid(0, 0) != 0) childFailed(p, errno);
  if (p->group == ProcessGroup::NewSession && ::setsid() < 0) childFailed(p, errno);
  if (p->endWithUs) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFailed(p, errno);
    // We may have died before the signal was asked for: then nobody is left to send it.
    if (::getppid() != p->parent) ::_exit(127);
  }
  if (p->in >= 0 && ::dup2(p->in, 0) < 0) childFailed(p, errno);
  if (p->out >= 0 && ::dup2(p->out, 1) < 0) childFailed(p, errno);
  if (p->err == ChildPlan::kSameAsOut) {
    if (::dup2(1, 2) < 0) childFailed(p, errno);
  } else if (p->err >= 0 && ::dup2(p->err, 2) < 0) {
    childFailed(p, errno);
  }
  for (int i = 0; i < p->extraCount; ++i) {
    if (::dup2(p->extras[i], 3 + i) < 0) childFailed(p, errno);
  }
  if (p->dir && ::chdir(p->dir) != 0) childFailed(p, errno);
  // Whatever else is open here (also descriptors another thread opened without O_CLOEXEC) stays
  // out of the child.
  const unsigned firstFree = 3u + static_cast<unsigned>(p->extraCount);
  if (::syscall(SYS_close_range, firstFree, ~0u, 0u) != 0) {
    for (int fd = static_cast<int>(firstFree); fd < p->maxFd; ++fd) ::close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(p->program, p->argv, p->envp);
  childFailed(p, errno);
}

// Blocks every signal of the calling thread, those glibc keeps for itself included.
void blockAllSignals() {
  uint64_t all = ~uint64_t{0};
  ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, nullptr, sizeof all);
}

// One clone with the plan; must run on the spawner thread. The child's pid, or an errno.
std::expected<pid_t, int> cloneChild(ChildPlan& plan, char* stackTop) {
  plan.parent = ::getpid();
  plan.error = 0;
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    plan.maxFd = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 30));
  }
  // CLONE_VFORK: we go on once the child has called exec (or given up), so the plan stays ours.
  pid_t pid = ::clone(childMain, stackTop, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  if (pid < 0) return std::unexpected(errno);
  if (plan.error != 0) {
    siginfo_t si{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED) < 0 && errno == EINTR) {
    }
    return std::unexpected(plan.error);
  }
  return pid;
}

// Kills, when we are gone, the process groups of the children we started and have not reaped: the
// parent-death signal reaches a child only, not what it started in its group. A small shell of its
// own session reads "+PGID" and "-PGID" lines from a pipe of ours; the end of the pipe (our death)
// makes it kill the groups still listed.
class GroupGuard {
 public:
  // The pipe a child enters its group on, the guard started first when needed; -1 without a
  // guard. On the spawner thread only.
  int pipeFor(char* stackTop) {
    std::lock_guard lk(mu_);
    if (fd_ < 0 && !failed_) startLocked(stackTop);
    return failed_ ? -1 : fd_;
  }
  void remove(pid_t pgid) {
    std::lock_guard lk(mu_);
    sendLocked('-', pgid);
  }

 private:
  static constexpr const char* kScript =
      "trap '' INT HUP TERM QUIT PIPE\n"
      "g=' '\n"
      "while read -r op id; do\n"
      "  case $op in\n"
      "    +) g=\"$g$id \" ;;\n"
      "    -) case $g in *\" $id \"*) g=\"${g%% $id *} ${g#* $id }\" ;; esac ;;\n"
      "  esac\n"
      "done\n"
      "for id in $g; do kill -KILL \"-$id\" 2>/dev/null; done\n";

  void startLocked(char* stackTop) {
    failed_ = true;  // until it runs
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    int readEnd = moveHigh(p[0]);
    int writeEnd = moveHigh(p[1]);
    int devNull = moveHigh(::open("/dev/null", O_RDWR | O_CLOEXEC));
    char sh[] = "/bin/sh", dashC[] = "-c", path[] = "PATH=/usr/bin:/bin";
    char* argv[] = {sh, dashC, const_cast<char*>(kScript), nullptr};
    char* envp[] = {path, nullptr};
    ChildPlan plan;
    plan.program = sh;
    plan.argv = argv;
    plan.envp = envp;
    plan.in = readEnd;
    plan.out = plan.err = devNull;
    plan.group = ProcessGroup::NewSession;
    plan.endWithUs = false;  // it is what outlives us
    auto pid = readEnd >= 0 && writeEnd >= 0 && devNull >= 0 ? cloneChild(plan, stackTop) : std::unexpected(EMFILE);
    closeFd(readEnd);
    closeFd(devNull);
    if (!pid) {
      closeFd(writeEnd);
      return;
    }
    // A full pipe is never waited on: a lost line only weakens the guard.
    setNonBlocking(writeEnd);
    fd_ = writeEnd;
    failed_ = false;
    reapInBackground(*pid);
  }

  void sendLocked(char op, pid_t pgid) {
    if (fd_ < 0 || failed_) return;
    char line[32];
    auto [end, ec] = std::to_chars(line + 2, line + sizeof line - 1, pgid);
    line[0] = op;
    line[1] = ' ';
    *end++ = '\n';
    NoSigpipe guard;
    ssize_t n = ::write(fd_, line, static_cast<size_t>(end - line));
    if (n < 0) guard.consumeIf(errno);
    // The guard is gone. The descriptor stays open: a child being started may still write to it.
    if (n < 0 && errno != EAGAIN) failed_ = true;
  }

  std::mutex mu_;
  int fd_ = -1;
  bool failed_ = false;
};

// Children are cloned from one thread that lives as long as the program: the kernel sends the
// parent-death signal when the thread that made a child ends, not when the process does.
class Spawner {
 public:
  static Spawner& instance() {
    // Never destroyed: its thread may still be needed while static objects go.
    static Spawner* s = new Spawner();
    return *s;
  }

  // The child's pid, or an errno.
  std::expected<pid_t, int> start(ChildPlan& plan) {
    Job job{&plan};
    std::unique_lock lk(mu_);
    if (!running_) {
      try {
        std::thread(&Spawner::loop, this).detach();
        running_ = true;
      } catch (const std::system_error&) {
        return std::unexpected(EAGAIN);
      }
    }
    jobs_.push_back(&job);
    cv_.notify_all();
    doneCv_.wait(lk, [&] { return job.done; });
    return job.result;
  }

  void forget(pid_t pgid) { guard_.remove(pgid); }

 private:
  struct Job {
    ChildPlan* plan;
    std::expected<pid_t, int> result = std::unexpected(0);
    bool done = false;
  };

  void loop() {
    blockAllSignals();
    char* stackTop = stack_.get() + kStackSize;
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.erase(jobs_.begin());
      lk.unlock();
      ChildPlan& plan = *job->plan;
      if (plan.endWithUs && plan.group != ProcessGroup::Inherit) plan.guardFd = guard_.pipeFor(stackTop);
      job->result = cloneChild(plan, stackTop);
      lk.lock();
      job->done = true;
      doneCv_.notify_all();
    }
  }

  static constexpr size_t kStackSize = 64 * 1024;
  std::unique_ptr<char[]> stack_{new char[kStackSize]};
  std::mutex mu_;
  std::condition_variable cv_, doneCv_;
  std::vector<Job*> jobs_;
  bool running_ = false;
  GroupGuard guard_;
};

base::Result<std::string> resolveProgram(const ProcessOptions& o, const std::vector<std::string>& env) {
  const std::string& name = o.argv[0];
  if (name.find('/') != std::string::npos) {
    std::string check = (name[0] != '/' && !o.dir.empty()) ? o.dir + "/" + name : name;
    int err = 0;
    if (!isExecutableFile(check, &err)) return fail(errnoError("start", name, err));
    return name;
  }
  std::optional<std::string> path;
  if (o.env) {
    for (const auto& e : env) {
      if (envName(e) == "PATH" && e.size() > 4) path = e.substr(5);
    }
  } else {
    path = lookupEnv("PATH");
  }
  auto found = lookPath(name, path ? std::string_view(*path) : kDefaultPath);
  if (!found) return fail(found.error().wrap("start"));
  return found;
}

base::Result<Spawned> spawn(const ProcessOptions& o, ProcessGroup group, bool endWithUs) {
  if (o.argv.empty() || o.argv[0].empty()) return fail("start: no program given", ErrorKind::InvalidArgument);
  const std::string& name = o.argv[0];
  auto startError = [&](const Error& e) { return fail(e.wrap("start " + name)); };

  // A NUL byte would silently cut an argument short and change what the command does.
  auto hasNul = [](const std::string& v) { return v.find('\0') != std::string::npos; };
  if (std::ranges::any_of(o.argv, hasNul) || (o.env && std::ranges::any_of(*o.env, hasNul)) || hasNul(o.dir)) {
    return fail(base::Error("start " + name + ": argument holds a NUL byte", ErrorKind::InvalidArgument));
  }
  std::vector<std::string> env;
  if (o.env) {
    env = dedupEnv(*o.env);
  } else {
    for (auto& [k, v] : environment()) env.push_back(k + "=" + v);
  }
  auto program = resolveProgram(o, env);
  if (!program) return fail(program.error());
  if (!o.dir.empty()) {
    struct stat st{};
    if (::stat(o.dir.c_str(), &st) != 0) return startError(errnoError("chdir", o.dir, errno));
    if (!S_ISDIR(st.st_mode)) return startError(errnoError("chdir", o.dir, ENOTDIR));
  }
  if (o.out.kind == Output::Kind::SameAsStdout) {
    return fail("start " + name + ": stdout cannot be the same as stdout", ErrorKind::InvalidArgument);
  }

  SpawnFds held;
  int devNull = -1;
  auto nullFd = [&]() -> base::Result<int> {
    if (devNull < 0) {
      devNull = moveHigh(::open("/dev/null", O_RDWR | O_CLOEXEC));
      if (devNull < 0) return fail(errnoError("open", "/dev/null", errno));
      held.keep(devNull);
    }
    return devNull;
  };
  auto makePipe = [&](int& parentEnd, bool parentReads) -> base::Result<int> {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(errnoError("pipe", "", errno));
    p[0] = held.keep(moveHigh(p[0]));
    p[1] = held.keep(moveHigh(p[1]));
    if (p[0] < 0 || p[1] < 0) return fail(errnoError("pipe", "", errno));
    parentEnd = parentReads ? p[0] : p[1];
    setNonBlocking(parentEnd);
    return parentReads ? p[1] : p[0];
  };

  Spawned sp;
  // The descriptor to place at 0, 1 or 2 in the child; -1 leaves ours there (inherit).
  int childIn = -1;
  if (o.in.kind == Input::Kind::Null) {
    auto fd = nullFd();
    if (!fd) return startError(fd.error());
    childIn = *fd;
  } else if (o.in.kind == Input::Kind::Inherit) {
    childIn = -1;
  } else {
    auto fd = makePipe(sp.inW, false);
    if (!fd) return startError(fd.error());
    childIn = *fd;
  }
  auto childOutput = [&](const Output& out, int& parentEnd) -> base::Result<int> {
    switch (out.kind) {
      case Output::Kind::Null:
        return nullFd();
      case Output::Kind::Inherit:
      case Output::Kind::SameAsStdout:
        return -1;
      case Output::Kind::Capture:
        return makePipe(parentEnd, true);
      case Output::Kind::File: {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (out.append ? O_APPEND : O_TRUNC);
        int fd = moveHigh(::open(out.path.c_str(), flags, 0644));
        if (fd < 0) return fail(errnoError("open", out.path, errno));
        return held.keep(fd);
      }
      case Output::Kind::Descriptor: {
        int fd = ::fcntl(out.fd, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) return fail(errnoError("duplicate", "descriptor " + std::to_string(out.fd), errno));
        return held.keep(fd);
      }
    }
    return -1;
  };
  auto childOut = childOutput(o.out, sp.outR);
  if (!childOut) return startError(childOut.error());
  auto childErr = childOutput(o.err, sp.errR);
  if (!childErr) return startError(childErr.error());

  // Copies above the target range, so that no placement overwrites a source still to come (and a
  // dup2 onto itself, which would keep close-on-exec, never happens).
  const int firstFree = 3 + static_cast<int>(o.extraFds.size());
  std::vector<int> extras;
  for (int source : o.extraFds) {
    int fd = ::fcntl(source, F_DUPFD_CLOEXEC, firstFree);
    if (fd < 0) return startError(errnoError("duplicate", "descriptor " + std::to_string(source), errno));
    extras.push_back(held.keep(fd));
  }

  std::vector<char*> argv;
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  ChildPlan plan;
  plan.program = program->c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.in = childIn;
  plan.out = *childOut;
  plan.err = o.err.kind == Output::Kind::SameAsStdout ? ChildPlan::kSameAsOut : *childErr;
  plan.extras = extras.data();
  plan.extraCount = static_cast<int>(extras.size());
  plan.dir = o.dir.empty() ? nullptr : o.dir.c_str();
  plan.group = group;
  plan.endWithUs = endWithUs;
  auto pid = Spawner::instance().start(plan);
  if (!pid) return fail(errnoError("start", *program, pid.error()));
  sp.pid = *pid;
  if (sp.inW >= 0) held.release(sp.inW);
  if (sp.outR >= 0) held.release(sp.outR);
  if (sp.errR >= 0) held.release(sp.errR);
  return sp;
}

}  // namespace

// ---- ExitStatus ----

int ExitStatus::shellCode() const {
  switch (kind) {
    case Kind::Exited:
      return code;
    case Kind::Signaled:
      return 128 + code;
    case Kind::Unknown:
      break;
  }
  return -1;
}

std::string ExitStatus::text() const {
  switch (kind) {
    case Kind::Exited:
      return "exit status " + std::to_string(code);
    case Kind::Signaled: {
      const char* d = ::sigdescr_np(code);
      if (!d) return "signal " + std::to_string(code);
      std::string s(d);
      if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
      return "signal: " + s;
    }
    case Kind::Unknown:
      break;
  }
  return "exit status unknown";
}

// ---- Process state ----

struct Process::State {
  pid_t pid = -1;
  int pidfd = -1;
  bool signalGroup = true;
  bool guarded = false;  // its group is on the guard's list
  std::chrono::milliseconds cancelGrace{0};
  std::optional<std::chrono::milliseconds> endGroupAtExit;

  // Guards the reaped status and every waitid/kill on the pid: signals are sent only while the
  // child is unreaped, when neither its pid nor its group id can belong to anyone else.
  mutable std::mutex mu;
  bool reaped = false;
  ExitStatus status;

  std::mutex inMu;
  int inFd = -1;  // the writing end of Input::pipe()

  std::mutex capMu;
  std::string out;
  std::string err;
  bool truncated = false;
  size_t captureLimit = 0;
  std::function<void(Stream, std::string_view)> onOutput;

  std::mutex joinMu;
  std::thread io;

  ~State() {
    closeFd(inFd);
    closeFd(pidfd);
  }

  // With mu held. True once the status is taken (or known lost).
  bool reapLocked() {
    if (reaped) return true;
    // Off the guard's list while the zombie still holds the group's id, so it is never reused.
    if (guarded && exitedLocked()) {
      Spawner::instance().forget(pid);
      guarded = false;
    }
    siginfo_t si{};
    int r;
    for (;;) {
      if (pidfd >= 0 && gWaitPidfd.load()) {
        r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &si, WEXITED | WNOHANG);
        if (r < 0 && errno == EINVAL) {
          gWaitPidfd = false;
          continue;
        }
      } else {
        r = ::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG);
      }
      if (r < 0 && errno == EINTR) continue;
      break;
    }
    if (r < 0) {
      // ECHILD: someone else took the status; the child is gone all the same.
      reaped = true;
      status = ExitStatus{};
      return true;
    }
    if (si.si_pid == 0) return false;
    reaped = true;
    status = fromSiginfo(si);
    return true;
  }

  // With mu held. Ended (a zombie counts), without reaping.
  bool exitedLocked() const {
    if (reaped) return true;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      return ::poll(&p, 1, 0) > 0;
    }
    siginfo_t si{};
    int r;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    return r < 0 || si.si_pid != 0;
  }

  bool exitedNow() const {
    std::lock_guard lk(mu);
    return exitedLocked();
  }

  void signal(int sig) {
    std::lock_guard lk(mu);
    if (reaped) return;
    if (signalGroup) {
      ::kill(-pid, sig);
    } else if (pidfd >= 0) {
      sysPidfdSignal(pidfd, sig);
    } else {
      ::kill(pid, sig);
    }
  }

  enum class WaitEnd { Exited, Woken, TimedOut };
  // Waits for the end of the child (without reaping) until `until` or until `wakeFd` fires.
  WaitEnd waitExit(std::optional<Clock::time_point> until, int wakeFd) {
    for (;;) {
      if (exitedNow()) return WaitEnd::Exited;
      int timeout = -1;
      if (until) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
        if (left <= 0ms) return WaitEnd::TimedOut;
        timeout = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
      }
      if (pidfd < 0) timeout = timeout < 0 ? int(kPollStep.count()) : std::min(timeout, int(kPollStep.count()));
      pollfd fds[2];
      nfds_t n = 0;
      if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
      if (wakeFd >= 0) fds[n++] = {wakeFd, POLLIN, 0};
      int r = ::poll(fds, n, timeout);
      if (r < 0 && errno != EINTR) std::this_thread::sleep_for(kPollStep);
      if (wakeFd >= 0 && r > 0 && (fds[n - 1].revents & POLLIN)) {
        return exitedNow() ? WaitEnd::Exited : WaitEnd::Woken;
      }
    }
  }

  // Ends what the ended (but not yet reaped) process left running in its group: its zombie keeps
  // the group's id from being reused meanwhile.
  void endLeftovers(std::chrono::milliseconds grace) {
    if (!signalGroup) return;
    {
      std::lock_guard lk(mu);
      if (reaped) return;
    }
    if (!othersRunInGroup(pid, pid)) return;
    if (grace > 0ms) {
      signal(SIGTERM);
      for (auto until = Clock::now() + grace; Clock::now() < until && othersRunInGroup(pid, pid);) {
        std::this_thread::sleep_for(kPollStep);
      }
    }
    signal(SIGKILL);
  }

  ExitStatus reapBlocking() {
    waitExit(std::nullopt, -1);
    std::lock_guard lk(mu);
    // The child has ended, so this returns at once.
    while (!reapLocked()) std::this_thread::sleep_for(1ms);
    return status;
  }

  void finishIo() {
    std::lock_guard lk(joinMu);
    if (io.joinable() && io.get_id() != std::this_thread::get_id()) io.join();
  }

  StopResult stop(std::chrono::milliseconds grace) {
    StopResult res;
    if (grace > 0ms) {
      signal(SIGINT);
      res.killed = waitExit(Clock::now() + grace, -1) != WaitEnd::Exited;
    } else {
      res.killed = !exitedNow();
    }
    // Also clears what the child left behind in its group, while its zombie still holds the id.
    signal(SIGKILL);
    res.status = reapBlocking();
    finishIo();
    return res;
  }

  void deliver(Stream st, const char* p, size_t n) {
    {
      std::lock_guard lk(capMu);
      std::string& buf = st == Stream::Stdout ? out : err;
      size_t take = n;
      if (captureLimit > 0) take = buf.size() >= captureLimit ? 0 : std::min(n, captureLimit - buf.size());
      buf.append(p, take);
      if (take < n) truncated = true;
    }
    if (onOutput) onOutput(st, std::string_view(p, n));
  }

  // Reads the captured pipes and feeds Input::bytes until the child has ended and what it wrote
  // has been drained.
  void ioLoop(int inW, std::string inData, int outR, int errR) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    size_t inOff = 0;
    char buf[65536];
    // Reads once from fd: true when bytes came; closes it at end of file or on an error.
    auto readOnce = [&](int& fd, Stream st) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        deliver(st, buf, static_cast<size_t>(n));
        return true;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) closeFd(fd);
      return false;
    };
    auto writeSome = [&] {
      if (inOff >= inData.size()) {
        closeFd(inW);
        return;
      }
      ssize_t n = ::write(inW, inData.data() + inOff, inData.size() - inOff);
      if (n > 0) inOff += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        if (errno == EPIPE) {
          sigset_t pipeSet;
          sigemptyset(&pipeSet);
          sigaddset(&pipeSet, SIGPIPE);
          timespec zero{};
          sigtimedwait(&pipeSet, nullptr, &zero);
        }
        closeFd(inW);
      } else if (inOff >= inData.size()) {
        closeFd(inW);
      }
    };
    bool ended = false;
    while (!ended && (inW >= 0 || outR >= 0 || errR >= 0)) {
      pollfd fds[4];
      nfds_t n = 0;
      int iIn = -1, iOut = -1, iErr = -1, iPid = -1;
      if (inW >= 0) iIn = n, fds[n++] = {inW, POLLOUT, 0};
      if (outR >= 0) iOut = n, fds[n++] = {outR, POLLIN, 0};
      if (errR >= 0) iErr = n, fds[n++] = {errR, POLLIN, 0};
      if (pidfd >= 0) iPid = n, fds[n++] = {pidfd, POLLIN, 0};
      int r = ::poll(fds, n, pidfd >= 0 ? -1 : int(kPollStep.count()));
      if (r < 0 && errno != EINTR) break;
      if (r > 0) {
        if (iOut >= 0 && fds[iOut].revents) readOnce(outR, Stream::Stdout);
        if (iErr >= 0 && fds[iErr].revents) readOnce(errR, Stream::Stderr);
        if (iIn >= 0 && fds[iIn].revents) writeSome();
      }
      ended = iPid >= 0 ? (r > 0 && (fds[iPid].revents & POLLIN)) : exitedNow();
    }
    closeFd(inW);
    // Everything the child wrote is in the pipes by now; take it, then stop even if a
    // grandchild still holds a writing end.
    auto until = Clock::now() + kDrainLimit;
    bool more = true;
    while (more && (outR >= 0 || errR >= 0) && Clock::now() < until) {
      more = false;
      if (outR >= 0) more |= readOnce(outR, Stream::Stdout);
      if (errR >= 0) more |= readOnce(errR, Stream::Stderr);
    }
    closeFd(outR);
    closeFd(errR);
  }
};

// ---- Process ----

Process::Process() = default;
Process::Process(std::unique_ptr<State> s) : s_(std::move(s)) {}
Process::Process(Process&&) noexcept = default;

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    Process old(std::move(*this));
    s_ = std::move(o.s_);
  }
  return *this;
}

Process::~Process() {
  if (!s_) return;
  {
    std::unique_lock lk(s_->mu);
    if (!s_->reaped && (!s_->exitedLocked() || s_->endGroupAtExit)) {
      lk.unlock();
      s_->signal(SIGKILL);
    }
  }
  s_->reapBlocking();
  s_->finishIo();
}

base::Result<Process> Process::start(ProcessOptions opts) {
  auto sp = spawn(opts, opts.group, opts.endWithUs);
  if (!sp) return fail(sp.error());
  auto s = std::make_unique<State>();
  s->pid = sp->pid;
  s->pidfd = openPidfd(sp->pid);
  s->signalGroup = opts.group != ProcessGroup::Inherit;
  s->guarded = s->signalGroup && opts.endWithUs;
  s->cancelGrace = opts.cancelGrace;
  s->endGroupAtExit = opts.endGroupAtExit;
  s->captureLimit = opts.captureLimit;
  s->onOutput = std::move(opts.onOutput);
  int ioIn = -1;
  if (opts.in.kind == Input::Kind::Pipe) {
    // The caller writes with blocking writes.
    int fl = ::fcntl(sp->inW, F_GETFL);
    ::fcntl(sp->inW, F_SETFL, fl & ~O_NONBLOCK);
    s->inFd = sp->inW;
  } else {
    ioIn = sp->inW;
  }
  if (ioIn >= 0 || sp->outR >= 0 || sp->errR >= 0) {
    try {
      s->io = std::thread(&State::ioLoop, s.get(), ioIn, std::move(opts.in.data), sp->outR, sp->errR);
    } catch (const std::system_error& e) {
      closeFd(ioIn);
      closeFd(sp->outR);
      closeFd(sp->errR);
      Process doomed(std::move(s));  // killed and reaped
      return fail("start " + opts.argv[0] + ": " + e.what());
    }
  }
  return Process(std::move(s));
}

pid_t Process::pid() const { return s_ ? s_->pid : -1; }

base::Result<ExitStatus> Process::wait(const base::Context& ctx) {
  if (!s_) return fail("wait: no process", ErrorKind::InvalidArgument);
  auto wake = std::make_shared<Wake>();
  auto reg = ctx.onDone([wake] { wake->signal(); });
  if (s_->waitExit(std::nullopt, wake->fd) == State::WaitEnd::Woken) {
    s_->stop(s_->cancelGrace);
    return fail(ctx.err().value_or(base::Context::canceledError()));
  }
  if (s_->endGroupAtExit) s_->endLeftovers(*s_->endGroupAtExit);
  ExitStatus st = s_->reapBlocking();
  s_->finishIo();
  if (st.kind == ExitStatus::Kind::Unknown) {
    return fail(errnoError("wait", "process " + std::to_string(s_->pid), ECHILD));
  }
  return st;
}

std::optional<ExitStatus> Process::poll() {
  if (!s_) return std::nullopt;
  std::lock_guard lk(s_->mu);
  if (s_->endGroupAtExit && s_->signalGroup && !s_->reaped && s_->exitedLocked()) ::kill(-s_->pid, SIGKILL);
  if (!s_->reapLocked()) return std::nullopt;
  return s_->status;
}

bool Process::exited() const { return !s_ || s_->exitedNow(); }

void Process::interrupt() {
  if (s_) s_->signal(SIGINT);
}

void Process::kill() {
  if (s_) s_->signal(SIGKILL);
}

StopResult Process::stop(std::chrono::milliseconds grace) {
  if (!s_) return {};
  return s_->stop(grace);
}

base::Result<> Process::writeStdin(std::string_view data) {
  if (!s_) return fail("write stdin: no process", ErrorKind::InvalidArgument);
  std::lock_guard lk(s_->inMu);
  if (s_->inFd < 0) return fail("write stdin: not open", ErrorKind::InvalidArgument);
  NoSigpipe guard;
  while (!data.empty()) {
    ssize_t n = ::write(s_->inFd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      guard.consumeIf(e);
      return fail(errnoError("write", "stdin", e));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void Process::closeStdin() {
  if (!s_) return;
  std::lock_guard lk(s_->inMu);
  closeFd(s_->inFd);
}

std::string Process::takeStdout() {
  if (!s_) return {};
  if (s_->exitedNow()) s_->finishIo();
  std::lock_guard lk(s_->capMu);
  return std::move(s_->out);
}

std::string Process::takeStderr() {
  if (!s_) return {};
  if (s_->exitedNow()) s_->finishIo();
  std::lock_guard lk(s_->capMu);
  return std::move(s_->err);
}

bool Process::truncated() const {
  if (!s_) return false;
  std::lock_guard lk(s_->capMu);
  return s_->truncated;
}

// ---- one-call run ----

base::Result<RunResult> run(const base::Context& ctx, ProcessOptions opts,
                            std::optional<std::chrono::milliseconds> timeout) {
  base::Context runCtx = ctx;
  std::function<void()> cancel;
  if (timeout) std::tie(runCtx, cancel) = ctx.withTimeout(*timeout);
  if (auto e = runCtx.err()) {
    // Nobody waits for the work any more: it is not started at all (a quick child could
    // otherwise finish before the stop reached it, and its run would look wanted).
    RunResult r;
    r.timedOut = e->is(ErrorKind::DeadlineExceeded);
    r.cancelled = e->is(ErrorKind::Cancelled);
    if (cancel) cancel();
    return r;
  }
  bool stdinPipe = opts.in.kind == Input::Kind::Pipe;
  auto p = Process::start(std::move(opts));
  if (!p) {
    if (cancel) cancel();
    return fail(p.error());
  }
  // Nobody can write to it here: the child sees the end of its input.
  if (stdinPipe) p->closeStdin();
  RunResult r;
  auto st = p->wait(runCtx);
  if (st) {
    r.status = *st;
  } else {
    if (auto e = runCtx.err()) {
      r.timedOut = e->is(ErrorKind::DeadlineExceeded);
      r.cancelled = e->is(ErrorKind::Cancelled);
    }
    r.status = p->poll().value_or(ExitStatus{});
  }
  if (cancel) cancel();
  r.out = p->takeStdout();
  r.err = p->takeStderr();
  r.truncated = p->truncated();
  return r;
}

// ---- detached ----

base::Result<pid_t> startDetached(ProcessOptions opts) {
  if (opts.in.kind != Input::Kind::Null || opts.out.kind == Output::Kind::Capture ||
      opts.err.kind == Output::Kind::Capture) {
    return fail("start detached: only /dev/null, files and descriptors can be its standard streams",
                ErrorKind::InvalidArgument);
  }
  auto sp = spawn(opts, ProcessGroup::NewSession, false);
  if (!sp) return fail(sp.error());
  pid_t pid = sp->pid;
  reapInBackground(pid);
  return pid;
}

// ---- lookups ----

base::Result<std::string> lookPath(std::string_view name, std::string_view pathValue) {
  if (name.empty()) return fail("look up program: empty name", ErrorKind::InvalidArgument);
  std::string n(name);
  int err = 0;
  if (name.find('/') != std::string_view::npos) {
    if (isExecutableFile(n, &err)) return n;
    return fail(errnoError("look up", n, err));
  }
  for (auto dir : base::split(pathValue, ":")) {
    // A relative entry would find whatever the current folder happens to hold.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += n;
    if (isExecutableFile(candidate, &err)) return candidate;
  }
  return fail(Error(fmt::format("look up {}: executable file not found in PATH", n), ErrorKind::NotFound));
}

base::Result<bool> terminated(pid_t pid) {
  if (pid <= 0) return fail(fmt::format("check process {}: invalid pid", pid), ErrorKind::InvalidArgument);
  if (gPidfdEnabled.load()) {
    int fd = sysPidfdOpen(pid);
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 0);
      ::close(fd);
      return r > 0;
    }
    if (errno == ESRCH) return true;
    if (errno != ENOSYS) return fail(errnoError("check process", std::to_string(pid), errno));
  }
  auto path = fmt::format("/proc/{}/stat", pid);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ESRCH) return true;
    return fail(errnoError("check process", std::to_string(pid), errno));
  }
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  int e = errno;
  ::close(fd);
  if (n < 0) return e == ESRCH ? base::Result<bool>(true) : fail(errnoError("check process", std::to_string(pid), e));
  std::string_view stat(buf, static_cast<size_t>(n));
  auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) {
    return fail(fmt::format("check process {}: unreadable state", pid), ErrorKind::Parse);
  }
  char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

bool awaitTerminated(pid_t pid, std::chrono::milliseconds limit) {
  if (gPidfdEnabled.load()) {
    int fd = sysPidfdOpen(pid);
    if (fd < 0 && errno == ESRCH) return true;
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      int r;
      do {
        r = ::poll(&p, 1, static_cast<int>(limit.count()));
      } while (r < 0 && errno == EINTR);
      ::close(fd);
      return r == 1;
    }
  }
  for (auto until = Clock::now() + limit;; std::this_thread::sleep_for(kPollStep)) {
    if (terminated(pid).value_or(false)) return true;
    if (Clock::now() >= until) return false;
  }
}

namespace {
base::Result<> signalForeign(pid_t pid, int sig, const char* what) {
  if (pid <= 0) return fail(fmt::format("{} process {}: invalid pid", what, pid), ErrorKind::InvalidArgument);
  pid_t pgid = ::getpgid(pid);
  if (pgid < 0) {
    if (errno == ESRCH) return {};
    return fail(errnoError(what, "process " + std::to_string(pid), errno));
  }
  if (::kill(pgid == pid ? -pid : pid, sig) != 0 && errno != ESRCH) {
    return fail(errnoError(what, "process " + std::to_string(pid), errno));
  }
  return {};
}
}  // namespace

base::Result<> interruptProcess(pid_t pid) { return signalForeign(pid, SIGINT, "interrupt"); }
base::Result<> killProcess(pid_t pid) { return signalForeign(pid, SIGKILL, "kill"); }
bool sendTerminate(pid_t pid) { return ::kill(pid, SIGTERM) == 0; }
pid_t currentProcessId() { return ::getpid(); }
unsigned realUserId() { return static_cast<unsigned>(::getuid()); }
long peakResidentKiB() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

namespace detail {
void setPidfdEnabled(bool on) { gPidfdEnabled = on; }
}  // namespace detail

std::vector<pid_t> processesRunningProgram(const std::string& exePath) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  char buf[4096];
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    std::string link = fmt::format("/proc/{}/exe", pid);
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    std::string_view target(buf, static_cast<size_t>(n));
    if (target.ends_with(" (deleted)")) target.remove_suffix(10);
    if (target == exePath) out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

}  // namespace velunor::platform
