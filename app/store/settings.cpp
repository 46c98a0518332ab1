/*
 * Converts the settings to and from JSON and maps free-form mode and view names onto fixed sets.
 * The normalizers fall back to a default instead of failing. Neither conversion calls them, so
 * these strings pass through JSON unchanged and a caller who needs a known value must normalize
 * it.
 */
#include "app/store/settings.hpp"

#include "app/store/json_fields.hpp"
#include "base/text.hpp"

namespace velunor::store {

namespace jf = jsonfields;
using OJson = nlohmann::ordered_json;

namespace {
// Trims and lowercases, so " Full " compares as "full".
std::string lowered(std::string_view s) { return base::toLowerUnicode(base::trimSpace(s)); }
}  // namespace

std::string normalizeLocalWorkMode(std::string_view mode) {
  return lowered(mode) == "workspace" ? "workspace" : "off";
}

std::string normalizeLocalAccessMode(std::string_view mode) {
  std::string m = lowered(mode);
  if (m == "full" || m == "workspace") return m;
  return "restricted";
}

// Returns the lowered form, so " Codex " gives "codex", while empty or unlisted text gives "chat".
// A new view has to be added to the list, or it falls back to "chat" too.
std::string normalizeLastHomeView(std::string_view view) {
  static constexpr std::string_view known[] = {"chat",   "launch",   "openclaw", "claude",
                                               "codex",  "opencode", "droid",    "pi"};
  std::string v = lowered(view);
  for (auto k : known) {
    if (v == k) return v;
  }
  return "chat";
}

OJson Settings::toJson() const {
  OJson j = OJson::object();
  j["Expose"] = Expose;
  j["Browser"] = Browser;
  j["Survey"] = Survey;
  j["Models"] = Models;
  j["Agent"] = Agent;
  j["Tools"] = Tools;
  j["WorkingDir"] = WorkingDir;
  j["LocalWorkMode"] = LocalWorkMode;
  j["LocalAccessMode"] = LocalAccessMode;
  j["ContextLength"] = ContextLength;
  j["TurboEnabled"] = TurboEnabled;
  j["WebSearchEnabled"] = WebSearchEnabled;
  j["ThinkEnabled"] = ThinkEnabled;
  j["ThinkLevel"] = ThinkLevel;
  j["SelectedModel"] = SelectedModel;
  j["SidebarOpen"] = SidebarOpen;
  j["LastHomeView"] = LastHomeView;
  j["AutoUpdateEnabled"] = AutoUpdateEnabled;
  j["MemPalaceEnabled"] = MemPalaceEnabled;
  j["MemPalacePalacePath"] = MemPalacePalacePath;
  j["MemPalaceWing"] = MemPalaceWing;
  j["MCPEnabled"] = MCPEnabled;
  return j;
}

base::Result<Settings> Settings::fromJson(const OJson& j) {
  static constexpr std::string_view rec = "Settings";
  if (auto r = jf::checkRecord(j, rec); !r) return base::fail(r.error());
  Settings s;
  if (j.is_null()) return s;
  base::Result<> r;
  // Both helpers do nothing once r holds an error, so the first failure is the one reported: with
  // a wrong type in both Expose and Models, the error names Expose.
  auto b = [&](std::string_view key, bool& out) {
    if (r) r = jf::readBool(j, rec, key, out);
  };
  auto t = [&](std::string_view key, std::string& out) {
    if (r) r = jf::readString(j, rec, key, out);
  };
  b("Expose", s.Expose);
  b("Browser", s.Browser);
  b("Survey", s.Survey);
  t("Models", s.Models);
  b("Agent", s.Agent);
  b("Tools", s.Tools);
  t("WorkingDir", s.WorkingDir);
  t("LocalWorkMode", s.LocalWorkMode);
  t("LocalAccessMode", s.LocalAccessMode);
  // The only integer field repeats the helpers' guard by hand. Without it, a good ContextLength
  // would overwrite an earlier error and the read would seem to succeed.
  if (r) r = jf::readInt(j, rec, "ContextLength", s.ContextLength);
  b("TurboEnabled", s.TurboEnabled);
  b("WebSearchEnabled", s.WebSearchEnabled);
  b("ThinkEnabled", s.ThinkEnabled);
  t("ThinkLevel", s.ThinkLevel);
  t("SelectedModel", s.SelectedModel);
  b("SidebarOpen", s.SidebarOpen);
  t("LastHomeView", s.LastHomeView);
  b("AutoUpdateEnabled", s.AutoUpdateEnabled);
  b("MemPalaceEnabled", s.MemPalaceEnabled);
  t("MemPalacePalacePath", s.MemPalacePalacePath);
  t("MemPalaceWing", s.MemPalaceWing);
  b("MCPEnabled", s.MCPEnabled);
  if (!r) return base::fail(r.error());
  return s;
}

}  // namespace velunor::store
