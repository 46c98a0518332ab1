#pragma once
// The socket calls of the HTTP layer: name lookup, a non-blocking connect that a wake event can
// cut short, vectored sends and receives. Failures are the errno of the call, so that the callers
// keep their own messages.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.hpp"

namespace velunor::platform {

// One resolved address, as the resolver gave it (a sockaddr of its family).
struct SocketAddress {
  std::array<unsigned char, 128> bytes{};
  unsigned length = 0;
  int family = 0;
};

// The stream addresses of `host` at the numeric `port`, in the resolver's order; none when the
// lookup fails or finds nothing.
std::vector<SocketAddress> resolveStream(const std::string& host, const std::string& port);

// The lookup of `host` without a port, as numeric address texts (each once, in the resolver's
// order). The failure text is empty for "no such host", else the resolver's message.
std::expected<std::vector<std::string>, std::string> resolveAddressTexts(const std::string& host);
// The address in host byte order / network bytes when `text` is a numeric IPv4 / IPv6 address.
std::optional<uint32_t> parseIPv4(const std::string& text);
std::optional<std::array<unsigned char, 16>> parseIPv6(const std::string& text);

// A non-blocking, close-on-exec stream socket of the address's family.
SysResult<Fd> openStreamSocket(const SocketAddress& a);
// Starts connecting the non-blocking socket: 0 once connected, EINPROGRESS while it goes on, else
// the failure's errno.
int startConnect(int fd, const SocketAddress& a);
// Waits for a connect in progress: 0 once connected, ECANCELED when `wake` was signalled first,
// ETIMEDOUT past `deadline` (when `bounded`), else the failure's errno.
int awaitConnect(int fd, int wake, bool bounded, std::chrono::steady_clock::time_point deadline);
// Back to blocking, with Nagle's delay off.
void makeBlockingNoDelay(int fd);
// An event descriptor that signalWake makes readable, for cutting a wait short.
SysResult<Fd> makeWakeEvent();
void signalWake(int fd);
// shutdown(2) both ways, so that a blocked read or write returns.
void shutdownSocket(int fd);

// Sends every byte of the pieces (at most four non-empty ones), without SIGPIPE.
SysResult<> sendAllPieces(int fd, std::span<std::string_view> pieces);
// One send of what the socket takes at once (at most four non-empty pieces) without blocking: the
// count sent, 0 when it would block.
SysResult<size_t> sendPiecesNow(int fd, std::span<const std::string_view> pieces);
// One recv(2); EINTR is returned like any failure.
SysResult<size_t> receiveSome(int fd, char* buf, size_t n);
// A kept connection that is still open and has nothing unasked-for waiting.
bool idleAndOpen(int fd);

}  // namespace velunor::platform
