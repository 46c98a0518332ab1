/*
 * Turns a VelunorConfig into JSON text and back, and builds the default configuration from
 * constants and environment variables. One table pairs each JSON key with a member of the struct,
 * and both directions walk it, so a key is spelled in one place. Writing goes from
 * encodeVelunorConfig through toJson. Reading goes from decodeVelunorConfig through the parser and
 * fromJson, and then fills in defaults for marked keys that the file does not have. fromJson alone
 * fills in no defaults.
 */
#include "app/store/live_config.hpp"

#include <nlohmann/json.hpp>

#include <variant>

#include "app/store/json_fields.hpp"
#include "app/store/json_file.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"

namespace velunor::store {

namespace jf = jsonfields;
using OJson = nlohmann::ordered_json;

namespace {

// The record name that reading errors carry along with the key.
constexpr std::string_view kRecord = "VelunorConfig";

using PluginMap = std::map<std::string, VelunorPluginSettings>;
using FieldPtr = std::variant<std::string VelunorConfig::*, bool VelunorConfig::*, int64_t VelunorConfig::*,
                              std::vector<std::string> VelunorConfig::*, VelunorBusinessProfile VelunorConfig::*,
                              PluginMap VelunorConfig::*>;

// One JSON key and the member it stands for. The type held in ptr selects how the value is read
// and written, so an entry needs no code of its own as long as its type is one FieldPtr already
// lists.
struct Field {
  const char* key;
  FieldPtr ptr;
  bool defaultWhenAbsent;  // a file without the key gets the default, not the zero value
};

// Built at the first call and shared from then on. The order here is the order of the keys in the
// written file, since ordered_json keeps insertion order, and also the order in which values are
// read. A member without an entry is neither saved nor loaded. The flag matters when a file lacks
// the key: without liveServicesEnabled the value comes from defaultVelunorConfig, while without
// webUrl the member stays as a fresh VelunorConfig has it, although the default configuration
// holds an address.
const std::vector<Field>& fields() {
  static const std::vector<Field> f = {
      {"webUrl", &VelunorConfig::WebURL, false},
      {"loginUrl", &VelunorConfig::LoginURL, false},
      {"accountUrl", &VelunorConfig::AccountURL, false},
      {"updateUrl", &VelunorConfig::UpdateURL, false},
      {"liveServicesEnabled", &VelunorConfig::LiveServicesEnabled, true},
      {"desktopApiKey", &VelunorConfig::DesktopAPIKey, false},
      {"desktopHealthUrl", &VelunorConfig::DesktopHealthURL, false},
      {"desktopSignupUrl", &VelunorConfig::DesktopSignupURL, false},
      {"desktopSigninUrl", &VelunorConfig::DesktopSigninURL, false},
      {"desktopProfileUrl", &VelunorConfig::DesktopProfileURL, false},
      {"desktopProfileUpdateUrl", &VelunorConfig::DesktopProfileUpdateURL, false},
      {"desktopTasksUrl", &VelunorConfig::DesktopTasksURL, false},
      {"desktopWebBridgeEnabled", &VelunorConfig::DesktopWebBridgeEnabled, true},
      {"desktopWebBridgePort", &VelunorConfig::DesktopWebBridgePort, false},
      {"desktopPasswordUrl", &VelunorConfig::DesktopPasswordURL, false},
      {"termsUrl", &VelunorConfig::TermsURL, false},
      {"copyrightUrl", &VelunorConfig::CopyrightURL, false},
      {"googleAiStudioUrl", &VelunorConfig::GoogleAIStudioURL, false},
      {"openRouterAccountUrl", &VelunorConfig::OpenRouterAccountURL, false},
      {"learningModeEnabled", &VelunorConfig::LearningModeEnabled, false},
      {"learningProfile", &VelunorConfig::LearningProfile, false},
      {"importedLearningSources", &VelunorConfig::ImportedLearningSources, false},
      {"teacherModeEnabled", &VelunorConfig::TeacherModeEnabled, false},
      {"teacherSubject", &VelunorConfig::TeacherSubject, false},
      {"teacherKnowledgeNotes", &VelunorConfig::TeacherKnowledgeNotes, false},
      {"themeMode", &VelunorConfig::ThemeMode, false},
      {"voiceEnabled", &VelunorConfig::VoiceEnabled, false},
      {"voiceName", &VelunorConfig::VoiceName, false},
      {"voiceLocale", &VelunorConfig::VoiceLocale, false},
      {"offlineBrainEnabled", &VelunorConfig::OfflineBrainEnabled, false},
      {"offlineBrainCompiledAt", &VelunorConfig::OfflineBrainCompiledAt, false},
      {"offlineBrainBundlePath", &VelunorConfig::OfflineBrainBundlePath, false},
      {"offlineBrainVersion", &VelunorConfig::OfflineBrainVersion, false},
      {"offlineBrainKnowledgeWords", &VelunorConfig::OfflineBrainKnowledgeWords, false},
      {"offlineBrainSourceCount", &VelunorConfig::OfflineBrainSourceCount, false},
      {"offlineBrainTaskSignalCount", &VelunorConfig::OfflineBrainTaskSignalCount, false},
      {"offlineBrainTaskSignals", &VelunorConfig::OfflineBrainTaskSignals, false},
      {"offlineBrainTaskSummary", &VelunorConfig::OfflineBrainTaskSummary, false},
      {"offlineBrainRecommendedSize", &VelunorConfig::OfflineBrainRecommendedSize, false},
      {"offlineBrainSystemSummary", &VelunorConfig::OfflineBrainSystemSummary, false},
      {"offlineBrainBaseModel", &VelunorConfig::OfflineBrainBaseModel, false},
      {"offlineBrainModelEnabled", &VelunorConfig::OfflineBrainModelEnabled, false},
      {"offlineBrainBuildNotes", &VelunorConfig::OfflineBrainBuildNotes, false},
      {"velunorConnectEnabled", &VelunorConfig::VelunorConnectEnabled, true},
      {"velunorConnectStatus", &VelunorConfig::VelunorConnectStatus, true},
      {"velunorConnectPairingCode", &VelunorConfig::VelunorConnectPairingCode, false},
      {"velunorConnectPairingUrl", &VelunorConfig::VelunorConnectPairingURL, false},
      {"velunorConnectPublicApkUrl", &VelunorConfig::VelunorConnectPublicAPKURL, false},
      {"velunorConnectBrokerBaseUrl", &VelunorConfig::VelunorConnectBrokerBaseURL, false},
      {"velunorConnectBridgePort", &VelunorConfig::VelunorConnectBridgePort, true},
      {"velunorConnectDeviceName", &VelunorConfig::VelunorConnectDeviceName, false},
      {"velunorConnectDeviceModel", &VelunorConfig::VelunorConnectDeviceModel, false},
      {"velunorConnectDevicePlatform", &VelunorConfig::VelunorConnectDevicePlatform, false},
      {"velunorConnectDeviceAddress", &VelunorConfig::VelunorConnectDeviceAddress, false},
      {"velunorConnectDeviceBridgeUrl", &VelunorConfig::VelunorConnectDeviceBridgeURL, false},
      {"velunorConnectLastSeen", &VelunorConfig::VelunorConnectLastSeen, false},
      {"velunorConnectDeviceSecret", &VelunorConfig::VelunorConnectDeviceSecret, false},
      {"velunorConnectSelectedMobileModel", &VelunorConfig::VelunorConnectSelectedMobileModel, true},
      {"velunorConnectLocalLlmEnabled", &VelunorConfig::VelunorConnectLocalLLMEnabled, true},
      {"velunorConnectRuntimeReady", &VelunorConfig::VelunorConnectRuntimeReady, false},
      {"tarnikApiKey", &VelunorConfig::TarnikAPIKey, false},
      {"showTarnikLocalModels", &VelunorConfig::ShowTarnikLocalModels, false},
      {"desktopNotificationsEnabled", &VelunorConfig::DesktopNotificationsEnabled, true},
      {"worldwideShareEnabled", &VelunorConfig::WorldwideShareEnabled, true},
      {"worldwideShareProvider", &VelunorConfig::WorldwideShareProvider, true},
      {"localName", &VelunorConfig::LocalName, false},
      {"localEmail", &VelunorConfig::LocalEmail, false},
      {"businessProfileEnabled", &VelunorConfig::BusinessProfileEnabled, false},
      {"businessProfile", &VelunorConfig::BusinessProfile, false},
      {"deepResearchAgentEnabled", &VelunorConfig::DeepResearchAgentEnabled, true},
      {"designAgentEnabled", &VelunorConfig::DesignAgentEnabled, true},
      {"downloadAgentEnabled", &VelunorConfig::DownloadAgentEnabled, true},
      {"errorRepairAgentEnabled", &VelunorConfig::ErrorRepairAgentEnabled, true},
      {"appDevAgentEnabled", &VelunorConfig::AppDevAgentEnabled, true},
      {"sandboxAgentEnabled", &VelunorConfig::SandboxAgentEnabled, true},
      {"gamingAgentEnabled", &VelunorConfig::GamingAgentEnabled, true},
      {"threeDEditorAgentEnabled", &VelunorConfig::ThreeDEditorAgentEnabled, true},
      {"promptEnhancerEnabled", &VelunorConfig::PromptEnhancerEnabled, true},
      {"vardoModeEnabled", &VelunorConfig::VardoModeEnabled, false},
      {"f5ModeEnabled", &VelunorConfig::F5ModeEnabled, false},
      {"taskSuggestionsEnabled", &VelunorConfig::TaskSuggestionsEnabled, true},
      {"twilioEnabled", &VelunorConfig::TwilioEnabled, false},
      {"twilioAccountSid", &VelunorConfig::TwilioAccountSID, false},
      {"twilioAuthToken", &VelunorConfig::TwilioAuthToken, false},
      {"twilioFromNumber", &VelunorConfig::TwilioFromNumber, false},
      {"twilioReplyWebhookUrl", &VelunorConfig::TwilioReplyWebhookURL, false},
      {"preferredAiProvider", &VelunorConfig::PreferredAIProvider, false},
      {"claudeEnabled", &VelunorConfig::ClaudeEnabled, false},
      {"claudeApiKey", &VelunorConfig::ClaudeAPIKey, false},
      {"claudeSelectedModels", &VelunorConfig::ClaudeSelectedModels, false},
      {"claudeDefaultModel", &VelunorConfig::ClaudeDefaultModel, false},
      {"huggingFaceEnabled", &VelunorConfig::HuggingFaceEnabled, false},
      {"huggingFaceApiKey", &VelunorConfig::HuggingFaceAPIKey, false},
      {"huggingFaceSelectedModels", &VelunorConfig::HuggingFaceSelectedModels, false},
      {"huggingFaceDefaultModel", &VelunorConfig::HuggingFaceDefaultModel, false},
      {"openAiEnabled", &VelunorConfig::OpenAIEnabled, false},
      {"openAiApiKey", &VelunorConfig::OpenAIAPIKey, false},
      {"openAiSelectedModels", &VelunorConfig::OpenAISelectedModels, false},
      {"openAiDefaultModel", &VelunorConfig::OpenAIDefaultModel, false},
      {"googleAiEnabled", &VelunorConfig::GoogleAIEnabled, false},
      {"googleAiApiKey", &VelunorConfig::GoogleAIAPIKey, false},
      {"googleAiSelectedModels", &VelunorConfig::GoogleAISelectedModels, false},
      {"googleAiDefaultModel", &VelunorConfig::GoogleAIDefaultModel, false},
      {"googleAiImageModel", &VelunorConfig::GoogleAIImageModel, false},
      {"googleAiVideoModel", &VelunorConfig::GoogleAIVideoModel, false},
      {"googleAiMusicModel", &VelunorConfig::GoogleAIMusicModel, false},
      {"airLlmEnabled", &VelunorConfig::AirLLMEnabled, false},
      {"airLlmBaseUrl", &VelunorConfig::AirLLMBaseURL, false},
      {"airLlmRepoPath", &VelunorConfig::AirLLMRepoPath, false},
      {"airLlmSelectedModels", &VelunorConfig::AirLLMSelectedModels, false},
      {"airLlmDefaultModel", &VelunorConfig::AirLLMDefaultModel, false},
      {"puterEnabled", &VelunorConfig::PuterEnabled, false},
      {"puterAuthToken", &VelunorConfig::PuterAuthToken, false},
      {"puterSelectedModels", &VelunorConfig::PuterSelectedModels, false},
      {"puterDefaultModel", &VelunorConfig::PuterDefaultModel, false},
      {"xAiEnabled", &VelunorConfig::XAIEnabled, false},
      {"xAiApiKey", &VelunorConfig::XAIAPIKey, false},
      {"xAiSelectedModels", &VelunorConfig::XAISelectedModels, false},
      {"xAiDefaultModel", &VelunorConfig::XAIDefaultModel, false},
      {"sampleDataImagesEnabled", &VelunorConfig::SampleDataImagesEnabled, true},
      {"sampleDataTemplatesEnabled", &VelunorConfig::SampleDataTemplatesEnabled, true},
      {"sampleDataMusicEnabled", &VelunorConfig::SampleDataMusicEnabled, true},
      {"openRouterEnabled", &VelunorConfig::OpenRouterEnabled, false},
      {"openRouterApiKey", &VelunorConfig::OpenRouterAPIKey, false},
      {"openRouterSelectedModels", &VelunorConfig::OpenRouterSelectedModels, false},
      {"openRouterDefaultModel", &VelunorConfig::OpenRouterDefaultModel, false},
      {"openRouterImageModel", &VelunorConfig::OpenRouterImageModel, false},
      {"openRouterVideoModel", &VelunorConfig::OpenRouterVideoModel, false},
      {"allowedLocalServices", &VelunorConfig::AllowedLocalServices, false},
      {"enabledPlugins", &VelunorConfig::EnabledPlugins, false},
      {"pluginSettings", &VelunorConfig::PluginSettings, false},
  };
  return f;
}

// A JSON key and the plugin member it fills. Reading and writing loop over the same list, so the
// two cannot drift apart.
struct TextField {
  const char* key;
  std::string VelunorPluginSettings::*ptr;
};

// The sixteen texts of a plugin entry, before "extras".
constexpr TextField kPluginTexts[] = {
    {"endpoint", &VelunorPluginSettings::Endpoint},
    {"workspace", &VelunorPluginSettings::Workspace},
    {"projectId", &VelunorPluginSettings::ProjectID},
    {"apiKey", &VelunorPluginSettings::APIKey},
    {"account", &VelunorPluginSettings::Account},
    {"username", &VelunorPluginSettings::Username},
    {"password", &VelunorPluginSettings::Password},
    {"snapshotUrl", &VelunorPluginSettings::SnapshotURL},
    {"storagePath", &VelunorPluginSettings::StoragePath},
    {"retentionDays", &VelunorPluginSettings::RetentionDays},
    {"pollSeconds", &VelunorPluginSettings::PollSeconds},
    {"motionThreshold", &VelunorPluginSettings::MotionThreshold},
    {"feedUrl", &VelunorPluginSettings::FeedURL},
    {"cameraName", &VelunorPluginSettings::CameraName},
    {"clipSeconds", &VelunorPluginSettings::ClipSeconds},
    {"zoneName", &VelunorPluginSettings::ZoneName},
};

// The texts of the business profile, used by readField and toJson alike. The struct needs no name
// because the loops take its elements with auto.
constexpr struct {
  const char* key;
  std::string VelunorBusinessProfile::*ptr;
} kBusinessTexts[] = {
    {"name", &VelunorBusinessProfile::Name},       {"address", &VelunorBusinessProfile::Address},
    {"phones", &VelunorBusinessProfile::Phones},   {"website", &VelunorBusinessProfile::Website},
    {"socials", &VelunorBusinessProfile::Socials},
};

// Starting from an array and not from a default value makes an empty list come out as [] instead
// of null.
OJson listJson(const std::vector<std::string>& v) {
  OJson a = OJson::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// Writes the plugin's texts first, then extras, notes and configured. Extras come out sorted by
// key because they are kept in a std::map, and an empty map is written as {}, so the same settings
// give the same text each time.
OJson pluginJson(const VelunorPluginSettings& p) {
  OJson o = OJson::object();
  // The dot binds tighter than the pointer-to-member operator, so this reads as p.*(t.ptr).
  for (const auto& t : kPluginTexts) o[t.key] = p.*t.ptr;
  OJson extras = OJson::object();
  for (const auto& [k, v] : p.Extras) extras[k] = v;
  o["extras"] = std::move(extras);
  o["notes"] = p.Notes;
  o["configured"] = p.Configured;
  return o;
}

// Reads an array of strings. A null element becomes an empty text, so the positions of the others
// hold: ["a", null, "b"] gives three items. An element of another type fails the whole list, as in
// ["a", 1], and the error is built from the array and not from the element.
base::Result<> readList(const OJson& obj, std::string_view record, std::string_view key,
                        std::vector<std::string>& out) {
  const OJson* v = jf::member(obj, key);
  if (!v) return {};
  if (!v->is_array()) return base::fail(jf::memberTypeError(record, key, "array", *v));
  std::vector<std::string> items;
  for (const auto& e : *v) {
    if (e.is_null()) {
      items.emplace_back();
    } else if (e.is_string()) {
      items.push_back(e.get<std::string>());
    } else {
      return base::fail(jf::memberTypeError(record, key, "array of strings", *v));
    }
  }
  // Assigned only after the last element was accepted, so a failed read leaves the caller's list
  // as it was. An empty array does replace it, with an empty list.
  out = std::move(items);
  return {};
}

// The same rules as readList, for an object whose values are strings: null becomes an empty text,
// and another type is an error. The result replaces the map instead of merging into it, so an
// entry that the JSON no longer has is gone afterwards.
base::Result<> readStringMap(const OJson& obj, std::string_view record, std::string_view key,
                             std::map<std::string, std::string>& out) {
  const OJson* v = jf::member(obj, key);
  if (!v) return {};
  if (!v->is_object()) return base::fail(jf::memberTypeError(record, key, "object", *v));
  std::map<std::string, std::string> m;
  for (const auto& [k, e] : v->items()) {
    if (!e.is_null() && !e.is_string()) return base::fail(jf::memberTypeError(record, key, "object of strings", *v));
    m[k] = e.is_null() ? std::string() : e.get<std::string>();
  }
  out = std::move(m);
  return {};
}

// Reads one plugin entry. The first failing key ends it, and the half-filled entry is dropped with
// the error. Keys that are missing keep the value a fresh VelunorPluginSettings has.
base::Result<VelunorPluginSettings> pluginFromJson(const OJson& j) {
  constexpr std::string_view rec = "VelunorPluginSettings";
  VelunorPluginSettings p;
  if (auto r = jf::checkRecord(j, rec); !r) return base::fail(r.error());
  // A null that passed the check above counts as an entry with nothing set, not as an error.
  if (j.is_null()) return p;
  for (const auto& t : kPluginTexts) {
    // The readers return a result without a value and this function one with a value, so the error
    // has to be wrapped anew instead of returning r itself.
    if (auto r = jf::readString(j, rec, t.key, p.*t.ptr); !r) return base::fail(r.error());
  }
  if (auto r = readStringMap(j, rec, "extras", p.Extras); !r) return base::fail(r.error());
  if (auto r = jf::readString(j, rec, "notes", p.Notes); !r) return base::fail(r.error());
  if (auto r = jf::readBool(j, rec, "configured", p.Configured); !r) return base::fail(r.error());
  return p;
}

// Reads one table entry into the member it points at. The visitor is compiled once for each type
// in FieldPtr, and the constexpr tests keep just the branch that fits. decltype of cfg.*ptr is a
// reference, which has to be stripped or none of the comparisons would match. The last branch has
// no test and takes whatever is left, today the plugin map, so a type newly added to FieldPtr
// needs its own branch before it.
base::Result<> readField(const OJson& obj, const Field& f, VelunorConfig& cfg) {
  return std::visit(
      [&](auto ptr) -> base::Result<> {
        using T = std::remove_reference_t<decltype(cfg.*ptr)>;
        T& out = cfg.*ptr;
        if constexpr (std::is_same_v<T, std::string>) {
          return jf::readString(obj, kRecord, f.key, out);
        } else if constexpr (std::is_same_v<T, bool>) {
          return jf::readBool(obj, kRecord, f.key, out);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return jf::readInt(obj, kRecord, f.key, out);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          return readList(obj, kRecord, f.key, out);
        } else if constexpr (std::is_same_v<T, VelunorBusinessProfile>) {
          // The profile is filled in place: a text missing from the object keeps its value. An
          // error halfway leaves the earlier texts set, which does no harm because fromJson then
          // gives up the whole configuration.
          const OJson* v = jf::member(obj, f.key);
          if (!v) return {};
          constexpr std::string_view rec = "VelunorBusinessProfile";
          if (!v->is_object()) return base::fail(jf::memberTypeError(kRecord, f.key, "object", *v));
          // Inner errors name the profile record and the inner key, while the type check above
          // names the configuration and its key.
          for (const auto& t : kBusinessTexts) {
            if (auto r = jf::readString(*v, rec, t.key, out.*t.ptr); !r) return r;
          }
          return {};
        } else {
          const OJson* v = jf::member(obj, f.key);
          if (!v) return {};
          if (!v->is_object()) return base::fail(jf::memberTypeError(kRecord, f.key, "object", *v));
          // Collected aside and moved into the configuration at the end. One broken plugin entry
          // fails the whole field, and through fromJson the whole configuration, rather than being
          // skipped.
          PluginMap m;
          for (const auto& [id, e] : v->items()) {
            auto p = pluginFromJson(e);
            if (!p) return base::fail(p.error());
            m[id] = std::move(*p);
          }
          out = std::move(m);
          return {};
        }
      },
      f.ptr);
}

}  // namespace

// Looks for the words anywhere in the lower-cased key. "AccessToken" becomes "accesstoken" and
// matches on "token"; "maxTokens" matches for the same reason. The words in the list must
// therefore be lower case themselves. An empty key does not match.
bool isSecretExtrasKey(std::string_view key) {
  std::string k = base::toLowerUnicode(key);
  for (std::string_view word : {"password", "apikey", "token", "secret"})
    if (k.find(word) != std::string::npos) return true;
  return false;
}

// The variable's value without surrounding blanks, or the fallback when nothing is left. A
// variable set to blanks therefore counts as not set, and the environment cannot force an empty
// text over a fallback that has one.
std::string velunorEnvOrDefault(std::string_view name, std::string_view fallback) {
  std::string v = base::trim(platform::getEnv(name));
  return v.empty() ? std::string(fallback) : v;
}

// Builds the defaults anew at each call, reading the environment each time, so two calls can
// differ if a variable changed between them. The result serves decodeVelunorConfig too, but there
// only for the keys the table marks; a value set here for an unmarked key does not reach a file
// that lacks it.
VelunorConfig defaultVelunorConfig() {
  const std::string site(kVelunorSiteURL);
  auto env = velunorEnvOrDefault;
  VelunorConfig c;
  c.WebURL = env("VELUNOR_WEB_URL", site);
  c.LoginURL = env("VELUNOR_LOGIN_URL", site + "/login.php");
  c.AccountURL = env("VELUNOR_ACCOUNT_URL", site + "/account.php");
  // The outer name wins: VELUNOR_UPDATE_URL if it has a value, else TARNIK_UPDATE_URL, else the
  // address below the site.
  c.UpdateURL = env("VELUNOR_UPDATE_URL", env("TARNIK_UPDATE_URL", site + "/api/updates.php"));
  // Only the exact word false, after trimming, switches this off. "0", "no" and "False" leave it
  // on, as does a variable without a value.
  c.LiveServicesEnabled = env("VELUNOR_LIVE_SERVICES_ENABLED", "true") != "false";
  c.DesktopAPIKey = env("VELUNOR_DESKTOP_API_KEY", "");
  c.DesktopHealthURL = env("VELUNOR_DESKTOP_HEALTH_URL", site + "/api/desktop/health.php");
  c.DesktopSignupURL = env("VELUNOR_DESKTOP_SIGNUP_URL", site + "/api/desktop/signup.php");
  c.DesktopSigninURL = env("VELUNOR_DESKTOP_SIGNIN_URL", site + "/api/desktop/login.php");
  c.DesktopProfileURL = env("VELUNOR_DESKTOP_PROFILE_URL", site + "/api/desktop/profile.php");
  c.DesktopProfileUpdateURL = env("VELUNOR_DESKTOP_PROFILE_UPDATE_URL", site + "/api/desktop/profile-update.php");
  c.DesktopTasksURL = env("VELUNOR_DESKTOP_TASKS_URL", site + "/api/desktop/tasks.php");
  c.DesktopWebBridgeEnabled = true;
  c.DesktopWebBridgePort = 11440;
  c.DesktopPasswordURL = env("VELUNOR_DESKTOP_PASSWORD_URL", site + "/api/desktop/password.php");
  c.TermsURL = env("VELUNOR_TERMS_URL", site + "/terms.php");
  c.CopyrightURL = env("VELUNOR_COPYRIGHT_URL", site + "/privacy.php");
  c.GoogleAIStudioURL = env("VELUNOR_GOOGLE_AI_STUDIO_URL", "https://aistudio.google.com/app/apikey");
  c.OpenRouterAccountURL = env("VELUNOR_OPENROUTER_ACCOUNT_URL", "https://openrouter.ai/settings/keys");
  c.LearningModeEnabled = true;
  c.ThemeMode = "light";
  c.VoiceName = "kokoro:bf_emma";
  c.VoiceLocale = "en-GB";
  c.VelunorConnectStatus = "disabled";
  c.VelunorConnectPublicAPKURL = env("VELUNOR_CONNECT_APK_URL", site + "/mobileconnect/mobile-connect.apk");
  c.VelunorConnectBrokerBaseURL = env("VELUNOR_CONNECT_BROKER_URL", site + "/api/mobile-connect");
  // One below DesktopWebBridgePort's 11440, so the two defaults differ; keep them apart when
  // changing either.
  c.VelunorConnectBridgePort = 11439;
  c.VelunorConnectSelectedMobileModel = "gemma-4-e2b";
  c.VelunorConnectLocalLLMEnabled = true;
  c.DesktopNotificationsEnabled = true;
  c.WorldwideShareProvider = std::string(kWorldwideShareProvider);
  c.DeepResearchAgentEnabled = c.DesignAgentEnabled = c.DownloadAgentEnabled = c.ErrorRepairAgentEnabled = true;
  c.AppDevAgentEnabled = c.SandboxAgentEnabled = c.GamingAgentEnabled = c.ThreeDEditorAgentEnabled = true;
  c.PromptEnhancerEnabled = true;
  c.PreferredAIProvider = "tarnik";
  c.GoogleAIImageModel = "google/gemini-3.1-flash-image";
  c.GoogleAIVideoModel = "google/gemini-omni-flash-preview";
  c.GoogleAIMusicModel = "google/lyria-3-clip-preview";
  // The loopback address, so by default the requests stay on this machine.
  c.AirLLMBaseURL = env("VELUNOR_AIRLLM_BASE_URL", "http://127.0.0.1:8000/v1");
  c.AirLLMRepoPath = env("VELUNOR_AIRLLM_REPO_PATH", "");
  c.SampleDataImagesEnabled = c.SampleDataTemplatesEnabled = c.SampleDataMusicEnabled = true;
  return c;
}

// Writes each field of the table, empty and zero values too. A file made from this holds all the
// exact keys, so decodeVelunorConfig has no default to fill in, and a switch the user turned off
// stays off after a restart.
OJson toJson(const VelunorConfig& cfg) {
  OJson o = OJson::object();
  for (const auto& f : fields()) {
    std::visit(
        [&](auto ptr) {
          using T = std::remove_cvref_t<decltype(cfg.*ptr)>;
          const T& v = cfg.*ptr;
          if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            o[f.key] = listJson(v);
          } else if constexpr (std::is_same_v<T, VelunorBusinessProfile>) {
            OJson b = OJson::object();
            // The business texts are always written, so the object is there even when the profile
            // is empty.
            for (const auto& t : kBusinessTexts) b[t.key] = v.*t.ptr;
            o[f.key] = std::move(b);
          } else if constexpr (std::is_same_v<T, PluginMap>) {
            OJson m = OJson::object();
            // Plugins come out sorted by id, the order of the std::map, whatever order they were
            // read in.
            for (const auto& [id, p] : v) m[id] = pluginJson(p);
            o[f.key] = std::move(m);
          } else {
            // Strings, booleans and integers convert to JSON directly. A new member type that
            // needs more than that wants a branch above.
            o[f.key] = v;
          }
        },
        f.ptr);
  }
  return o;
}

std::string encodeVelunorConfig(const VelunorConfig& cfg) { return base::json::writeIndented(toJson(cfg)); }

// Reads the table's keys in order and stops at the first error, so a configuration is returned
// whole or not at all. Keys in the JSON that the table does not know are ignored, and because the
// struct has no place for them, they are gone once the configuration is written again.
base::Result<VelunorConfig> fromJson(const OJson& j) {
  if (auto r = jf::checkRecord(j, kRecord); !r) return base::fail(r.error());
  VelunorConfig cfg;
  // A null that passed the check gives a fresh VelunorConfig, without the defaults of
  // defaultVelunorConfig.
  if (j.is_null()) return cfg;
  for (const auto& f : fields()) {
    if (auto r = readField(j, f, cfg); !r) return base::fail(r.error());
  }
  return cfg;
}

// Parses, reads the fields, then fills the gaps; the order matters because the filling overwrites
// what the reading left. The parser is the one from jsonfile, whose errors leave out the text
// around the fault.
base::Result<VelunorConfig> decodeVelunorConfig(std::string_view text) {
  auto j = jsonfile::parse(text);
  if (!j) return base::fail(j.error());
  auto cfg = fromJson(*j);
  if (!cfg) return cfg;
  // Only an exact key counts as present here; a null value is present.
  const VelunorConfig defaults = defaultVelunorConfig();
  // For a file of just {}, each marked field takes its default. With "velunorConnectBridgePort":
  // 5000 in the file, that key is present and 5000 stays. With "velunorconnectbridgeport": 5000
  // the reader accepts the value regardless of case, but the exact test here does not find the key
  // and the default 11439 replaces it. With a null the field keeps its fresh value and gets no
  // default.
  for (const auto& f : fields()) {
    // A text that is not an object, such as a bare null, has no keys, so the marked fields all
    // take their defaults.
    if (!f.defaultWhenAbsent || (j->is_object() && j->contains(f.key))) continue;
    // The same member pointer serves both objects, so the copy needs no case for each type.
    std::visit([&](auto ptr) { (*cfg).*ptr = defaults.*ptr; }, f.ptr);
  }
  return cfg;
}

}  // namespace velunor::store
