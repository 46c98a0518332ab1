#include "app/ui/chat/tool_registration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/store/store.hpp"
#include "app/tools/hidden_browser_session.hpp"
#include "app/tools/registry.hpp"
#include "app/tools/text_browser.hpp"

namespace velunor::ui {
namespace {

using G = tools::ToolGroup;

std::map<G, int> groupCounts() {
  std::map<G, int> n;
  for (const auto& e : registrationTable()) ++n[e.Group];
  return n;
}

TEST(RegistrationTable, HoldsEveryNameOnceInItsGroup) {
  auto n = groupCounts();
  EXPECT_EQ(n[G::Web] + n[G::TextBrowser], 5);
  EXPECT_EQ(n[G::TextBrowser], 3);
  EXPECT_EQ(n[G::Workspace], 99);
  EXPECT_EQ(n[G::DesktopReading], 5);
  EXPECT_EQ(n[G::HiddenBrowser], 30);
  EXPECT_EQ(n[G::DesktopControl], 14);
  std::set<std::string> names;
  for (const auto& e : registrationTable()) EXPECT_TRUE(names.insert(e.Name).second) << e.Name;
  EXPECT_EQ(names.size(), 153u);

  EXPECT_EQ(tools::toolCatalogue().aliases().size(), 15u);
  for (const auto& [alias, target] : tools::toolCatalogue().aliases()) {
    EXPECT_FALSE(names.contains(alias)) << alias;
    EXPECT_TRUE(names.contains(target)) << alias << " -> " << target;
  }
  for (const auto& e : registrationTable())
    EXPECT_EQ(e.Plugin, e.Name == "opennews_search" ? "opennews" : "") << e.Name;
}

TEST(RegistrationTable, EveryCatalogueEntryIsInTheTableWithItsGroup) {
  std::map<std::string, const RegistrationEntry*> byName;
  for (const auto& e : registrationTable()) byName[e.Name] = &e;
  for (const auto* e : tools::toolCatalogue().entries()) {
    auto it = byName.find(e->Name);
    ASSERT_NE(it, byName.end()) << e->Name << " is in the catalogue but no request can get it";
    EXPECT_EQ(it->second->Group, e->Group) << e->Name;
    EXPECT_EQ(it->second->Plugin, e->Plugin) << e->Name;
  }
}

ToolRegistrationInput input(std::string work, std::string access, std::string automation, bool web = true,
                            std::string model = "llama3") {
  ToolRegistrationInput in;
  in.CanCallTools = true;
  in.WebSearch = web;
  in.ModelID = std::move(model);
  in.AutomationMode = std::move(automation);
  in.Access = {.WorkMode = std::move(work), .AccessMode = std::move(access), .WorkingDir = "/tmp"};
  return in;
}

std::string groupsOf(const ToolRegistrationInput& in) {
  std::string out;
  for (auto [g, letter] : {std::pair{G::Web, "A"}, std::pair{G::TextBrowser, "a"}, std::pair{G::Workspace, "B"},
                           std::pair{G::DesktopReading, "C"}, std::pair{G::HiddenBrowser, "D"},
                           std::pair{G::DesktopControl, "E"}})
    if (groupEnabled(g, in)) out += letter;
  return out;
}

TEST(RegistrationGates, ModeMatrix) {
  // "a" is the text-browser part of group A, which only "gpt-oss" models get.
  struct Case {
    const char* work;
    const char* access;
    const char* background;
    const char* full;
    const char* backgroundOss;
    const char* fullOss;
  } cases[] = {
      {"off", "restricted", "A", "A", "Aa", "Aa"},
      {"off", "workspace", "A", "A", "Aa", "Aa"},
      {"off", "full", "AC", "ACE", "AaC", "AaCE"},
      {"workspace", "restricted", "A", "A", "Aa", "Aa"},
      {"workspace", "workspace", "AB", "AB", "AaB", "AaB"},
      {"workspace", "full", "ABCD", "ABCDE", "ABCD", "ABCDE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.work) + "/" + c.access);
    EXPECT_EQ(groupsOf(input(c.work, c.access, "background")), c.background);
    EXPECT_EQ(groupsOf(input(c.work, c.access, "full")), c.full);
    EXPECT_EQ(groupsOf(input(c.work, c.access, "background", true, " GPT-OSS:20b ")), c.backgroundOss);
    EXPECT_EQ(groupsOf(input(c.work, c.access, "full", true, "openai/gpt-oss-120b")), c.fullOss);
    // Without web search group A drops out; without the tools ability nothing is left.
    std::string noWeb = c.fullOss;
    std::erase_if(noWeb, [](char ch) { return ch == 'A' || ch == 'a'; });
    EXPECT_EQ(groupsOf(input(c.work, c.access, "full", false, "gpt-oss")), noWeb);
    auto noTools = input(c.work, c.access, "full", true, "gpt-oss");
    noTools.CanCallTools = false;
    EXPECT_EQ(groupsOf(noTools), "");
  }
  // The largest set: 2 + 99 + 5 + 30 + 14.
  auto n = groupCounts();
  EXPECT_EQ(n[G::Web] + n[G::Workspace] + n[G::DesktopReading] + n[G::HiddenBrowser] + n[G::DesktopControl], 150);
}

class fakeSession final : public tools::HiddenBrowserSession {
 public:
  void Close() override {}
  base::Result<tools::OJson> HumanFrame(const base::Context&) override { return base::fail("no frame"); }
  base::Result<> HumanInput(const base::Context&, std::string_view, std::string_view, double, double) override {
    return base::fail("no input");
  }
  base::Result<tools::OJson> pageState(const base::Context&) override { return tools::OJson::object(); }
};

class namedTool final : public tools::Tool {
 public:
  explicit namedTool(std::string n) : name(std::move(n)) {}
  std::string Name() const override { return name; }
  std::string Description() const override { return name; }
  tools::OJson Schema() const override { return tools::objectSchema({}); }
  base::Result<tools::ToolResult> Execute(const base::Context&, const tools::OJson&) override {
    return tools::ToolResult{.result = name, .summary = name};
  }
  std::string name;
};

TEST(RegisterRequestTools, BuildsTheGatedCatalogueEntriesWithTheRequestsSupplies) {
  tools::Catalogue c;
  int sessions = 0;
  c.setSessionMaker([&] {
    ++sessions;
    return std::make_shared<fakeSession>();
  });
  std::shared_ptr<tools::BrowserState> seenState;
  std::string seenDir;
  for (auto [name, group] : {std::pair{"web_search", G::Web}, std::pair{"browser.open", G::TextBrowser},
                             std::pair{"write_file", G::Workspace}, std::pair{"opennews_search", G::Workspace},
                             std::pair{"background_browser_open", G::HiddenBrowser},
                             std::pair{"not_in_the_table", G::Workspace}}) {
    c.add({name, group,
           [&, name](const tools::ToolSupplies& s) {
             if (std::string(name) == "browser.open") seenState = s.BrowserState;
             if (std::string(name) == "write_file") seenDir = s.Policy.WorkingDir;
             return std::make_shared<namedTool>(name);
           },
           std::string(name) == "opennews_search" ? "opennews" : ""});
  }
  c.addAlias("launch_vuzodi_editor", "launch_ps_editor");
  c.addAlias("assistant", "write_file");  // targets are checked at build time

  auto names = [](const RequestTools& t) {
    auto n = t.Registry->ToolNames();
    std::sort(n.begin(), n.end());
    return n;
  };
  // Hidden browser and workspace: the session is made once, the text browser is not.
  auto full = registerRequestTools(input("workspace", "full", "background", true, "gpt-oss"), c);
  EXPECT_EQ(names(full), (std::vector<std::string>{"background_browser_open", "web_search", "write_file"}));
  EXPECT_NE(full.Session, nullptr);
  EXPECT_EQ(full.BrowserState, nullptr);
  EXPECT_EQ(sessions, 1);
  EXPECT_EQ(seenDir, "/tmp");
  EXPECT_NE(full.Registry->Get("assistant"), nullptr);

  // A gpt-oss model with default modes reads pages by line, starting from the chat's stored state.
  store::Chat chat = store::NewChat("c");
  chat.BrowserState = R"({"page_stack":["https://example.org/"],"view_tokens":77,"url_to_page":{}})";
  auto in = input("off", "restricted", "background", true, "gpt-oss");
  in.Chat = &chat;
  in.Config.EnabledPlugins = {"opennews"};
  auto oss = registerRequestTools(in, c);
  EXPECT_EQ(names(oss), (std::vector<std::string>{"browser.open", "web_search"}));
  ASSERT_NE(oss.BrowserState, nullptr);
  EXPECT_EQ(oss.BrowserState, seenState);
  EXPECT_EQ(oss.BrowserState->Data.ViewTokens, 77);
  EXPECT_EQ(oss.Session, nullptr);
  EXPECT_EQ(sessions, 1);

  // The plugin gate, and a model that cannot call tools.
  auto ws = input("workspace", "workspace", "full", false);
  EXPECT_EQ(names(registerRequestTools(ws, c)), (std::vector<std::string>{"write_file"}));
  ws.Config.EnabledPlugins = {"opennews"};
  EXPECT_EQ(names(registerRequestTools(ws, c)), (std::vector<std::string>{"opennews_search", "write_file"}));
  ws.CanCallTools = false;
  EXPECT_TRUE(registerRequestTools(ws, c).Registry->ToolNames().empty());
}

}  // namespace
}  // namespace velunor::ui
