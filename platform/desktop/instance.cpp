/*
 * Lets one process per data folder hold a lock file and answer messages that later starts send
 * over a Unix socket. The lock, not the socket file, decides who the holder is: claim() takes it
 * before touching the socket, and a sender consults it to tell a starting holder from a stale
 * socket. A sender writes a head and a payload and waits for one byte; the server gathers the
 * bytes per connection on the main loop, calls the handler and writes its result back. Loop
 * callbacks hold only weak references to the server's state, so a late one finds nothing.
 */
#include "platform/desktop/instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "base/crypto.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "platform/desktop/main_loop.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace velunor::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Message head: "VI", kind, 0, payload length (little-endian 32 bits).
constexpr size_t kHead = 8;
// How long a connection may take to deliver its message.
constexpr milliseconds kReadBound{5000};

// Whole milliseconds until the deadline, never negative, because poll() takes a negative time-out
// as no limit. The cast rounds down, so with 0.6 ms left the answer is 0 and callers treat the
// time as used up.
int timeLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Asks the kernel who is at the other end; a failed query counts as another user.
bool sameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Fills a zeroed address. The path must be shorter than sun_path so that a zero byte stays behind
// it: with the 108 bytes Linux gives, 107 characters fit and 108 are refused rather than cut.
bool socketAddress(const std::string& path, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

// Sends all n bytes or gives up at the deadline. MSG_DONTWAIT keeps send() from blocking even on
// the client's blocking socket, so the waiting happens in poll(), which is bounded; MSG_NOSIGNAL
// turns a peer that has gone into an error return instead of a SIGPIPE that would end the process.
bool writeAll(int fd, const char* p, size_t n, Clock::time_point deadline) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pf{fd, POLLOUT, 0};
      int t = timeLeft(deadline);
      if (t == 0 || ::poll(&pf, 1, t) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Owns one descriptor and closes it when destroyed; -1 means none. Move assignment swaps, so the
// descriptor held before goes to the right-hand side and is closed when that temporary dies.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Both names carry the first 16 hex digits of the folder's SHA-256, so their length does not
// depend on the folder's path. The text is hashed as given: two spellings of one folder give two
// addresses. The probe finds a path too long for a socket here, before any lock is taken.
base::Result<InstanceAddress> instanceAddress(std::string_view dataDir) {
  auto dir = privateRuntimeDir();
  if (!dir) return std::unexpected(dir.error().wrap("single-instance folder"));
  std::string name = "velunor-ai-" + base::crypto::sha256Hex(dataDir).substr(0, 16);
  InstanceAddress a{base::path::join(*dir, name + ".sock"), base::path::join(*dir, name + ".lock")};
  sockaddr_un probe{};
  if (!socketAddress(a.socketPath, probe)) return base::fail("single-instance socket path is too long: " + a.socketPath);
  return a;
}

// Probes by trying to take the lock without waiting. A lock file that cannot be opened counts as
// not running, and without O_CREAT the probe leaves no file behind.
bool instanceRunning(const InstanceAddress& address) {
  Fd lock(::open(address.lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (lock.fd < 0) return false;
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) return false;  // released when closed
  return errno == EWOULDBLOCK;
}

base::Result<uint8_t> sendInstanceMessage(const InstanceAddress& address, uint8_t kind, std::string_view payload,
                                          std::chrono::milliseconds timeout) {
  if (payload.size() > kMaxInstancePayload) return base::fail("message too large for the running instance");
  const auto deadline = Clock::now() + timeout;
  sockaddr_un a{};
  if (!socketAddress(address.socketPath, a)) return base::fail("single-instance socket path is too long");

  // The holder may still be binding its socket: a missing or refusing socket is tried again while
  // the lock is held.
  Fd sock;
  for (;;) {
    // A new socket for each try; the assignment closes the one whose connect() failed.
    sock = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.fd < 0) return std::unexpected(base::errnoError("socket", address.socketPath, errno));
    if (::connect(sock.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
    // Saved now, since instanceRunning() below makes calls that change errno.
    int err = errno;
    if ((err != ENOENT && err != ECONNREFUSED && err != EAGAIN) || !instanceRunning(address))
      return std::unexpected(base::errnoError("connect", address.socketPath, err));
    if (timeLeft(deadline) == 0)
      return base::fail("the running instance did not answer in time", base::ErrorKind::DeadlineExceeded);
    std::this_thread::sleep_for(milliseconds(20));
  }
  // Checked before anything is sent, so the payload does not reach another user's process.
  if (!sameUser(sock.fd)) return base::fail("the single-instance socket belongs to another user", base::ErrorKind::PermissionDenied);

  char head[kHead] = {'V', 'I', static_cast<char>(kind), 0};
  uint32_t n = static_cast<uint32_t>(payload.size());
  // Lowest byte first: a payload of 300 bytes (0x12c) gives 2c 01 00 00.
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<char>((n >> (8 * i)) & 0xff);
  if (!writeAll(sock.fd, head, kHead, deadline) || !writeAll(sock.fd, payload.data(), payload.size(), deadline))
    return base::fail("could not send the message to the running instance");

  // The deadline is the one set at the start, so time spent on retries and sending leaves less for
  // the answer. An interrupted poll() or recv() goes round again with what is left.
  for (;;) {
    pollfd pf{sock.fd, POLLIN, 0};
    int t = timeLeft(deadline);
    int r = t == 0 ? 0 : ::poll(&pf, 1, t);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return base::fail("the running instance did not answer in time", base::ErrorKind::DeadlineExceeded);
    uint8_t answer = 0;
    ssize_t got = ::recv(sock.fd, &answer, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return base::fail("the running instance closed the connection without an answer");
    return answer;
  }
}

// Owned by the InstanceServer, while callbacks on the loop keep weak pointers. A callback locks
// its pointer for the length of the call, so the state outlives a handler that destroys the
// server.
struct InstanceServer::State {
  MainLoop* loop = nullptr;
  Handler handler;
  Fd lock;
  Fd listener;
  std::string socketPath;
  unsigned listenWatch = 0;

  struct Conn {
    Fd fd;
    std::string buf;
    unsigned watch = 0;
    Clock::time_point deadline;
  };
  // By a serial number, never by descriptor: a late time-out must not hit a reused descriptor.
  std::map<uint64_t, Conn> conns;
  uint64_t serial = 0;

  // Also called by the timers of connections that finished long ago, so a missing id is a normal
  // case.
  void drop(uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    if (it->second.watch) loop->remove(it->second.watch);
    conns.erase(it);
  }

  static void answer(const Conn& c, uint8_t value) {
    char v = static_cast<char>(value);
    (void)writeAll(c.fd.fd, &v, 1, Clock::now() + milliseconds(1000));
  }

  // The watch's callback: reads what the peer sent; false once the connection is finished with
  // (the watch then goes with it).
  bool readable(uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return false;
    Conn& c = it->second;
    // Ends the connection from inside its own watch. The erase destroys the entry, so neither c
    // nor it may be used afterwards.
    auto finish = [&] {
      c.watch = 0;  // removed by returning false
      conns.erase(it);
      return false;
    };
    char chunk[65536];
    bool ended = false;  // the peer sent all it will send
    for (;;) {
      ssize_t n = ::recv(c.fd.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        c.buf.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      ended = true;
      break;
    }
    // A message may come in pieces: while it is incomplete the bytes wait in buf and the watch
    // stays, unless the peer has stopped sending.
    if (c.buf.size() < kHead) return ended ? finish() : true;
    if (c.buf[0] != 'V' || c.buf[1] != 'I') return finish();
    uint32_t len = 0;
    // Without the step through unsigned char, a byte such as c8 could be sign-extended and set the
    // upper bits of the length.
    for (int i = 0; i < 4; ++i) len |= static_cast<uint32_t>(static_cast<unsigned char>(c.buf[4 + i])) << (8 * i);
    if (len > kMaxInstancePayload) {
      // Refused as soon as the head shows the size, without waiting for the payload.
      answer(c, 0);
      return finish();
    }
    if (c.buf.size() < kHead + len) return ended ? finish() : true;
    uint8_t kind = static_cast<uint8_t>(c.buf[2]);
    std::string payload = c.buf.substr(kHead, len);
    // Moved out before finish() destroys the entry, because the descriptor must stay open until
    // the answer is written. The timer then finds nothing to drop, however long the handler takes.
    Conn done = std::move(c);
    finish();
    answer(done, handler(kind, std::move(payload)));
    return false;
  }

  void accept(const std::weak_ptr<State>& self) {
    // Takes each connection that is waiting; the listener is non-blocking, so accept4() fails and
    // ends the loop once none is left.
    for (;;) {
      int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (!sameUser(fd)) {
        base::log::warn("refused a single-instance connection from another user");
        ::close(fd);
        continue;
      }
      uint64_t id = ++serial;
      Conn& c = conns[id];
      c.fd = Fd(fd);
      c.deadline = Clock::now() + kReadBound;
      c.watch = loop->watchReadable(fd, [self, id] {
        auto s = self.lock();
        return s && s->readable(id);
      });
      // A peer that never completes its message is dropped once the bound has passed.
      loop->after(kReadBound, [self, id] {
        if (auto s = self.lock()) s->drop(id);
      });
    }
  }
};

base::Result<std::unique_ptr<InstanceServer>> InstanceServer::claim(const InstanceAddress& address, MainLoop& loop,
                                                                     Handler handler, std::chrono::milliseconds wait) {
  auto s = std::make_shared<State>();
  s->loop = &loop;
  s->handler = std::move(handler);
  s->socketPath = address.socketPath;
  // The lock file stays in place when the server ends: removing it would let two processes lock
  // different files under one name.
  s->lock = Fd(::open(address.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (s->lock.fd < 0) return std::unexpected(base::errnoError("open", address.lockPath, errno));
  const auto deadline = Clock::now() + wait;
  // Polled rather than blocked on, so that the wait is bounded; a wait of 0 still makes one try.
  while (::flock(s->lock.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(base::errnoError("lock", address.lockPath, errno));
    if (timeLeft(deadline) == 0)
      return base::fail("another instance holds " + address.lockPath, base::ErrorKind::AlreadyExists);
    std::this_thread::sleep_for(milliseconds(20));
  }

  // With the lock held, a socket file left there belongs to an instance that has ended.
  if (::unlink(address.socketPath.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(base::errnoError("remove", address.socketPath, errno));
  sockaddr_un a{};
  if (!socketAddress(address.socketPath, a)) return base::fail("single-instance socket path is too long");
  s->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s->listener.fd < 0) return std::unexpected(base::errnoError("socket", address.socketPath, errno));
  if (::bind(s->listener.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return std::unexpected(base::errnoError("bind", address.socketPath, errno));
  ::chmod(address.socketPath.c_str(), 0600);
  if (::listen(s->listener.fd, 16) != 0) return std::unexpected(base::errnoError("listen", address.socketPath, errno));

  // A strong pointer would tie the state, and with it the lock, to callbacks still pending in the
  // loop, such as a connection's five-second timer.
  std::weak_ptr<State> self = s;
  s->listenWatch = loop.watchReadable(s->listener.fd, [self] {
    auto st = self.lock();
    if (!st) return false;
    st->accept(self);
    return true;
  });
  return std::unique_ptr<InstanceServer>(new InstanceServer(std::move(s)));
}

// Watches are removed before their descriptors are closed, so the loop does not poll a closed or
// reused one. Pending timers are left to run out.
InstanceServer::~InstanceServer() {
  if (!s_) return;
  for (auto& [id, c] : s_->conns)
    if (c.watch) s_->loop->remove(c.watch);
  s_->conns.clear();
  if (s_->listenWatch) s_->loop->remove(s_->listenWatch);
  ::unlink(s_->socketPath.c_str());
  // The lock goes with the state; the socket file is gone before another holder can appear.
}

}  // namespace velunor::platform
