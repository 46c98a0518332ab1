/*
 * Runs the runner as a child process whose life is tied to a context. Server::cmd reads the
 * settings and the cloud switch from the store, buildCommand turns them into process options, and
 * the resulting RunnerCommand goes through Start and then Wait. A second thread stops the child
 * when the context ends, while Wait collects the exit status and ends that thread.
 * ConfigureDesktopEndpoint changes our own environment, which buildCommand copies, so it has to
 * run before the command is built to have an effect on it.
 */
#include "app/server/endpoint.hpp"
#include "app/server/environment.hpp"
#include "app/server/locate.hpp"
#include "app/server/server.hpp"
#include "app/server/stop.hpp"
#include "app/store/store.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "platform/env.hpp"

namespace velunor::server {

RunnerCommand::RunnerCommand(base::Context ctx, platform::ProcessOptions opts)
    : ctx_(std::move(ctx)), opts_(std::move(opts)) {}

// A command dropped between Start and Wait still owns a joinable thread, and destroying such a
// thread terminates the program. Ending the hook's context first wakes the thread, without which
// the join would last until ctx_ ends.
RunnerCommand::~RunnerCommand() {
  if (endHook_) endHook_();
  if (hook_.joinable()) hook_.join();
}

base::Result<> RunnerCommand::Start() {
  // Wait leaves proc_ set, so a command that has finished cannot be started again either.
  if (proc_) return base::fail("runner already started", base::ErrorKind::InvalidArgument);
  auto p = platform::Process::start(opts_);
  if (!p) return base::fail(p.error());
  proc_.emplace(std::move(*p));
  // The hook waits for the end of the context, or for Wait to be done with the process.
  auto [hookCtx, endHook] = ctx_.withCancel();
  endHook_ = endHook;
  hook_ = std::thread([this, hookCtx = hookCtx] {
    hookCtx.wait();
    // hookCtx also ends when Wait or the destructor cancels it; only the end of the outer context
    // calls for stopping the child.
    if (!ctx_.done()) return;
    ChildRunner runner(*proc_);
    // Written on the hook thread and read by Wait after its join, so the two accesses cannot
    // overlap.
    if (auto r = stop(&runner); !r) stopErr_ = r.error();
  });
  return {};
}

pid_t RunnerCommand::pid() const { return proc_ ? proc_->pid() : -1; }

base::Result<platform::ExitStatus> RunnerCommand::Wait() {
  if (!proc_) return base::fail("runner not started", base::ErrorKind::InvalidArgument);
  // Waits without a limit of its own even when ctx_ has ended: the hook does the stopping, and the
  // child's exit still has to be collected here.
  auto status = proc_->wait(base::Context::background());
  endHook_();
  hook_.join();
  // An ended context outranks the exit status, even if the child exited by itself. A failed stop
  // is reported before the context's own error.
  if (ctx_.done()) return base::fail(stopErr_ ? *stopErr_ : *ctx_.err());
  return status;
}

std::unique_ptr<RunnerCommand> Server::buildCommand(const base::Context& ctx, const store::Settings& settings,
                                                    bool cloudDisabled) {
  platform::ProcessOptions opts;
  opts.out = platform::Output::descriptor(log_.fd());
  opts.err = platform::Output::descriptor(log_.fd());
  opts.group = platform::ProcessGroup::NewGroup;  // its pid is its group's id
  base::log::info("starting desktop-managed server", {{"bin", bin}});

  std::string program = bin;
  if (!base::path::isAbs(bin)) {
    if (auto found = platform::lookPath(bin, platform::getEnv("PATH"))) program = *found;
  }
  std::string programDir = base::path::dir(program);
  std::string runnerDir = resolveRunnerDir(programDir);
  if (!programDir.empty() && programDir != ".") opts.dir = programDir;
  base::log::info("desktop-managed server launch context",
                  {{"bin_path", program}, {"working_dir", opts.dir}, {"runner_dir", runnerDir}});

  // A relative path is made absolute, so that the working folder set above does not change which
  // program runs; a bare name that was not found stays bare and fails to start.
  std::string argv0 = program;
  // For example "dist/linux/velunor" started inside "dist/linux" would otherwise be sought as
  // dist/linux/dist/linux/velunor.
  if (program.find('/') != std::string::npos) argv0 = base::path::abs(program).value_or(program);
  opts.argv = {argv0, "serve"};
  auto env = runnerEnvironment(platform::environment(), settings, cloudDisabled, programDir);
  opts.env.emplace();
  for (const auto& [name, value] : env) opts.env->push_back(name + "=" + value);
  return std::make_unique<RunnerCommand>(ctx, std::move(opts));
}

base::Result<std::unique_ptr<RunnerCommand>> Server::cmd(const base::Context& ctx) {
  auto settings = store->Settings();
  if (!settings) return base::fail(settings.error());
  auto cloudDisabled = store->CloudDisabled();
  if (!cloudDisabled) return base::fail(cloudDisabled.error());
  return buildCommand(ctx, *settings, *cloudDisabled);
}

Server New(store::Store* store, bool dev) {
  Server s;
  s.store = store;
  s.dev = dev;
  // Resolved once, against the current folder at this moment; buildCommand reuses the result for
  // each start.
  s.bin = resolvePath("velunor");
  base::log::info("resolved desktop server binary", {{"path", s.bin}});
  return s;
}

base::Result<> ConfigureDesktopEndpoint(store::Store& store) {
  auto settings = store.Settings();
  if (!settings) return base::fail(settings.error());
  auto port = configureEndpoint(settings->Expose);
  if (!port) return base::fail(port.error());
  return {};
}

}  // namespace velunor::server
