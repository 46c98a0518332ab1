#pragma once
// Plain TCP reachability, for checks that only need to know whether something listens.
#include <chrono>
#include <string>

namespace velunor::platform {

// True when a TCP connection to host:port is made within `timeout` (it is closed at once). Every
// address the name resolves to is tried, within the same bound.
bool canConnectTCP(const std::string& host, int port, std::chrono::milliseconds timeout);

// Marks a descriptor close-on-exec, for sockets opened by code that does not (Asio): programs that
// libraries we load start without closing the parent's descriptors would otherwise hold them open.
void keepFromChildren(int fd);

}  // namespace velunor::platform
