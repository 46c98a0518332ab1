/*
 * Checks the three system messages built from configuration and chat by comparing their lines and
 * endings. Each test starts from a default configuration, switches on one setting at a time and
 * asks for the message again, so later checks build on the fields set earlier in the same test.
 * Splitting a message at line breaks pins both the number of lines and their order. The length
 * check allows 20 tokens above the budget.
 */
#include "app/ui/chat/learning_messages.hpp"

#include <gtest/gtest.h>

#include "app/store/live_config.hpp"
#include "app/store/records.hpp"
#include "app/ui/chat/context_budget.hpp"
#include "base/text.hpp"

namespace velunor::ui {
namespace {

// Takes both strings by value and moves them in, which lets the tests pass literals or built
// strings alike.
store::Message message(std::string role, std::string content) {
  store::Message m;
  m.Role = std::move(role);
  m.Content = std::move(content);
  return m;
}

// Moves one configuration from a blank profile through a plain one, a compiled Offline Brain and
// learning mode off to an oversized profile. The blank profile comes first to show that it
// suppresses the message even with the Offline Brain on.
TEST(LearningMessage, ProfileAndOfflineBrain) {
  store::VelunorConfig cfg;
  cfg.LearningModeEnabled = true;
  cfg.LearningProfile = "   ";
  cfg.OfflineBrainEnabled = true;
  cfg.OfflineBrainTaskSummary = "did things";
  EXPECT_EQ(velunorLearningSystemMessage(cfg), "");  // a blank profile: nothing, Offline Brain lines included

  cfg.LearningProfile = "Prefers metric units.";
  auto lines = base::split(velunorLearningSystemMessage(cfg), "\n");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[2], "Prefers metric units.");
  EXPECT_EQ(lines[6], "Recent on-device task memory:");
  EXPECT_EQ(lines[7], "did things");

  cfg.OfflineBrainModelEnabled = true;
  cfg.OfflineBrainCompiledAt = "2026-01-01T00:00:00Z";
  cfg.OfflineBrainBaseModel = "llama3";
  cfg.OfflineBrainVersion = "v2";
  // The first and third signals differ only in letter case. The later spelling and its later place
  // win, so the expected list is "Goal: b" and then "goal: A".
  cfg.OfflineBrainTaskSignals = {"Goal: a", "Goal: b", "goal: A"};
  auto text = velunorLearningSystemMessage(cfg);
  EXPECT_NE(text.find("\nOffline Brain compiled bundle version v2 is active, built on base local model llama3.\n"),
            std::string::npos);
  EXPECT_TRUE(base::endsWith(text, "\nRecent task-derived memory signals:\nGoal: b\ngoal: A"));

  cfg.LearningModeEnabled = false;
  EXPECT_EQ(velunorLearningSystemMessage(cfg), "");

  // A long profile is cut in its middle; the message stays near 1100 tokens.
  cfg.LearningModeEnabled = true;
  cfg.LearningProfile = std::string(30000, 'p');
  auto cut = velunorLearningSystemMessage(cfg);
  EXPECT_NE(cut.find(kTrimMarker), std::string::npos);
  EXPECT_LE(estimateVelunorTokens({cut}), 1100 + 20);
}

TEST(TeacherMessage, SubjectAndNotes) {
  store::VelunorConfig cfg;
  EXPECT_EQ(velunorTeacherModeSystemMessage(cfg), "");
  cfg.TeacherModeEnabled = true;
  auto lines = base::split(velunorTeacherModeSystemMessage(cfg), "\n");
  // Six lines is the message without notes; the empty subject is replaced by "General studies".
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "Act as a clear, accurate General studies teacher while still completing the user's requested task.");
  cfg.TeacherSubject = " Chemistry ";
  cfg.TeacherKnowledgeNotes = " Year 9 syllabus ";
  auto text = velunorTeacherModeSystemMessage(cfg);
  EXPECT_NE(text.find("accurate Chemistry teacher"), std::string::npos);
  EXPECT_TRUE(base::endsWith(text, "\nTeacher-specific syllabus, learner needs, and rules:\nYear 9 syllabus"));
}

// Goes from no chat to a single attachment, then to a window of many turns with Goal Mode off and
// on, and last to a repeated goal.
TEST(ConversationMemory, WindowListsAndLines) {
  store::VelunorConfig cfg;
  EXPECT_EQ(velunorConversationMemoryMessage(nullptr, cfg), "");

  // An untitled one-message chat of one attachment: the four fixed lines and the files line.
  store::Chat chat;
  auto user = message("user", "");
  user.Attachments.push_back({" brief.pdf ", "x"});
  chat.Messages = std::vector<store::Message>{user};
  auto lines = base::split(velunorConversationMemoryMessage(&chat, cfg), "\n");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "Recently attached files / reference material:");
  EXPECT_EQ(lines[5], "- brief.pdf");

  // Twelve turns: only the last 8 messages count without Goal Mode, the last 12 with it.
  std::vector<store::Message> msgs;
  // Even numbers are user turns and odd ones assistant turns. With the two messages added below,
  // the chat has 14 entries, so the last 8 begin at step 6.
  for (int i = 0; i < 12; ++i) msgs.push_back(message(i % 2 ? "assistant" : "user", "step " + std::to_string(i)));
  // A tool result is expected in two lists: its trimmed text under assistant progress and its
  // ToolName under tools.
  auto tool = message("tool", "  result text  ");
  tool.ToolName = "web_search";
  msgs.push_back(tool);
  msgs.push_back(message("user", "STEP 0"));
  chat.Messages = msgs;
  chat.Title = " Launch plan ";
  auto text = velunorConversationMemoryMessage(&chat, cfg);
  EXPECT_NE(text.find("\nChat title / working topic: Launch plan\n"), std::string::npos);
  // The window holds the user turns step 6, step 8, step 10 and STEP 0, but only the last three
  // are listed. STEP 0 is the final message; the step 0 at the start lies outside the window.
  EXPECT_NE(text.find("Recent user goals:\n- step 8\n- step 10\n- STEP 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Recent assistant progress:\n- step 9\n- step 11\n- result text\n"), std::string::npos);
  EXPECT_NE(text.find("Recent tools already used:\n- web_search"), std::string::npos);
  EXPECT_EQ(text.find("Goal Mode continuity"), std::string::npos);
  EXPECT_EQ(text.find("durable background"), std::string::npos);

  cfg.VardoModeEnabled = true;
  cfg.LearningModeEnabled = true;
  text = velunorConversationMemoryMessage(&chat, cfg);
  // Twelve messages also take in step 2 to step 5, yet the list still ends with the same three
  // goals.
  EXPECT_NE(text.find("Recent user goals:\n- step 8\n- step 10\n- STEP 0\n"), std::string::npos);
  EXPECT_NE(text.find("\nUse the saved learning profile and the Offline Brain memory"), std::string::npos);
  EXPECT_TRUE(base::startsWith(base::split(text, "\n").back(), "Goal Mode continuity is active:"));

  // The same goal in two letter cases is listed once, in its later form.
  store::Chat twice;
  twice.Messages = std::vector<store::Message>{message("user", "Fix the build"), message("assistant", "ok"),
                                               message("user", "fix the BUILD")};
  EXPECT_NE(velunorConversationMemoryMessage(&twice, store::VelunorConfig{}).find("Recent user goals:\n- fix the BUILD\n"),
            std::string::npos);
}

}  // namespace
}  // namespace velunor::ui
