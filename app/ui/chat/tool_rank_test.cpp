#include "app/ui/chat/tool_rank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/tools/registry.hpp"

namespace velunor::ui {
namespace {

// Every catalogue tool as a request with every group open lists it.
struct Listed {
  std::vector<std::string> names, descriptions;
  std::vector<RankedTool> tools() const {
    std::vector<RankedTool> out;
    for (size_t i = 0; i < names.size(); ++i) out.push_back({names[i], descriptions[i]});
    return out;
  }
};

const Listed& everyTool() {
  static const Listed listed = [] {
    tools::Registry r;
    tools::registerAllTools(r, {});
    Listed l;
    for (const auto& t : r.Listings()) {
      l.names.push_back(t.Name);
      l.descriptions.push_back(t.Description);
    }
    return l;
  }();
  return listed;
}

std::vector<std::string> ranked(const ToolRankInput& in, size_t first, const Listed& l = everyTool()) {
  std::vector<std::string> out;
  for (size_t i : rankTools(l.tools(), in)) {
    if (out.size() == first) break;
    out.push_back(l.names[i]);
  }
  return out;
}

TEST(ToolRank, WhatTheChatPointsAtComesFirst) {
  const std::vector<std::string> everyday = {"list_directory", "read_file", "write_file", "run_terminal_command"};
  struct Case {
    std::string text;
    std::vector<std::string> recent;
    std::vector<std::string> first;  // the head of the order
  } cases[] = {
      // No pointer: the everyday tools, in their order.
      {"hello", {}, everyday},
      // Another language's words match nothing here: still the everyday tools.
      {"Peux-tu créer un fichier avec la liste des courses ?", {}, everyday},
      {"Proszę zapisać notatki do pliku", {}, everyday},
      // Names and aliases, in the order the message gives them, whatever their case.
      {"please try CSV_READ then pdf_merge.", {}, {"csv_read", "pdf_merge", "list_directory"}},
      {"ask the assistant which tool fits", {}, {"tool_assistant"}},
      // Recent calls next, newest first, after what the message names.
      {"and again", {"pdf_split", "csv_write"}, {"pdf_split", "csv_write", "list_directory"}},
      {"now qr_code_generator", {"pdf_split"}, {"qr_code_generator", "pdf_split", "list_directory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ranked({c.text, c.recent}, c.first.size()), c.first);
  }
}

TEST(ToolRank, TheMessagesWordsBringTheirToolsForwardAheadOfTheEverydayOnes) {
  struct Case {
    std::string text;
    std::vector<std::string> amongFirst;
  } cases[] = {
      {"Resize my holiday photos to 1080 px and make a GIF of them", {"batch_image_resize", "image_to_gif"}},
      {"merge these PDFs into one", {"pdf_merge"}},
      {"what is the stock market doing with my shares?", {"market_analysis"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto head = ranked({c.text, {}}, kWordMatchedTools + 4);
    for (const auto& n : c.amongFirst) {
      auto at = std::find(head.begin(), head.end(), n);
      ASSERT_NE(at, head.end()) << n;
      // Ahead of the everyday tools, which follow right after the matches.
      EXPECT_LT(at - head.begin(), std::find(head.begin(), head.end(), "list_directory") - head.begin()) << n;
    }
    EXPECT_NE(std::find(head.begin(), head.end(), "read_file"), head.end());
  }
}

TEST(ToolRank, TheOrderIsAFunctionOfTheToolsNotOfTheirListing) {
  const ToolRankInput in{"make a poster with my photos", {"read_file"}};
  const auto& l = everyTool();
  auto order = ranked(in, l.names.size());
  ASSERT_EQ(order.size(), l.names.size());
  auto sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "each tool once";
  // The same tools listed in another order rank the same.
  Listed shuffled = l;
  std::vector<size_t> perm(l.names.size());
  for (size_t i = 0; i < perm.size(); ++i) perm[i] = i;
  std::shuffle(perm.begin(), perm.end(), std::mt19937(7));
  for (size_t i = 0; i < perm.size(); ++i) {
    shuffled.names[i] = l.names[perm[i]];
    shuffled.descriptions[i] = l.descriptions[perm[i]];
  }
  EXPECT_EQ(ranked(in, l.names.size(), shuffled), order);
  EXPECT_EQ(ranked(in, l.names.size()), order);
}

// After the everyday and common tools the groups take turns, so a small context with the screen,
// the hidden browser and desktop control on offers some of each.
TEST(ToolRank, TheGroupsTakeTurns) {
  auto order = ranked({"", {}}, 40);
  auto groupOf = [](const std::string& n) { return tools::toolCatalogue().resolve(n)->Group; };
  std::set<tools::ToolGroup> seen;
  for (const auto& n : order) seen.insert(groupOf(n));
  for (auto g : {tools::ToolGroup::Workspace, tools::ToolGroup::DesktopReading, tools::ToolGroup::HiddenBrowser,
                 tools::ToolGroup::DesktopControl})
    EXPECT_TRUE(seen.contains(g)) << static_cast<int>(g);
  EXPECT_EQ(order[0], "list_directory");
}

TEST(ToolRank, RecentCallsAreTheNewestDistinctOnes) {
  store::Chat chat;
  chat.Messages = std::vector<store::Message>{};
  auto call = [](std::string name) { return store::ToolCall{.Type = "function", .Function = {.Name = std::move(name)}}; };
  for (int i = 0; i < 100; ++i) {
    store::Message m;
    m.Role = "assistant";
    if (i == 0) m.ToolCalls = {call("pdf_split")};  // older than the recent window
    if (i == 60) m.ToolCalls = {call("csv_read"), call("csv_write")};
    if (i == 99) m.ToolCalls = {call("csv_read")};
    chat.Messages->push_back(std::move(m));
  }
  EXPECT_EQ(recentToolCalls(chat), (std::vector<std::string>{"csv_read", "csv_write"}));
}

}  // namespace
}  // namespace velunor::ui
