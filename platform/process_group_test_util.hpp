#pragma once
// Tests only: the members of a process group as /proc shows them.
#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.hpp"

namespace velunor::platform::testutil {

struct GroupMember {
  pid_t pid;
  char state;  // 'Z' for a zombie
};

inline std::vector<GroupMember> groupMembers(pid_t pgid) {
  std::vector<GroupMember> out;
  DIR* d = ::opendir("/proc");
  while (auto* e = d ? ::readdir(d) : nullptr) {
    auto stat = readFile(std::string("/proc/") + e->d_name + "/stat");
    if (!stat) continue;
    auto close = stat->rfind(')');
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (close != std::string::npos && std::sscanf(stat->c_str() + close + 2, "%c %d %d", &state, &ppid, &pgrp) == 3 &&
        pgrp == pgid) {
      out.push_back({static_cast<pid_t>(std::atoi(e->d_name)), state});
    }
  }
  if (d) ::closedir(d);
  return out;
}

// Members that still run (zombies do not).
inline size_t liveInGroup(pid_t pgid) {
  size_t n = 0;
  for (const auto& m : groupMembers(pgid)) n += m.state != 'Z' && m.state != 'X';
  return n;
}

// A group killed as a whole: its last members may take a moment to die. False after `limit`.
inline bool awaitGroupGone(pid_t pgid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (liveInGroup(pgid) > 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace velunor::platform::testutil
