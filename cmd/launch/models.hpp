/*
 * Declares the data and functions that lead from the runner's inventory to models ready for use.
 * buildModelList makes the list, loadSelectableModels feeds it from the client and applies the
 * cloud setting, and the two select functions put it before the user. Errors come back as
 * base::Result, including a selector that was never configured.
 */
#pragma once
// The list a model selector offers: what the runner has plus the recommended models, ordered; and
// the steps around the selectors.
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "cmd/launch/client.hpp"

namespace velunor::launch {

struct RecommendedModel {
  std::string Name;
  std::string Description;
};
// The reference is to a static list, so it stays valid for the whole run.
const std::vector<RecommendedModel>& recommendedModels();

struct SelectableModels {
  std::vector<ModelItem> items;
  std::vector<std::string> preselected;  // ordered: the current model first when it is among them
};

SelectableModels buildModelList(const std::vector<ModelInfo>& inventory, const std::vector<std::string>& preselected,
                                const std::string& current);
// Keeps the order of the items that remain.
std::vector<ModelItem> filterCloudItems(const std::vector<ModelItem>& items);
// emptyMessage becomes the error text when no item is left to offer.
base::Result<SelectableModels> loadSelectableModels(const base::Context& ctx, LauncherClient& c,
                                                    const std::vector<std::string>& preselected,
                                                    const std::string& current, const std::string& emptyMessage);

base::Result<std::string> selectSingleModelWithSelector(const base::Context& ctx, LauncherClient& c,
                                                        const std::string& title, const std::string& current);
base::Result<std::vector<std::string>> selectMultiModelsForIntegration(const base::Context& ctx, LauncherClient& c,
                                                                       const std::string& displayName,
                                                                       const std::vector<std::string>& preselected);

struct SkippedModel {
  std::string model;
  std::string reason;
};
// Each distinct requested model ends up in one of the two lists, unless a cancelled or expired
// context turns the whole call into an error.
struct ReadyModels {
  std::vector<std::string> ready;
  std::vector<SkippedModel> skipped;
};
base::Result<ReadyModels> selectReadyModelsForSave(const base::Context& ctx, LauncherClient& c,
                                                   const std::vector<std::string>& models);
// Turns a plain "cancelled" into what was cancelled: signing in for a cloud model, the download
// for others.
std::string skippedModelReason(const std::string& model, const base::Error& err);

}  // namespace velunor::launch
