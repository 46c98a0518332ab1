#pragma once
// The address record handed out for the runner and for registries.
#include <string>

namespace velunor::envconfig {

struct URL {
  std::string Scheme;    // "http", "https", ...
  std::string Host;      // host name or address, ":" and the port; an address with a colon in brackets
  std::string Path;      // as found; may be empty, may lack the leading "/"
  std::string RawQuery;  // without the "?"; kept for addresses that carry one

  // scheme://host/path?query; a "/" is put between host and a path that lacks one.
  std::string String() const;

  bool operator==(const URL&) const = default;
};

}  // namespace velunor::envconfig
