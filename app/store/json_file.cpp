/*
 * Parses the store's JSON files without quoting their text in errors, picks the permission bits
 * for a replaced file and saves bad content beside its file.
 */
#include "app/store/json_file.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "base/json.hpp"
#include "base/time.hpp"
#include "platform/fs.hpp"

namespace velunor::store::jsonfile {

base::Result<nlohmann::ordered_json> parse(std::string_view text) {
  auto j = base::json::parseOrdered(text);
  if (j) return j;
  std::string msg = j.error().message();
  // The quoted text starts at this mark; a message without it stays whole.
  if (auto at = msg.find("; last read:"); at != std::string::npos) msg.resize(at);
  return base::fail(std::move(msg), j.error().kind());
}

platform::FileMode modeOr(const std::string& path, platform::FileMode fallback) {
  return platform::regularFileMode(path).value_or(fallback);
}

base::Result<std::string> keepBadCopy(const std::string& path, std::string_view content) {
  base::CivilTime c = base::toCivil(base::Time::nowUtc());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04lld%02d%02dT%02d%02d%02dZ", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  std::string copy = path + ".bad-" + stamp;
  // A second copy within the same second ends in -2, the next in -3, so earlier copies are not
  // overwritten.
  for (int n = 2; platform::fileExists(copy); ++n) copy = path + ".bad-" + stamp + "-" + std::to_string(n);
  if (auto r = platform::writeFileAtomic(copy, content, 0600); !r) return base::fail(r.error());
  return copy;
}

}  // namespace velunor::store::jsonfile
