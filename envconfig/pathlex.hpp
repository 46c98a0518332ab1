#pragma once
// Lexical path operations on "/"-separated paths (no file system access), used by the path tests.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::envconfig::pathlex {

// The shortest equivalent path: repeated and trailing "/" dropped, "." and "x/.." removed, ".."
// above the root dropped; "." for an empty result of a relative path.
std::string clean(std::string_view p);
// Non-empty elements joined with "/" and cleaned; "" when every element is empty.
std::string join(const std::vector<std::string_view>& elems);
// Everything but the last element, cleaned ("." when there is no folder part).
std::string dir(std::string_view p);
// The path of `target` relative to `base`, both cleaned first; nullopt when one is absolute and the
// other is not, or when reaching target would need to know what ".." in base stands for.
std::optional<std::string> rel(std::string_view base, std::string_view target);

}  // namespace velunor::envconfig::pathlex
