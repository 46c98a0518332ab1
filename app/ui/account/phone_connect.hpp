#pragma once
// Velunor Connect, the pairing with the phone companion: the code, the LAN address the phone
// should find the desktop under, the status record, the broker registration and the package file.
// Nothing listens on the announced addresses; they only tell the phone where to look.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::http {
struct Request;
}
namespace velunor::store {
struct VelunorConfig;
}

namespace velunor::ui {

inline constexpr int64_t kVelunorConnectDefaultBridgePort = 11439;
inline constexpr size_t kBrokerRefusalLimit = 4096;

base::Result<std::string> generateVelunorConnectCode();
int localIPv4Priority(std::string_view address);
std::vector<std::string> localIPv4Addrs();
std::string preferredLocalIPv4();
std::string velunorConnectPreferredHost(std::string_view port);
// From the request's Host header.
std::string velunorConnectHostAddress(std::string_view hostHeader);
std::string urlQueryEscape(std::string_view text);
// The first package file found beside the program or in the working folder.
std::optional<std::string> velunorConnectAPKPath(std::string_view workingDir);

struct velunorConnectStatus {
  nlohmann::ordered_json json;
  std::string bridgeURL;
};
velunorConnectStatus velunorConnectStatusPayload(std::string_view hostHeader, const store::VelunorConfig& cfg,
                                                 std::string_view workingDir);
// POSTs the connect state to the broker (5 s); nothing to do is success.
base::Result<> velunorConnectRegisterBroker(std::string_view bridgeURL, const store::VelunorConfig& cfg);

}  // namespace velunor::ui
