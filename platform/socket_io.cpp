/*
 * Thin wrappers over the socket calls that report errors as values. A connection goes from
 * resolveStream through openStreamSocket and startConnect to awaitConnect, which another thread
 * can end early through a wake event. The socket is non-blocking up to that point;
 * makeBlockingNoDelay then switches it over for sendAllPieces and receiveSome, while sendPiecesNow
 * and idleAndOpen never wait in either mode.
 */
#include "platform/socket_io.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace velunor::platform {

// Any address family the system supports must fit the byte array that resolveStream copies into.
static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::bytes));

std::vector<SocketAddress> resolveStream(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0 || !list) {
    if (list) ::freeaddrinfo(list);
    return {};
  }
  // Frees the list on every way out, also if growing the vector throws.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, ::freeaddrinfo);
  std::vector<SocketAddress> out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    SocketAddress s;
    s.length = std::min<unsigned>(a->ai_addrlen, sizeof s.bytes);
    std::memcpy(s.bytes.data(), a->ai_addr, s.length);
    s.family = a->ai_family;
    out.push_back(s);
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> resolveAddressTexts(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list); rc != 0 || !list) {
    if (list) ::freeaddrinfo(list);
    // An empty error text means the name has no addresses; other failures, such as a resolver that
    // does not answer, carry a message.
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == 0) return std::unexpected(std::string());
    return std::unexpected(std::string(::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, ::freeaddrinfo);
  std::vector<std::string> out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {0};
    const void* src = nullptr;
    if (a->ai_family == AF_INET) src = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    if (a->ai_family == AF_INET6) src = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
    if (!src || !inet_ntop(a->ai_family, src, buf, sizeof buf)) continue;
    std::string text(buf);
    // Keeps the resolver's order and drops repeats.
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

std::optional<uint32_t> parseIPv4(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) != 1) return std::nullopt;
  return ntohl(v4.s_addr);
}

std::optional<std::array<unsigned char, 16>> parseIPv6(const std::string& text) {
  std::array<unsigned char, 16> v6{};
  if (inet_pton(AF_INET6, text.c_str(), v6.data()) != 1) return std::nullopt;
  return v6;
}

SysResult<Fd> openStreamSocket(const SocketAddress& a) {
  int fd = ::socket(a.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

// On a non-blocking socket EINPROGRESS is the usual answer and no failure: awaitConnect then gives
// the outcome.
int startConnect(int fd, const SocketAddress& a) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(a.bytes.data()), a.length) == 0) return 0;
  return errno;
}

int awaitConnect(int fd, int wake, bool bounded, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int timeout = -1;
    if (bounded) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Adding 1 rounds up, so 0.4 ms left waits 1 ms instead of spinning or giving up early. A
      // deadline already past gives 0, and poll still looks once.
      timeout = static_cast<int>(std::max<int64_t>(0, left.count() + 1));
    }
    std::array<pollfd, 2> fds{pollfd{fd, POLLOUT, 0}, pollfd{wake, POLLIN, 0}};
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Checked before the socket, so a cancel wins even when the connection finished at the same
    // moment.
    if (fds[1].revents) return ECANCELED;
    if (n == 0) return ETIMEDOUT;
    int result = 0;
    socklen_t sl = sizeof result;
    // Readiness alone does not mean success; SO_ERROR holds the result, 0 when connected.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &sl) != 0) result = errno;
    return result;
  }
}

void makeBlockingNoDelay(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

SysResult<Fd> makeWakeEvent() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

// awaitConnect does not read the counter, so the event stays readable and later waits on it are
// cancelled too.
void signalWake(int fd) { (void)::eventfd_write(fd, 1); }

// Ends both directions but keeps the descriptor open, so its number cannot be reused while another
// thread still works with it.
void shutdownSocket(int fd) { ::shutdown(fd, SHUT_RDWR); }

SysResult<> sendAllPieces(int fd, std::span<std::string_view> pieces) {
  std::array<iovec, 4> iov{};
  size_t count = 0;
  for (auto p : pieces)
    if (!p.empty()) iov[count++] = {const_cast<char*>(p.data()), p.size()};
  size_t first = 0;
  while (first < count) {
    msghdr msg{};
    msg.msg_iov = iov.data() + first;
    msg.msg_iovlen = count - first;
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would by default end
    // the process.
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // Steps past what was sent. With pieces of 10 and 20 bytes and n = 14, the first is done and
    // the second goes on from byte 4 with 16 left.
    auto left = static_cast<size_t>(n);
    while (first < count && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (first < count) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return {};
}

// Sends at most once and may take only part of the data, so the caller must go on from the
// returned count. Non-empty pieces after the fourth are not sent and not counted.
SysResult<size_t> sendPiecesNow(int fd, std::span<const std::string_view> pieces) {
  std::array<iovec, 4> iov{};
  size_t count = 0;
  for (auto p : pieces)
    if (!p.empty() && count < iov.size()) iov[count++] = {const_cast<char*>(p.data()), p.size()};
  if (count == 0) return size_t{0};
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = count;
  for (;;) {
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    // A full send buffer counts as 0 bytes sent, not as an error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
    return std::unexpected(errno);
  }
}

// A result of 0 for a non-zero `n` means the peer has finished sending. EINTR is handed back, not
// retried.
SysResult<size_t> receiveSome(int fd, char* buf, size_t n) {
  ssize_t got = ::recv(fd, buf, n, 0);
  if (got < 0) return std::unexpected(errno);
  return static_cast<size_t>(got);
}

bool idleAndOpen(int fd) {
  char c;
  // Peeking leaves any byte in place. Only "nothing to read yet" counts as idle: 0 means the peer
  // closed, and 1 means unread data is waiting.
  ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace velunor::platform
