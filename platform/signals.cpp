#include "platform/signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace velunor::platform {

namespace {
sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
// Reached only in a thread that a library started before the mask was set (the JavaScript
// engine's allocator starts one while it loads, should it ever load before the mask). The signals stay blocked there from now on (the
// mask is restored from the context on return), and this one goes back to the process, where the
// watch reads it.
void forwardStopSignal(int sig, siginfo_t*, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  sigaddset(&uc->uc_sigmask, SIGINT);
  sigaddset(&uc->uc_sigmask, SIGTERM);
  ::kill(::getpid(), sig);
}

}  // namespace

void blockStopSignals() {
  sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction sa{};
  sa.sa_sigaction = forwardStopSignal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

struct StopSignalWatch::State {
  int sigFd = -1;
  int stopFd = -1;
  std::function<void(int)> onSignal;
  std::thread thread;

  ~State() {
    if (stopFd >= 0) {
      uint64_t one = 1;
      (void)!::write(stopFd, &one, sizeof one);
    }
    if (thread.joinable()) thread.join();
    if (sigFd >= 0) ::close(sigFd);
    if (stopFd >= 0) ::close(stopFd);
  }

  void loop() {
    pollfd fds[2] = {{sigFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        ssize_t n = ::read(sigFd, &info, sizeof info);
        if (n == static_cast<ssize_t>(sizeof info)) onSignal(static_cast<int>(info.ssi_signo));
      }
    }
  }
};

StopSignalWatch::StopSignalWatch(std::unique_ptr<State> s) : s_(std::move(s)) {}
StopSignalWatch::~StopSignalWatch() = default;

base::Result<std::unique_ptr<StopSignalWatch>> StopSignalWatch::start(std::function<void(int)> onSignal) {
  auto s = std::make_unique<State>();
  s->onSignal = std::move(onSignal);
  sigset_t set = stopSet();
  s->sigFd = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (s->sigFd < 0) return std::unexpected(base::errnoError("signalfd", "", errno));
  s->stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (s->stopFd < 0) return std::unexpected(base::errnoError("eventfd", "", errno));
  State* raw = s.get();
  s->thread = std::thread([raw] { raw->loop(); });
  return std::unique_ptr<StopSignalWatch>(new StopSignalWatch(std::move(s)));
}

}  // namespace velunor::platform
