#pragma once
// The online service tools: stock photos and sounds, news, Wikipedia, the travel search link.
#include <memory>
#include <string>

#include "app/store/live_config.hpp"
#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

// The origin of the hotel-search links (never fetched by us).
inline constexpr std::string_view kExpediaSiteVariable = "VELUNOR_EXPEDIA_SITE_BASE";
inline constexpr std::string_view kExpediaSiteDefault = "https://www.expedia.com";

// Service origins, replaced by these settings (tests point them at servers of their own).
inline constexpr std::string_view kPexelsBaseVariable = "VELUNOR_PEXELS_API_BASE";
inline constexpr std::string_view kPexelsBaseDefault = "https://api.pexels.com";
inline constexpr std::string_view kFreesoundBaseVariable = "VELUNOR_FREESOUND_API_BASE";
inline constexpr std::string_view kFreesoundBaseDefault = "https://freesound.org";
inline constexpr std::string_view kOpenNewsBaseVariable = "VELUNOR_OPENNEWS_API_BASE";
inline constexpr std::string_view kOpenNewsBaseDefault = "https://ai.6551.io";
inline constexpr std::string_view kWikipediaBaseVariable = "VELUNOR_WIKIPEDIA_API_BASE";
inline constexpr std::string_view kWikipediaBaseDefault = "https://en.wikipedia.org";

std::shared_ptr<Tool> NewPexelsMediaSearchTool(const FileAccessPolicy& policy, const store::VelunorConfig& cfg);
std::shared_ptr<Tool> NewFreesoundSearchTool(const FileAccessPolicy& policy, const store::VelunorConfig& cfg);
std::shared_ptr<Tool> NewOpenNewsTool(const store::VelunorConfig& cfg);
std::shared_ptr<Tool> NewWikipediaDataExtractorTool();

// Pexels: the kind asked for ("video", "photo", or a saved preference as written), the
// orientation kept (landscape, portrait, square or ""), and a video's download link.
std::string pexelsMediaKind(std::string_view mediaType, std::string_view preferred);
std::string pexelsOrientation(std::string_view given, std::string_view saved);
std::string pexelsVideoLink(const OJson& videoFiles);
// Freesound: the search filter of a licence preference ("" for none), and whether a download URL
// gets the key: same scheme, port and host as the configured base (or a subdomain of it) and
// "/download/" in its path.
std::string freesoundLicenseFilter(std::string_view preference);
bool requiresFreesoundToken(std::string_view downloadURL, std::string_view baseURL);
// Wikipedia: the introduction cut to n sentences at ". ".
std::string shortenWikipediaExtract(std::string_view extract, int64_t n);

std::shared_ptr<Tool> NewExpediaTravelSearchTool(const store::VelunorConfig& cfg);

// The trip style shown to the user: `style` when given, else a phrase for the travel type.
std::string travelStyleOrFallback(std::string_view style, std::string_view travelType);

}  // namespace velunor::tools
