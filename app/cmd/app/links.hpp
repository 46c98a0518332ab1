#pragma once
// Links, folders and previews the page hands to the desktop: the default browser for web and mail
// links, the file manager for folders, and the desktop's default program or a media viewer for
// previews. Everything starts detached, with argv only; nothing waits for the opened program.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/ui/local_access.hpp"
#include "base/error.hpp"

namespace velunor::app {

struct installedPreviewApp {
  std::string ID;
  std::string Name;
  std::string Target;  // the viewer's program; empty for the desktop's default
  std::vector<std::string> Kinds;
  bool Installed = false;
};
void to_json(nlohmann::json& j, const installedPreviewApp& a);

struct previewWindowPayload {
  std::string Title, SourceURL, Content, MIMEType, Extension, PreferredApp;
};
void from_json(const nlohmann::json& j, previewWindowPayload& p);
void to_json(nlohmann::json& j, const previewWindowPayload& p);

// Only http, https and mailto links, to the default browser or mail program.
base::Result<> openExternalURL(const std::string& target);
// The folder (or the folder holding a file) in the file manager.
base::Result<> openFolderPath(const std::string& path);

std::vector<installedPreviewApp> listInstalledPreviewApps();
std::string firstExistingPreviewExecutable(const std::vector<std::string>& candidates);

// Opens a web link, a preview file this program wrote, or an existing regular file in the working
// folder, with the viewer asked for (or the default program).
base::Result<> openPreviewTargetWithApp(const std::string& target, const std::string& viewer,
                                        const ui::LocalAccessConfig& access);
base::Result<> openPreviewWindow(const previewWindowPayload& p, const ui::LocalAccessConfig& access);

// The preview file's extension, with its dot; only extensions of the allowed list.
std::string previewFileExtension(const std::string& extension, const std::string& mimeType,
                                 const std::string& content);
bool allowedPreviewExtension(const std::string& extensionWithDot);
// The bytes of a data URL and the extension its type gives.
base::Result<std::pair<std::string, std::string>> decodePreviewDataURL(const std::string& text);

}  // namespace velunor::app
