/*
 * Finds the runner program and derives its library folder. The search goes from our own program's
 * folder to the development build folders below the current one, and then falls back to a path
 * that was not checked, so a result does not prove that the file exists.
 */
#include "app/server/locate.hpp"

#include <vector>

#include "app/store/store.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::server {

namespace {

// "velunor" gives "velunor.exe" and then "velunor"; a name that already ends in .exe, in any
// letter case, stands alone.
std::vector<std::string> candidates(std::string_view name) {
  if (base::endsWith(base::toLowerAscii(name), ".exe")) return {std::string(name)};
  return {std::string(name) + ".exe", std::string(name)};
}

}  // namespace

std::string resolvePathFrom(std::string_view name, const std::string& programDir, const std::string& currentDir) {
  auto names = candidates(name);
  if (!programDir.empty()) {
    for (const auto& c : names) {
      std::string p = base::path::join(programDir, c);
      if (platform::fileExists(p)) return p;
    }
  }
  // Names come before folders, so dist/linux-amd64/velunor.exe wins over dist/linux/velunor. The
  // path returned is relative and holds only while currentDir is the working folder.
  for (const auto& c : names) {
    for (const char* dev : {"dist/linux", "dist/linux-amd64"}) {
      std::string rel = base::path::join(dev, c);
      if (platform::fileExists(base::path::join(currentDir, rel))) return rel;
    }
  }
  if (!programDir.empty()) return base::path::join(programDir, names.front());
  if (auto abs = base::path::abs(names.front())) return *abs;
  return base::path::join(".", names.front());
}

std::string resolvePath(std::string_view name) {
  std::string cwd = base::path::currentDir().value_or(".");
  return resolvePathFrom(name, platform::executableDir(), cwd);
}

std::string resolveRunnerDir(const std::string& programDir) {
  // Both values mean that the program's folder is unknown; the empty result makes
  // runnerEnvironment leave PATH alone.
  if (programDir.empty() || programDir == ".") return "";
  return base::path::join({programDir, "lib", "velunor-runtime"});
}

bool isUsableServerModelsPath(const std::string& path) { return store::isUsableModelsPath(path); }

}  // namespace velunor::server
