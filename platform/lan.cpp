/*
 * Finds this machine's own addresses, either the one the kernel would send from or those on its
 * active interfaces. The three lookups sit in a LocalAddressSource that can be swapped for another
 * under a mutex; ownInterfaceAddresses works on a copy of it, so the lookups run without the lock
 * held. A lookup that fails gives an empty result, not an error.
 */
#include "platform/lan.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace velunor::platform {

namespace {

// Any public address will do: the connect only asks the kernel for a route; nothing is sent.
constexpr const char* kPublicProbeAddress = "8.8.8.8";

std::optional<std::string> ipv4Text(const in_addr& a) {
  char buf[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &a, buf, sizeof buf)) return std::nullopt;
  return std::string(buf);
}

std::optional<std::string> routedIPv4() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  inet_pton(AF_INET, kPublicProbeAddress, &to.sin_addr);
  // Connecting a datagram socket makes the kernel choose the local address, which getsockname then
  // reads.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // ntohl puts the first octet in the top byte, so the shift isolates it: 127 is loopback. A
    // zero address means none was chosen.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET &&
        (ntohl(local.sin_addr.s_addr) >> 24) != 127 && local.sin_addr.s_addr != 0)
      out = ipv4Text(local.sin_addr);
  }
  ::close(fd);
  return out;
}

std::vector<std::string> interfaceIPv4s() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // getifaddrs may list an interface without an address, so ifa_addr is checked before use.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      if (auto t = ipv4Text(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr)) out.push_back(*t);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
      if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
        in_addr a4;
        // The IPv4 address is the last 4 of the 16 bytes, already in network order.
        std::memcpy(&a4, a6->sin6_addr.s6_addr + 12, 4);
        if (auto t = ipv4Text(a4)) out.push_back(*t);
      }
    }
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<std::string> interfaceIPv6s() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    if (i->ifa_addr->sa_family != AF_INET6) continue;
    auto* a6 = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
    // interfaceIPv4s reports these, so listing them here would repeat them in
    // ownInterfaceAddresses.
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) continue;
    char buf[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &a6->sin6_addr, buf, sizeof buf)) out.emplace_back(buf);
  }
  ::freeifaddrs(list);
  return out;
}

std::mutex mu;
LocalAddressSource current = systemLocalAddressSource();

}  // namespace

LocalAddressSource systemLocalAddressSource() { return {routedIPv4, interfaceIPv4s, interfaceIPv6s}; }

std::vector<std::string> ownInterfaceAddresses() {
  auto source = localAddressSource();
  std::vector<std::string> out;
  // Either function may be unset and is then skipped; IPv4 addresses come first.
  if (source.interfaceIPv4s) out = source.interfaceIPv4s();
  if (source.interfaceIPv6s) {
    auto v6 = source.interfaceIPv6s();
    out.insert(out.end(), v6.begin(), v6.end());
  }
  return out;
}

LocalAddressSource localAddressSource() {
  std::lock_guard lk(mu);
  return current;
}

LocalAddressSource setLocalAddressSource(LocalAddressSource source) {
  std::lock_guard lk(mu);
  // After the swap source holds the former lookups, which the caller can set again later.
  std::swap(current, source);
  return source;
}

}  // namespace velunor::platform
