/*
 * Writes an address record back as text, leaving out the separators of parts that are empty.
 */
#include "envconfig/url.hpp"

namespace velunor::envconfig {

std::string URL::String() const {
  std::string s;
  if (!Scheme.empty()) s.append(Scheme).append("://");
  s.append(Host);
  if (!Path.empty()) {
    if (Path.front() != '/') s.push_back('/');
    s.append(Path);
  }
  if (!RawQuery.empty()) s.append("?").append(RawQuery);
  return s;
}

}  // namespace velunor::envconfig
