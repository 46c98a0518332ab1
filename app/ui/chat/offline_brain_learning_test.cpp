/*
 * Checks the learning functions by building chats in memory and comparing the resulting phrases,
 * signals and summary text exactly. The two helpers supply the records, so a case states just the
 * role, text, thinking and tool names it depends on. The cases go from single messages through
 * plain text to whole chat lists, and end with the size limits, where the input is built to fall
 * just inside or just outside a limit.
 */
#include "app/ui/chat/offline_brain_learning.hpp"

#include <gtest/gtest.h>

#include "app/store/records.hpp"

namespace velunor::ui {
namespace {

using Strings = std::vector<std::string>;

// Puts the tool names into ToolCalls, the list form, and leaves the single ToolCall field
// untouched, so a test that needs that field fills it by hand.
store::Message msg(std::string role, std::string content, std::string thinking = "", Strings tools = {}) {
  store::Message m;
  m.Role = std::move(role);
  m.Content = std::move(content);
  m.Thinking = std::move(thinking);
  for (auto& t : tools) m.ToolCalls.push_back({.Type = "function", .Function = {.Name = t}});
  return m;
}

store::Chat chatOf(std::vector<store::Message> messages) {
  store::Chat c;
  c.Messages = std::move(messages);
  return c;
}

// A bare "/use" is not noise because the space after it is missing, and thinking or a tool call
// alone is enough to make a message without text count.
TEST(TaskLearning, NoiseMessages) {
  struct Case {
    store::Message m;
    bool noise;
  } cases[] = {
      {msg("user", ""), true},
      {msg("user", "  \n "), true},
      {msg("user", " Thank You "), true},
      {msg("user", "OKAY"), true},
      {msg("user", "ok then"), false},
      {msg("user", "/use Stripe"), true},
      {msg("user", "/USE  notion"), true},
      {msg("user", "/use"), false},
      {msg("user", "/user profile"), false},
      {msg("assistant", "", "weighing options"), false},
      {msg("assistant", "", "", {"read_file"}), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(velunorOfflineBrainNoiseMessage(c.m), c.noise) << "[" << c.m.Content << "|" << c.m.Thinking << "]";
  // A call held in ToolCall instead of ToolCalls must also keep a message without text from being
  // noise.
  store::Message single;
  single.Role = "tool";
  single.ToolCall = store::ToolCall{.Type = "function", .Function = {.Name = "web_search"}};
  EXPECT_FALSE(velunorOfflineBrainNoiseMessage(single));
}

TEST(TaskLearning, ContextClusters) {
  // No word of four letters or more outside the stop words: absent, not empty.
  EXPECT_EQ(velunorOfflineBrainContextClusters(""), std::nullopt);
  EXPECT_EQ(velunorOfflineBrainContextClusters("the cat and this user really ran through"), std::nullopt);
  // Usable words without a repeat give a present but empty list, the other half of the distinction
  // above.
  EXPECT_EQ(velunorOfflineBrainContextClusters("budget report once"), Strings{});

  // Runs cross line ends and skipped words; equal counts come in byte order.
  EXPECT_EQ(velunorOfflineBrainContextClusters("Zebra mode, zebra mode\nInvoice PDF draft\ninvoice draft."),
            (Strings{"invoice draft", "zebra mode"}));
  // A letter outside ASCII splits the word: "groß" gives "gro", too short to count.
  EXPECT_EQ(velunorOfflineBrainContextClusters("großartig plan großartig plan"), Strings{"artig plan"});

  // Three-word runs count too; six at most, the most frequent first.
  auto many = velunorOfflineBrainContextClusters(
      "alpha beta gamma alpha beta gamma alpha beta gamma delta omega delta omega kilo lima kilo lima");
  // Ends the test on nullopt, since the next line dereferences the result.
  ASSERT_TRUE(many);
  // Three phrases occur three times: alpha beta, alpha beta gamma and beta gamma. Five occur
  // twice; byte order puts beta gamma alpha, delta omega and gamma alpha first, so gamma alpha
  // beta and kilo lima fall past the limit of six.
  EXPECT_EQ(*many, (Strings{"alpha beta", "alpha beta gamma", "beta gamma", "beta gamma alpha", "delta omega",
                            "gamma alpha"}));
}

TEST(TaskLearning, NothingToLearn) {
  EXPECT_EQ(velunorOfflineBrainTaskLearning({}).Signals, Strings{});
  auto acks = velunorOfflineBrainTaskLearning({chatOf({msg("user", " OK "), msg("assistant", "Thanks"), msg("user", "yes")})});
  EXPECT_TRUE(acks.Signals.empty());
  EXPECT_EQ(acks.Summary, "");
}

TEST(TaskLearning, SignalsAndSummary) {
  auto got = velunorOfflineBrainTaskLearning({
      chatOf({msg("user", "Design poster layout for the bakery"), msg("assistant", "", "", {"create_poster", "web_search"}),
              msg("assistant", "Here is the poster layout")}),
      chatOf({msg("user", "/use"), msg("user", "", "", {"create_poster"}), msg("tool", "ignored words words words")}),
      chatOf({msg("user", "thanks"), msg("user", "another poster layout please")}),
  });
  // The theme occurs three times, in two user prompts and one answer. web_search is called once
  // and so left out, and the repeated words of the tool message do not become a theme.
  EXPECT_EQ(got.Signals, (Strings{"Recurring task pattern: poster layout", "Often uses tools like create_poster"}));
  // The four prompts are the design request, the bare "/use", the user message that has a tool
  // call but no text, and the last request; "thanks" is not counted.
  EXPECT_EQ(got.Summary,
            "Learns from 4 recent task prompts. strongest repeated themes: poster layout. common Velunor workflows: "
            "create_poster");

  // Tools alone: no prompt, no theme.
  auto tools = velunorOfflineBrainTaskLearning({chatOf(
      {msg("assistant", "", "", {"zip_files", "read_file"}), msg("assistant", "", "", {"read_file", "zip_files"}),
       msg("assistant", "", "", {"list_directory", "read_file", "web_fetch", "web_fetch"})})});
  // read_file is called three times, web_fetch and zip_files twice, list_directory once. Both
  // web_fetch calls sit in one message, so calls are counted singly and not per message.
  EXPECT_EQ(tools.Signals, Strings{"Often uses tools like read_file, web_fetch, zip_files"});
  EXPECT_EQ(tools.Summary, "common Velunor workflows: read_file, web_fetch, zip_files");
}

TEST(TaskLearning, WindowAndCuts) {
  // Only the first 280 bytes of a message count: the repeat beyond them is not seen.
  std::string longPrompt = "quarterly summary " + std::string(280, 'x') + " quarterly summary";
  EXPECT_TRUE(velunorOfflineBrainTaskLearning({chatOf({msg("user", longPrompt)})}).Signals.empty());

  // Thinking counts up to 200 bytes.
  auto think = [](size_t pad) {
    // The text with its full stop is 30 bytes, so a pad of 170 gives 200 and a pad of 171 gives
    // 201. At 201 even the phrases at the start are lost: thinking over the limit is dropped
    // whole, not cut.
    return velunorOfflineBrainTaskLearning(
               {chatOf({msg("assistant", "", "sales forecast sales forecast" + std::string(pad, ' ') + ".")})})
        .Signals;
  };
  EXPECT_EQ(think(200 - 30), Strings{"Recurring task pattern: sales forecast"});
  EXPECT_EQ(think(201 - 30), Strings{});

  // The last 24 chats, the last 18 messages of each.
  std::vector<store::Chat> chats;
  // Stands before the 24 chats of the window and repeats a phrase, so it would show up as a signal
  // if it were read.
  chats.push_back(chatOf({msg("user", "dropped chat"), msg("user", "dropped chat")}));
  for (int i = 0; i < 24; ++i) chats.push_back(chatOf({msg("user", std::string("kept") + char('a' + i))}));
  std::vector<store::Message> longChat = {msg("user", "early message"), msg("user", "early message")};
  for (int i = 0; i < 18; ++i) longChat.push_back(msg("assistant", "late"));
  // Takes the place of the last one-word prompt, which leaves the 23 that the summary counts.
  chats.back() = chatOf(longChat);
  auto windowed = velunorOfflineBrainTaskLearning(chats);
  // Each "late" is a message of its own, so these phrases show that word runs continue from one
  // message into the next.
  EXPECT_EQ(windowed.Signals, (Strings{"Recurring task pattern: late late", "Recurring task pattern: late late late"}));
  EXPECT_EQ(windowed.Summary, "Learns from 23 recent task prompts. strongest repeated themes: late late, late late late");
}

}  // namespace
}  // namespace velunor::ui
