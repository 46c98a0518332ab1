/*
 * Builds the supervisor's file locations once, under a lock, and hands out references to that one
 * shared object.
 */
#include "app/server/paths.hpp"

#include <memory>
#include <mutex>

#include "base/path.hpp"
#include "envconfig/envconfig.hpp"
#include "platform/paths.hpp"

namespace velunor::server {

namespace {
std::mutex& mu() {
  static std::mutex m;
  return m;
}
std::unique_ptr<Paths>& slot() {
  static std::unique_ptr<Paths> p;
  return p;
}
}  // namespace

Paths Paths::forDataDir(const std::string& dataDir, const std::string& programDir) {
  return {base::path::join(dataDir, "velunor.pid"), base::path::join(dataDir, "server.log"), programDir};
}

const Paths& paths() {
  std::lock_guard lk(mu());
  if (!slot()) slot() = std::make_unique<Paths>(Paths::forDataDir(envconfig::VelunorDataDir(), platform::executableDir()));
  return *slot();
}

// Replaces the object, so a reference taken from paths() earlier must not be used after this call.
void setPathsForTesting(const Paths& p) {
  std::lock_guard lk(mu());
  slot() = std::make_unique<Paths>(p);
}

}  // namespace velunor::server
