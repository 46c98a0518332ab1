/*
 * Holds a process-wide list of started servers, guarded by one mutex, and ends the ones still
 * running at shutdown. An entry pairs the pid with the process's start time, and both are compared
 * again before each signalling stage, since the system may reuse a pid.
 */
#include "app/tools/devhost/started_here.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/tools/devhost/process_table.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace velunor::tools {

namespace {

struct Started {
  pid_t pid;
  unsigned long long startTime;
  std::string pidFile;
};

std::mutex gMu;
std::vector<Started>& started() {
  static std::vector<Started> list;
  return list;
}

// The start time of a process (field 22 of /proc/PID/stat, in clock ticks since boot); 0 when gone.
unsigned long long startTimeOf(pid_t pid) {
  auto stat = platform::readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  // The command name in field 2 may itself hold blanks or parentheses, so the last ")" is the only
  // sure end of it.
  auto close = stat->rfind(')');
  if (close == std::string::npos) return 0;
  // After ") " come the state (field 3) and then fields 4 onwards.
  std::string_view rest = std::string_view(*stat).substr(close + 2);
  // Nineteen blanks are skipped, from field 3 to the start of field 22.
  for (int field = 3; field < 22; ++field) {
    auto sp = rest.find(' ');
    if (sp == std::string_view::npos) return 0;
    rest.remove_prefix(sp + 1);
  }
  return std::strtoull(std::string(rest.substr(0, rest.find(' '))).c_str(), nullptr, 10);
}

bool sameProcess(const Started& s) { return processAlive(s.pid) && startTimeOf(s.pid) == s.startTime; }

}  // namespace

void rememberDevHostServerStartedHere(pid_t pid, const std::string& pidFile) {
  if (pid <= 0) return;
  unsigned long long t = startTimeOf(pid);
  // Zero means the start time could not be read, so there would be nothing to tell this process
  // from a later one with its pid.
  if (t == 0) return;
  std::lock_guard lock(gMu);
  started().push_back({pid, t, pidFile});
}

size_t stopDevHostServersStartedHere() {
  std::vector<Started> list;
  {
    std::lock_guard lock(gMu);
    // Taking the whole list under the lock lets the slow waiting below run without it, and a
    // second call finds nothing to stop.
    list.swap(started());
  }
  std::vector<Started> running;
  for (auto& s : list)
    if (sameProcess(s)) running.push_back(s);
  // A polite stop first: MariaDB flushes its tables on SIGTERM. Each server leads its own group.
  for (const auto& s : running) {
    // A negative pid signals the whole process group; if that fails, the process alone is
    // signalled.
    if (::kill(-s.pid, SIGTERM) != 0) ::kill(s.pid, SIGTERM);
  }
  // One deadline serves all servers, so the polite wait is about five seconds in total, not per
  // server.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const auto& s : running) {
    while (sameProcess(s) && std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      platform::awaitTerminated(s.pid, std::min(left, std::chrono::milliseconds(100)));
    }
    if (sameProcess(s)) killProcessTree(s.pid);
    if (!s.pidFile.empty()) {
      auto text = platform::readFile(s.pidFile);
      // A newer server may have written its own pid here, and that file must stay.
      if (text && parsePidText(*text) == s.pid) {
        std::error_code ec;
        std::filesystem::remove(s.pidFile, ec);
      }
    }
  }
  return running.size();
}

}  // namespace velunor::tools
