// The terminal panel: one shell command at a time in the working directory, answered whole or
// streamed as JSON lines while it runs.
#include "app/ui/workspace/terminal.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "app/ui/json_reply.hpp"
#include "app/ui/local_access.hpp"
#include "app/ui/request_body.hpp"
#include "app/ui/server.hpp"
#include "app/ui/workspace/workspace_routes.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;
using base::fail;
using namespace std::chrono_literals;

namespace {

constexpr auto kTerminalLimit = 30s;
constexpr size_t kOutputKeep = 160000;
constexpr size_t kChunkSize = 2048;
constexpr size_t kEventRoom = 32;

// Only the last bytes of a runaway command are kept, so its output cannot exhaust memory.
class OutputTail {
 public:
  void append(std::string_view chunk) {
    total_ += chunk.size();
    buf_.append(chunk);
    if (buf_.size() > 2 * kOutputKeep) buf_.erase(0, buf_.size() - kOutputKeep);
  }
  std::string text() const {
    if (total_ <= kOutputKeep) return buf_;
    return "[output trimmed]\n" + buf_.substr(buf_.size() - kOutputKeep);
  }

 private:
  std::string buf_;
  size_t total_ = 0;
};

bool onPath(std::string_view program) { return platform::lookPath(program, platform::getEnv("PATH")).has_value(); }

int64_t millisSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

platform::ProcessOptions panelProcess(const std::string& dir, const std::vector<std::string>& argv) {
  platform::ProcessOptions opts;
  opts.argv = argv;
  opts.dir = dir;
  opts.in = platform::Input::null();
  opts.out = platform::Output::capture();
  opts.err = platform::Output::capture();
  // In our group, so that a kill reaches the command's own process and not what it started.
  opts.group = platform::ProcessGroup::Inherit;
  // The chunks are taken from onOutput; the platform's copy is not needed.
  opts.captureLimit = 1;
  return opts;
}

// An ended wait: the shell's code, 1 when we killed it at the limit or for a client gone, -1 when
// the status was lost.
int panelExitCode(const base::Result<platform::ExitStatus>& st, const base::Context& ctx) {
  if (st) return st->shellCode();
  return ctx.done() ? 1 : -1;
}

// The gate, the body and the shell, shared by both routes; nullopt once a refusal was sent.
struct terminalStart {
  LocalAccessConfig cfg;
  std::string command;
  PanelShell shell;
};

base::Result<std::optional<terminalStart>> prepareTerminal(Server& s, http::ResponseWriter& w, http::Request& r) {
  terminalStart t{s.localAccessConfig(), {}, {}};
  if (auto refusal = localAccessRefusal(LocalAccessGate::Terminal, t.cfg)) {
    if (auto sent = jsonError(w, 403, *refusal); !sent) return fail(sent.error());
    return std::nullopt;
  }
  // terminalCommandRequest: "command", and "shell" when one is wanted.
  auto req = readBodyTexts(r, {"command", "shell"});
  if (!req) return fail(req.error());
  t.command = base::trim((*req)[0]);
  if (t.command.empty()) return fail("command is required", base::ErrorKind::InvalidArgument);
  t.shell = shellCommand(t.command, (*req)[1]);
  return t;
}

// The stream's events between the output reader and the handler, 32 at most; once the handler
// has stopped, further output is dropped instead of waiting for room.
class eventChannel {
 public:
  struct Event {
    const char* type;
    std::string chunk;
  };

  void push(Event e) {
    std::unique_lock lk(mu_);
    room_.wait(lk, [&] { return abandoned_ || q_.size() < kEventRoom; });
    if (abandoned_) return;
    q_.push_back(std::move(e));
    ready_.notify_one();
  }
  std::optional<Event> pop() {
    std::unique_lock lk(mu_);
    ready_.wait(lk, [&] { return closed_ || !q_.empty(); });
    if (q_.empty()) return std::nullopt;
    Event e = std::move(q_.front());
    q_.pop_front();
    room_.notify_one();
    return e;
  }
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    ready_.notify_all();
  }
  void abandon() {
    std::lock_guard lk(mu_);
    abandoned_ = true;
    q_.clear();
    room_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable room_, ready_;
  std::deque<Event> q_;
  bool closed_ = false;
  bool abandoned_ = false;
};

// One streamed command: its events, its process and the waiter that closes the channel once the
// process has ended and its output has been read. Leaving stops the reader, cancels the context
// (killing a process still running) and joins the waiter, in that order.
struct streamRun {
  eventChannel events;
  platform::Process proc;
  base::Context ctx = base::Context::background();
  std::function<void()> cancel;
  std::thread waiter;
  base::Result<platform::ExitStatus> outcome = platform::ExitStatus{};

  ~streamRun() {
    events.abandon();
    if (cancel) cancel();
    if (waiter.joinable()) waiter.join();
  }
};

OJson streamEvent(std::string_view type) { return OJson{{"type", type}}; }

std::string streamLine(const OJson& j) { return base::json::write(j) + "\n"; }

}  // namespace

base::Result<> terminalShells(Server& s, http::ResponseWriter& w, http::Request&) {
  LocalAccessConfig cfg = s.localAccessConfig();
  if (auto refusal = localAccessRefusal(LocalAccessGate::Terminal, cfg)) return jsonError(w, 403, *refusal);
  OJson shells = OJson::array();
  for (const auto& name : machineShells()) shells.push_back(name);
  return writeJSON(w, OJson{{"shells", std::move(shells)}, {"default", shellCommand("", "").label}});
}

PanelShell shellCommand(std::string_view command, std::string_view requested) {
  return shellCommand(command, requested, onPath);
}

std::vector<std::string> machineShells(const ShellFinder& found) {
  std::vector<std::string> out;
  for (std::string_view name : kMachineShells)
    if (found(name)) out.emplace_back(name);
  return out;
}

std::vector<std::string> machineShells() { return machineShells(onPath); }

PanelShell shellCommand(std::string_view command, std::string_view requested, const ShellFinder& found) {
  std::string cmd(command);
  std::string want = base::toLowerAscii(base::trim(requested));
  // A shell of this machine asked by its name runs as itself.
  for (std::string_view name : kMachineShells) {
    if (want != name || !found(name)) continue;
    if (name == "pwsh") return {"PowerShell Core", {"pwsh", "-NoProfile", "-Command", cmd}};
    return {std::string(name), {std::string(name), "-c", cmd}};
  }
  bool powerShell = want == "powershell" || want == "powershell.exe" || want == "pwsh.exe" || want == "powershell core";
  // "powershell.exe" and "pwsh.exe" are both the one pwsh here.
  if (powerShell && found("pwsh")) return {"PowerShell Core", {"pwsh", "-NoProfile", "-Command", cmd}};
  // Otherwise (no command prompt exists here) the first POSIX shell this machine has, zsh first, as a login shell.
  for (std::string_view name : kMachineShells) {
    if (name == "pwsh" || !found(name)) continue;
    return {std::string(name), {std::string(name), "-lc", cmd}};
  }
  return {"sh", {"/bin/sh", "-c", cmd}};
}

base::Result<PanelRun> runPanelCommand(const base::Context& ctx, const std::string& dir,
                                       const std::vector<std::string>& argv) {
  OutputTail out, err;
  auto opts = panelProcess(dir, argv);
  opts.onOutput = [&](platform::Stream s, std::string_view chunk) {
    (s == platform::Stream::Stdout ? out : err).append(chunk);
  };
  auto proc = platform::Process::start(std::move(opts));
  if (!proc) return fail(proc.error());
  auto st = proc->wait(ctx);
  // wait() has read the pipes to their end (or what was waiting once the process had ended).
  PanelRun run{out.text(), err.text(), panelExitCode(st, ctx)};
  return run;
}

base::Result<> terminalRun(Server& s, http::ResponseWriter& w, http::Request& r) {
  auto start = prepareTerminal(s, w, r);
  if (!start) return fail(start.error());
  if (!*start) return {};
  const terminalStart& t = **start;

  auto [ctx, cancel] = r.context().withTimeout(kTerminalLimit);
  auto began = std::chrono::steady_clock::now();
  auto run = runPanelCommand(ctx, t.cfg.WorkingDir, t.shell.argv);
  int64_t duration = millisSince(began);
  cancel();
  if (!run) return fail(run.error().wrap("failed to run terminal command"));
  return writeJSON(w, OJson{{"command", t.command},
                            {"cwd", t.cfg.WorkingDir},
                            {"shell", t.shell.label},
                            {"stdout", run->stdoutText},
                            {"stderr", run->stderrText},
                            {"exitCode", run->exitCode},
                            {"durationMs", duration}});
}

base::Result<> terminalRunStream(Server& srv, http::ResponseWriter& w, http::Request& r) {
  auto start = prepareTerminal(srv, w, r);
  if (!start) return fail(start.error());
  if (!*start) return {};
  const terminalStart& t = **start;

  streamRun run;
  std::tie(run.ctx, run.cancel) = r.context().withTimeout(kTerminalLimit);
  auto opts = panelProcess(t.cfg.WorkingDir, t.shell.argv);
  opts.onOutput = [events = &run.events](platform::Stream s, std::string_view chunk) {
    const char* type = s == platform::Stream::Stdout ? "stdout" : "stderr";
    for (size_t at = 0; at < chunk.size(); at += kChunkSize) events->push({type, std::string(chunk.substr(at, kChunkSize))});
  };
  auto proc = platform::Process::start(std::move(opts));
  if (!proc) return fail(proc.error().wrap("start terminal command"));
  run.proc = std::move(*proc);
  if (!w.canFlush()) return fail("streaming terminal is not supported by this response writer");

  w.header().set("Content-Type", "application/x-ndjson");
  w.header().set("Cache-Control", "no-cache");
  w.header().set("X-Accel-Buffering", "no");
  auto began = std::chrono::steady_clock::now();
  OJson started = streamEvent("started");
  started["command"] = t.command;
  started["cwd"] = t.cfg.WorkingDir;
  started["shell"] = t.shell.label;
  if (auto ok = writeStreamLine(w, streamLine(started)); !ok) return ok;

  run.waiter = std::thread([&run] {
    run.outcome = run.proc.wait(run.ctx);
    run.events.close();
  });
  while (auto e = run.events.pop()) {
    OJson line = streamEvent(e->type);
    if (!e->chunk.empty()) line["chunk"] = e->chunk;
    if (auto ok = writeStreamLine(w, streamLine(line)); !ok) return ok;
  }
  run.waiter.join();

  int code = 0;
  if (run.outcome) {
    code = run.outcome->shellCode();
  } else if (run.ctx.done()) {
    code = 1;  // killed at the limit, or the client went away
  } else {
    return fail(run.outcome.error().wrap("wait for terminal command"));
  }
  OJson completed = streamEvent("completed");
  if (code != 0) completed["exitCode"] = code;
  if (int64_t ms = millisSince(began); ms != 0) completed["durationMs"] = ms;
  return writeStreamLine(w, streamLine(completed));
}

}  // namespace velunor::ui
