/*
 * Builds the texts Goal Mode adds to a request and records what a chat was about. The fixed rules
 * and the planner's task map each come back as one string, empty when there is nothing to add.
 * After a request, persistGoalModeTaskMemory boils the chat down to a one-line signal and stores
 * it in the shared configuration, provided VardoModeEnabled and OfflineBrainEnabled are both on.
 */
#include "app/ui/chat/goal_mode.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "app/tools/registry.hpp"
#include "app/ui/chat/context_budget.hpp"
#include "app/ui/server.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::ui {

namespace {

// One shared sentinel lets the update callback end without a change, and lets
// persistGoalModeTaskMemory tell that from a real failure.
const base::Error& errUnchanged() {
  static const base::Error e = base::Error::sentinel("goal-mode-unchanged", "task memory unchanged");
  return e;
}

}  // namespace

std::string velunorGoalModeMessage(const store::VelunorConfig& cfg) {
  if (!cfg.VardoModeEnabled) return {};
  // Each entry becomes one line; adjacent literals within an entry join. A comma lost between
  // entries would merge two rules and still compile, but the test counts 13 lines.
  const std::vector<std::string> lines = {
      "Goal Mode is enabled for this task.",
      "Work as a completion loop rather than a one-shot reply: map the job, act, inspect the result, repair the "
      "smallest failing step and re-check until every required phase is done.",
      "Use the internal Goal Mode task map as your checklist; do not stop after planning, after the first successful "
      "tool call or after partial output, and keep the goal, completed phases, evidence, open items and next action "
      "aligned across the tool passes.",
      "Before the final answer, pass a silent handover gate: the output exists, the file, link, preview or browser "
      "state was checked, dependent steps are done, and failures were repaired and retested or lie outside your "
      "permissions or tools.",
      "On an error, empty output, missing path, broken URL, suspicious result or incomplete artefact, call "
      "error_correction_agent internally, make the smallest safe correction, retry and validate that stage, and keep "
      "recovery-tool names and repair notes out of the reply unless an actionable limitation must be explained.",
      "Keep a compact task record in the on-device Offline Brain when it is enabled, so later turns can resume without "
      "a cloud provider.",
      "Answer simple factual questions directly, and anchor harder work in what was actually checked.",
      "Verify current, unstable, provider-specific, price-sensitive or date-sensitive facts with live tools instead of "
      "bluffing recency.",
      "Ask one focused clarification question when the request hangs on missing context or an ambiguous reference "
      "such as 'that project' or 'the earlier version'; otherwise proceed on the strongest safe assumption.",
      "Prefer natural prose, and use bullets, tables or sections only where they help.",
      "Be concise without being clipped, with no filler or self-commentary.",
      "Keep creative, strategic or editorial work imaginative but concrete and usable.",
      "Lean toward producing the requested visual, artefact, draft, UI, document, workflow or rendered output rather "
      "than only describing it.",
  };
  return base::join(lines, "\n");
}

std::string velunorGoalModeTaskMap(const base::Context& ctx, const tools::Registry* registry, std::string_view prompt) {
  if (!registry || base::isBlank(prompt)) return {};
  nlohmann::ordered_json args = {{"goal", std::string(prompt)}, {"includeTools", true}};
  auto res = registry->Execute(ctx, "task_agent_planner", args);
  // A planner that is not registered, fails or returns null leaves the request without a map
  // rather than stopping it.
  if (!res || res->result.is_null()) return {};
  // The heading comes on top of the 900 tokens, about 3600 characters. A longer result keeps its
  // start and end around the marker and is then no longer valid JSON.
  return "Internal Goal Mode task map. Use this as a durable completion checklist; it is not user-facing text.\n" +
         truncateTextForTokenBudget(base::json::write(res->result), 900);
}

std::string velunorGoalModeTaskSignal(const store::Chat* chat) {
  if (!chat || !chat->Messages || chat->Messages->empty()) return {};
  std::string goal, outcome;
  std::vector<std::string> tools;
  const auto& msgs = *chat->Messages;
  // Runs from the newest message back. Blank content gives an empty summary, so an assistant
  // message that only made calls leaves outcome open for an older one.
  for (auto it = msgs.rbegin(); it != msgs.rend(); ++it) {
    if (it->Role == "assistant" && outcome.empty()) outcome = summarizeTrimmedText(it->Content, 280);
    if (it->Role == "user" && goal.empty()) goal = summarizeTrimmedText(it->Content, 280);
    if (auto name = base::trim(it->ToolName); !name.empty()) tools.push_back(std::move(name));
    for (const auto& c : it->ToolCalls)
      if (auto name = base::trim(c.Function.Name); !name.empty()) tools.push_back(std::move(name));
    // Checked after this message's names are collected, so the tools reach back to where both
    // texts were found and no further.
    if (!goal.empty() && !outcome.empty()) break;
  }
  if (goal.empty()) return {};
  std::vector<std::string> parts = {"Goal: " + goal};
  if (!outcome.empty()) parts.push_back("Latest outcome: " + outcome);
  // tools runs newest first and the last occurrence wins, so the limit keeps the six names
  // furthest back.
  if (auto used = dedupeRecentStrings(tools, 6); !used.empty()) parts.push_back("Tools used: " + base::join(used, ", "));
  return base::join(parts, " | ");
}

// Must use the same roles and the same test for empty text as velunorGoalModeTaskSignal, whose
// walk stops once both are found. False means that older messages could still supply a goal or an
// outcome.
bool goalModeTaskSignalHeld(const store::Chat& chat) {
  if (!chat.Messages) return false;
  bool goal = false, outcome = false;
  for (auto it = chat.Messages->rbegin(); it != chat.Messages->rend() && !(goal && outcome); ++it) {
    if (it->Role == "assistant" && !summarizeTrimmedText(it->Content, 280).empty()) outcome = true;
    if (it->Role == "user" && !summarizeTrimmedText(it->Content, 280).empty()) goal = true;
  }
  return goal && outcome;
}

void persistGoalModeTaskMemory(const Server& s, const store::Chat& chat) {
  auto current = s.Store.VelunorConfig();
  if (current.Error || !current.Config.VardoModeEnabled || !current.Config.OfflineBrainEnabled) return;
  const std::string signal = velunorGoalModeTaskSignal(&chat);
  if (signal.empty()) return;
  auto saved = s.Store.UpdateVelunorConfig([&](store::VelunorConfig& cfg) -> base::Result<> {
    // Another writer may have switched either mode off since the check above.
    if (!cfg.VardoModeEnabled || !cfg.OfflineBrainEnabled) return base::fail(errUnchanged());
    cfg.OfflineBrainTaskSignals.push_back(signal);
    // A repeated signal moves to the end, and the oldest go beyond 24. The count below rises with
    // every save: one chat saved twice gives one entry and a count of 2.
    cfg.OfflineBrainTaskSignals = dedupeRecentStrings(cfg.OfflineBrainTaskSignals, 24);
    cfg.OfflineBrainTaskSignalCount += 1;
    const auto& list = cfg.OfflineBrainTaskSignals;
    // Stepping back 8 from the end would pass the start of a shorter list, so that one is taken
    // whole.
    std::vector<std::string> last(list.size() > 8 ? list.end() - 8 : list.begin(), list.end());
    cfg.OfflineBrainTaskSummary = base::join(last, "\n");
    return {};
  });
  if (!saved && !saved.error().is(errUnchanged())) s.log().warn("failed to save Goal Mode task memory", {{"error", saved.error()}});
}

}  // namespace velunor::ui
