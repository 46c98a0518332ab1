#pragma once
// The bridge that lets the product's web site, open in the user's own browser, list and chat with
// the local runner's models: its own loopback listener, admitting only the site's two origins.
#include <array>
#include <string>
#include <string_view>

namespace velunor::ui {

// Names the site whose pages may use the bridge ("https://velunor.ai" when unset).
inline constexpr std::string_view kWebBridgeSiteVariable = "VELUNOR_WEB_BRIDGE_SITE_URL";

// The site's origin on its bare domain and on its "www." subdomain, read from the environment.
std::array<std::string, 2> webBridgeAllowedOrigins();

}  // namespace velunor::ui
