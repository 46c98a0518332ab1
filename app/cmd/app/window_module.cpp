/*
 * Finds the window module beside the executable, loads it and asks it for its function table; each
 * step that fails logs its reason and ends in null.
 */
#include "app/cmd/app/window_module.hpp"

#include "base/log.hpp"
#include "base/path.hpp"
#include "platform/module.hpp"
#include "platform/paths.hpp"

namespace velunor::app {

const WindowModule* windowModule() {
  // A static's initializer runs once even when several threads arrive together. A null result is
  // kept too, so a failed load is not tried again until the program restarts.
  static const WindowModule* const module = []() -> const WindowModule* {
    std::string dir = platform::executableDir();
    if (dir.empty()) {
      base::log::error("failed to load the desktop window", {{"error", "the executable's path is unknown"}});
      return nullptr;
    }
    // Before WebKit loads: it binds to the speech stand-ins instead of the system's voices.
    platform::loadStandIns(base::path::join(dir, kSpeechStandInsDir));
    std::string path = base::path::join(dir, kWindowModuleFile);
    auto entry = platform::loadModuleEntry(path, kWindowModuleEntry);
    if (!entry) {
      base::log::error("failed to load the desktop window", {{"error", entry.error()}});
      return nullptr;
    }
    const WindowModule* m = reinterpret_cast<WindowModuleEntry>(*entry)(kWindowModuleVersion);
    if (!m) base::log::error("failed to load the desktop window", {{"error", "the module is of another version"}, {"path", path}});
    return m;
  }();
  return module;
}

}  // namespace velunor::app
