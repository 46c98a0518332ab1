/*
 * Shifts a log file and its numbered copies up by one, freeing the live name for a new log.
 */
#include "app/logrotate/logrotate.hpp"

#include <cerrno>
#include <cstdio>

#include "base/error.hpp"
#include "base/log.hpp"
#include "platform/fs.hpp"

namespace velunor::logrotate {

namespace {
constexpr int kMaxCopies = 5;

bool exists(const std::string& p) { return platform::fileExists(p); }
}  // namespace

void Rotate(const std::string& path) {
  if (platform::pathMissing(path)) return;

  // Split at the last "." of the whole path; a path without one gets its copies appended as "-N".
  auto dot = path.rfind('.');
  std::string stem = dot == std::string::npos ? path : path.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : path.substr(dot);
  auto copy = [&](int n) { return stem + "-" + std::to_string(n) + ext; };

  // Runs from the oldest copy down, so each name is vacated before the next newer file needs it;
  // counting upwards would overwrite copies not yet moved.
  for (int n = kMaxCopies; n >= 1; --n) {
    std::string older = copy(n);
    std::string newer = n == 1 ? path : copy(n - 1);
    // A gap leaves the older copy alone: without copy 4, copy 5 stays.
    if (!exists(newer)) continue;
    if (exists(older) && std::remove(older.c_str()) != 0) {
      base::log::warn("Failed to remove older log", {{"older", older}, {"error", base::errnoText(errno)}});
      continue;
    }
    if (std::rename(newer.c_str(), older.c_str()) != 0) {
      base::log::warn("Failed to rotate log",
                      {{"older", older}, {"newer", newer}, {"error", base::errnoText(errno)}});
    }
  }
}

}  // namespace velunor::logrotate
