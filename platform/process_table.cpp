/*
 * Lists, probes and kills processes through /proc and kill(2), with no state kept between calls.
 */
#include "platform/process_table.hpp"

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace velunor::platform {

std::vector<pid_t> allProcessIds() {
  std::vector<pid_t> pids;
  DIR* d = ::opendir("/proc");
  if (!d) return pids;
  while (dirent* e = ::readdir(d)) {
    pid_t pid = 0;
    std::string_view name = e->d_name;
    auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must parse as a number, so "self" is skipped.
    if (ec == std::errc() && p == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  ::closedir(d);
  return pids;
}

// Signal 0 only probes; EPERM still means it exists.
bool processExists(pid_t pid) { return !(::kill(pid, 0) != 0 && errno == ESRCH); }

bool killOneProcess(pid_t pid) { return ::kill(pid, SIGKILL) == 0 || errno == ESRCH; }

}  // namespace velunor::platform
