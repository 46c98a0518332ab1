/*
 * Supplies the two things a chat needs to run on the compiled Offline Brain: the name of the
 * installed model behind it and the context text put before the model. The model lookup asks the
 * runner for its list on each call and does not check whether the brain is compiled or switched
 * on. The context makes that check itself and works from the configuration alone.
 */
#include "app/ui/chat/offline_brain_chat.hpp"

#include <fmt/format.h>

#include <vector>

#include "api/client.hpp"
#include "app/store/live_config.hpp"
#include "app/ui/chat/context_budget.hpp"
#include "app/ui/providers/providers.hpp"
#include "base/text.hpp"

namespace velunor::ui {

// Names are compared without regard to case, and the result is the installed spelling without
// ":latest". A recorded "llama3" or "llama3:latest" therefore finds the installed "llama3:latest",
// and both return "llama3".
base::Result<std::string> velunorOfflineBrainModel(const base::Context& ctx, const api::Client& client,
                                                   const store::VelunorConfig& cfg) {
  const std::string want = base::trim(cfg.OfflineBrainBaseModel);
  if (want.empty()) return base::fail("Offline Brain has not selected a base Velunor model yet");
  auto list = client.List(ctx);
  if (!list) return std::unexpected(list.error());
  for (const auto& m : list->models) {
    std::string_view name = m.name;
    if (base::endsWith(name, ":latest")) name.remove_suffix(7);
    const std::string plain = base::trim(name);
    if (base::equalFold(plain, want) || base::equalFold(base::trimSpace(m.name), want)) return plain;
  }
  return base::fail(fmt::format("Offline Brain base model {} is not installed locally", base::quote(want)));
}

std::string velunorOfflineBrainContext(const store::VelunorConfig& cfg) {
  if (!velunorOfflineBrainCompiled(cfg)) return {};
  std::vector<std::string> lines = {
      "The user selected Velunor Offline Brain local mode for this task.",
      "Use the compiled Offline Brain bundle as a local specialised memory-and-control layer for this user.",
      "Act like a built-in Velunor local assistant that already knows the user's saved learning profile, uploaded "
      "learning files, preferred workflows, and enabled Velunor plugin guidance.",
      "Use Velunor tools confidently and directly when they fit the task. Do not ask the user to repeat context that "
      "is already present in the compiled Offline Brain bundle unless key details are still missing.",
  };
  if (!cfg.OfflineBrainVersion.empty()) lines.push_back("Offline Brain bundle version: " + cfg.OfflineBrainVersion + ".");
  // One count above zero is enough, and then both are shown, so a line with 0 words and 1 source
  // is possible.
  if (cfg.OfflineBrainKnowledgeWords > 0 || cfg.OfflineBrainSourceCount > 0)
    lines.push_back(fmt::format("Compiled memory depth: {} knowledge words across {} imported sources.",
                                cfg.OfflineBrainKnowledgeWords, cfg.OfflineBrainSourceCount));
  if (!cfg.LearningProfile.empty())
    lines.push_back("Compiled user learning profile:\n" + truncateTextForTokenBudget(cfg.LearningProfile, 900));
  // Blank notes are left out, whereas the profile above is tested as stored and counts even when
  // it holds only spaces.
  if (auto notes = base::trim(cfg.OfflineBrainBuildNotes); !notes.empty())
    lines.push_back("Compiled Offline Brain notes:\n" + truncateTextForTokenBudget(notes, 400));
  // The profile and notes may take 1,300 tokens between them, and the fixed lines come on top, so
  // the joined text is held to its own limit.
  return truncateTextForTokenBudget(base::join(lines, "\n"), 1400);
}

}  // namespace velunor::ui
