/*
 * Answers questions about processes known only by number, by reading /proc afresh on each call,
 * and ends a process with its descendants. Nothing is cached, so an answer can be outdated as soon
 * as it is given. Callers check a pid file's number and the process's arguments before they kill.
 */
#include "app/tools/devhost/process_table.hpp"

#include <charconv>
#include <map>

#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/process_table.hpp"

namespace velunor::tools {

namespace {

// The parent of a process from /proc/PID/stat (the field after the parenthesised name).
pid_t parentOf(pid_t pid) {
  auto stat = platform::readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  // The last parenthesis is taken, because the program's name may contain one itself.
  auto close = stat->rfind(')');
  if (close == std::string::npos || close + 4 > stat->size()) return 0;
  std::string_view rest = std::string_view(*stat).substr(close + 4);  // ") S " then the ppid
  pid_t ppid = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), ppid);
  return ppid;
}

}  // namespace

std::vector<std::string> processArguments(pid_t pid) {
  auto text = platform::readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  if (!text || text->empty()) return args;
  size_t start = 0;
  for (size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] == '\0') {
      args.push_back(text->substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text->size()) args.push_back(text->substr(start));
  return args;
}

bool processAlive(pid_t pid) {
  if (pid <= 0) return false;
  if (!platform::processExists(pid)) return false;
  // A zombie has ended.
  auto stat = platform::readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  auto close = stat->rfind(')');
  return !(close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z');
}

bool killProcessTree(pid_t pid) {
  if (pid <= 0) return false;
  std::multimap<pid_t, pid_t> children;
  for (pid_t p : platform::allProcessIds()) children.emplace(parentOf(p), p);
  std::vector<pid_t> tree{pid};
  // The list grows while it is walked, so grandchildren are reached too. An index is used because
  // push_back can invalidate iterators.
  for (size_t i = 0; i < tree.size(); ++i) {
    auto [lo, hi] = children.equal_range(tree[i]);
    for (auto it = lo; it != hi; ++it) tree.push_back(it->second);
  }
  bool ok = true;
  for (pid_t p : tree) {
    // Only a refusal for the process asked about counts, not one for a descendant.
    if (!platform::killOneProcess(p) && p == pid) ok = false;
  }
  return ok;
}

pid_t parsePidText(const std::string& text) {
  std::string t = base::trim(text);
  pid_t pid = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), pid);
  // The number must fill the whole text: "12a" gives 0, not 12.
  if (ec != std::errc() || p != t.data() + t.size() || pid <= 0) return 0;
  return pid;
}

}  // namespace velunor::tools
