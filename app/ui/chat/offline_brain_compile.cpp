/*
 * Compiles what the user has taught and done into an Offline Brain bundle, saved as JSON and
 * Markdown beside the configuration file. velunorCompileOfflineBrain drives the steps: it reads
 * the configuration and chats, picks an installed base model, describes the hardware, fills the
 * bundle, writes both files and records the result in the configuration. The configuration comes
 * last, so it is not changed when an earlier step fails. The remaining functions each produce one
 * part of the bundle, and most work on plain values without the server.
 */
#include "app/ui/chat/offline_brain_compile.hpp"

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "api/client.hpp"
#include "api/types.hpp"
#include "app/server/inference.hpp"
#include "app/store/store.hpp"
#include "app/ui/chat/chat_routes.hpp"
#include "app/ui/chat/offline_brain_learning.hpp"
#include "app/ui/chat/plugin_messages.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/provider_config.hpp"
#include "app/ui/public_config.hpp"
#include "app/ui/server.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::ui {

namespace {

// Used both when no hardware could be read and when the devices report no memory.
constexpr std::string_view kMiniClass = "Velunor Mini local class";

// The limits are tested from the largest down and include their own value: 10 GiB gives the 7B
// class, 9.9 the 3B-4B class.
std::string sizeClass(double gib) {
  if (gib >= 40) return "up to Velunor 30B local class";
  if (gib >= 20) return "up to Velunor 13B local class";
  if (gib >= 10) return "up to Velunor 7B local class";
  if (gib >= 6) return "up to Velunor 3B-4B local class";
  if (gib > 0) return "Velunor Mini to 3B local class";
  return std::string(kMiniClass);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal number of s ("12", "-1.5", "2e3"), advancing `at` past it.
std::optional<double> readNumber(std::string_view s, size_t& at) {
  size_t i = at;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  // A sign or a point alone is not a number; `at` stays where it was.
  if (digits == 0) return std::nullopt;
  // The exponent is taken only if a digit follows, so in "2em" the number ends after the 2 and
  // "em" is left as the unit. Only a small "e" is recognized, which suits the caller's lower-cased
  // text.
  if (i < s.size() && s[i] == 'e') {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) ++j;
      i = j;
    }
  }
  std::string_view num = s.substr(at, i - at);
  // std::from_chars accepts a leading minus but not a plus.
  if (num.front() == '+') num.remove_prefix(1);
  double v = 0;
  if (std::from_chars(num.data(), num.data() + num.size(), v).ec != std::errc()) return std::nullopt;
  at = i;
  return v;
}

}  // namespace

// Returns a name without ":latest", or "" when nothing qualifies. Only names beginning with
// "velunor/" count, and those ending in "cloud" are left out because the brain needs a model that
// runs locally.
std::string selectOfflineBrainBaseModel(const api::ListResponse& list) {
  std::vector<std::string> candidates;
  for (const auto& m : list.models) {
    std::string_view name = m.name;
    if (base::endsWith(name, ":latest")) name.remove_suffix(7);
    std::string plain = base::trim(name);
    const std::string lower = base::toLowerUnicode(plain);
    if (lower.starts_with("velunor/") && !lower.ends_with("cloud")) candidates.push_back(std::move(plain));
  }
  // The preferred names form the outer loop, so their order decides and not the order of the
  // runner's list. If none is installed, the first candidate is taken.
  for (auto preferred : kOfflineBrainBaseModels)
    for (const auto& c : candidates)
      if (base::equalFold(c, preferred)) return c;
  return candidates.empty() ? "" : candidates.front();
}

// Reads a number and the word after it, with or without a space between them: "8 GiB" and "8gib"
// give 8, and "512 MiB" gives 0.5. Without a number or a known unit the result is 0, so such a
// device adds nothing to the sum.
double velunorParseVRAMGiB(std::string_view text) {
  const std::string s = base::trim(base::toLowerUnicode(text));
  size_t at = 0;
  auto n = readNumber(s, at);
  if (!n) return 0;
  while (at < s.size() && base::isUnicodeSpace(static_cast<unsigned char>(s[at]))) ++at;
  size_t end = at;
  while (end < s.size() && !base::isUnicodeSpace(static_cast<unsigned char>(s[end]))) ++end;
  const std::string unit = base::trim(std::string_view(s).substr(at, end - at));
  if (unit == "gib") return *n;
  if (unit == "gb") return *n * 0.9765625;
  if (unit == "mib") return *n / 1024;
  if (unit == "mb") return *n * 0.9765625 / 1024;
  return 0;
}

// Adds up the memory of all devices and picks the size class from the total. Devices with "8 GiB"
// and "4096 MiB" make 12 GiB, hence the 7B class.
OfflineBrainSystemProfile velunorOfflineBrainSystemProfileOf(const server::InferenceInfo* info) {
  if (!info || info->Computes.empty())
    return {std::string(kMiniClass),
            "System profile unavailable right now. Stay in the Velunor Mini or small CPU-friendly local class until "
            "hardware is detected."};
  double sum = 0;
  std::vector<std::string> listed;
  for (const auto& d : info->Computes) {
    const std::string name = base::trim(d.Name);
    const std::string vram = base::trim(d.VRAM);
    // A device without a name is not listed, but it still counts in the number of devices and in
    // the sum.
    if (!name.empty()) listed.push_back(vram.empty() ? name : fmt::format("{} ({})", name, vram));
    sum += velunorParseVRAMGiB(d.VRAM);
  }
  OfflineBrainSystemProfile p{sizeClass(sum), {}};
  if (sum <= 0) {
    p.Summary =
        "Detected local compute without a clear VRAM reading. Best fit: Velunor Mini or other small local brain classes "
        "first.";
  } else {
    p.Summary = fmt::format("Detected {} inference device(s) with about {:.1f} GiB usable VRAM. Best fit: {}. Devices: {}.",
                            info->Computes.size(), sum, p.SizeClass,
                            listed.empty() ? std::string("local compute detected") : base::join(listed, ", "));
  }
  return p;
}

OfflineBrainSystemProfile velunorOfflineBrainSystemProfile(const base::Context& ctx, std::chrono::milliseconds wait) {
  // A runner log without device lines would otherwise keep the compile waiting until the client
  // gives up: after `wait` the profile is the "unavailable" one.
  auto [limited, cancel] = ctx.withTimeout(wait);
  // Failure or a timeout becomes a null pointer below, so missing hardware data changes the advice
  // but does not fail the compile.
  auto info = server::GetInferenceInfo(limited);
  cancel();
  return velunorOfflineBrainSystemProfileOf(info ? &*info : nullptr);
}

// Three fixed lines, then one for the business profile and one for the plugins if those are in
// use. The text goes into the bundle and also into the configuration, from which the chat context
// reads it.
std::string velunorOfflineBrainBuildNotes(const store::VelunorConfig& cfg) {
  std::vector<std::string> lines = {
      "Controls focus: use Velunor built-in tools directly for research, files, browser, desktop, image, poster, PSD, "
      "media, automation, and dev-host workflows when they fit the task.",
      "Dedicated local brain layer: compile the user's saved wording, uploaded learning files, business context, and "
      "day-to-day workflow memory into a local Velunor control-and-memory bundle instead of treating it like a "
      "decorative shell.",
      "Plugin awareness: honour enabled plugin guidance and saved plugin notes automatically before asking the user to "
      "repeat configuration.",
  };
  if (cfg.BusinessProfileEnabled)
    lines.push_back(
        "Business context is enabled and should be reused automatically for branded tasks unless the user overrides it.");
  if (!cfg.EnabledPlugins.empty())
    lines.push_back("Enabled plugin domains: " + velunorPluginDisplayList(cfg.EnabledPlugins, cfg.PluginSettings) + ".");
  return base::join(lines, "\n");
}

// Derived from the configuration's own path, so the bundle moves with it when the store lives
// elsewhere.
std::string velunorOfflineBrainBundleDir(const store::Store& st) {
  return base::path::join(base::path::dir(st.DefaultVelunorConfigPath()), "offline-brain");
}

// Built from UTC with padded fields, so later versions sort after earlier ones as plain text: 2
// January 2026 at 03:04:05 gives "brain-20260102-030405". Two compiles within one second get the
// same version.
std::string offlineBrainVersion(const base::Time& t) {
  const auto c = base::toCivil(t.utc());
  return fmt::format("brain-{:04}{:02}{:02}-{:02}{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// Joins profile, summary and signals with blank lines; the outer trim removes the gaps left by an
// empty first or last part. The result is the bundle's learning profile, so the word count and the
// context clusters cover task learning as well as the saved profile.
std::string offlineBrainCombinedLearningText(const std::string& profile, const std::string& summary,
                                             const std::vector<std::string>& signals) {
  return base::trim(base::trim(profile) + "\n\n" + summary + "\n\n" + base::join(signals, "\n"));
}

// The ordered JSON type keeps the keys in the order they are set here, so the written file has a
// stable layout.
nlohmann::ordered_json OfflineBrainBundle::toJson() const {
  using OJson = nlohmann::ordered_json;
  auto list = [](const std::vector<std::string>& v) {
    // Starting from an array makes an empty list "[]"; a default JSON value would be written as
    // null.
    OJson a = OJson::array();
    for (const auto& s : v) a.push_back(s);
    return a;
  };
  OJson j;
  j["compiledAt"] = CompiledAt;
  j["version"] = Version;
  j["baseModel"] = BaseModel;
  j["knowledgeWords"] = KnowledgeWords;
  j["importedSourceCount"] = ImportedSourceCount;
  j["taskSignalCount"] = static_cast<int64_t>(TaskDerivedSignals.size());
  j["taskDerivedSignals"] = list(TaskDerivedSignals);
  j["taskLearningSummary"] = TaskLearningSummary;
  j["recommendedLocalLlmSize"] = RecommendedLocalLlmSize;
  j["systemSummary"] = SystemSummary;
  // Clusters that were not set are written as null, which stays distinct from an empty list.
  j["contextClusters"] = ContextClusters ? list(*ContextClusters) : OJson(nullptr);
  j["learningProfile"] = LearningProfile;
  j["importedLearningSources"] = list(ImportedLearningSources);
  j["businessProfileEnabled"] = BusinessProfileEnabled;
  j["businessProfile"] = OJson{{"name", BusinessProfile.Name},
                               {"address", BusinessProfile.Address},
                               {"phones", BusinessProfile.Phones},
                               {"website", BusinessProfile.Website},
                               {"socials", BusinessProfile.Socials}};
  j["enabledPlugins"] = list(EnabledPlugins);
  j["buildNotes"] = BuildNotes;
  return j;
}

// The readable twin of the JSON file. Imported sources appear here as a count only, and the
// business profile's fields are left to the JSON. Headings stay in place even when their section
// is empty.
std::string OfflineBrainBundle::markdown() const {
  const std::vector<std::string> lines = {
      "# Velunor Offline Brain",
      "",
      "Compiled at: " + CompiledAt,
      "Bundle version: " + Version,
      "Base model: " + BaseModel,
      fmt::format("Knowledge words: {}", KnowledgeWords),
      fmt::format("Imported source count: {}", ImportedSourceCount),
      fmt::format("Task-derived signal count: {}", TaskDerivedSignals.size()),
      "Recommended local brain size: " + RecommendedLocalLlmSize,
      "System summary: " + SystemSummary,
      "",
      "## Task learning summary",
      TaskLearningSummary,
      "",
      "## Task-derived signals",
      base::join(TaskDerivedSignals, "\n"),
      "",
      "## Context clusters",
      base::join(ContextClusters.value_or(std::vector<std::string>{}), "\n"),
      "",
      "## Build notes",
      BuildNotes,
      "",
      "## Learning profile",
      LearningProfile,
  };
  return base::join(lines, "\n");
}

// Answers with the public configuration after a successful compile. Errors are returned to the
// caller, and nothing is written to the response before the last line.
base::Result<> velunorCompileOfflineBrain(Server& srv, http::ResponseWriter& w, http::Request& r) {
  auto cfg = loadVelunorConfig(srv);
  if (!cfg) return base::fail(cfg.error());

  // The store's list: the newest chats, each with its first user message. Unreadable: no chats.
  auto chats = srv.Store.Chats();
  // An unreadable chat list counts as no chats, so saved notes or imported files can still be
  // compiled.
  const auto learned = velunorOfflineBrainTaskLearning(chats ? *chats : std::vector<store::Chat>{});
  // Any one source is enough: a profile, an imported file, a task signal or a summary. The check
  // comes before the runner is asked for its models.
  if (base::trimSpace(cfg->LearningProfile).empty() && cfg->ImportedLearningSources.empty() && learned.Signals.empty() &&
      base::isBlank(learned.Summary))
    return base::fail("use Velunor a bit more or add learning notes before compiling the Offline Brain");

  auto installed = srv.inferenceClient().List(r.context());
  if (!installed) return base::fail(installed.error().wrap("failed to inspect installed local Velunor models"));
  const std::string baseModel = selectOfflineBrainBaseModel(*installed);
  if (baseModel.empty()) return base::fail("install at least one local Velunor model before compiling the Offline Brain");

  OfflineBrainBundle b;
  b.LearningProfile = offlineBrainCombinedLearningText(cfg->LearningProfile, learned.Summary, learned.Signals);
  const auto profile = velunorOfflineBrainSystemProfile(r.context());
  // One reading of the clock serves both the timestamp and the version, so they name the same
  // second.
  const auto now = base::Time::nowUtc();
  b.CompiledAt = base::formatRFC3339(now);
  b.Version = offlineBrainVersion(now);
  b.BaseModel = baseModel;
  // Counts the words of the combined text, not of the saved profile alone.
  b.KnowledgeWords = static_cast<int64_t>(base::fields(b.LearningProfile).size());
  b.ImportedSourceCount = static_cast<int64_t>(cfg->ImportedLearningSources.size());
  b.TaskDerivedSignals = learned.Signals;
  b.TaskLearningSummary = learned.Summary;
  b.RecommendedLocalLlmSize = profile.SizeClass;
  b.SystemSummary = profile.Summary;
  b.ImportedLearningSources = cfg->ImportedLearningSources;
  b.BusinessProfileEnabled = cfg->BusinessProfileEnabled;
  b.BusinessProfile = cfg->BusinessProfile;
  b.EnabledPlugins = cfg->EnabledPlugins;

  const std::string dir = velunorOfflineBrainBundleDir(srv.Store);
  // The folder must exist before the writes below; on a first compile it may not.
  if (auto made = platform::makeDirs(dir, 0755); !made)
    return base::fail(made.error().wrap("create Offline Brain bundle directory"));
  b.ContextClusters = velunorOfflineBrainContextClusters(b.LearningProfile);
  b.BuildNotes = velunorOfflineBrainBuildNotes(*cfg);

  const std::string jsonPath = base::path::join(dir, kOfflineBrainBundleJSON);
  // An atomic write keeps a reader from seeing a half-written bundle. Both files must succeed
  // before the configuration is told about them.
  if (auto wrote = platform::writeFileAtomic(jsonPath, base::json::writeIndented(b.toJson()), 0644); !wrote)
    return base::fail(wrote.error().wrap("write Offline Brain bundle"));
  if (auto wrote = platform::writeFileAtomic(base::path::join(dir, kOfflineBrainBundleMarkdown), b.markdown(), 0644); !wrote)
    return base::fail(wrote.error().wrap("write Offline Brain markdown bundle"));

  // Set on the configuration as it is now, so that a change saved meanwhile by another request stays.
  auto saved = srv.Store.UpdateVelunorConfig([&](store::VelunorConfig& c) -> base::Result<> {
    c.OfflineBrainEnabled = true;
    c.OfflineBrainCompiledAt = b.CompiledAt;
    c.OfflineBrainBundlePath = jsonPath;
    c.OfflineBrainVersion = b.Version;
    c.OfflineBrainKnowledgeWords = b.KnowledgeWords;
    c.OfflineBrainSourceCount = b.ImportedSourceCount;
    c.OfflineBrainTaskSignalCount = static_cast<int64_t>(b.TaskDerivedSignals.size());
    c.OfflineBrainTaskSignals = b.TaskDerivedSignals;
    c.OfflineBrainTaskSummary = b.TaskLearningSummary;
    c.OfflineBrainRecommendedSize = b.RecommendedLocalLlmSize;
    c.OfflineBrainSystemSummary = b.SystemSummary;
    c.OfflineBrainBaseModel = b.BaseModel;
    // Together with the time and base model set above, this flag makes the compiled brain
    // available to chats.
    c.OfflineBrainModelEnabled = true;
    c.OfflineBrainBuildNotes = b.BuildNotes;
    return {};
  });
  if (!saved) return base::fail(saved.error().wrap("failed to save compiled Offline Brain config"));

  // Reads the configuration back from the store, so the reply shows what was saved, including
  // changes by other requests, and not the copy loaded at the start.
  auto reloaded = srv.Store.VelunorConfig();
  if (reloaded.Error) return base::fail(reloaded.Error->wrap("failed to reload Velunor config"));
  return writeJSON(w, store::toJson(publicVelunorConfig(reloaded.Config)));
}

}  // namespace velunor::ui
