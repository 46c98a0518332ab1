#pragma once
// The generic web tools: "api_manager" (any HTTP API, its reply previewed, parsed and optionally
// saved) and "image_scraper" (image addresses of pages and documents, and an image search whose
// helper downloads what it finds).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

// Settings of the image search helper's fallback sources.
inline constexpr std::string_view kOpenverseBaseVariable = "VELUNOR_OPENVERSE_API_BASE";
inline constexpr std::string_view kOpenverseBaseDefault = "https://api.openverse.org";
inline constexpr std::string_view kWikimediaBaseVariable = "VELUNOR_WIKIMEDIA_API_BASE";
inline constexpr std::string_view kWikimediaBaseDefault = "https://commons.wikimedia.org";

std::shared_ptr<Tool> NewAPIManagerTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewImageScraperTool(const FileAccessPolicy& policy);

// A query or header value as text: strings as they are, flags "true"/"false", numbers in their
// shortest digits ("1e+06", "1e-05", "123456").
std::string apiValueText(const OJson& value);
// "content-TYPE" -> "Content-Type".
std::string canonicalHeaderName(std::string_view name);
// The body trimmed, cut to its first 1000 bytes (backed off to a whole UTF-8 character) and "...".
std::string apiResponsePreview(std::string_view body);

// Image addresses of a document: <img> sources, then Markdown images, then CSS url() references,
// resolved against `baseURL` (empty for a local document), kept when they name an image file,
// each once, in order of first discovery.
std::vector<std::string> scrapeImageURLs(std::string_view document, std::string_view baseURL);
// The candidate made absolute against the base; unchanged when it is already absolute or there is
// no base; empty when it cannot be resolved.
std::string resolveScrapedURL(std::string_view candidate, std::string_view baseURL);
// Whether the URL's path (the whole text when it is no http(s) URL) ends in an image extension.
bool looksLikeImageURL(std::string_view url);

// Runs the image search helper in the policy's working folder and downloads up to `maxImages` of
// the images it names into `outputDir`, through the same address checks as every download.
base::Result<std::vector<std::string>> downloadDuckDuckGoImages(const base::Context& ctx, const FileAccessPolicy& policy,
                                                                const std::string& query, const std::string& outputDir,
                                                                int64_t maxImages, bool thumbnails, bool safeSearch);

}  // namespace velunor::tools
