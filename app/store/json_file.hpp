#pragma once
// Reading and replacing the store's JSON files (package-internal).
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/fs.hpp"

namespace velunor::store::jsonfile {

// Parses a file's text. Unlike the plain parser's, the error never quotes the text it stopped in,
// which may be a secret of a torn file.
base::Result<nlohmann::ordered_json> parse(std::string_view text);

// The permission bits of the file at `path`, or `fallback` when there is none: a replaced file keeps
// what its owner gave it, as a write in place would.
platform::FileMode modeOr(const std::string& path, platform::FileMode fallback);

// Copies the file at `path`, kept for the user to recover from, to "<path>.bad-<UTC time>", readable
// by the owner only (it may hold keys in clear). Returns the copy's path.
base::Result<std::string> keepBadCopy(const std::string& path, std::string_view content);

}  // namespace velunor::store::jsonfile
