#pragma once
// Child processes: the one place that starts programs. Argv only (no shell in between), an explicit
// or inherited environment and folder, pipes read by us, a new process group that can be signalled
// as a whole, and exit states read from the reaped status (never by probing a pid).
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::platform {

// How a process ended.
struct ExitStatus {
  enum class Kind {
    Exited,    // `code` is the exit code
    Signaled,  // `code` is the signal number
    Unknown,   // the status was taken by someone else (SIGCHLD ignored, a foreign wait)
  };
  Kind kind = Kind::Unknown;
  int code = 0;

  static ExitStatus exited(int code) { return {Kind::Exited, code}; }
  static ExitStatus signaled(int sig) { return {Kind::Signaled, sig}; }

  bool success() const { return kind == Kind::Exited && code == 0; }
  // Exit code, or -1 when the process did not exit by itself.
  int exitCode() const { return kind == Kind::Exited ? code : -1; }
  // Signal number, or 0 when the process was not killed by a signal.
  int signal() const { return kind == Kind::Signaled ? code : 0; }
  // The code a shell reports: the exit code, 128 + the signal number, -1 when unknown.
  int shellCode() const;
  // "exit status 3", "signal: killed", "exit status unknown".
  std::string text() const;
  bool operator==(const ExitStatus&) const = default;
};

// The two output streams of a child, as tagged in streamed chunks.
enum class Stream { Stdout, Stderr };

// Where the child's standard input comes from.
struct Input {
  enum class Kind { Null, Data, Pipe, Inherit };
  Kind kind = Kind::Null;
  std::string data;

  static Input null() { return {}; }
  // Written by us while the child runs, then closed.
  static Input bytes(std::string data) { return {Kind::Data, std::move(data)}; }
  // A pipe kept open for Process::writeStdin / closeStdin.
  static Input pipe() { return {Kind::Pipe, {}}; }
  // Our own standard input (an agent run attached to our terminal).
  static Input inherit() { return {Kind::Inherit, {}}; }
};

// Where one of the child's output streams goes.
struct Output {
  enum class Kind { Null, Inherit, Capture, File, Descriptor, SameAsStdout };
  Kind kind = Kind::Null;
  std::string path;
  bool append = true;
  int fd = -1;

  static Output null() { return {}; }
  static Output inherit() { return {Kind::Inherit}; }
  // A pipe read by us: kept in memory (up to ProcessOptions::captureLimit) and streamed to onOutput.
  static Output capture() { return {Kind::Capture}; }
  // A file opened by us (created 0644), appended to or truncated.
  static Output file(std::string path, bool append = true) { return {Kind::File, std::move(path), append}; }
  // An open descriptor of the caller; duplicated for the child, still the caller's to close.
  static Output descriptor(int fd) { return {Kind::Descriptor, {}, true, fd}; }
  // For stderr only: the same destination as stdout, one shared stream in write order.
  static Output sameAsStdout() { return {Kind::SameAsStdout}; }
};

enum class ProcessGroup {
  NewGroup,    // its own process group (the default): signals reach everything it started
  NewSession,  // its own session and group, without a controlling terminal
  Inherit,     // stays in our group; signals reach only the process itself
};

struct ProcessOptions {
  // argv[0] is a path (relative ones are taken from `dir`) or a bare name searched on the PATH of
  // the child's environment.
  std::vector<std::string> argv;
  // The complete environment as NAME=VALUE entries (a later entry replaces an earlier one of the
  // same name); nullopt inherits ours.
  std::optional<std::vector<std::string>> env;
  // Working folder; empty inherits ours.
  std::string dir;
  Input in;
  Output out;
  Output err;
  // Descriptors of the caller placed at 3, 4, … in the child, in this order (duplicated for the
  // child, still the caller's to close). Everything above them stays closed.
  std::vector<int> extraFds;
  ProcessGroup group = ProcessGroup::NewGroup;
  // The child and its group end when we do, a kill -9 included; false for one that must go on
  // without us (another run of this program).
  bool endWithUs = true;
  // How a cancelled wait stops the child: zero kills the group at once; otherwise SIGINT to the
  // group first and SIGKILL after this grace period.
  std::chrono::milliseconds cancelGrace{0};
  // What the process leaves running in its group (`cmd &` in a shell) ends with it: once it has
  // ended by itself, wait() and so run() send the rest of its group SIGTERM and, when some of it
  // outlives this grace, SIGKILL before they return; poll() and the destructor kill the rest at
  // once. nullopt leaves it running. A member that made a session of its own (setsid) has left
  // the group and is not reached.
  std::optional<std::chrono::milliseconds> endGroupAtExit;
  // Bytes kept per captured stream (0 = no limit); later bytes are still read, and streamed, but dropped.
  size_t captureLimit = 0;
  // Called on the reading thread with each chunk of a captured stream as it arrives (stderr merged
  // into stdout arrives as Stdout). Must return quickly and must not call wait().
  std::function<void(Stream, std::string_view)> onOutput;
};

// The result of a graceful stop.
struct StopResult {
  ExitStatus status;
  bool killed = false;  // the process outlived the grace period and was killed
};

class Process {
 public:
  Process();
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A still-running process is killed with its group and reaped.
  ~Process();

  // Starts the program. A missing or unusable program, folder or output file is an error here.
  static base::Result<Process> start(ProcessOptions opts);

  bool valid() const { return s_ != nullptr; }
  pid_t pid() const;

  // Waits for the end of the process. When `ctx` ends first, the process is stopped as
  // ProcessOptions::cancelGrace says and the context's error is returned (the status stays
  // available from poll()). An error also when the status was lost.
  base::Result<ExitStatus> wait(const base::Context& ctx);
  // Reaps the process when it has ended; nullopt while it runs. Never blocks on the child.
  std::optional<ExitStatus> poll();
  // Whether the process has ended (a zombie counts as ended); does not reap.
  bool exited() const;

  // SIGINT / SIGKILL to the group (or the process alone with ProcessGroup::Inherit). No effect
  // once the process has been reaped, so a reused pid is never hit.
  void interrupt();
  void kill();
  // SIGINT, up to `grace` for the process to end, then SIGKILL to the whole group (also to what
  // is left of the group when the process itself ended in time); reaps it.
  StopResult stop(std::chrono::milliseconds grace);

  // The writing end of Input::pipe(). Blocks until everything is written.
  base::Result<> writeStdin(std::string_view data);
  void closeStdin();

  // Captured bytes; complete once the process has been reaped (wait, poll or stop).
  std::string takeStdout();
  std::string takeStderr();
  // Whether a captured stream went over ProcessOptions::captureLimit.
  bool truncated() const;

 private:
  struct State;
  explicit Process(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

struct RunResult {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timedOut = false;   // the time-out (or a deadline of the context) ended the run
  bool cancelled = false;  // the context was cancelled
  bool truncated = false;
};

// Starts, waits and collects. The process is stopped (ProcessOptions::cancelGrace) when `ctx`
// ends or `timeout` passes; the output captured until then is kept. A context that has already
// ended starts nothing and reports itself as the run's end. Errors only for a failed start.
base::Result<RunResult> run(const base::Context& ctx, ProcessOptions opts,
                            std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Starts a program that outlives us: a new session, no pipes, nobody to wait for it (a thread of
// ours reaps it should it end while we run). Capture outputs and input data are refused.
base::Result<pid_t> startDetached(ProcessOptions opts);

// The full path of an executable `name` on the search path `pathValue` (':'-separated). Relative
// and empty entries are skipped. A name holding '/' is returned as it is when it is executable.
base::Result<std::string> lookPath(std::string_view name, std::string_view pathValue);

// For a process that is not one of our children (such as one recorded in a pid file):
// whether it has ended (true also for a zombie or a pid that does not exist).
base::Result<bool> terminated(pid_t pid);
// Waits up to `limit` for such a process to end; true once it has.
bool awaitTerminated(pid_t pid, std::chrono::milliseconds limit);
// SIGINT / SIGKILL to the group it leads, or to it alone when it leads none. A pid that does not
// exist is not an error.
base::Result<> interruptProcess(pid_t pid);
base::Result<> killProcess(pid_t pid);
// The processes whose executable is `exePath`, also when that file has since been replaced or
// removed; processes whose executable cannot be read (another user's) are not listed.
std::vector<pid_t> processesRunningProgram(const std::string& exePath);
// SIGTERM to that one process alone, as kill(2) sends it; whether it was sent.
bool sendTerminate(pid_t pid);
pid_t currentProcessId();
// The real user id of this process.
unsigned realUserId();
// The peak resident memory of this process so far, in KiB.
long peakResidentKiB();

namespace detail {
// Tests only: run without pidfds, as on kernels older than 5.4.
void setPidfdEnabled(bool on);
}  // namespace detail

}  // namespace velunor::platform
