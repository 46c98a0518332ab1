#pragma once
// Lexical path operations on POSIX paths (slash-separated), as the file tools need them.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::tools {

// "." and ".." resolved, repeated slashes collapsed, no trailing slash except the root; "" -> ".".
std::string cleanPath(std::string_view p);
// The non-empty parts joined with "/" and cleaned; "" when all are empty.
std::string joinPath(std::string_view a, std::string_view b);
bool isAbsPath(std::string_view p);
// The last element ("." for an empty path, "/" for the root).
std::string baseName(std::string_view p);
// Everything but the last element, cleaned.
std::string dirName(std::string_view p);
// The path from `base` to `target`, both absolute and clean, element by element (case-sensitive).
std::string relPath(std::string_view base, std::string_view target);
// The process's current folder.
base::Result<std::string> currentDir();
// `p` made absolute against the current folder, and cleaned.
base::Result<std::string> absPath(std::string_view p);

}  // namespace velunor::tools
