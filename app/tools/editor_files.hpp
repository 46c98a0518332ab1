#pragma once
// File routines of the editor and 3D sessions: copies into a session, session names from free text,
// and the file URLs the hidden browser opens.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::tools {

// Copies a file's bytes (the target made or truncated with the source's permission bits), making
// the target's folders first. A target that is the source itself is left as it is. A failed copy
// may leave a partial target.
base::Result<> copyEditorFile(const std::string& source, const std::string& target);
// Lower-case letters and digits, every other run of characters one "-", none at the ends;
// possibly empty.
std::string slugifyEditorSessionName(std::string_view name);
// "file://" and the absolute path escaped as a URL path (a back-slash is a file-name character
// here, escaped as %5C).
std::string fileURL(std::string_view path);

}  // namespace velunor::tools
