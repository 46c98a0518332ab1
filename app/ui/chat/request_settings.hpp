#pragma once
// What one chat request reads of the configuration and the settings: read once when the request
// starts and handed to every pass, so a change applies from the next request on.
#include <cstdint>
#include <optional>
#include <string>

#include "app/store/live_config.hpp"
#include "app/store/settings.hpp"
#include "app/ui/local_access.hpp"
#include "base/error.hpp"

namespace velunor::ui {

class Server;

struct ChatRequestSettings {
  store::VelunorConfig Config;
  std::optional<store::Settings> Settings;  // absent: the settings could not be read
  LocalAccessConfig Access;
  std::string WorkingDir;  // the server's working folder, trimmed (attachments are saved there)

  // The model's provider as the request resolved it ("tarnik": the local runner), and for a remote
  // model the context length its provider's model list states (0: none stated).
  std::string Provider = "tarnik";
  int64_t ModelContextLength = 0;

  // The Context length setting, which sizes the local runner's context (0: not set).
  int64_t contextLength() const { return Settings ? Settings->ContextLength : 0; }
  bool remoteModel() const { return Provider != "tarnik"; }
  // The context a request is sized for: the setting, else the runner's 4,096, for a runner model;
  // the length its provider states, else 16,384, for a remote one.
  int64_t requestContextLength() const;
  // A working folder a tool moved the server to during the request.
  void adoptWorkingDir(const std::string& dir);
};

// The settings and local access read now, with a configuration already read.
ChatRequestSettings chatRequestSettings(Server& s, store::VelunorConfig config);
// Everything read now; an unreadable configuration is the error.
base::Result<ChatRequestSettings> readChatRequestSettings(Server& s);

}  // namespace velunor::ui
