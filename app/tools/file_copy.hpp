#pragma once
// File helpers shared by the tool families: content copies and content hashes.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::tools {

// Copies the content of `source` into `destination` (created with 0666 under the umask, or
// emptied; its folder must exist). Only bytes are copied, streamed; errors carry no context of
// their own, and a failed copy leaves the partial destination. A destination that is the source
// itself (same device and inode) is left as it is and the call succeeds.
base::Result<> copyFile(const std::string& source, const std::string& destination);

// The SHA-256 of a file's content in lower-case hex, streamed; opening and reading errors as they are.
base::Result<std::string> sha256File(const std::string& path);
// The same of an open descriptor, read from where it stands to the end.
base::Result<std::string> sha256Of(int fd, const std::string& shown);

}  // namespace velunor::tools
