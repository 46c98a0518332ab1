/*
 * Builds the values one chat request works with: a configuration handed in or loaded first, then
 * the stored settings, the local access derived from them and the server's working folder. A
 * failed configuration load ends the build, while settings that fail to load just stay absent.
 * When a tool moves the folder, the copy is updated in place.
 */
#include "app/ui/chat/request_settings.hpp"

#include <mutex>
#include <utility>

#include "app/store/store.hpp"
#include "app/ui/chat/context_budget.hpp"
#include "app/ui/server.hpp"
#include "base/text.hpp"

namespace velunor::ui {

int64_t ChatRequestSettings::requestContextLength() const {
  if (remoteModel()) return ModelContextLength > 0 ? ModelContextLength : kRemoteDefaultContextLength;
  return contextLength() > 0 ? contextLength() : kRunnerDefaultContextLength;
}

void ChatRequestSettings::adoptWorkingDir(const std::string& dir) {
  if (Settings) Settings->WorkingDir = dir;
  // Rebuilt after the assignment above, because it is derived from Settings.
  Access = localAccessConfigOf(Settings ? &*Settings : nullptr);
  WorkingDir = base::trim(dir);
}

ChatRequestSettings chatRequestSettings(Server& s, store::VelunorConfig config) {
  ChatRequestSettings out;
  out.Config = std::move(config);
  if (auto settings = s.Store.Settings()) out.Settings = std::move(*settings);
  out.Access = localAccessConfigOf(out.Settings ? &*out.Settings : nullptr);
  std::lock_guard lk(s.settingsMu);
  out.WorkingDir = base::trim(s.WorkingDir);
  return out;
}

base::Result<ChatRequestSettings> readChatRequestSettings(Server& s) {
  auto cfg = s.Store.VelunorConfig();
  if (cfg.Error) return base::fail(cfg.Error->wrap("failed to load Velunor config"));
  return chatRequestSettings(s, std::move(cfg.Config));
}

}  // namespace velunor::ui
