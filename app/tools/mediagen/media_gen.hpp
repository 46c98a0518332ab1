#pragma once
// Media generation with the user's own Google AI and OpenRouter models: "google_generate_media"
// and "openrouter_generate_media", and what the two share (file stems, extensions, the keyed
// exchanges that keep each key with its own service).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/live_config.hpp"
#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "base/time.hpp"
#include "net/http/header.hpp"

namespace velunor::tools {

inline constexpr std::string_view kGoogleAIBaseVariable = "VELUNOR_GOOGLE_AI_API_BASE";
inline constexpr std::string_view kGoogleAIBaseDefault = "https://generativelanguage.googleapis.com";
inline constexpr std::string_view kOpenRouterBaseVariable = "VELUNOR_OPENROUTER_API_BASE";
inline constexpr std::string_view kOpenRouterBaseDefault = "https://openrouter.ai";

// The clock and the pause between polls (plain waits: they do not end with the chat).
struct MediaPacing {
  std::function<base::Time()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;
};
struct ToolSupplies;
// The catalogue's clock and wait.
MediaPacing suppliedPacing(const ToolSupplies& s);

std::shared_ptr<Tool> NewGoogleMediaGenerationTool(const FileAccessPolicy& policy, const store::VelunorConfig& cfg,
                                                   MediaPacing pacing);
std::shared_ptr<Tool> NewOpenRouterMediaGenerationTool(const FileAccessPolicy& policy, const store::VelunorConfig& cfg,
                                                       MediaPacing pacing);

// The default stem of generated media: the prompt trimmed and lower-cased, cut to 48 bytes (at a
// whole UTF-8 character), blanks and characters unsafe in file names as "-", dashes trimmed;
// "openrouter-media" when nothing is left.
std::string sanitizeOpenRouterMediaFilename(std::string_view prompt);

// Google: the model sent for a kind ("image", "video", "music") and a configured model.
std::string normalizeGoogleMediaModelSelection(std::string_view kind, std::string_view model);
// ".png", ".jpg", … from a MIME type (sniffed from the bytes when blank); "" when none fits.
std::string googleMediaExtension(std::string_view mimeType, std::string_view bytes);
// A path whose extension is empty or ".bin" takes the media's extension; writes the file (through
// the policy's scope) and returns the path written.
base::Result<std::string> saveGoogleMediaBytes(const FileAccessPolicy& policy, const std::string& path,
                                               std::string_view bytes, std::string_view mimeType);

// OpenRouter: the first extension our table lists for the media type, else `fallback`.
std::string extensionForMime(std::string_view mimeType, std::string_view fallback);
// The video request body's hints: "size" as "resolution" or "size", "duration".
OJson openRouterVideoBody(std::string_view model, std::string_view prompt, const OJson& args);

// One request that carries a secret header. Redirects are followed here (at most 10), and each
// request goes with `secretHeaders` only while its URL has the origin `keyOrigin`, so a reply
// can never lead a key to another host.
struct KeyedRequest {
  std::string method = "GET";
  std::string url;
  http::Header header;
  std::string body;
  std::vector<std::string> secretHeaders;
  std::string keyOrigin;  // as urlOrigin gives it
};
struct KeyedReply {
  int statusCode = 0;
  std::string status;
  std::string contentType;
  std::string body;
  bool truncated = false;  // the body went past the cap; only the cap was read
};
// `timeout`: the whole exchange, zero for none.
base::Result<KeyedReply> sendKeyed(const base::Context& ctx, const KeyedRequest& req, std::chrono::seconds timeout,
                                   size_t cap);

}  // namespace velunor::tools
