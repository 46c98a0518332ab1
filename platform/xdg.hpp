#pragma once
// Desktop integration files of the freedesktop.org rules: desktop entries and the default
// handlers of MIME types (URL schemes are "x-scheme-handler/<scheme>").
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velunor::platform {

// One argument of an Exec line, quoted as the desktop entry rules want it in the file. Control
// characters cannot be written there and are refused.
base::Result<std::string> desktopExecQuote(std::string_view arg);
// The quoted arguments joined by blanks.
base::Result<std::string> desktopExecLine(const std::vector<std::string>& args);

// $XDG_DATA_HOME/applications and $XDG_CONFIG_HOME/autostart.
std::string applicationsDir();
std::string autostartDir();

// The desktop entries that handle a MIME type: the defaults of the mimeapps.list files (user
// first), then the entries listed in the mimeinfo.cache files. Empty when none claims it.
std::vector<std::string> mimeHandlers(std::string_view mimeType);

// Makes `desktopId` the default of each MIME type in $XDG_CONFIG_HOME/mimeapps.list, keeping the
// rest of the file.
base::Result<> setDefaultHandler(const std::vector<std::string>& mimeTypes, std::string_view desktopId);

}  // namespace velunor::platform
