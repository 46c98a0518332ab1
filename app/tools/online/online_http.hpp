#pragma once
// What the online tools share: service addresses, capped reads through the HTTP client, and
// downloads of stock media into the workspace.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/tools/file_access.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "net/http/client.hpp"
#include "net/http/url.hpp"

namespace velunor::tools {

// The environment variable's value trimmed, else `def`.
std::string serviceBase(std::string_view variable, std::string_view def);

// base (trailing "/" removed) + path, with `query` as its whole query string. With `keyed` the
// address must be https, or http on a loopback host, since a key goes with the request.
base::Result<http::URL> serviceURL(std::string_view base, std::string_view path, const http::Values& query,
                                   bool keyed);

// Sends the request (redirects followed; libcurl keeps custom Authorization headers to the first
// host), reading at most `cap` bytes of the body.
base::Result<http::Response> sendCapped(const base::Context& ctx, const http::ClientRequest& req,
                                        std::chrono::seconds timeout, size_t cap);

inline bool successStatus(int code) { return code >= 200 && code <= 299; }

// The file-name cleaner of stock-media downloads: "\ / : * |" become "-", "? \" < >" go; a
// name left blank is "pexels-<ns>.bin".
std::string sanitizeAssetFilename(std::string_view name);

// The largest asset saved; a longer one is a failed download.
inline constexpr uint64_t kMaxAssetBytes = uint64_t{128} << 20;

struct AssetDownload {
  std::string url;
  std::string authorization;     // empty: none sent
  std::string fallbackPrefix;    // "pexels" -> "pexels-<ns>.bin"
  bool ignoreTrailingSlash = false;
  // Error texts of each stage.
  std::string_view buildError, sendError, statusError, readError, saveError;
};
// Fetches the asset into `folder` under the name its URL's last path element gives. The body is
// written beside the target and takes its name only when it is whole and within the cap, so a
// failure leaves nothing behind.
base::Result<std::string> downloadAsset(const base::Context& ctx, const FileAccessPolicy& policy,
                                        const AssetDownload& d, const std::string& folder);

}  // namespace velunor::tools
