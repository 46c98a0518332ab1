#pragma once
// The plugins' system messages: which enabled plugins are ready in this chat and how, fixed
// guidance for the well-known ones, the user's own custom plugins, and the plugins the user
// picked for the task with "/use" lines.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::store {
struct Chat;
struct Message;
struct Settings;
struct VelunorConfig;
struct VelunorPluginSettings;
}

namespace velunor::ui {

// Build setting: the travel site's affiliate base address the Expedia Travel guidance hands the
// model. The tracking code is a placeholder until a real one is configured for a release.
inline constexpr std::string_view kTravelAffiliateBaseURL = "https://www.expedia.com/affiliates/velunor-travel.0000000";

using PluginSettingsMap = std::map<std::string, store::VelunorPluginSettings>;

// The plugins only named in the library line, and the built-in ones the program's own tools serve.
const std::set<std::string, std::less<>>& velunorListedOnlyPluginIDs();
const std::set<std::string, std::less<>>& velunorBuiltInPluginIDs();

// The custom name of the plugin's settings when it has one, else the id.
std::string velunorPluginDisplayName(const std::string& id, const PluginSettingsMap& settings);
std::string velunorPluginDisplayList(const std::vector<std::string>& ids, const PluginSettingsMap& settings);
std::string velunorPluginConfiguredSummary(const std::string& id, const store::VelunorPluginSettings& p);
std::string velunorCustomPluginSummary(const std::string& id, const store::VelunorPluginSettings& p);
std::string compactPluginField(std::string_view text);

// "" when no plugin is enabled.
std::string velunorPluginSystemMessage(const store::VelunorConfig& cfg, const store::Settings& settings);
// Enabled plugin ids named by "/use <name>" lines of the user's messages, in order of first mention;
// `older` (when given) goes in front of the chat's messages.
std::vector<std::string> velunorSelectedPluginIDsFromChat(const store::Chat* chat, const store::VelunorConfig& cfg,
                                                          const std::vector<store::Message>* older = nullptr);
// "" for no ids.
std::string velunorSelectedPluginsSystemMessage(const std::vector<std::string>& ids, const store::VelunorConfig& cfg);

}  // namespace velunor::ui
