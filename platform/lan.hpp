#pragma once
// This machine's IPv4 addresses as other machines on the network see them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velunor::platform {

struct LocalAddressSource {
  // The source address the system would use toward the public internet, found by connecting a
  // UDP socket that never sends; nullopt when there is no such route.
  std::function<std::optional<std::string>()> routedIPv4;
  // The IPv4 addresses of interfaces that are up and not loopback, in the system's order.
  std::function<std::vector<std::string>()> interfaceIPv4s;
  // The IPv6 addresses of those interfaces (IPv4-mapped ones are in the list above); unset: none.
  std::function<std::vector<std::string>()> interfaceIPv6s;
};

// Every address of this machine's interfaces that are up and not loopback, IPv4 and IPv6, as the
// source in use gives them.
std::vector<std::string> ownInterfaceAddresses();

// The system's own answers (getifaddrs and a connected UDP socket).
LocalAddressSource systemLocalAddressSource();
// The source in use; tests put their own in place and restore the old one when done.
LocalAddressSource localAddressSource();
LocalAddressSource setLocalAddressSource(LocalAddressSource source);

}  // namespace velunor::platform
