#pragma once
// MemPalace: a folder of the user's long-term notes, one wing per topic or project. When it is on,
// every model request carries a system message naming the resolved folder and wing and, when a
// notes file is found, its text (at most 12,000 bytes).
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::store {
struct Settings;
}

namespace velunor::ui {

inline constexpr size_t kMemPalaceTextLimit = 12000;

// "" when MemPalace is off.
std::string memPalaceSystemMessage(const store::Settings& s);

std::string resolveMemPalacePath(const store::Settings& s);
std::string resolveMemPalaceWing(const store::Settings& s);
// The notes file of the wing under the palace path: "" with no error when there is none.
base::Result<std::string> findMemPalaceContextFile(std::string_view palacePath, std::string_view wing);
// The trimmed text, cut after 12,000 bytes (on a character boundary) with a marker.
base::Result<std::string> readMemPalaceTextFile(const std::string& path);
// Lower-case letters, digits and single hyphens, no hyphen at either end.
std::string normalizeMemPalaceWing(std::string_view wing);
// "~" at the start means the home folder.
std::string expandHomePath(std::string_view path);
// ".mempalace/palace" in the home folder, else in the temporary folder.
std::string defaultMemPalacePath();

}  // namespace velunor::ui
