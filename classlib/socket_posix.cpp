/*
 * Carries out the library's socket calls with BSD sockets, for IPv4 only, and leaves the reason
 * for a failure in errno. Where errno alone would not tell the caller enough, accept and recv
 * translate it, separating an idle non-blocking socket from a real failure. The only state kept
 * here is two per-thread text buffers, which resolveAddress and formatAddress overwrite on each
 * successful call.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socket_layer.h"

namespace sorbel::net {

// POSIX sockets need no loading, so startup cannot fail here and cleanup has nothing to undo.
bool startup() { return true; }
void cleanup() {}

Handle open(bool datagram) {
  return ::socket(AF_INET, datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
}

bool connect(Handle s, const sockaddr_in& to) {
  return ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

bool bind(Handle s, const sockaddr_in& at) {
  return ::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
}

bool listen(Handle s, int backlog) { return ::listen(s, backlog) == 0; }

Handle accept(Handle s, sockaddr_in& peer, bool& wouldBlock) {
  socklen_t n = sizeof peer;
  Handle c = ::accept(s, reinterpret_cast<sockaddr*>(&peer), &n);
  // errno must be read before another call can change it. POSIX allows the two codes to differ, so
  // both are tested.
  wouldBlock = c < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  return c < 0 ? SORBEL_INVALID_SOCKET : c;
}

bool localName(Handle s, sockaddr_in& out) {
  socklen_t n = sizeof out;
  return ::getsockname(s, reinterpret_cast<sockaddr*>(&out), &n) == 0;
}

bool peerName(Handle s, sockaddr_in& out) {
  socklen_t n = sizeof out;
  return ::getpeername(s, reinterpret_cast<sockaddr*>(&out), &n) == 0;
}

void shutdownAndClose(Handle s, int mode) {
  ::shutdown(s, mode);
  ::close(s);
}

int recv(Handle s, void* buffer, unsigned long count, bool peek, RecvFailure& why) {
  // With MSG_PEEK the bytes stay queued and the next read returns them again.
  ssize_t n = ::recv(s, buffer, count, peek ? MSG_PEEK : 0);
  if (n > 0) return static_cast<int>(n);
  // The default covers both the orderly end, where n is 0, and errors such as a reset connection.
  why = RecvFailure::Closed;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // A blocking socket says the same when its receive time-out elapsed.
    int flags = ::fcntl(s, F_GETFL);
    why = flags >= 0 && (flags & O_NONBLOCK) ? RecvFailure::WouldBlock : RecvFailure::Timeout;
  }
  return -1;
}

int send(Handle s, const void* data, unsigned long count) {
  // A closed peer is an error to report, not a signal that ends the program.
  return static_cast<int>(::send(s, data, count, MSG_NOSIGNAL));
}

bool setNonBlocking(Handle s, bool on) {
  // Reads the flags first so that only O_NONBLOCK changes and the other flags survive.
  int flags = ::fcntl(s, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool setIntOption(Handle s, int level, int name, int value) {
  return ::setsockopt(s, level, name, &value, sizeof value) == 0;
}

bool setRecvTimeout(Handle s, unsigned long ms) {
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A value of
  // 0 switches the time-out off.
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
  return ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool setReuseAddress(Handle s, bool on) { return setIntOption(s, SOL_SOCKET, SO_REUSEADDR, on); }
bool setRecvBufSize(Handle s, unsigned long size) {
  return setIntOption(s, SOL_SOCKET, SO_RCVBUF, static_cast<int>(size));
}
bool setSendBufSize(Handle s, unsigned long size) {
  return setIntOption(s, SOL_SOCKET, SO_SNDBUF, static_cast<int>(size));
}
bool setMulticastTTL(Handle s, int ttl) {
  // The option is passed as a single byte, so only the low 8 bits of ttl count.
  unsigned char v = static_cast<unsigned char>(ttl);
  return ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &v, sizeof v) == 0;
}

// poll, not select: select cannot watch descriptors above 1,023.
int waitReadable(Handle* handles, uint32_t& count, int ms) {
  // count must not exceed CAPACITY; WSocketGroup::add sees to that.
  pollfd fds[WSocketGroup::CAPACITY];
  for (uint32_t i = 0; i < count; ++i) fds[i] = pollfd{handles[i], POLLIN, 0};
  // A negative ms waits without limit and 0 returns at once. A signal can end the wait early with
  // -1, leaving handles and count unchanged.
  int n = ::poll(fds, count, ms < 0 ? -1 : ms);
  if (n < 0) return -1;
  uint32_t kept = 0;
  // Any event counts, not just POLLIN, because a hang-up or error also lets a read return at once.
  // Compacting in place works since kept never passes i: with the first and third of three ready,
  // the third moves to index 1 and count becomes 2.
  for (uint32_t i = 0; i < count; ++i)
    if (fds[i].revents != 0) handles[kept++] = handles[i];
  count = kept;
  return static_cast<int>(kept);
}

bool resolveHost(const char* name, uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
    // getaddrinfo reports through its return value and need not set errno, so a code is stored for
    // the exception to pick up.
    errno = ENOENT;
    return false;
  }
  // Takes the first result only. The AF_INET hint is what makes this cast valid.
  address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}

const char* resolveAddress(uint32_t address) {
  thread_local char name[NI_MAXHOST];
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = address;
  // NI_NAMEREQD makes a missing name a failure; otherwise the numeric address would come back as
  // if it were a host name.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&at), sizeof at, name, sizeof name, nullptr, 0,
                    NI_NAMEREQD) != 0)
    return nullptr;
  return name;
}

bool localHostName(char* out, uint32_t size) { return ::gethostname(out, size) == 0; }

uint32_t parseAddress(const char* text) { return ::inet_addr(text); }

const char* formatAddress(uint32_t address) {
  thread_local char text[INET_ADDRSTRLEN];
  in_addr a{address};
  return ::inet_ntop(AF_INET, &a, text, sizeof text);
}

}  // namespace sorbel::net
