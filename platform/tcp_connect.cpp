/*
 * Looks up host names and splits a non-blocking connect into steps the caller drives. An address
 * from resolveTcp goes to openTcpSocket and startConnect; on EINPROGRESS the caller waits with
 * waitWritable and then asks connectError for the outcome. No state is kept between the calls, and
 * the caller owns the descriptor until closeSocket.
 */
#include "platform/tcp_connect.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velunor::platform {

// sockaddr_storage has room for each address family the system supports, so this keeps the fixed
// buffer large enough for them.
static_assert(sizeof(sockaddr_storage) <= sizeof(TcpAddress::bytes));

base::Result<std::vector<TcpAddress>> resolveTcp(const std::string& host, const std::string& service) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver can list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0)
    return base::fail(::gai_strerror(rc));
  std::vector<TcpAddress> out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    // Checked before the memcpy below, which would otherwise run past the buffer.
    if (a->ai_addrlen > sizeof(TcpAddress::bytes)) continue;
    TcpAddress t;
    t.family = a->ai_family;
    t.socketType = a->ai_socktype;
    t.protocol = a->ai_protocol;
    t.length = static_cast<uint32_t>(a->ai_addrlen);
    std::memcpy(t.bytes.data(), a->ai_addr, a->ai_addrlen);
    out.push_back(t);
  }
  ::freeaddrinfo(res);
  return out;
}

std::optional<std::vector<std::string>> numericAddresses(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return std::nullopt;
  std::vector<std::string> out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    const void* src = a->ai_family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
    if (!::inet_ntop(a->ai_family, src, buf, sizeof buf)) continue;
    // Repeats are found by comparing the text, so the first occurrence keeps its place.
    if (std::find(out.begin(), out.end(), buf) == out.end()) out.emplace_back(buf);
  }
  ::freeaddrinfo(res);
  return out;
}

int openTcpSocket(const TcpAddress& address) {
  return ::socket(address.family, address.socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
}

int startConnect(int fd, const TcpAddress& address) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.bytes.data()), address.length) == 0) return 0;
  return errno;
}

// Reading SO_ERROR also clears it, so the result should be taken once and kept.
int connectError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  return err;
}

void closeSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

namespace {

WaitResult waitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int n = ::poll(&p, 1, ms);
  // poll also reports POLLERR and POLLHUP here, so ready after a connect means only that it has
  // ended, not that it succeeded.
  if (n > 0) return WaitResult::ready;
  if (n == 0) return WaitResult::timedOut;
  return errno == EINTR ? WaitResult::interrupted : WaitResult::failed;
}

}  // namespace

WaitResult waitReadable(int fd, int ms) { return waitFor(fd, POLLIN, ms); }
WaitResult waitWritable(int fd, int ms) { return waitFor(fd, POLLOUT, ms); }

}  // namespace velunor::platform
