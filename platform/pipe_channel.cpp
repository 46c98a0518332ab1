/*
 * Moves bytes both ways between a caller and a child over two pipes, with one thread doing the
 * reads and writes. send() only queues under the mutex and wakes the thread through an eventfd;
 * loop() polls, writes what the pipe takes and hands what it reads to onData. open() comes first,
 * then start(); closeChildEnds() follows once the child has its copies, because our copy of its
 * writing end would keep the end of input from showing.
 */
#include "platform/pipe_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/fd.hpp"

namespace velunor::platform {

using base::errnoError;
using base::fail;

struct PipeChannel::Shared {
  // Guards out, stop, ended and writeGone. The callbacks are set before the thread starts and are
  // used without it.
  std::mutex mu;
  std::string out;  // queued for the child
  bool stop = false;
  bool ended = false;      // reading ended: nothing more goes out either
  bool writeGone = false;  // the child closed its reading end
  DataFn onData;
  EndFn onEnd;
  std::thread io;
};

namespace {

using detail::closeFd;
using detail::moveHigh;

void wakeUp(int fd) {
  uint64_t one = 1;
  if (::write(fd, &one, sizeof one) < 0) {
    // The counter is already non-zero: the thread wakes all the same.
  }
}

}  // namespace

// Each descriptor goes into the object as soon as it exists, so an early return leaves the closing
// to the destructor.
base::Result<std::unique_ptr<PipeChannel>> PipeChannel::open() {
  std::unique_ptr<PipeChannel> c(new PipeChannel());
  c->s_ = std::make_unique<Shared>();
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0) return fail(errnoError("pipe", "", errno));
  c->childRead_ = moveHigh(toChild[0]);
  c->ourWrite_ = moveHigh(toChild[1]);
  if (::pipe2(fromChild, O_CLOEXEC) != 0) return fail(errnoError("pipe", "", errno));
  c->ourRead_ = moveHigh(fromChild[0]);
  c->childWrite_ = moveHigh(fromChild[1]);
  c->wake_ = moveHigh(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (c->childRead_ < 0 || c->ourWrite_ < 0 || c->ourRead_ < 0 || c->childWrite_ < 0 || c->wake_ < 0) {
    return fail(errnoError("pipe", "", errno));
  }
  // Only our ends: the child's stay blocking, as ordinary programs expect. A blocking write here
  // would stall the thread, and the reading with it.
  for (int fd : {c->ourRead_, c->ourWrite_}) {
    int fl = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  }
  return c;
}

PipeChannel::~PipeChannel() {
  if (s_) {
    {
      std::lock_guard lk(s_->mu);
      s_->stop = true;
    }
    // The thread may sit in a poll without a timeout, so stop alone would not end it. The join
    // comes before the closing below, as the loop still uses the descriptors.
    if (wake_ >= 0) wakeUp(wake_);
    if (s_->io.joinable()) s_->io.join();
  }
  closeFd(ourRead_);
  closeFd(ourWrite_);
  closeChildEnds();
  closeFd(wake_);
}

void PipeChannel::closeChildEnds() {
  closeFd(childRead_);
  closeFd(childWrite_);
}

base::Result<> PipeChannel::start(DataFn onData, EndFn onEnd) {
  s_->onData = std::move(onData);
  s_->onEnd = std::move(onEnd);
  try {
    s_->io = std::thread(&PipeChannel::loop, this);
  } catch (const std::system_error& e) {
    return fail(std::string("start pipe thread: ") + e.what());
  }
  return {};
}

// True means queued, not delivered. The queue has no size limit, and bytes sent before start()
// wait for the thread's first pass.
bool PipeChannel::send(std::string_view data) {
  {
    std::lock_guard lk(s_->mu);
    if (s_->ended || s_->writeGone || s_->stop) return false;
    s_->out.append(data);
  }
  wakeUp(wake_);
  return true;
}

void PipeChannel::loop() {
  // A write to a pipe whose reader is gone raises SIGPIPE at this thread; blocked, it stays
  // pending here and the write just fails with EPIPE.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  char buf[65536];
  std::string reason;
  for (;;) {
    bool wantWrite;
    {
      std::lock_guard lk(s_->mu);
      if (s_->stop) return;
      wantWrite = !s_->out.empty() && !s_->writeGone;
    }
    pollfd fds[3] = {{ourRead_, POLLIN, 0}, {wake_, POLLIN, 0}, {ourWrite_, POLLOUT, 0}};
    // The writing end is polled only with bytes queued; a pipe with room is always writable, and
    // the loop would spin.
    int r = ::poll(fds, wantWrite ? 3 : 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      reason = errnoError("poll", "pipe", errno).message();
      break;
    }
    if (fds[1].revents) {
      uint64_t n;
      // The first read resets the counter and the next fails with EAGAIN. The queue is looked at
      // again after this, so a send() in between is not missed.
      while (::read(wake_, &n, sizeof n) > 0) {
      }
    }
    if (wantWrite && fds[2].revents) {
      std::lock_guard lk(s_->mu);
      // May take only part: if 64 KiB of 4 MiB go out, the rest stays queued for the next pass.
      ssize_t n = ::write(ourWrite_, s_->out.data(), s_->out.size());
      if (n > 0) {
        s_->out.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // The child no longer reads; what it still writes is taken until its end.
        s_->writeGone = true;
        s_->out.clear();
      }
    }
    if (fds[0].revents) {
      ssize_t n = ::read(ourRead_, buf, sizeof buf);
      if (n > 0) {
        // Called without the mutex, so the callback may itself call send().
        s_->onData(std::string_view(buf, static_cast<size_t>(n)));
      } else if (n == 0) {
        reason = "end of input";
        break;
      } else if (errno != EAGAIN && errno != EINTR) {
        reason = errnoError("read", "pipe", errno).message();
        break;
      }
    }
  }
  {
    std::lock_guard lk(s_->mu);
    // Set before onEnd runs, so a send() from that callback already returns false.
    s_->ended = true;
    s_->out.clear();
  }
  s_->onEnd(reason);
}

}  // namespace velunor::platform
