#pragma once
// Host-and-port and IP address text, with the usual rules of network address parsing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velunor::envconfig::netaddr {

// 16 bytes; IPv4 addresses are held in their IPv4-mapped IPv6 form.
using IP = std::array<uint8_t, 16>;

// Dotted IPv4 (no leading zeros) or IPv6 text (with "::" and a trailing dotted IPv4); no zone.
std::optional<IP> parseIP(std::string_view s);
// Dotted form for IPv4 and IPv4-mapped addresses, else the shortest IPv6 form (RFC 5952).
std::string ipString(const IP& ip);
bool isIPv4(const IP& ip);
bool isUnspecified(const IP& ip);

// "host:port", "[v6]:port" -> host and port; nullopt when the port is missing, when an unbracketed
// host holds a colon, or when brackets are misplaced.
std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view hostport);
// host ":" port, with the host in brackets when it contains a colon.
std::string joinHostPort(std::string_view host, std::string_view port);

}  // namespace velunor::envconfig::netaddr
