#pragma once
// What a project bundle leaves out: what the project's own tooling rebuilds or keeps private
// (installed packages, build outputs, version control data, Velunor's working folder), what the
// project's .gitignore excludes, and files that hold secrets (.env files but their templates, keys,
// credential files) whatever the .gitignore says.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/document/zip.hpp"

namespace velunor::tools {

// The common part of gitignore: "#" comments, blank lines, "!" negation (the last matching line
// wins), a trailing "/" for folders only, a leading or inner "/" anchoring the pattern to the
// folder of the file (else it matches a name at any depth), "*", "?", "[...]" and "**".
class Gitignore {
 public:
  static Gitignore parse(std::string_view text);
  // `relative`: "/"-separated below the folder of the .gitignore.
  bool ignored(std::string_view relative, bool isDir) const;
  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    std::string pattern;
    bool negate = false;
    bool dirOnly = false;
  };
  std::vector<Rule> rules_;
};

// A gitignore glob over a "/"-separated path: "*" and "?" stop at "/", "**/" spans folders.
bool gitignoreGlob(std::string_view pattern, std::string_view path);

// The entry filter of a bundle of `projectDir`: the reason an item is left out, or "".
std::function<std::string(const document::ZipItem&)> projectBundleFilter(const std::string& projectDir);

}  // namespace velunor::tools
