#include "app/store/json_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/time.hpp"
#include "platform/fs.hpp"

namespace velunor::store::jsonfile {

base::Result<std::string> keepBadCopy(const std::string& path, std::string_view content) {
  struct stat st;
  mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
  base::CivilTime c = base::toCivil(base::Time::nowUtc());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04lld%02d%02dT%02d%02d%02dZ", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  std::string copy = path + ".bad-" + stamp;
  for (int n = 2; platform::fileExists(copy); ++n) copy = path + ".bad-" + stamp + "-" + std::to_string(n);
  if (auto r = platform::writeFileAtomic(copy, content, mode); !r) return base::fail(r.error());
  return copy;
}

}  // namespace velunor::store::jsonfile
