/*
 * Builds three independent system messages from the configuration, one of them also from the
 * chat's latest messages. Each function collects lines, joins them and cuts the result to a token
 * budget, and returns an empty string when its feature is off or has nothing to work on. Variable
 * parts such as summaries and notes mostly get a smaller budget of their own first, so that one
 * long value does not use up the whole message.
 */
#include "app/ui/chat/learning_messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app/store/live_config.hpp"
#include "app/store/records.hpp"
#include "app/ui/chat/context_budget.hpp"
#include "app/ui/chat/offline_brain_chat.hpp"
#include "app/ui/providers/providers.hpp"
#include "base/text.hpp"

namespace velunor::ui {

// Both the switch and a profile that is not blank are required, so the Offline Brain lines never
// appear without a learning profile. The profile has no budget of its own and shares the final
// 1100 tokens with all the other lines.
std::string velunorLearningSystemMessage(const store::VelunorConfig& cfg) {
  if (!cfg.LearningModeEnabled || base::isBlank(cfg.LearningProfile)) return {};
  std::vector<std::string> lines = {
      "Velunor learning mode is enabled for this user.",
      "Prioritize these user-taught preferences and domain notes when answering, while still correcting mistakes when "
      "needed:",
      cfg.LearningProfile,
      "Use live web, file, OCR, preview or automation tools when this chat has them and they improve accuracy or save "
      "the user time.",
  };
  if (cfg.OfflineBrainEnabled) {
    lines.emplace_back(
        "The user's Offline Brain memory layer is active, so reuse saved learning patterns and imported domain notes "
        "confidently before asking the user to repeat context.");
    lines.emplace_back(
        "The Offline Brain is a compiled local memory-and-control bundle that strengthens continuity and Velunor's tool "
        "use for this user.");
    // Capped at 420 tokens before joining, which leaves room for the profile and the fixed lines.
    if (auto summary = base::trim(cfg.OfflineBrainTaskSummary); !summary.empty())
      lines.push_back("Recent on-device task memory:\n" + truncateTextForTokenBudget(summary, 420));
  }
  // Tested beside the OfflineBrainEnabled block, not within it, so the compiled bundle's lines
  // depend on this check alone.
  if (velunorOfflineBrainCompiled(cfg)) {
    lines.push_back(fmt::format("Offline Brain compiled bundle version {} is active, built on base local model {}.",
                                cfg.OfflineBrainVersion, cfg.OfflineBrainBaseModel));
    lines.emplace_back(
        "Use the compiled bundle as the user's built-in local guidance layer before asking them to restate saved "
        "workflows or uploaded learning data.");
    if (!cfg.OfflineBrainTaskSignals.empty()) {
      // Repeats are removed before the limit of six signals applies, and the 360 tokens cover the
      // joined list, not each signal.
      auto recent = dedupeRecentStrings(cfg.OfflineBrainTaskSignals, 6);
      lines.push_back("Recent task-derived memory signals:\n" + truncateTextForTokenBudget(base::join(recent, "\n"), 360));
    }
  }
  return truncateTextForTokenBudget(base::join(lines, "\n"), 1100);
}

std::string velunorTeacherModeSystemMessage(const store::VelunorConfig& cfg) {
  if (!cfg.TeacherModeEnabled) return {};
  // A subject of white space only counts as unset and gets the general one, so the sentence below
  // always names a subject.
  std::string subject = base::trim(cfg.TeacherSubject);
  if (subject.empty()) subject = "General studies";
  std::vector<std::string> lines = {
      "Velunor Teacher Mode is enabled.",
      "Act as a clear, accurate " + subject + " teacher while still completing the user's requested task.",
      "Start with the goal or outcome and go on in short, structured steps suited to the learner, explaining "
      "important decisions and assumptions without burying the user in hidden reasoning.",
      "When it really helps understanding, include a valid Markdown Mermaid diagram for processes or connected "
      "concepts, or a table for comparisons or equations with defined terms; never add decorative visuals, and never "
      "offer a diagram as proof of an unverified fact.",
      "Use uploaded learning material as local reference, and never invent quotations, page numbers or contents of a "
      "source not read in this chat.",
      "Verify current, factual or calculation-heavy topics with the available tools, and end substantial teaching "
      "answers with a practical next step, a check or a short practice prompt.",
  };
  // The notes come last and may take up to 500 of the 900 tokens; blank notes add no heading.
  if (auto notes = base::trim(cfg.TeacherKnowledgeNotes); !notes.empty())
    lines.push_back("Teacher-specific syllabus, learner needs, and rules:\n" + truncateTextForTokenBudget(notes, 500));
  return truncateTextForTokenBudget(base::join(lines, "\n"), 900);
}

// No setting switches this message off: a chat with at least one message gets it, and the
// configuration only widens the window and adds closing lines. A null chat gives an empty string.
std::string velunorConversationMemoryMessage(const store::Chat* chat, const store::VelunorConfig& cfg) {
  if (!chat || !chat->Messages || chat->Messages->empty()) return {};
  const auto& msgs = *chat->Messages;
  const size_t window = cfg.VardoModeEnabled ? 12 : 8;
  // The comparison keeps the unsigned subtraction from wrapping on short chats. With a window of
  // 8, 20 messages start at index 12 and 5 messages start at 0.
  const size_t start = msgs.size() > window ? msgs.size() - window : 0;
  std::vector<std::string> goals, progress, tools, files;
  // Dropping empty strings here keeps blank messages and unnamed tools from taking one of the few
  // places in the lists.
  auto add = [](std::vector<std::string>& list, std::string s) {
    if (!s.empty()) list.push_back(std::move(s));
  };
  // Goes from oldest to newest, so the end of each list is the most recent. Messages with other
  // roles use up a place in the window but add nothing.
  for (size_t i = start; i < msgs.size(); ++i) {
    const auto& m = msgs[i];
    if (m.Role == "user") {
      add(goals, summarizeTrimmedText(m.Content, 120));
      for (const auto& f : m.Attachments) add(files, base::trim(f.Filename));
    } else if (m.Role == "assistant") {
      add(progress, summarizeTrimmedText(m.Content, 120));
      // A tool's name can arrive both from the assistant's call and from the tool's own message;
      // listLine removes the repeats.
      for (const auto& c : m.ToolCalls) add(tools, base::trim(c.Function.Name));
      add(tools, base::trim(m.ToolName));
    } else if (m.Role == "tool") {
      add(tools, base::trim(m.ToolName));
      // Tool results go into the same list as the assistant's replies and so compete with them for
      // its three places.
      add(progress, summarizeTrimmedText(m.Content, 120));
    }
  }
  std::vector<std::string> lines = {
      "Conversation memory is active for this chat.",
      "Keep the current job thread alive across turns by preserving the active goal, the latest decisions and the "
      "next unfinished step.",
      "Reconnect each new request silently to the recent work instead of starting over.",
      "In a multi-step task, continue from the latest completed step without dropping intermediate context unless the "
      "user changes the goal.",
  };
  if (auto title = base::trim(chat->Title); !title.empty()) lines.push_back("Chat title / working topic: " + title);
  // The heading already carries the first "- " and the join supplies the rest; an empty list adds
  // no line at all.
  auto listLine = [&](std::string_view heading, const std::vector<std::string>& list, int64_t count) {
    auto recent = dedupeRecentStrings(list, count);
    if (!recent.empty()) lines.push_back(std::string(heading) + base::join(recent, "\n- "));
  };
  listLine("Recent user goals:\n- ", goals, 3);
  listLine("Recent assistant progress:\n- ", progress, 3);
  listLine("Recent tools already used:\n- ", tools, 5);
  listLine("Recently attached files / reference material:\n- ", files, 3);
  if (cfg.OfflineBrainEnabled || cfg.LearningModeEnabled)
    lines.emplace_back(
        "Use the saved learning profile and the Offline Brain memory as the durable background of this chat, so you "
        "stay oriented to the user's preferences and repeated workflows.");
  if (cfg.VardoModeEnabled)
    lines.emplace_back(
        "Goal Mode continuity is active: preserve the current task map, completed phases, validation evidence, "
        "unresolved issues and the next safe action across turns.");
  // Applied to the joined text, so the fixed instructions, the lists and the closing lines share
  // the 900 tokens.
  return truncateTextForTokenBudget(base::join(lines, "\n"), 900);
}

}  // namespace velunor::ui
