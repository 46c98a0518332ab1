#pragma once
// Whole-file writes of the store's JSON files (package-internal).
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.hpp"

namespace velunor::store::jsonfile {

// Copies the file at `path`, kept for the user to recover from, to "<path>.bad-<UTC time>" with the
// same permission bits. Returns the copy's path.
base::Result<std::string> keepBadCopy(const std::string& path, std::string_view content);

}  // namespace velunor::store::jsonfile
