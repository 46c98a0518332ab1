/*
 * Answers two questions about the machine: how many processors the process can use, and how a file
 * system's block counts add up in bytes.
 */
#include "platform/system_info.hpp"

#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace velunor::platform {

int usableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

std::optional<FileSystemSpace> fileSystemSpace(const std::string& path) {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) return std::nullopt;
  FileSystemSpace s;
  // The counts are in units of f_frsize; widening before the multiplication keeps it in 64 bits.
  s.available = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  s.used = static_cast<uint64_t>(st.f_blocks - st.f_bfree) * st.f_frsize;
  s.total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  return s;
}

}  // namespace velunor::platform
