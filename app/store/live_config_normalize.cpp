// The cleaning rules of the live configuration, applied on every read and every write: they repair
// values older versions wrote, replace retired addresses by the current defaults and keep retired
// providers empty.
#include <set>

#include "app/store/live_config.hpp"
#include "base/text.hpp"

namespace velunor::store {

namespace {

std::string trimmed(std::string_view s) { return base::trim(s); }
std::string lowerTrimmed(std::string_view s) { return base::toLowerUnicode(base::trimSpace(s)); }

void trimIn(std::string& s) { s = base::trim(s); }

// Takes off all slashes at the end, not just one. A value made of slashes alone becomes empty, and
// clearedWhen then gives it the default.
std::string stripTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Empty, or one of the retired spellings (compared ignoring letter case): the default.
void clearedWhen(std::string& value, const std::string& fallback, std::initializer_list<std::string> retired) {
  // Callers trim first, so a blank field arrives here as empty. The comparison covers the whole
  // value: a retired address followed by a further path is left as the user wrote it.
  if (value.empty()) {
    value = fallback;
    return;
  }
  for (const auto& r : retired) {
    if (base::equalFold(value, r)) {
      value = fallback;
      return;
    }
  }
}

// Entries trimmed, blanks and exact repeats dropped, first occurrence kept in place.
std::vector<std::string> cleanList(const std::vector<std::string>& in, bool lowerCase) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& e : in) {
    std::string v = lowerCase ? lowerTrimmed(e) : trimmed(e);
    // Insertion into the set doubles as the repeat test. {" a ", "", "a", "A"} gives {"a", "A"}
    // with lowerCase off and {"a"} with it on. The set keeps its own copy, so moving v into the
    // list afterwards is harmless.
    if (v.empty() || !seen.insert(v).second) continue;
    out.push_back(std::move(v));
  }
  return out;
}

void selectProvider(std::vector<std::string>& models, std::string& defaultModel) {
  // The result is a separate pair of values, so both arguments can be overwritten from it without
  // disturbing the reads made during the call.
  auto [m, d] = normalizeProviderSelection(models, defaultModel);
  models = std::move(m);
  defaultModel = std::move(d);
}

}  // namespace

// Gives back a list and a default that agree: the default is an entry of the list in the same
// spelling, or both are empty. For example, {" a ", "A", "", "b"} with "B" becomes {"a", "b"} and
// "b".
std::pair<std::vector<std::string>, std::string> normalizeProviderSelection(const std::vector<std::string>& models,
                                                                           std::string_view defaultModel) {
  std::string def = trimmed(defaultModel);
  // With no models the default alone makes up the list: " m " gives {"m"} and "m". An empty
  // default leaves both empty.
  if (models.empty()) {
    if (def.empty()) return {{}, def};
    return {{def}, def};
  }
  std::vector<std::string> list;
  std::set<std::string> seen;
  for (const auto& e : models) {
    std::string v = trimmed(e);
    // Repeats are found by the lower-case form, but the first spelling is stored, so {"Model",
    // "model", "MODEL"} keeps just "Model". cleanList differs here: with lowerCase off it keeps
    // spellings apart.
    if (v.empty() || !seen.insert(base::toLowerUnicode(v)).second) continue;
    list.push_back(std::move(v));
  }
  if (!def.empty()) {
    bool found = false;
    for (const auto& e : list) {
      if (base::equalFold(e, def)) {
        // Take over the list's spelling, so that later exact comparisons between the default and
        // the entries succeed.
        def = e;
        found = true;
        break;
      }
    }
    // A default the list lacks is put in front instead of being dropped: {"a", "b"} with "c"
    // becomes {"c", "a", "b"}.
    if (!found) list.insert(list.begin(), def);
  } else if (!list.empty()) {
    def = list.front();
  }
  return {list, def};
}

// Works on its own copy and returns it, so the caller's record changes only if the result is
// assigned back. The order of steps matters in places: values are trimmed before they are tested
// for empty, and a few later steps override earlier ones.
VelunorConfig normalizeVelunorConfig(VelunorConfig c) {
  // The retired provider.
  c.PuterEnabled = false;
  c.PuterAuthToken.clear();
  c.PuterSelectedModels.clear();
  c.PuterDefaultModel.clear();
  if (base::equalFold(trimmed(c.PreferredAIProvider), "puter")) c.PreferredAIProvider = "tarnik";

  // One set of defaults serves the whole call. The fallbacks are read from it and not written as
  // literals, so settings that alter the defaults also reach repaired fields.
  const VelunorConfig d = defaultVelunorConfig();
  const std::string site(kVelunorSiteURL);
  const std::string former(kFormerVelunorSiteURL);

  // Product web-service addresses.
  c.WebURL = stripTrailingSlashes(trimmed(c.WebURL));
  // The slashes had to go first: the former address with "/" at its end would otherwise not match
  // and would stay in the record.
  clearedWhen(c.WebURL, d.WebURL, {former});
  trimIn(c.LoginURL);
  clearedWhen(c.LoginURL, d.LoginURL, {former + "/login.php", site + "/login"});
  trimIn(c.AccountURL);
  clearedWhen(c.AccountURL, d.AccountURL, {former + "/account.php", site + "/settings"});
  trimIn(c.UpdateURL);
  clearedWhen(c.UpdateURL, d.UpdateURL, {former + "/api/update", former + "/api/updates.php"});

  // The desktop API and its pages.
  trimIn(c.DesktopAPIKey);
  // No retired spellings are listed, so the default replaces a blank value only. The same form is
  // used below wherever the user's own address must stand.
  clearedWhen(c.DesktopAPIKey, d.DesktopAPIKey, {});
  // Ties a field of c to its default and to the path it had on the former site. The pointers refer
  // to c and d, which outlive the loop.
  struct Address {
    std::string* value;
    const std::string* fallback;
    const char* path;
  };
  const Address addresses[] = {
      {&c.DesktopHealthURL, &d.DesktopHealthURL, "/api/desktop/health.php"},
      {&c.DesktopSignupURL, &d.DesktopSignupURL, "/api/desktop/signup.php"},
      {&c.DesktopSigninURL, &d.DesktopSigninURL, "/api/desktop/login.php"},
      {&c.DesktopProfileURL, &d.DesktopProfileURL, "/api/desktop/profile.php"},
      {&c.DesktopProfileUpdateURL, &d.DesktopProfileUpdateURL, "/api/desktop/profile-update.php"},
      {&c.DesktopTasksURL, &d.DesktopTasksURL, "/api/desktop/tasks.php"},
      {&c.DesktopPasswordURL, &d.DesktopPasswordURL, "/api/desktop/password.php"},
      {&c.TermsURL, &d.TermsURL, "/terms.php"},
      {&c.CopyrightURL, &d.CopyrightURL, "/privacy.php"},
  };
  for (const auto& a : addresses) {
    trimIn(*a.value);
    clearedWhen(*a.value, *a.fallback, {former + a.path});
  }
  // Zero, which a null in the file leads to, and negative ports both count as unset.
  if (c.DesktopWebBridgePort < 1) c.DesktopWebBridgePort = d.DesktopWebBridgePort;

  // Provider pages and the local AirLLM server.
  trimIn(c.GoogleAIStudioURL);
  clearedWhen(c.GoogleAIStudioURL, d.GoogleAIStudioURL, {});
  trimIn(c.AirLLMBaseURL);
  clearedWhen(c.AirLLMBaseURL, d.AirLLMBaseURL, {});
  trimIn(c.AirLLMRepoPath);
  trimIn(c.OpenRouterAccountURL);
  clearedWhen(c.OpenRouterAccountURL, d.OpenRouterAccountURL, {});

  // Learning and teacher mode; the old Goal Mode spelling.
  trimIn(c.LearningProfile);
  trimIn(c.TeacherSubject);
  trimIn(c.TeacherKnowledgeNotes);
  if (c.TeacherModeEnabled && c.TeacherSubject.empty()) c.TeacherSubject = "General studies";
  // The old flag must be carried over before the next line clears it. VardoModeEnabled is only
  // switched on here, so a record with the old flag off keeps its own choice.
  if (c.F5ModeEnabled) c.VardoModeEnabled = true;
  c.F5ModeEnabled = false;
  c.ImportedLearningSources = cleanList(c.ImportedLearningSources, false);

  // Look, voice, Offline Brain.
  c.ThemeMode = lowerTrimmed(c.ThemeMode) == "dark" ? "dark" : d.ThemeMode;
  trimIn(c.VoiceName);
  trimIn(c.VoiceLocale);
  clearedWhen(c.VoiceLocale, d.VoiceLocale, {});
  for (std::string* s : {&c.OfflineBrainCompiledAt, &c.OfflineBrainBundlePath, &c.OfflineBrainVersion,
                         &c.OfflineBrainTaskSummary, &c.OfflineBrainRecommendedSize, &c.OfflineBrainSystemSummary,
                         &c.OfflineBrainBaseModel, &c.OfflineBrainBuildNotes})
    trimIn(*s);

  // Phone connect.
  {
    std::string status = lowerTrimmed(c.VelunorConnectStatus);
    c.VelunorConnectStatus =
        (status == "pairing" || status == "disabled" || status == "connected") ? status : d.VelunorConnectStatus;
  }
  c.VelunorConnectPairingCode = trimmed(base::toUpperAscii(c.VelunorConnectPairingCode));
  trimIn(c.VelunorConnectPairingURL);
  trimIn(c.VelunorConnectPublicAPKURL);
  clearedWhen(c.VelunorConnectPublicAPKURL, d.VelunorConnectPublicAPKURL,
              {former + "/mobileconnect/mobile-connect.apk"});
  c.VelunorConnectBrokerBaseURL = stripTrailingSlashes(trimmed(c.VelunorConnectBrokerBaseURL));
  clearedWhen(c.VelunorConnectBrokerBaseURL, d.VelunorConnectBrokerBaseURL, {former + "/api/mobile-connect"});
  if (c.VelunorConnectBridgePort < 1) c.VelunorConnectBridgePort = d.VelunorConnectBridgePort;
  for (std::string* s : {&c.VelunorConnectDeviceName, &c.VelunorConnectDeviceModel, &c.VelunorConnectDevicePlatform,
                         &c.VelunorConnectDeviceAddress, &c.VelunorConnectDeviceBridgeURL, &c.VelunorConnectLastSeen})
    trimIn(*s);
  {
    std::string m = lowerTrimmed(c.VelunorConnectSelectedMobileModel);
    // Old model names are translated before the lookup, because the set below lacks them and they
    // would fall to the default: "gemma-3n-e4b" becomes "gemma-4-e4b".
    if (m == "gemma-3n-e2b" || m == "gemma-4-aicore") m = "gemma-4-e2b";
    if (m == "gemma-3n-e4b") m = "gemma-4-e4b";
    static const std::set<std::string> phoneModels = {"phi-4-mini",  "gemma-4-12b",  "gemma-4-e2b",
                                                      "gemma-4-e4b", "qwen2.5-0.5b", "qwen2.5-1.5b"};
    c.VelunorConnectSelectedMobileModel = phoneModels.count(m) ? m : d.VelunorConnectSelectedMobileModel;
  }
  // Must follow the status check above. A stored "connected" passes that check, yet may not stand
  // while the connection is switched off.
  if (!c.VelunorConnectEnabled) c.VelunorConnectStatus = "disabled";

  // Counters, lists, profile texts and provider keys.
  for (int64_t* n : {&c.OfflineBrainKnowledgeWords, &c.OfflineBrainSourceCount, &c.OfflineBrainTaskSignalCount})
    if (*n < 0) *n = 0;
  c.OfflineBrainTaskSignals = cleanList(c.OfflineBrainTaskSignals, false);
  trimIn(c.TarnikAPIKey);
  // Overwritten without looking at the stored value, so an entry in the file has no effect.
  c.WorldwideShareProvider = d.WorldwideShareProvider;
  trimIn(c.LocalName);
  trimIn(c.LocalEmail);
  for (std::string* s : {&c.BusinessProfile.Name, &c.BusinessProfile.Address, &c.BusinessProfile.Phones,
                         &c.BusinessProfile.Website, &c.BusinessProfile.Socials})
    trimIn(*s);
  for (std::string* s : {&c.TwilioAccountSID, &c.TwilioAuthToken, &c.TwilioFromNumber, &c.TwilioReplyWebhookURL})
    trimIn(*s);
  for (std::string* s : {&c.ClaudeAPIKey, &c.ClaudeDefaultModel, &c.HuggingFaceAPIKey, &c.HuggingFaceDefaultModel,
                         &c.OpenAIAPIKey, &c.OpenAIDefaultModel, &c.GoogleAIAPIKey, &c.GoogleAIDefaultModel,
                         &c.XAIAPIKey, &c.XAIDefaultModel, &c.OpenRouterAPIKey, &c.OpenRouterDefaultModel,
                         &c.OpenRouterImageModel, &c.OpenRouterVideoModel})
    trimIn(*s);

  // The preferred provider must be one that is switched on.
  {
    std::string p = lowerTrimmed(c.PreferredAIProvider);
    const std::pair<const char*, bool> providers[] = {
        {"claude", c.ClaudeEnabled}, {"huggingface", c.HuggingFaceEnabled}, {"openai", c.OpenAIEnabled},
        {"googleai", c.GoogleAIEnabled}, {"airllm", c.AirLLMEnabled}, {"xai", c.XAIEnabled},
        {"openrouter", c.OpenRouterEnabled},
    };
    // Start from the default and replace it only on a match with an enabled provider. " Claude "
    // yields "claude" when ClaudeEnabled is set; when it is not, or the name is not in the table,
    // the default stays.
    std::string chosen = d.PreferredAIProvider;
    for (const auto& [name, on] : providers) {
      if (p == name && on) chosen = p;
    }
    c.PreferredAIProvider = chosen;
  }

  // Each provider's model list and default model (the retired provider's are already empty).
  selectProvider(c.ClaudeSelectedModels, c.ClaudeDefaultModel);
  selectProvider(c.HuggingFaceSelectedModels, c.HuggingFaceDefaultModel);
  selectProvider(c.OpenAISelectedModels, c.OpenAIDefaultModel);
  selectProvider(c.GoogleAISelectedModels, c.GoogleAIDefaultModel);
  selectProvider(c.AirLLMSelectedModels, c.AirLLMDefaultModel);
  selectProvider(c.XAISelectedModels, c.XAIDefaultModel);
  selectProvider(c.OpenRouterSelectedModels, c.OpenRouterDefaultModel);

  trimIn(c.VelunorConnectDeviceSecret);
  // Origins: letter case and a trailing "/" make no other one.
  for (auto& o : c.AllowedLocalServices) o = stripTrailingSlashes(trimmed(o));
  c.AllowedLocalServices = cleanList(c.AllowedLocalServices, true);

  // Plugins.
  c.EnabledPlugins = cleanList(c.EnabledPlugins, true);
  // Built anew because the keys of a map cannot be changed in place. If two ids become equal after
  // cleaning, the one later in map order wins: "Maps" sorts before "maps", so the settings of
  // "maps" remain.
  std::map<std::string, VelunorPluginSettings> plugins;
  for (auto& [rawId, entry] : c.PluginSettings) {
    std::string id = lowerTrimmed(rawId);
    if (id.empty()) continue;
    VelunorPluginSettings p = entry;
    bool any = false;
    for (std::string* s : {&p.Endpoint, &p.Workspace, &p.ProjectID, &p.APIKey, &p.Account, &p.Username, &p.Password,
                           &p.SnapshotURL, &p.StoragePath, &p.RetentionDays, &p.PollSeconds, &p.MotionThreshold,
                           &p.FeedURL, &p.CameraName, &p.ClipSeconds, &p.ZoneName, &p.Notes}) {
      trimIn(*s);
      any = any || !s->empty();
    }
    std::map<std::string, std::string> extras;
    for (const auto& [k, v] : entry.Extras) {
      std::string key = trimmed(base::toLowerUnicode(k));
      std::string value = trimmed(v);
      if (key.empty() || value.empty()) continue;
      // Keys that become equal overwrite each other in the same way, the later one in map order
      // winning. Pairs with a blank key or value were skipped above.
      extras[key] = value;
    }
    p.Extras = std::move(extras);
    // A flag already set stays set even when all fields are blank. Otherwise one non-blank field
    // or extra is enough: {" Zone ": " A "} gives {"zone": "A"} and turns it on, while an entry
    // without content stays off.
    p.Configured = p.Configured || any || !p.Extras.empty();
    plugins[id] = std::move(p);
  }
  c.PluginSettings = std::move(plugins);
  return c;
}

}  // namespace velunor::store
