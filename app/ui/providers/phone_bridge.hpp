#pragma once
// The paired phone as a provider: the base URL of its bridge, built from what it reported and the
// address it connected from, its one model entry, and the reduced request its small model gets.
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/responses/model.hpp"

namespace velunor::api {
struct ChatRequest;
}
namespace velunor::store {
struct VelunorConfig;
}

namespace velunor::ui {

inline constexpr std::string_view kVelunorConnectBridgePort = "13940";

// Whether a host names this machine; an empty host counts as this machine too, since a phone
// that reports no host can only be reached at the address it came from.
bool isLoopbackHost(std::string_view host);
// The host of "host:port" or of a bare host, empty when it is this machine.
std::string velunorConnectRemoteHost(std::string_view address);
// scheme://host:port of the reported bridge URL, a loopback host replaced by the phone's own
// address; empty when no usable URL results.
std::string normalizeVelunorConnectDeviceBridgeURL(std::string_view reported, std::string_view deviceAddress);
// The bridge base URL without a trailing "/", or empty.
std::string velunorConnectBridgeURL(const store::VelunorConfig& cfg);

std::string velunorConnectModelProfileLabel(std::string_view mobileModel);
bool velunorConnectModelVision(std::string_view mobileModel);
std::optional<responses::Model> velunorConnectConfiguredModel(const store::VelunorConfig& cfg);
// The trimmed text cut to at most maxBytes bytes (with "..." when the limit leaves room for it),
// never inside a character.
std::string velunorConnectTrimText(std::string_view text, int maxBytes);
// The request the phone gets: its first system message and the latest user turn, no tools.
api::ChatRequest velunorConnectRequest(const api::ChatRequest& req);

}  // namespace velunor::ui
