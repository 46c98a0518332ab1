#include "net/http/address_policy.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <memory>

#include "base/text.hpp"
#include "net/http/url.hpp"

namespace velunor::http {

namespace {

constexpr std::string_view kRefusalNote =
    "only configured services may be reached on this machine's own or private network";

std::optional<std::string_view> restrictedIPv4(uint32_t a) {
  auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  if (in(0x00000000, 8)) return "unspecified address";  // 0.0.0.0/8 reaches this machine
  if (in(0x7f000000, 8)) return "loopback address";
  if (in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16)) return "private address";
  if (in(0xa9fe0000, 16)) return "link-local address";
  if (in(0x64400000, 10)) return "shared (CGNAT) address";
  return std::nullopt;
}

std::optional<std::string_view> restrictedIPv6(const std::array<unsigned char, 16>& b) {
  bool zero96 = true, mapped = b[10] == 0xff && b[11] == 0xff;
  for (int i = 0; i < 12; i++) {
    if (b[i] != 0) zero96 = false;
    if (i < 10 && b[i] != 0) mapped = false;
  }
  uint32_t low = (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
  if (zero96) {
    if (low == 0) return "unspecified address";
    if (low == 1) return "loopback address";
    return restrictedIPv4(low);  // IPv4-compatible
  }
  if (mapped) return restrictedIPv4(low);
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return "link-local address";
  if ((b[0] & 0xfe) == 0xfc) return "unique-local address";
  return std::nullopt;
}

std::string unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

base::Error refusal(std::string_view host, std::string_view address, std::string_view kind) {
  std::string shown = host == address ? std::string(host) : fmt::format("{} ({})", host, address);
  return base::Error(fmt::format("refusing to connect to {}: {} ({})", shown, kind, kRefusalNote),
                     base::ErrorKind::PermissionDenied);
}

}  // namespace

std::optional<std::string_view> restrictedAddressKind(std::string_view address) {
  std::string text = unbracketed(address);
  if (auto pct = text.find('%'); pct != std::string::npos) text.resize(pct);  // a zone names no other address
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return restrictedIPv4(ntohl(v4.s_addr));
  std::array<unsigned char, 16> v6{};
  if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return restrictedIPv6(v6);
  return std::nullopt;
}

base::Result<std::vector<std::string>> resolveHost(std::string_view host) {
  std::string name = unbracketed(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list); rc != 0 || !list) {
    if (list) ::freeaddrinfo(list);
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == 0)
      return base::fail(fmt::format("lookup {}: no such host", name), base::ErrorKind::Unavailable);
    return base::fail(fmt::format("lookup {}: {}", name, ::gai_strerror(rc)), base::ErrorKind::Unavailable);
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
    bool seen = false;
    for (const auto& s : out) seen = seen || s == text;
    if (!seen) out.push_back(std::move(text));
  }
  if (out.empty()) return base::fail(fmt::format("lookup {}: no such host", name), base::ErrorKind::Unavailable);
  return out;
}

base::Result<std::string> publicAddress(std::string_view host) {
  std::string name = unbracketed(host);
  // The client answers "localhost" and "*.localhost" itself, whatever the resolver says.
  if (isLoopbackHost(name)) return base::fail(refusal(name, name, "loopback address"));
  auto addresses = resolveHost(name);
  if (!addresses) return std::unexpected(addresses.error());
  // One restricted answer refuses the name: which of them the connection would take is not ours
  // to predict.
  for (const auto& a : *addresses) {
    if (auto kind = restrictedAddressKind(a)) return base::fail(refusal(name, a, *kind));
  }
  return addresses->front();
}

}  // namespace velunor::http
