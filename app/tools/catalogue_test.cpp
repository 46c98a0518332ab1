/*
 * Checks how a catalogue turns its entries into the tools of a registry: which entries a filter
 * and the enabled plugins let through, what supplies each factory receives, and how aliases follow
 * their targets. Probe tools keep the supplies they were made from, so a test builds a local
 * Catalogue into a Registry, fetches a tool back and inspects it. Some effects outlive a registry:
 * an entry's schema is cached and shared between builds, and the latest build's list of allowed
 * local services answers for the whole process.
 */
#include "app/tools/catalogue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/tools/planning_test_util.hpp"
#include "app/tools/service_address.hpp"
#include "app/tools/text_browser.hpp"

namespace velunor::tools {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A tool that remembers what it was made from.
class SupplyProbe : public testing::NamedTool {
 public:
  SupplyProbe(std::string name, const ToolSupplies& s) : NamedTool(std::move(name)), supplies(s) {}
  ToolSupplies supplies;
};

// The factory keeps its own copy of the name, taken before name is moved into the entry, so it can
// run for many registries.
CatalogueEntry probe(std::string name, ToolGroup group, std::string plugin = {}) {
  std::string n = name;
  return {std::move(name), group, ToolCategory::General, [n](const ToolSupplies& s) { return std::make_shared<SupplyProbe>(n, s); },
          std::move(plugin)};
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The exact lists also catch a tool that turns up in the wrong group. Names are sorted first,
// because ElementsAre compares position by position.
TEST(Catalogue, FrameworkToolsByGroup) {
  auto namesOf = [](ToolGroup g) {
    Registry r;
    toolCatalogue().build(r, {}, [g](const CatalogueEntry& e) { return e.Group == g; });
    return sorted(r.ToolNames());
  };
  EXPECT_THAT(namesOf(ToolGroup::Web), ElementsAre("web_fetch", "web_search"));
  EXPECT_THAT(namesOf(ToolGroup::TextBrowser), ElementsAre("browser.find", "browser.open", "browser.search"));
  EXPECT_THAT(namesOf(ToolGroup::Workspace),
              ElementsAre("error_correction_agent", "inspect_enhancement_profiles", "list_directory", "read_file",
                          "run_python_script", "run_terminal_command", "task_agent_planner", "tool_assistant",
                          "write_file"));

  Registry all;
  ToolSupplies s;
  s.Policy.WorkingDir = "/w";
  registerAllTools(all, s);
  for (const CatalogueEntry* e : toolCatalogue().entries()) {
    auto tool = all.Get(e->Name);
    ASSERT_NE(tool, nullptr) << e->Name;
    EXPECT_EQ(tool->Name(), e->Name);
  }
  // The alias runs its target, and the planning tools see the registry they were built into.
  auto res = all.Execute(base::Context::background(), "assistant", {{"goal", "zzz"}});
  ASSERT_TRUE(res) << res.error().message();
  // Equal counts show that the planning tool looked at the finished registry and not at one still
  // being filled.
  EXPECT_EQ(res->result["availableCount"], all.ToolNames().size());
  EXPECT_NE(all.Get("read_file")->Description().find("\"/w\""), std::string::npos);
}

TEST(Catalogue, BuildHandsEachToolTheSharedSupplies) {
  Catalogue c;
  c.add(probe("a", ToolGroup::TextBrowser));
  c.add(probe("b", ToolGroup::TextBrowser));
  c.add(probe("w", ToolGroup::Workspace));
  Registry r;
  ToolSupplies s;
  s.Policy.FullAccess = true;
  s.Config.GoogleAIAPIKey = "key-1";
  // A null filter lets every entry through.
  c.build(r, s, nullptr);
  auto a = std::dynamic_pointer_cast<SupplyProbe>(r.Get("a"));
  auto b = std::dynamic_pointer_cast<SupplyProbe>(r.Get("b"));
  auto w = std::dynamic_pointer_cast<SupplyProbe>(r.Get("w"));
  ASSERT_TRUE(a && b && w);
  // The test never sets Registry in s, so the pointer was filled in by build.
  EXPECT_EQ(a->supplies.Registry, &r);
  EXPECT_TRUE(w->supplies.Policy.FullAccess);
  EXPECT_EQ(w->supplies.Config.GoogleAIAPIKey, "key-1");
  // One text-browser state for the request, made because its tools were built.
  ASSERT_NE(a->supplies.BrowserState, nullptr);
  EXPECT_EQ(a->supplies.BrowserState, b->supplies.BrowserState);

  // A given state is used as it is; without text-browser tools none is made.
  auto given = NewBrowserState();
  s.BrowserState = given;
  Registry r2;
  c.build(r2, s, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<SupplyProbe>(r2.Get("a"))->supplies.BrowserState, given);
  Registry r3;
  // The entries "a" and "b" are still in the catalogue, but filtered out, so it is the tools built
  // and not the entries present that decide whether a browser state is made.
  c.build(r3, {}, [](const CatalogueEntry& e) { return e.Name == "w"; });
  EXPECT_EQ(std::dynamic_pointer_cast<SupplyProbe>(r3.Get("w"))->supplies.BrowserState, nullptr);
}

// The user's allowed local services reach every outbound request as the build's configuration has them.
TEST(Catalogue, BuildTakesTheAllowedLocalServicesOfItsConfiguration) {
  auto local = http::parseURL("http://192.168.1.20:8080/api").value();
  Catalogue c;
  Registry r;
  ToolSupplies s;
  // The entry has no path, yet the URL ending in /api matches it, while port 8081 on the same host
  // does not.
  s.Config.AllowedLocalServices = {"http://192.168.1.20:8080"};
  c.build(r, s, nullptr);
  EXPECT_TRUE(allowedLocalService(local));
  EXPECT_FALSE(allowedLocalService(http::parseURL("http://192.168.1.20:8081/").value()));
  Registry r2;
  // allowedLocalService takes no registry, so this build, with an empty list, replaces what the
  // first build allowed.
  c.build(r2, {}, nullptr);
  EXPECT_FALSE(allowedLocalService(local)) << "a list the user emptied allows nothing";
}

TEST(Catalogue, PluginGateAliasesAndSessionMaker) {
  Catalogue c;
  c.add(probe("news", ToolGroup::Workspace, "opennews"));
  c.add(probe("page", ToolGroup::HiddenBrowser));
  c.add(probe("plain", ToolGroup::Workspace));
  c.addAlias("page_alias", "page");
  c.addAlias("news_alias", "news");
  int made = 0;
  c.setSessionMaker([&made] {
    ++made;
    // A null session is enough here, since the probes never use it and the test counts the calls.
    return std::shared_ptr<HiddenBrowserSession>();
  });

  Registry without;
  ToolSupplies s;
  s.Config.EnabledPlugins = {"OpenNews", "other"};  // exact ids only
  c.build(without, s, [](const CatalogueEntry& e) { return e.Group == ToolGroup::Workspace; });
  // "news" is left out because its plugin id "opennews" differs from "OpenNews" in case, and
  // "page" because the filter asks for Workspace.
  EXPECT_THAT(without.ToolNames(), ElementsAre("plain"));
  EXPECT_EQ(without.Get("news_alias"), nullptr);
  EXPECT_EQ(made, 0);  // no hidden-browser tool, no session

  Registry with;
  s.Config.EnabledPlugins = {"opennews"};
  c.build(with, s, nullptr);
  // Aliases resolve through Get to the very same tool object, but ToolNames does not list them.
  EXPECT_THAT(with.ToolNames(), UnorderedElementsAre("news", "page", "plain"));
  EXPECT_EQ(with.Get("news_alias"), with.Get("news"));
  EXPECT_EQ(with.Get("page_alias"), with.Get("page"));
  EXPECT_EQ(made, 1);

  std::vector<std::string> listed;
  for (const auto* e : c.entries()) listed.push_back(e->Name);
  EXPECT_THAT(listed, ElementsAre("news", "page", "plain"));
  EXPECT_EQ(c.find("page")->Group, ToolGroup::HiddenBrowser);
  // find knows entries and not aliases, unlike a registry's Get.
  EXPECT_EQ(c.find("page_alias"), nullptr);
}

// A tool that counts how often its schema is built.
class CountingSchemaTool : public testing::NamedTool {
 public:
  // The counter is held by reference and must outlive the tool. It is atomic because schemas may
  // be built on several threads.
  CountingSchemaTool(std::string name, std::atomic<int>& built) : NamedTool(std::move(name)), built_(built) {}
  OJson Schema() const override {
    ++built_;
    return NamedTool::Schema();
  }

 private:
  std::atomic<int>& built_;
};

TEST(Catalogue, EachEntrysSchemaIsBuiltOnceForTheProcessAndSharedByEveryRegistry) {
  Catalogue c;
  std::atomic<int> built{0};
  for (const char* name : {"a", "b"})
    c.add({name, ToolGroup::Workspace, ToolCategory::General,
           [&built, n = std::string(name)](const ToolSupplies&) { return std::make_shared<CountingSchemaTool>(n, built); }});

  // Requests build their registries on many threads at once.
  std::vector<std::shared_ptr<const OJson>> seen(16);
  // Each thread writes its own slot of a vector sized beforehand, so no lock is needed, and the
  // joins come before the slots are read.
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      Registry r;
      c.build(r, {}, nullptr);
      for (const auto& l : r.Listings())
        if (l.Name == "a") seen[i] = l.Schema;
    });
  for (auto& t : threads) t.join();
  // Two entries give two schema builds, although 16 registries with two tools each were filled.
  // The pointer comparison below shows that they share one object and not equal copies.
  EXPECT_EQ(built.load(), 2);
  for (const auto& s : seen) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, seen[0]);
  }
  EXPECT_EQ((*seen[0])["properties"]["x"]["description"], "an x for a");

  // Listing and AvailableTools hand out that schema; a tool registered without one is asked each time.
  Registry r;
  c.build(r, {}, nullptr);
  r.Register(std::make_shared<CountingSchemaTool>("own", built));
  for (int round = 0; round < 2; ++round)
    for (const auto& l : r.Listings()) EXPECT_EQ(l.SharedSchema, l.Name != "own") << l.Name;
  auto listed = r.AvailableTools();
  ASSERT_EQ(listed.size(), 3u);
  for (const auto& t : listed)
    EXPECT_EQ(t["schema"]["properties"]["x"]["description"], "an x for " + t["name"].get<std::string>());
  // The first 2 are the cached schemas of "a" and "b". The 3 belong to "own": one for each of the
  // two Listings rounds and one for AvailableTools.
  EXPECT_EQ(built.load(), 2 + 3);
}

TEST(CatalogueDeathTest, NameEnteredTwiceStopsTheProgram) {
  Catalogue c;
  c.add(probe("x", ToolGroup::Web));
  c.addAlias("y", "x");
  // EXPECT_DEATH runs its statement in a child process, so the catalogue here still holds just "x"
  // and "y" for the next check. Entries and aliases share one set of names, and a clash is caught
  // in either direction.
  EXPECT_DEATH(c.add(probe("x", ToolGroup::Workspace)), "\"x\" is entered twice");
  EXPECT_DEATH(c.add(probe("y", ToolGroup::Workspace)), "\"y\" is entered twice");
  EXPECT_DEATH(c.addAlias("x", "y"), "\"x\" is entered twice");
}

TEST(Catalogue, DefaultSleepEndsWithTheContext) {
  EXPECT_TRUE(sleepFor(base::Context::background(), std::chrono::nanoseconds::zero()));
  auto [ctx, cancel] = base::Context::background().withCancel();
  cancel();
  // The context is cancelled before the call, so the hour is never waited out and the error is the
  // context's own.
  auto slept = sleepFor(ctx, std::chrono::hours(1));
  ASSERT_FALSE(slept);
  EXPECT_EQ(slept.error().message(), "context canceled");
}

}  // namespace
}  // namespace velunor::tools
