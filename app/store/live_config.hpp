#pragma once
// The live product configuration: one JSON file (live/velunor-live.json) of everything the user or
// the product web service can change without the database. Reads and writes both clean the record
// with one set of rules; provider keys and plugin passwords are sealed at rest.
#include <nlohmann/json_fwd.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace velunor::store {

// Build settings: the product's web site, and the address it used before (values that older
// versions stored with it are replaced by the current defaults).
inline constexpr std::string_view kVelunorSiteURL = "https://velunor.ai";
inline constexpr std::string_view kFormerVelunorSiteURL = "https://velunorai.com";
// The public SSH reverse-tunnel service of the worldwide-share feature.
inline constexpr std::string_view kWorldwideShareProvider = "localhost.run";

struct VelunorBusinessProfile {
  std::string Name;
  std::string Address;
  std::string Phones;
  std::string Website;
  std::string Socials;
  friend bool operator==(const VelunorBusinessProfile&, const VelunorBusinessProfile&) = default;
};

// One plugin's settings, keyed by plugin id in VelunorConfig::PluginSettings.
struct VelunorPluginSettings {
  std::string Endpoint;
  std::string Workspace;
  std::string ProjectID;
  std::string APIKey;
  std::string Account;
  std::string Username;
  std::string Password;
  std::string SnapshotURL;
  std::string StoragePath;
  std::string RetentionDays;
  std::string PollSeconds;
  std::string MotionThreshold;
  std::string FeedURL;
  std::string CameraName;
  std::string ClipSeconds;
  std::string ZoneName;
  std::map<std::string, std::string> Extras;
  std::string Notes;
  bool Configured = false;
  friend bool operator==(const VelunorPluginSettings&, const VelunorPluginSettings&) = default;
};

// Fields in the order the file lists their keys; a field's key is its name with the first letter
// lower-cased ("webUrl" for WebURL).
struct VelunorConfig {
  std::string WebURL;
  std::string LoginURL;
  std::string AccountURL;
  std::string UpdateURL;
  bool LiveServicesEnabled = false;
  std::string DesktopAPIKey;
  std::string DesktopHealthURL;
  std::string DesktopSignupURL;
  std::string DesktopSigninURL;
  std::string DesktopProfileURL;
  std::string DesktopProfileUpdateURL;
  std::string DesktopTasksURL;
  bool DesktopWebBridgeEnabled = false;
  int64_t DesktopWebBridgePort = 0;
  std::string DesktopPasswordURL;
  std::string TermsURL;
  std::string CopyrightURL;
  std::string GoogleAIStudioURL;
  std::string OpenRouterAccountURL;
  bool LearningModeEnabled = false;
  std::string LearningProfile;
  std::vector<std::string> ImportedLearningSources;
  bool TeacherModeEnabled = false;
  std::string TeacherSubject;
  std::string TeacherKnowledgeNotes;
  std::string ThemeMode;
  bool VoiceEnabled = false;
  std::string VoiceName;
  std::string VoiceLocale;
  bool OfflineBrainEnabled = false;
  std::string OfflineBrainCompiledAt;
  std::string OfflineBrainBundlePath;
  std::string OfflineBrainVersion;
  int64_t OfflineBrainKnowledgeWords = 0;
  int64_t OfflineBrainSourceCount = 0;
  int64_t OfflineBrainTaskSignalCount = 0;
  std::vector<std::string> OfflineBrainTaskSignals;
  std::string OfflineBrainTaskSummary;
  std::string OfflineBrainRecommendedSize;
  std::string OfflineBrainSystemSummary;
  std::string OfflineBrainBaseModel;
  bool OfflineBrainModelEnabled = false;
  std::string OfflineBrainBuildNotes;
  bool VelunorConnectEnabled = false;
  std::string VelunorConnectStatus;
  std::string VelunorConnectPairingCode;
  std::string VelunorConnectPairingURL;
  std::string VelunorConnectPublicAPKURL;
  std::string VelunorConnectBrokerBaseURL;
  int64_t VelunorConnectBridgePort = 0;
  std::string VelunorConnectDeviceName;
  std::string VelunorConnectDeviceModel;
  std::string VelunorConnectDevicePlatform;
  std::string VelunorConnectDeviceAddress;
  std::string VelunorConnectDeviceBridgeURL;
  std::string VelunorConnectLastSeen;
  // Handed to the phone at pairing; its heartbeats carry it. The program's own, never the user's.
  std::string VelunorConnectDeviceSecret;
  std::string VelunorConnectSelectedMobileModel;
  bool VelunorConnectLocalLLMEnabled = false;
  bool VelunorConnectRuntimeReady = false;
  std::string TarnikAPIKey;
  bool ShowTarnikLocalModels = false;
  bool DesktopNotificationsEnabled = false;
  bool WorldwideShareEnabled = false;
  std::string WorldwideShareProvider;
  std::string LocalName;
  std::string LocalEmail;
  bool BusinessProfileEnabled = false;
  VelunorBusinessProfile BusinessProfile;
  bool DeepResearchAgentEnabled = false;
  bool DesignAgentEnabled = false;
  bool DownloadAgentEnabled = false;
  bool ErrorRepairAgentEnabled = false;
  bool AppDevAgentEnabled = false;
  bool SandboxAgentEnabled = false;
  bool GamingAgentEnabled = false;
  bool ThreeDEditorAgentEnabled = false;
  bool PromptEnhancerEnabled = false;
  bool VardoModeEnabled = false;
  bool F5ModeEnabled = false;
  bool TaskSuggestionsEnabled = false;
  bool TwilioEnabled = false;
  std::string TwilioAccountSID;
  std::string TwilioAuthToken;
  std::string TwilioFromNumber;
  std::string TwilioReplyWebhookURL;
  std::string PreferredAIProvider;
  bool ClaudeEnabled = false;
  std::string ClaudeAPIKey;
  std::vector<std::string> ClaudeSelectedModels;
  std::string ClaudeDefaultModel;
  bool HuggingFaceEnabled = false;
  std::string HuggingFaceAPIKey;
  std::vector<std::string> HuggingFaceSelectedModels;
  std::string HuggingFaceDefaultModel;
  bool OpenAIEnabled = false;
  std::string OpenAIAPIKey;
  std::vector<std::string> OpenAISelectedModels;
  std::string OpenAIDefaultModel;
  bool GoogleAIEnabled = false;
  std::string GoogleAIAPIKey;
  std::vector<std::string> GoogleAISelectedModels;
  std::string GoogleAIDefaultModel;
  std::string GoogleAIImageModel;
  std::string GoogleAIVideoModel;
  std::string GoogleAIMusicModel;
  bool AirLLMEnabled = false;
  std::string AirLLMBaseURL;
  std::string AirLLMRepoPath;
  std::vector<std::string> AirLLMSelectedModels;
  std::string AirLLMDefaultModel;
  bool PuterEnabled = false;
  std::string PuterAuthToken;
  std::vector<std::string> PuterSelectedModels;
  std::string PuterDefaultModel;
  bool XAIEnabled = false;
  std::string XAIAPIKey;
  std::vector<std::string> XAISelectedModels;
  std::string XAIDefaultModel;
  bool SampleDataImagesEnabled = false;
  bool SampleDataTemplatesEnabled = false;
  bool SampleDataMusicEnabled = false;
  bool OpenRouterEnabled = false;
  std::string OpenRouterAPIKey;
  std::vector<std::string> OpenRouterSelectedModels;
  std::string OpenRouterDefaultModel;
  std::string OpenRouterImageModel;
  std::string OpenRouterVideoModel;
  // Origins on this machine or the private network ("http://192.168.1.20:8080") that the
  // outbound tools may reach.
  std::vector<std::string> AllowedLocalServices;
  std::vector<std::string> EnabledPlugins;
  std::map<std::string, VelunorPluginSettings> PluginSettings;

  friend bool operator==(const VelunorConfig&, const VelunorConfig&) = default;
};

// What Store::VelunorConfig reads: always a usable record, with the error that made it fall back
// to the defaults (unreadable or unparsable file), if any.
struct VelunorConfigResult {
  VelunorConfig Config;
  std::optional<base::Error> Error;
};

// The defaults record, with the environment overrides as they are now (not normalised).
VelunorConfig defaultVelunorConfig();
// The cleaning rules shared by reading and writing.
VelunorConfig normalizeVelunorConfig(VelunorConfig cfg);
// A provider's model list and default model, cleaned.
std::pair<std::vector<std::string>, std::string> normalizeProviderSelection(const std::vector<std::string>& models,
                                                                           std::string_view defaultModel);
// The variable trimmed, or the fallback when that is empty.
std::string velunorEnvOrDefault(std::string_view name, std::string_view fallback);

// The file's form: keys in field order, two-space indent, final newline. Secrets are written as
// they stand in the record (the store seals them first).
std::string encodeVelunorConfig(const VelunorConfig& cfg);
// Parses file text into a zero record (keys matched exactly, else ignoring letter case; unknown
// keys ignored). A syntax error or a value of the wrong type anywhere fails. Missing keys that
// default when absent get the defaults record's value.
base::Result<VelunorConfig> decodeVelunorConfig(std::string_view text);

// Whether a plugin's "extras" value under this key is a secret (sealed at rest, masked in replies).
bool isSecretExtrasKey(std::string_view key);

// Calls fn(name, value) for every secret of the record (provider keys, tokens, plugin keys and
// passwords, secret "extras"), so the store can seal or unseal them in place and the UI can mask
// them. The name is the key ("openAiApiKey"); in plugins "pluginSettings/<id>/apiKey" and
// "pluginSettings/<id>/extras/<key>", with the id and the key as the record holds them.
template <class Fn>
void forEachNamedVelunorSecret(VelunorConfig& cfg, Fn&& fn) {
  const std::pair<const char*, std::string*> top[] = {
      {"desktopApiKey", &cfg.DesktopAPIKey},     {"tarnikApiKey", &cfg.TarnikAPIKey},
      {"velunorConnectDeviceSecret", &cfg.VelunorConnectDeviceSecret},
      {"twilioAuthToken", &cfg.TwilioAuthToken}, {"claudeApiKey", &cfg.ClaudeAPIKey},
      {"huggingFaceApiKey", &cfg.HuggingFaceAPIKey}, {"openAiApiKey", &cfg.OpenAIAPIKey},
      {"googleAiApiKey", &cfg.GoogleAIAPIKey},   {"xAiApiKey", &cfg.XAIAPIKey},
      {"openRouterApiKey", &cfg.OpenRouterAPIKey}, {"puterAuthToken", &cfg.PuterAuthToken}};
  for (const auto& [name, value] : top) fn(std::string_view(name), *value);
  for (auto& [id, p] : cfg.PluginSettings) {
    const std::string prefix = "pluginSettings/" + id + "/";
    fn(std::string_view(prefix + "apiKey"), p.APIKey);
    fn(std::string_view(prefix + "password"), p.Password);
    for (auto& [key, value] : p.Extras)
      if (isSecretExtrasKey(key)) fn(std::string_view(prefix + "extras/" + key), value);
  }
}

template <class Fn>
void forEachVelunorSecret(VelunorConfig& cfg, Fn&& fn) {
  forEachNamedVelunorSecret(cfg, [&](std::string_view, std::string& value) { fn(value); });
}

// JSON of the record in file order, and a record from JSON (a zero record with the keys found; no
// defaults filled in), for the UI server's configuration routes.
nlohmann::ordered_json toJson(const VelunorConfig& cfg);
base::Result<VelunorConfig> fromJson(const nlohmann::ordered_json& j);

}  // namespace velunor::store
