#pragma once
// The online service tools: the travel search link.
#include <memory>
#include <string>

#include "app/store/live_config.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

// The origin of the hotel-search links (never fetched by us).
inline constexpr std::string_view kExpediaSiteVariable = "VELUNOR_EXPEDIA_SITE_BASE";
inline constexpr std::string_view kExpediaSiteDefault = "https://www.expedia.com";

std::shared_ptr<Tool> NewExpediaTravelSearchTool(const store::VelunorConfig& cfg);

// The trip style shown to the user: `style` when given, else a phrase for the travel type.
std::string travelStyleOrFallback(std::string_view style, std::string_view travelType);

}  // namespace velunor::tools
