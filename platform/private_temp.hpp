#pragma once
// The per-user private temporary folder. Helper files, screenshots, icons, preview copies and
// speech files go here, never straight into the shared temporary folder, where another user could
// read them or plant a file or link under the name we are about to use.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::platform {

// "<TMPDIR or /tmp>/velunor-ai-<uid>": a folder of ours with mode 0700, not a link. Made on first
// use and checked on every call: a folder of another user, one that others could enter (and so
// may have filled), or anything else standing there is refused.
base::Result<std::string> privateTempDir();
// A new empty file in it, created exclusively with mode 0600: "<prefix>XXXXXX<suffix>".
base::Result<std::string> createPrivateTempFile(std::string_view prefix, std::string_view suffix = "");
// A new folder in it, mode 0700: "<prefix>XXXXXX".
base::Result<std::string> createPrivateTempFolder(std::string_view prefix);

}  // namespace velunor::platform
