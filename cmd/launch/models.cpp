/*
 * Builds the choices for the model selectors and turns a choice into models that are ready to use.
 * The runner's inventory is merged with a fixed recommended list, annotated and sorted; when cloud
 * use is disabled, cloud entries are then filtered out. The selector functions show that list,
 * then have each chosen model made ready before its name is returned. The single selection fails
 * as a whole, while the multiple one drops models that fail and reports them.
 */
#include "cmd/launch/models.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/text.hpp"
#include "cmd/launch/readiness.hpp"
#include "internal/modelref/modelref.hpp"

namespace velunor::launch {

// The order matters: an entry's index is its rank when buildModelList sorts.
const std::vector<RecommendedModel>& recommendedModels() {
  static const std::vector<RecommendedModel> list = {
      {"kimi-k2.5:cloud", "Multimodal reasoning with subagents"},
      {"qwen3.5:cloud", "Reasoning, coding, and agentic tool use with vision"},
      {"glm-5:cloud", "Reasoning and code generation"},
      {"minimax-m2.7:cloud", "Fast, efficient coding and real-world productivity"},
      {"glm-4.7-flash", "Reasoning and code generation locally"},
      {"qwen3.5", "Reasoning, coding, and visual understanding locally"},
      {"velunor-vl:4b", "Compact vision-language model for everyday screen and document work"},
      {"velunor-vl:12b", "Larger vision-language model for detailed images and layouts"},
      {"velunor-vision-reason", "Step-by-step reasoning over screenshots, charts and photos"},
      {"velunor-reason", "Careful reasoning for planning, coding and math"},
  };
  return list;
}

namespace {

// An empty result means the size is not known, and the description then leaves it out.
std::string downloadSize(const std::string& name) {
  if (name == "glm-4.7-flash") return "~25GB";
  if (name == "qwen3.5") return "~11GB";
  return "";
}

// Returns the index in the recommended list, or -1 for other models. The name must already be
// without ":latest".
int recommendedRank(const std::string& name) {
  auto& list = recommendedModels();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].Name == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// Works in four steps: inventory entries, missing recommended ones, the order of the
// pre-selection, then descriptions and sorting. The result depends on the arguments and the
// recommended list alone.
SelectableModels buildModelList(const std::vector<ModelInfo>& inventory, const std::vector<std::string>& preselected,
                                const std::string& currentIn) {
  std::set<std::string> present, cloud;
  bool hasCloud = false, hasLocal = false;
  std::vector<ModelItem> items;
  for (auto& m : inventory) {
    present.insert(m.Name);
    if (m.Remote) {
      cloud.insert(m.Name);
      hasCloud = true;
    } else {
      hasLocal = true;
    }
    // The seven characters of ":latest" are cut, so "qwen3.5:latest" is shown as "qwen3.5", which
    // has rank 5 and gets its recommended description. Both spellings go into the sets, so later
    // lookups find either.
    std::string shown = m.Name.ends_with(":latest") ? m.Name.substr(0, m.Name.size() - 7) : m.Name;
    present.insert(shown);
    if (m.Remote) cloud.insert(shown);
    int rank = recommendedRank(shown);
    items.push_back({shown, rank >= 0 ? recommendedModels()[rank].Description : "", rank >= 0});
  }
  for (auto& r : recommendedModels()) {
    if (present.contains(r.Name) || present.contains(r.Name + ":latest")) continue;
    items.push_back({r.Name, r.Description, true});
    // A cloud model has nothing to download, so being in this set also keeps it from being marked
    // as not downloaded.
    if (modelref::HasExplicitCloudSource(r.Name)) cloud.insert(r.Name);
  }

  std::string current = currentIn;
  // A current model without a tag takes the first item that extends it: "llama3" becomes
  // "llama3:8b" when no item is named plainly "llama3". The colon keeps "llama3" from matching
  // "llama3.2:1b".
  if (!current.empty() && std::none_of(items.begin(), items.end(), [&](auto& i) { return i.Name == current; })) {
    for (auto& i : items) {
      if (i.Name.starts_with(current + ":")) {
        current = i.Name;
        break;
      }
    }
  }

  SelectableModels out;
  // With {a, b, c} pre-selected and b current, the result is {b, a, c}. A current model outside
  // the pre-selection is not added.
  if (!current.empty() && std::find(preselected.begin(), preselected.end(), current) != preselected.end()) {
    out.preselected.push_back(current);
    for (auto& p : preselected) {
      if (p != current) out.preselected.push_back(p);
    }
  } else {
    out.preselected = preselected;
  }

  auto downloaded = [&](const ModelItem& i) { return present.contains(i.Name) || cloud.contains(i.Name); };
  for (auto& i : items) {
    if (downloaded(i)) continue;
    std::vector<std::string> parts;
    if (!i.Description.empty()) parts.push_back(i.Description);
    if (auto size = downloadSize(i.Name); !size.empty()) parts.push_back(size);
    parts.push_back("(not downloaded)");
    // For example "Reasoning and code generation locally, ~25GB, (not downloaded)".
    i.Description = base::join(parts, ", ");
  }

  // With an empty inventory the items keep the order of the recommended list.
  if (!inventory.empty()) {
    // Recommended models come first, then the others by name without regard to case. Among the
    // recommended, cloud models lead unless the inventory holds only local ones; rank decides
    // within each group.
    bool localFirst = hasLocal && !hasCloud;
    std::stable_sort(items.begin(), items.end(), [&](const ModelItem& a, const ModelItem& b) {
      if (a.Recommended != b.Recommended) return a.Recommended;
      if (!a.Recommended) {
        bool da = downloaded(a), db = downloaded(b);
        if (da != db) return da;
        return base::toLowerUnicode(a.Name) < base::toLowerUnicode(b.Name);
      }
      bool ca = cloud.contains(a.Name), cb = cloud.contains(b.Name);
      if (ca != cb) return localFirst ? !ca : ca;
      return recommendedRank(a.Name) < recommendedRank(b.Name);
    });
  }
  out.items = std::move(items);
  return out;
}

// Decides by the name alone, as ModelItem carries no remote flag here.
std::vector<ModelItem> filterCloudItems(const std::vector<ModelItem>& items) {
  std::vector<ModelItem> out;
  for (auto& i : items) {
    if (!modelref::HasExplicitCloudSource(i.Name)) out.push_back(i);
  }
  return out;
}

base::Result<SelectableModels> loadSelectableModels(const base::Context& ctx, LauncherClient& c,
                                                    const std::vector<std::string>& preselected,
                                                    const std::string& current, const std::string& emptyMessage) {
  if (auto ok = loadModelInventoryOnce(ctx, c); !ok) return std::unexpected(ok.error());
  SelectableModels list = buildModelList(c.modelInventory, preselected, current);
  // Filtering comes after the list is built, and the pre-selection is filtered too, so it cannot
  // name cloud models the list no longer offers.
  if (cloudStatusDisabled(ctx, c.apiClient).first) {
    list.items = filterCloudItems(list.items);
    list.preselected = filterDisabledCloudModels(ctx, c, list.preselected);
  }
  if (list.items.empty()) return base::fail(emptyMessage);
  return list;
}

// The selector is looked up before the inventory is loaded, so a missing one fails at once. The
// choice is returned only after ensureModelsReady succeeds for it.
base::Result<std::string> selectSingleModelWithSelector(const base::Context& ctx, LauncherClient& c,
                                                        const std::string& title, const std::string& current) {
  auto selector = singleModelSelector();
  if (!selector) return base::fail("no selector configured");
  auto list = loadSelectableModels(ctx, c, {}, current, "no models available, run 'velunor pull <model>' first");
  if (!list) return std::unexpected(list.error());
  auto chosen = selector(title, list->items, current);
  if (!chosen) return chosen;
  if (auto ok = ensureModelsReady(ctx, c, {*chosen}); !ok) return std::unexpected(ok.error());
  return chosen;
}

base::Result<std::vector<std::string>> selectMultiModelsForIntegration(const base::Context& ctx, LauncherClient& c,
                                                                       const std::string& displayName,
                                                                       const std::vector<std::string>& preselected) {
  auto selector = multiModelSelector();
  if (!selector) return base::fail("no selector configured");
  // The first pre-selected model counts as the current one.
  std::string current = preselected.empty() ? "" : preselected.front();
  auto ordered = loadSelectableModels(ctx, c, preselected, current, "no models available");
  if (!ordered) return std::unexpected(ordered.error());
  std::vector<ModelItem> items = ordered->items;
  if (!preselected.empty()) {
    // The items a selector gets never depend on the pre-selection.
    auto plain = loadSelectableModels(ctx, c, {}, current, "no models available");
    if (!plain) return std::unexpected(plain.error());
    items = plain->items;
  }
  auto chosen = selector(fmt::format("Select models for {}:", displayName), items, ordered->preselected);
  if (!chosen) return chosen;
  auto ready = selectReadyModelsForSave(ctx, c, *chosen);
  if (!ready) return std::unexpected(ready.error());
  // Skipped models are reported but are no error, so the returned list can be empty when none
  // became ready.
  for (auto& s : ready->skipped) writeErr(fmt::format("Skipped {}: {}\n", s.model, s.reason));
  return ready->ready;
}

base::Result<ReadyModels> selectReadyModelsForSave(const base::Context& ctx, LauncherClient& c,
                                                   const std::vector<std::string>& models) {
  ReadyModels out;
  // Models are prepared one at a time, so one failure does not hold back the rest; duplicates are
  // removed first.
  for (auto& m : dedupeModelList(models)) {
    auto ok = ensureModelsReady(ctx, c, {m});
    if (ok) {
      out.ready.push_back(m);
      continue;
    }
    // A cancelled or expired context would fail the remaining models too, so it ends the whole
    // selection instead of counting as a skip.
    if (ok.error().is(base::Context::canceledError()) || ok.error().is(base::Context::deadlineError())) {
      return std::unexpected(ok.error());
    }
    out.skipped.push_back({m, skippedModelReason(m, ok.error())});
  }
  return out;
}

std::string skippedModelReason(const std::string& model, const base::Error& err) {
  // Only the exact text "cancelled" is reworded; other messages pass through unchanged.
  if (err.message() != "cancelled") return err.message();
  return modelref::HasExplicitCloudSource(model) ? "sign in was cancelled" : "download was cancelled";
}

}  // namespace velunor::launch
