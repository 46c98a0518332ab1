#pragma once
// The Offline Brain compile: the user's learning material, what the recent chats show, the business
// and plugin context, an installed base model and a view of the machine's inference hardware, put
// into one bundle (a JSON and a Markdown file beside the live configuration) that the chat then
// runs on (Server::velunorCompileOfflineBrain is the route).
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/live_config.hpp"
#include "base/time.hpp"

namespace velunor::api {
struct ListResponse;
}
namespace velunor::base {
class Context;
}
namespace velunor::server {
struct InferenceInfo;
}
namespace velunor::store {
class Store;
}

namespace velunor::ui {

// The product's own models a compile prefers as its base, best first: the compact general model,
// the reasoning model, the coder, the vision model and the vision-language model in two sizes.
inline constexpr std::string_view kOfflineBrainBaseModels[] = {
    "velunor/echo", "velunor/think", "velunor/coder:13b", "velunor/vision", "velunor/vl:4b", "velunor/vl:2b",
};

// How long a compile waits for the runner log's device lines before it goes on without them.
inline constexpr std::chrono::milliseconds kOfflineBrainSystemProfileWait{3000};

inline constexpr std::string_view kOfflineBrainBundleJSON = "offline-brain-bundle.json";
inline constexpr std::string_view kOfflineBrainBundleMarkdown = "offline-brain-bundle.md";

struct OfflineBrainSystemProfile {
  std::string SizeClass;
  std::string Summary;
};

struct OfflineBrainBundle {
  std::string CompiledAt;
  std::string Version;
  std::string BaseModel;
  int64_t KnowledgeWords = 0;
  int64_t ImportedSourceCount = 0;
  std::vector<std::string> TaskDerivedSignals;
  std::string TaskLearningSummary;
  std::string RecommendedLocalLlmSize;
  std::string SystemSummary;
  std::optional<std::vector<std::string>> ContextClusters;  // null: no usable word in the text
  std::string LearningProfile;                               // the combined learning text
  std::vector<std::string> ImportedLearningSources;
  bool BusinessProfileEnabled = false;
  store::VelunorBusinessProfile BusinessProfile;
  std::vector<std::string> EnabledPlugins;
  std::string BuildNotes;

  nlohmann::ordered_json toJson() const;
  // The 25-line Markdown view, without a final line feed.
  std::string markdown() const;
};

// A qualifying installed model ("velunor/", not a cloud model, without ":latest"): the first of
// the preference list, else the first in the runner's order; "" when none qualifies.
std::string selectOfflineBrainBaseModel(const api::ListResponse& list);
// GiB of a VRAM text such as "8 GiB", "4096MiB" or "24 GB"; 0 when unreadable.
double velunorParseVRAMGiB(std::string_view text);
// The class and summary of the devices in `info`; null stands for a lookup that found nothing.
OfflineBrainSystemProfile velunorOfflineBrainSystemProfileOf(const server::InferenceInfo* info);
// The runner log's devices, waited for at most `wait` (and never past ctx).
OfflineBrainSystemProfile velunorOfflineBrainSystemProfile(const base::Context& ctx,
                                                           std::chrono::milliseconds wait = kOfflineBrainSystemProfileWait);
std::string velunorOfflineBrainBuildNotes(const store::VelunorConfig& cfg);
// "offline-brain" beside the live configuration file.
std::string velunorOfflineBrainBundleDir(const store::Store& st);
// "brain-20260301-093000" of the instant, in UTC.
std::string offlineBrainVersion(const base::Time& t);
// The profile, the task summary and the signals, joined by blank lines and trimmed.
std::string offlineBrainCombinedLearningText(const std::string& profile, const std::string& summary,
                                             const std::vector<std::string>& signals);

}  // namespace velunor::ui
