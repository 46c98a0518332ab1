/*
 * Decides whether a host may be connected to when this machine and private networks are off
 * limits. publicAddress refuses loopback names, resolves the rest, and checks each resulting
 * address against the restricted ranges and then against the machine's own interface addresses.
 * Text is first freed of brackets and zone, and IPv4 addresses embedded in IPv6 are judged by the
 * IPv4 rules, so one address gets one verdict however it is written.
 */
#include "net/http/address_policy.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <memory>

#include "base/text.hpp"
#include "net/http/url.hpp"
#include "platform/lan.hpp"
#include "platform/socket_io.hpp"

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
  // The mask keeps the top two bits of the second byte, so fe80 to febf match (fe80::/10). The
  // next mask drops the lowest bit of the first byte, so fc and fd both match (fc00::/7).
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return "link-local address";
  if ((b[0] & 0xfe) == 0xfc) return "unique-local address";
  return std::nullopt;
}

std::string unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

// Names the address beside the host when they differ, and uses PermissionDenied so that callers
// can tell a refusal from a failed lookup, which is Unavailable.
base::Error refusal(std::string_view host, std::string_view address, std::string_view kind, std::string_view note) {
  std::string shown = host == address ? std::string(host) : fmt::format("{} ({})", host, address);
  return base::Error(fmt::format("refusing to connect to {}: {} ({})", shown, kind, note.empty() ? kRefusalNote : note),
                     base::ErrorKind::PermissionDenied);
}

// The same address, whatever its spelling (an IPv4-mapped IPv6 form is its IPv4 address).
std::optional<std::array<unsigned char, 16>> addressBytes(std::string_view text) {
  std::string t = unbracketed(text);
  if (auto pct = t.find('%'); pct != std::string::npos) t.resize(pct);
  std::array<unsigned char, 16> b{};
  if (auto v4 = platform::parseIPv4(t)) {
    b[10] = b[11] = 0xff;
    for (int i = 0; i < 4; i++) b[12 + i] = static_cast<unsigned char>(*v4 >> (24 - 8 * i));
    return b;
  }
  if (auto v6 = platform::parseIPv6(t)) return *v6;
  return std::nullopt;
}

// A public address may still be this machine's own: its services answer there as on loopback.
bool ownAddress(std::string_view address) {
  auto want = addressBytes(address);
  // Needed before the loop, because two empty optionals compare equal and an unreadable address
  // would match an unreadable interface entry.
  if (!want) return false;
  for (const auto& own : platform::ownInterfaceAddresses())
    if (addressBytes(own) == want) return true;
  return false;
}

}  // namespace

// Returns nullopt for text that is not an address too, so a host name has to be resolved first.
std::optional<std::string_view> restrictedAddressKind(std::string_view address) {
  std::string text = unbracketed(address);
  if (auto pct = text.find('%'); pct != std::string::npos) text.resize(pct);  // a zone names no other address
  if (auto v4 = platform::parseIPv4(text)) return restrictedIPv4(*v4);
  if (auto v6 = platform::parseIPv6(text)) return restrictedIPv6(*v6);
  return std::nullopt;
}

base::Result<std::vector<std::string>> resolveHost(std::string_view host) {
  std::string name = unbracketed(host);
  auto found = platform::resolveAddressTexts(name);
  if (!found) {
    if (found.error().empty())
      return base::fail(fmt::format("lookup {}: no such host", name), base::ErrorKind::Unavailable);
    return base::fail(fmt::format("lookup {}: {}", name, found.error()), base::ErrorKind::Unavailable);
  }
  std::vector<std::string> out = std::move(*found);
  // A success therefore holds at least one address, which publicAddress relies on when it takes
  // the front.
  if (out.empty()) return base::fail(fmt::format("lookup {}: no such host", name), base::ErrorKind::Unavailable);
  return out;
}

// Returns the checked address rather than the name, so a caller that connects to it needs no
// second lookup, which could answer differently.
base::Result<std::string> publicAddress(std::string_view host, std::string_view note) {
  std::string name = unbracketed(host);
  // The client answers "localhost" and "*.localhost" itself, whatever the resolver says.
  if (isLoopbackHost(name)) return base::fail(refusal(name, name, "loopback address", note));
  auto addresses = resolveHost(name);
  if (!addresses) return std::unexpected(addresses.error());
  // One restricted answer refuses the name: which of them the connection would take is not ours
  // to predict.
  for (const auto& a : *addresses) {
    if (auto kind = restrictedAddressKind(a)) return base::fail(refusal(name, a, *kind, note));
    if (ownAddress(a)) return base::fail(refusal(name, a, "this machine's own address", note));
  }
  return addresses->front();
}

}  // namespace velunor::http
