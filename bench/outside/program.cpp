/*
 * Launches a program tree in a temporary home, watches it through its output, HTTP and /proc, and
 * shuts it down with everything it started. Instance::start() prepares folders and environment,
 * then waits in turn for the printed port, a 200 from "/" and, without a display, the sign-in
 * token. The output callback and the waiting code share State under its mutex. A separate set of
 * live States lets interruptAll() signal every instance from another thread, while stop() does the
 * waiting and the check for leftovers.
 */
#include "bench/outside/program.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/path.hpp"
#include "base/text.hpp"
#include "bench/outside/loopback.hpp"
#include "net/http/server.hpp"
#include "platform/cpu_time.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/process_table.hpp"

namespace velunor::bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The capture limit handed to the process, and the length to which the out and err buffers are cut
// back.
constexpr size_t kKeptOutput = 64 * 1024;

// A loopback port nobody was listening on a moment ago, for the runner.
int freePort() {
  // Returns 0 when no listener can be opened.
  auto l = http::Listener::listen("127.0.0.1:0");
  return l ? l->port() : 0;
}

}  // namespace

// The output callback keeps a raw pointer to this, so a State stays at one address on the heap;
// only the unique_ptr that owns it moves. mu guards out and err.
struct Instance::State {
  platform::TempDir root{"velunor-bench-"};
  std::string dataDir;
  std::string token;
  platform::Process proc;
  std::mutex mu;
  std::condition_variable cv;
  std::string out, err;
  int port = 0;
  bool stopped = false;

  // In slices: the program's end wakes nobody.
  bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    // done() runs with mu held, so it may read out and err directly but must not call output(),
    // which locks the same mutex. The wait releases mu, letting the callback append.
    const auto until = Clock::now() + timeout;
    std::unique_lock lk(mu);
    while (!done()) {
      if (proc.exited() || Clock::now() >= until) return false;
      cv.wait_for(lk, 20ms);
    }
    return true;
  }
  std::string output() {
    std::lock_guard lk(mu);
    // Stderr follows stdout, so when the two exceed 4000 bytes it is the start of stdout that is
    // dropped first.
    std::string all = out + err;
    return all.size() > 4000 ? "…" + all.substr(all.size() - 4000) : all;
  }
};

namespace {

std::mutex liveMu;
// Pointers without ownership: the Instance constructor adds its State and the destructor removes
// it before the State is freed.
std::set<Instance::State*> live;

}  // namespace

// Holding liveMu through the loop keeps a destructor on another thread from freeing a State in
// use. This only sends the signal; waiting for the end is left to stop().
void interruptAll() {
  std::lock_guard lk(liveMu);
  for (auto* s : live) s->proc.interrupt();
}

base::Result<> checkTree(const Tree& tree) {
  for (const char* program : {"velunor-ai-app", "velunor"}) {
    std::string path = base::path::join(tree.bin, program);
    if (!platform::lookPath(path, ""))
      return base::fail("tree " + tree.name + ": " + tree.bin + " holds no program " + program + " (" + path + ")");
  }
  return {};
}

std::optional<Memory> processMemory(pid_t pid) {
  auto text = platform::readFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
  if (!text) return std::nullopt;
  return parseSmapsRollup(*text);
}

// Builds the tree from one pass over /proc. A process that ends between the listing and the read
// of its stat file is skipped. The result leaves out pid itself, which callers add where they need
// it.
std::vector<pid_t> processDescendants(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> parents;
  for (pid_t p : platform::allProcessIds()) {
    auto stat = platform::readFile("/proc/" + std::to_string(p) + "/stat");
    if (!stat) continue;
    if (auto parent = parentPid(*stat)) parents.emplace_back(p, *parent);
  }
  return descendants(pid, parents);
}

// At 100 ticks per second, 250 ticks in all give 2.5 s. A process that is gone by the time its
// stat file is read adds nothing.
double cpuSecondsWithChildren(pid_t pid) {
  static const double ticksPerSecond = static_cast<double>(platform::clockTicksPerSecond());
  double ticks = 0;
  std::vector<pid_t> all = processDescendants(pid);
  all.push_back(pid);
  for (pid_t p : all)
    if (auto stat = platform::readFile("/proc/" + std::to_string(p) + "/stat"))
      ticks += cpuTicks(*stat).value_or(0);
  return ticks / ticksPerSecond;
}

Instance::Instance(std::unique_ptr<State> s) : s_(std::move(s)) {
  std::lock_guard lk(liveMu);
  live.insert(s_.get());
}

Instance::~Instance() {
  {
    std::lock_guard lk(liveMu);
    live.erase(s_.get());
  }
  // A destructor has no way to report an error, so the result is dropped; call stop() first where
  // it matters.
  if (!s_->stopped) (void)stop();
}

base::Result<std::unique_ptr<Instance>> Instance::start(const Tree& tree, const StartOptions& o) {
  if (auto ok = checkTree(tree); !ok) return std::unexpected(ok.error());
  auto s = std::make_unique<State>();
  const std::string local = s->root.file("local"), home = s->root.file("home"), run = s->root.file("run");
  s->dataDir = base::path::join(local, "Velunor AI");
  for (const auto& dir : {home, run, s->dataDir})
    if (auto made = platform::makeDirs(dir, 0700); !made) return std::unexpected(made.error());
  // The copy has to be in place before the launch, so that the program finds it when it opens its
  // data folder.
  if (!o.database.empty()) {
    auto db = platform::readFile(o.database);
    if (!db) return std::unexpected(db.error());
    if (auto w = platform::writeFileAtomic(base::path::join(s->dataDir, "db.sqlite"), *db, 0600); !w)
      return std::unexpected(w.error());
  }

  platform::ProcessOptions opts;
  opts.argv = {base::path::join(tree.bin, "velunor-ai-app")};
  std::vector<std::string> env;
  // Settings of the caller's own session are dropped so they cannot steer the program under test;
  // the bench's values are added below. The first two prefixes match in either case, the other
  // names only as written.
  for (const auto& [k, v] : platform::environment()) {
    std::string upper = base::toUpperAscii(k);
    if (base::startsWith(upper, "VELUNOR_") || base::startsWith(upper, "TARNIK_") || base::startsWith(k, "XDG_") ||
        k == "LOCALAPPDATA" || k == "HOME" || k == "DISPLAY" || k == "WAYLAND_DISPLAY" ||
        k == "DBUS_SESSION_BUS_ADDRESS")
      continue;
    env.push_back(k + "=" + v);
  }
  env.push_back("LOCALAPPDATA=" + local);
  env.push_back("HOME=" + home);
  env.push_back("XDG_RUNTIME_DIR=" + run);
  env.push_back("VELUNOR_HOST=http://127.0.0.1:" + std::to_string(freePort()));
  if (!o.models.empty()) env.push_back("VELUNOR_MODELS=" + o.models);
  if (!o.display.empty()) env.push_back("DISPLAY=" + o.display);
  if (!o.busAddress.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + o.busAddress);
  env.insert(env.end(), o.env.begin(), o.env.end());
  opts.env = std::move(env);
  opts.out = platform::Output::capture();
  opts.err = platform::Output::capture();
  opts.captureLimit = kKeptOutput;
  State* st = s.get();
  opts.onOutput = [st](platform::Stream stream, std::string_view chunk) {
    std::lock_guard lk(st->mu);
    std::string& to = stream == platform::Stream::Stdout ? st->out : st->err;
    to.append(chunk);
    // Cutting only past 128 KiB, back to the last 64 KiB, spares moving the whole buffer on each
    // chunk.
    if (to.size() > 2 * kKeptOutput) to.erase(0, to.size() - kKeptOutput);
    st->cv.notify_all();
  };

  // Taken before the launch, so startMs_ includes creating the process; the 60 s limit on "/"
  // counts from here too.
  const auto t0 = Clock::now();
  auto proc = platform::Process::start(std::move(opts));
  if (!proc) return std::unexpected(proc.error());
  s->proc = std::move(*proc);
  // From here the Instance owns the process, so each early return below runs its destructor, which
  // stops the program.
  std::unique_ptr<Instance> inst(new Instance(std::move(s)));
  State& state = *inst->s_;

  if (!state.waitFor(60s, [&] { return servingPort(state.out).has_value(); }))
    return base::fail("tree " + tree.name + ": the program printed no port:\n" + state.output());
  state.port = *servingPort(state.out);
  for (;;) {
    auto r = Loopback(inst->address()).get("/");
    if (r && r->status == 200) break;
    if (state.proc.exited() || Clock::now() - t0 > 60s)
      return base::fail("tree " + tree.name + ": \"/\" did not answer 200:\n" + state.output());
    std::this_thread::sleep_for(200us);
  }
  inst->startMs_ = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

  // With a display no token is read, which is why cookie() is then empty.
  if (o.display.empty()) {
    if (!state.waitFor(60s, [&] { return base::contains(state.out, "Open the sign-in link in "); }))
      return base::fail("tree " + tree.name + ": no sign-in link:\n" + state.output());
    auto link = platform::readFile(base::path::join(state.dataDir, "ui-link"));
    if (!link) return std::unexpected(link.error());
    state.token = linkToken(*link);
    if (state.token.empty()) return base::fail("tree " + tree.name + ": the sign-in link holds no token");
  }
  return inst;
}

std::string Instance::address() const { return "127.0.0.1:" + std::to_string(s_->port); }
std::string Instance::cookie() const { return s_->token.empty() ? "" : "token=" + s_->token; }
pid_t Instance::pid() const { return s_->proc.pid(); }
const std::string& Instance::dataDir() const { return s_->dataDir; }

base::Result<std::string> Instance::runnerAddress() const {
  const auto until = Clock::now() + 30s;
  const std::string log = base::path::join(s_->dataDir, "server.log");
  for (;;) {
    // The log is read again each round, and an address found there counts only once it answers
    // /api/version with 200.
    std::string address = listeningAddress(platform::readFile(log).value_or(""));
    if (!address.empty()) {
      auto r = Loopback(address).get("/api/version");
      if (r && r->status == 200) return address;
    }
    if (s_->proc.exited() || Clock::now() > until)
      return base::fail("the runner did not start:\n" + platform::readFile(log).value_or("(no server.log)"));
    std::this_thread::sleep_for(10ms);
  }
}

base::Result<> Instance::pullEcho() const {
  auto runner = runnerAddress();
  if (!runner) return std::unexpected(runner.error());
  auto r = Loopback(*runner).send("POST", "/api/pull", R"({"model":"velunor/echo"})");
  if (!r) return std::unexpected(r.error());
  // A 200 alone is not enough: an "error" field in the body also means the pull failed.
  if (r->status != 200 || base::contains(r->body, "\"error\""))
    return base::fail("pulling velunor/echo: " + std::to_string(r->status) + " " + r->body.substr(0, 300));
  return {};
}

base::Result<Memory> Instance::memory() const {
  auto m = processMemory(pid());
  if (!m) return base::fail("no memory figures for pid " + std::to_string(pid()));
  return *m;
}

base::Result<Memory> Instance::memoryWithChildren() const {
  auto total = memory();
  if (!total) return total;
  // Children that have ended are skipped, while a failure for the main process is an error. PSS
  // divides shared pages among their users, so its sum does not count them twice; the RSS sum
  // does.
  for (pid_t p : processDescendants(pid()))
    if (auto m = processMemory(p)) {
      total->rssKB += m->rssKB;
      total->pssKB += m->pssKB;
    }
  return total;
}

base::Result<> Instance::stop() {
  if (s_->stopped) return {};
  // Set before any waiting, so a second call, or the destructor after a failed stop, returns at
  // once without signalling again.
  s_->stopped = true;
  // Listed before the signal: once a parent ends, its children get another parent and could no
  // longer be traced to this program.
  std::vector<pid_t> started = processDescendants(pid());
  s_->proc.interrupt();
  auto [ctx, cancel] = base::Context::background().withTimeout(30s);
  auto status = s_->proc.wait(ctx);
  cancel();
  if (!status) {
    s_->proc.kill();
    return base::fail("the program did not end within 30 s of SIGINT; killed");
  }
  // What it started ends with it (the runner through its own shutdown).
  std::vector<pid_t> left;
  const auto until = Clock::now() + 10s;
  do {
    left.clear();
    for (pid_t p : started)
      if (platform::processExists(p)) left.push_back(p);
    if (left.empty()) break;
    std::this_thread::sleep_for(20ms);
  } while (Clock::now() < until);
  if (!left.empty()) {
    std::string names;
    for (pid_t p : left) {
      // The name is read before the kill, as the /proc entry goes away with the process.
      names += " " + std::to_string(p) + " " + base::trim(platform::readFile("/proc/" + std::to_string(p) + "/comm").value_or(""));
      platform::killOneProcess(p);
    }
    return base::fail("processes left after the program ended (killed):" + names);
  }
  // Checked last, so leftover processes are reported ahead of a bad exit status.
  if (!status->success()) return base::fail("the program ended with " + status->text() + ":\n" + s_->output());
  return {};
}

}  // namespace velunor::bench
