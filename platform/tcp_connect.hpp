#pragma once
// Pieces of a non-blocking TCP connect, for callers that keep their own rules on which address to
// try next, when to give up and what to say.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace velunor::platform {

// One address a name resolved to, ready for a stream socket.
struct TcpAddress {
  int family = 0;
  int socketType = 0;
  int protocol = 0;
  uint32_t length = 0;
  std::array<unsigned char, 128> bytes{};  // the socket address, as large as any kind
};

// Every address host:service resolves to for a TCP stream, in the resolver's order. The error
// carries the resolver's own text, for the caller to word.
base::Result<std::vector<TcpAddress>> resolveTcp(const std::string& host, const std::string& service);

// The numeric form of each address a name resolves to, each once, in the resolver's order;
// nothing when the lookup fails.
std::optional<std::vector<std::string>> numericAddresses(const std::string& host);

// A non-blocking, close-on-exec stream socket for the address; -1 when none can be made.
int openTcpSocket(const TcpAddress& address);

// Starts connecting fd: 0 when connected at once, else the errno (EINPROGRESS while under way).
int startConnect(int fd, const TcpAddress& address);

// The error a connect under way ended with (SO_ERROR); 0 when it succeeded.
int connectError(int fd);

void closeSocket(int fd);

enum class WaitResult { ready, timedOut, interrupted, failed };

// One wait of at most ms milliseconds; interrupted is a signal, for the caller to wait again.
WaitResult waitReadable(int fd, int ms);
WaitResult waitWritable(int fd, int ms);

}  // namespace velunor::platform
