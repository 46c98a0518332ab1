#pragma once
// Lexical operations on "/"-separated paths (no file system access except currentDir/abs).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velunor::base::path {

// The shortest equivalent path: repeated and trailing "/" dropped, "." and "x/.." removed, ".."
// above the root dropped; "." for an empty result.
std::string clean(std::string_view p);
// The non-empty parts joined with "/" and cleaned; "" when every part is empty.
std::string join(std::string_view a, std::string_view b);
std::string join(const std::vector<std::string_view>& parts);
bool isAbs(std::string_view p);
// The last element ("." for an empty path, "/" for the root).
std::string base(std::string_view p);
// Everything but the last element, cleaned ("." when there is no folder part).
std::string dir(std::string_view p);
// The path of `target` relative to `base`, both cleaned first; nullopt when one is absolute and
// the other is not, or when reaching target would need to know what ".." in base stands for.
std::optional<std::string> rel(std::string_view base, std::string_view target);
// The process's current folder.
Result<std::string> currentDir();
// `p` made absolute against the current folder, and cleaned.
Result<std::string> abs(std::string_view p);

}  // namespace velunor::base::path
