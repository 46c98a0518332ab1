/*
 * Thin wrappers over the WinSock 1.1 calls that turn their results into bools, plain handles and
 * small failure codes, so callers need not read WinSock errors themselves. The code keeps no state
 * of its own: handles belong to the caller, and startup must succeed before the other calls work.
 * Addresses held as uint32_t stay in network byte order throughout.
 */
#include <cstring>

#include "socket_layer.h"

namespace sorbel::net {

bool startup() {
  WSADATA data;
  // WinSock counts successful startups, so each needs its own cleanup.
  return WSAStartup(MAKEWORD(1, 0), &data) == 0;
}

void cleanup() { WSACleanup(); }

Handle open(bool datagram) { return ::socket(AF_INET, datagram ? SOCK_DGRAM : SOCK_STREAM, 0); }

bool connect(Handle s, const sockaddr_in& to) {
  return ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

bool bind(Handle s, const sockaddr_in& at) {
  return ::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
}

bool listen(Handle s, int backlog) { return ::listen(s, backlog) == 0; }

Handle accept(Handle s, sockaddr_in& peer, bool& wouldBlock) {
  int n = sizeof peer;
  Handle c = ::accept(s, reinterpret_cast<sockaddr*>(&peer), &n);
  // Read the error at once, before another socket call can replace it. This separates an empty
  // queue on a non-blocking socket from a real failure; both return INVALID_SOCKET.
  wouldBlock = c == INVALID_SOCKET && WSAGetLastError() == WSAEWOULDBLOCK;
  return c;
}

bool localName(Handle s, sockaddr_in& out) {
  int n = sizeof out;
  return ::getsockname(s, reinterpret_cast<sockaddr*>(&out), &n) == 0;
}

bool peerName(Handle s, sockaddr_in& out) {
  int n = sizeof out;
  return ::getpeername(s, reinterpret_cast<sockaddr*>(&out), &n) == 0;
}

void shutdownAndClose(Handle s, int mode) {
  ::shutdown(s, mode);
  ::closesocket(s);
}

// Never returns 0: a result is either a positive byte count or -1 with why set. On success why is
// left untouched.
int recv(Handle s, void* buffer, unsigned long count, bool peek, RecvFailure& why) {
  int n = ::recv(s, static_cast<char*>(buffer), static_cast<int>(count), peek ? MSG_PEEK : 0);
  if (n > 0) return n;
  // Zero means the peer ended the stream and sets no error code, so it falls through to Closed, as
  // do unlisted errors.
  int code = n < 0 ? WSAGetLastError() : 0;
  why = code == WSAEWOULDBLOCK ? RecvFailure::WouldBlock
        : code == WSAETIMEDOUT ? RecvFailure::Timeout
                               : RecvFailure::Closed;
  return -1;
}

// May accept fewer bytes than count, so callers must check the result; -1 means failure.
int send(Handle s, const void* data, unsigned long count) {
  return ::send(s, static_cast<const char*>(data), static_cast<int>(count), 0);
}

bool setNonBlocking(Handle s, bool on) {
  u_long v = on ? 1 : 0;
  return ::ioctlsocket(s, FIONBIO, &v) == 0;
}

bool setIntOption(Handle s, int level, int name, int value) {
  return ::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool setRecvTimeout(Handle s, unsigned long ms) {
  return setIntOption(s, SOL_SOCKET, SO_RCVTIMEO, static_cast<int>(ms));
}
bool setReuseAddress(Handle s, bool on) { return setIntOption(s, SOL_SOCKET, SO_REUSEADDR, on); }
bool setRecvBufSize(Handle s, unsigned long size) {
  return setIntOption(s, SOL_SOCKET, SO_RCVBUF, static_cast<int>(size));
}
bool setSendBufSize(Handle s, unsigned long size) {
  return setIntOption(s, SOL_SOCKET, SO_SNDBUF, static_cast<int>(size));
}
// In WinSock 1.1 the IP-level option 3 is the multicast time-to-live (WinSock 2 moved it).
bool setMulticastTTL(Handle s, int ttl) { return setIntOption(s, IPPROTO_IP, 3, ttl); }

// handles is both input and output: the ready sockets replace the list and count shrinks to match,
// becoming 0 on time-out. On failure both stay unchanged. count must not exceed FD_SETSIZE.
int waitReadable(Handle* handles, uint32_t& count, int ms) {
  fd_set set;
  set.fd_count = count;
  std::memcpy(set.fd_array, handles, count * sizeof(Handle));
  // 1500 ms becomes 1 s and 500000 µs; a negative ms passes no timeval and waits without limit.
  timeval tv{ms / 1000, ms % 1000 * 1000};
  int n = ::select(0, &set, nullptr, nullptr, ms < 0 ? nullptr : &tv);
  if (n == SOCKET_ERROR) return -1;
  count = set.fd_count;
  std::memcpy(handles, set.fd_array, count * sizeof(Handle));
  return n;
}

bool resolveHost(const char* name, uint32_t& address) {
  hostent* h = ::gethostbyname(name);
  if (h == nullptr || h->h_addrtype != AF_INET || h->h_addr_list[0] == nullptr) return false;
  std::memcpy(&address, h->h_addr_list[0], sizeof address);
  return true;
}

// The name lies in WinSock's per-thread storage, which a later lookup overwrites, so copy it
// promptly.
const char* resolveAddress(uint32_t address) {
  hostent* h = ::gethostbyaddr(reinterpret_cast<const char*>(&address), sizeof address, AF_INET);
  return h != nullptr ? h->h_name : nullptr;
}

bool localHostName(char* out, uint32_t size) {
  return ::gethostname(out, static_cast<int>(size)) == 0;
}

// Malformed text gives INADDR_NONE, the same value as 255.255.255.255.
uint32_t parseAddress(const char* text) { return ::inet_addr(text); }

const char* formatAddress(uint32_t address) {
  in_addr a;
  a.s_addr = address;
  return ::inet_ntoa(a);
}

}  // namespace sorbel::net
