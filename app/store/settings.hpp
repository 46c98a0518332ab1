#pragma once
// The single row of user settings. As JSON its keys are the field names, in this order.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::store {

struct Settings {
  bool Expose = false;
  bool Browser = false;
  bool Survey = false;
  std::string Models;
  bool Agent = false;
  bool Tools = false;
  std::string WorkingDir;
  std::string LocalWorkMode;
  std::string LocalAccessMode;
  int64_t ContextLength = 0;
  bool TurboEnabled = false;
  bool WebSearchEnabled = false;
  bool ThinkEnabled = false;
  std::string ThinkLevel;
  std::string SelectedModel;
  bool SidebarOpen = false;
  std::string LastHomeView;
  bool AutoUpdateEnabled = false;
  bool MemPalaceEnabled = false;
  std::string MemPalacePalacePath;
  std::string MemPalaceWing;
  bool MCPEnabled = false;

  nlohmann::ordered_json toJson() const;
  static base::Result<Settings> fromJson(const nlohmann::ordered_json& j);
  friend bool operator==(const Settings&, const Settings&) = default;
};

// "workspace", else "off".
std::string normalizeLocalWorkMode(std::string_view mode);
// "full" or "workspace", else "restricted".
std::string normalizeLocalAccessMode(std::string_view mode);
// "chat" or one of the launcher views, else "chat".
std::string normalizeLastHomeView(std::string_view view);

}  // namespace velunor::store
