#pragma once
// One image URL saved into a folder of the workspace: the image scraper and the video asset
// library both fetch their images through it.
#include <chrono>
#include <string>
#include <string_view>

#include "app/tools/file_access.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {

struct ImageDownloadOptions {
  std::string fileName;  // empty: the URL's `downloadFileName`, with an extension from the Content-Type
  std::string userAgent;  // empty: the desktop one
  std::chrono::seconds timeout{60};
  bool refuseEmpty = false;  // an empty body is a failed download
};

// GETs `url` (redirects followed, through `streamOutbound`: public addresses or configured
// services only) and saves the body into `folder` (made with its parents when missing) under
// `downloadFileName` of the URL, with an extension from the reply's Content-Type when that name
// has none (or under the options' name). The folder is one the caller resolved with
// `resolvePath` of `policy`; the file is written through the policy's scope and takes its name only
// when the body arrived whole, so a failed download leaves nothing behind. Returns the file's path.
// A status outside 2xx fails with "download failed with status <status text>".
base::Result<std::string> downloadImageAsset(const base::Context& ctx, const FileAccessPolicy& policy,
                                             std::string_view url, const std::string& folder,
                                             const ImageDownloadOptions& options = {});

}  // namespace velunor::tools
