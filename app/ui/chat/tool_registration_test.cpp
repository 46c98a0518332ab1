#include "app/ui/chat/tool_registration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/store/store.hpp"
#include "app/tools/hidden_browser_session.hpp"
#include "app/tools/registry.hpp"
#include "app/tools/text_browser.hpp"

namespace velunor::ui {
namespace {

using G = tools::ToolGroup;

// A listed tool: its group, its category, and its gate and traits as the list writes them.
struct ListedTool {
  G group;
  std::string category;
  std::string plugin;
  std::set<std::string> words;  // every word after the group, the gate's included
};

// The listed tools by name, and alias -> target.
struct ToolList {
  std::map<std::string, ListedTool> tools;
  std::map<std::string, std::string> aliases;
};

// Maps the list's group word to the enum. An unknown word fails the test but does not stop it, so
// one bad line still lets the remaining lines be read.
G groupNamed(const std::string& word) {
  static const std::map<std::string, G> groups = {
      {"web", G::Web},
      {"text_browser", G::TextBrowser},
      {"workspace", G::Workspace},
      {"desktop_reading", G::DesktopReading},
      {"hidden_browser", G::HiddenBrowser},
      {"desktop_control", G::DesktopControl},
  };
  auto it = groups.find(word);
  EXPECT_NE(it, groups.end()) << "unknown group " << word;
  // EXPECT_NE does not return on failure, so the end iterator has to be kept from being
  // dereferenced here; Workspace is only a filler after the failure is recorded.
  return it == groups.end() ? G::Workspace : it->second;
}

// Parses the list on first use and returns the same object afterwards. A tool line holds name,
// group, category and then any gate and trait words; an alias line holds "alias", the alias and
// its target.
const ToolList& listedTools() {
  static const ToolList list = [] {
    ToolList out;
    std::ifstream in(std::string(VELUNOR_TESTDATA) + "/tool_groups.txt");
    EXPECT_TRUE(in) << "tool_groups.txt is missing";
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string name, group, word;
      words >> name >> group;
      // On an alias line the second word, read into group, is the alias itself, so this branch
      // must come before groupNamed, which would report it as an unknown group.
      if (name == "alias") {
        words >> word;
        // emplace keeps the first entry and reports false for a repeated key, which is how a
        // double listing is noticed instead of silently overwriting.
        EXPECT_TRUE(out.aliases.emplace(group, word).second) << "alias listed twice: " << group;
        continue;
      }
      ListedTool t{groupNamed(group), "", "", {}};
      words >> t.category;
      while (words >> word) {
        // The text after the seven characters of "plugin=" is the plugin name. The whole word also
        // goes into words, because wordsOf emits it too and the two sets are compared for
        // equality.
        if (word.starts_with("plugin=")) t.plugin = word.substr(7);
        t.words.insert(word);
      }
      EXPECT_TRUE(out.tools.emplace(name, std::move(t)).second) << "listed twice: " << name;
    }
    return out;
  }();
  return list;
}

// An entry's gate and traits in the list's words (aliases are listed apart).
std::set<std::string> wordsOf(const tools::CatalogueEntry& e) {
  std::set<std::string> out;
  const auto& t = e.Traits;
  if (!e.Plugin.empty()) out.insert("plugin=" + e.Plugin);
  if (t.MayHandOff) out.insert("hand_off");
  if (t.ResultInBrowserState) out.insert("browser_result");
  if (t.SavesBrowserState) out.insert("saves_browser_state");
  if (t.TextIsMessage) out.insert("text_is_message");
  using F = tools::WorkingDirMove::Folder;
  const auto& m = t.MovesWorkingDir;
  // A move is written out when either half is set, so an entry with members but no folder kind
  // shows up as "workdir=none:..." and fails the comparison rather than passing unseen.
  if (m.Take != F::None || !m.Members.empty()) {
    std::string w = "workdir=";
    w += m.Take == F::OfFile ? "file" : m.Take == F::OfProjectFile ? "project_file" : m.Take == F::Itself ? "itself" : "none";
    // The first member follows a colon and later ones a comma: OfFile with members "path" and
    // "dir" gives "workdir=file:path,dir". Member order therefore counts in the comparison.
    for (size_t i = 0; i < m.Members.size(); ++i) w += (i ? "," : ":") + m.Members[i];
    out.insert(w);
  }
  return out;
}

// Compares in both directions: each listed tool must be in the catalogue with equal properties,
// and each catalogue entry must be in the list. Adding, removing or changing a tool thus needs a
// matching edit of tool_groups.txt.
TEST(ToolList, TheCatalogueHoldsExactlyTheListedToolsWithTheirGroupsCategoriesGatesTraitsAndAliases) {
  const auto& list = listedTools();
  for (const auto& [name, listed] : list.tools) {
    const auto* e = tools::toolCatalogue().find(name);
    if (!e) {
      ADD_FAILURE() << name << " is listed but not in the catalogue";
      // Skips the property checks for a missing tool, which would dereference a null entry, and
      // goes on so that one run reports all the mismatches.
      continue;
    }
    EXPECT_EQ(e->Group, listed.group) << name << ": group";
    EXPECT_EQ(tools::toolCategoryName(e->Category), listed.category) << name << ": category";
    EXPECT_EQ(e->Plugin, listed.plugin) << name << ": plugin gate";
    EXPECT_EQ(wordsOf(*e), listed.words) << name << ": traits";
  }
  for (const auto* e : tools::toolCatalogue().entries())
    EXPECT_TRUE(list.tools.contains(e->Name)) << e->Name << " is in the catalogue but not in tool_groups.txt";

  // Copied into an ordered map of strings so it can be compared with the parsed list directly,
  // whatever container the catalogue uses.
  std::map<std::string, std::string> aliases(tools::toolCatalogue().aliases().begin(),
                                             tools::toolCatalogue().aliases().end());
  EXPECT_EQ(aliases, list.aliases);
  for (const auto& [alias, target] : aliases) {
    // An alias must not share a name with a listed tool, its target must be a listed tool, and the
    // target's own entry must name the alias, so the alias table and the entries agree.
    EXPECT_FALSE(list.tools.contains(alias)) << alias;
    EXPECT_TRUE(list.tools.contains(target)) << alias << " -> " << target;
    const auto* e = tools::toolCatalogue().find(target);
    ASSERT_NE(e, nullptr) << target;
    EXPECT_NE(std::find(e->Traits.Aliases.begin(), e->Traits.Aliases.end(), alias), e->Traits.Aliases.end()) << alias;
  }
}

// Traits are looked up by whatever name a caller has, so an alias must give its target's traits
// and an unknown name must give a harmless default.
TEST(ToolList, AnAliasHasItsTargetsTraitsAndAnUnknownNameNone) {
  // Comparing addresses shows that both names lead to the very same traits object, not merely to
  // equal values.
  EXPECT_EQ(&tools::toolCatalogue().traits("assistant"), &tools::toolCatalogue().traits("tool_assistant"));
  EXPECT_EQ(tools::toolCatalogue().resolve("vuzodi_add_text"), tools::toolCatalogue().find("ps_editor_add_text"));
  const auto& none = tools::toolCatalogue().traits("no_such_tool");
  EXPECT_FALSE(none.MayHandOff || none.ResultInBrowserState || none.SavesBrowserState || none.TextIsMessage);
  EXPECT_EQ(none.MovesWorkingDir.Take, tools::WorkingDirMove::Folder::None);
}

// Makes a request that can call tools, with the modes given. The default model name lacks
// "gpt-oss", so the text-browser group stays off unless a test passes another model.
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

// Turns the enabled groups into one short string, which the mode table compares as text. Letters
// are appended in this fixed order, so the expected strings must keep it: "AaCE" matches, "aACE"
// would not.
std::string groupsOf(const ToolRegistrationInput& in) {
  std::string out;
  for (auto [g, letter] : {std::pair{G::Web, "A"}, std::pair{G::TextBrowser, "a"}, std::pair{G::Workspace, "B"},
                           std::pair{G::DesktopReading, "C"}, std::pair{G::HiddenBrowser, "D"},
                           std::pair{G::DesktopControl, "E"}})
    if (groupEnabled(g, in)) out += letter;
  return out;
}

// Covers each pair of work and access mode used here, with both automation modes and with two
// kinds of model. In workspace/full the gpt-oss columns have no "a", because the hidden browser
// replaces the text browser there.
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
    // The spaces and capitals here, and the "openai/" prefix below, exercise the loose matching of
    // the model name along with the gates.
    EXPECT_EQ(groupsOf(input(c.work, c.access, "background", true, " GPT-OSS:20b ")), c.backgroundOss);
    EXPECT_EQ(groupsOf(input(c.work, c.access, "full", true, "openai/gpt-oss-120b")), c.fullOss);
    // Without web search group A drops out; without the tools ability nothing is left.
    std::string noWeb = c.fullOss;
    // Derives the expectation from the table instead of adding a column: for off/full, "AaCE"
    // becomes "CE".
    std::erase_if(noWeb, [](char ch) { return ch == 'A' || ch == 'a'; });
    EXPECT_EQ(groupsOf(input(c.work, c.access, "full", false, "gpt-oss")), noWeb);
    auto noTools = input(c.work, c.access, "full", true, "gpt-oss");
    noTools.CanCallTools = false;
    EXPECT_EQ(groupsOf(noTools), "");
  }
  // The largest set: every listed tool but the text browser's and the plugin-gated ones.
  std::vector<std::string> largest;
  for (const auto& [name, listed] : listedTools().tools)
    if (listed.group != G::TextBrowser && listed.plugin.empty()) largest.push_back(name);
  auto all = registerRequestTools(input("workspace", "full", "full", true, "llama3"));
  auto got = all.Registry->ToolNames();
  // The names in largest come from an ordered map and so are already ascending; sorting the
  // registry's names lets the two vectors be compared as sets.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, largest);
}

// A session without a browser behind it: frames and input fail, and the page state is an empty
// object. It lets tests count and hand over sessions without starting anything.
class fakeSession final : public tools::HiddenBrowserSession {
 public:
  void Close() override {}
  base::Result<tools::OJson> HumanFrame(const base::Context&) override { return base::fail("no frame"); }
  base::Result<> HumanInput(const base::Context&, std::string_view, std::string_view, double, double) override {
    return base::fail("no input");
  }
  base::Result<tools::OJson> pageState(const base::Context&) override { return tools::OJson::object(); }
};

// Stands for a tool of any name. Its name doubles as description and result, and its schema has no
// members.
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

// Uses a private catalogue so that the makers can record the supplies they receive and the session
// maker can count its calls. The later steps reuse the same catalogue, so the counter and the
// recorded values carry over from one request to the next.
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
                             std::pair{"any_family_tool", G::Workspace}}) {
    const std::string n = name;
    tools::ToolTraits traits;
    if (n == "write_file") traits.Aliases = {"assistant"};
    if (n == "opennews_search") traits.Aliases = {"news"};  // registered only with its target
    // The maker captures name by copy because it runs after the loop variable is gone, while
    // seenState and seenDir live in the test body and can be captured by reference.
    c.add({name, group, tools::ToolCategory::General,
           [&, name](const tools::ToolSupplies& s) {
             if (std::string(name) == "browser.open") seenState = s.BrowserState;
             if (std::string(name) == "write_file") seenDir = s.Policy.WorkingDir;
             return std::make_shared<namedTool>(name);
           },
           n == "opennews_search" ? "opennews" : "", traits});
  }

  auto names = [](const RequestTools& t) {
    auto n = t.Registry->ToolNames();
    std::sort(n.begin(), n.end());
    return n;
  };
  // Hidden browser and workspace: the session is made once, the text browser is not.
  auto full = registerRequestTools(input("workspace", "full", "background", true, "gpt-oss"), c);
  // Every entry of an enabled group is built, whatever its name.
  EXPECT_EQ(names(full),
            (std::vector<std::string>{"any_family_tool", "background_browser_open", "web_search", "write_file"}));
  // Full access in workspace mode turns on the hidden browser and turns off the text browser, so
  // even with a gpt-oss model there is a session and no browser state.
  EXPECT_NE(full.Session, nullptr);
  EXPECT_EQ(full.BrowserState, nullptr);
  EXPECT_EQ(sessions, 1);
  EXPECT_EQ(seenDir, "/tmp");
  // An alias leads to the same tool object as its target. "news" finds nothing because its target
  // needs the "opennews" plugin, which this request has not enabled.
  EXPECT_EQ(full.Registry->Get("assistant"), full.Registry->Get("write_file"));
  EXPECT_EQ(full.Registry->Get("news"), nullptr);

  // A gpt-oss model with default modes reads pages by line, starting from the chat's stored state.
  store::Chat chat = store::NewChat("c");
  // The unusual view_tokens value serves as a marker: finding 77 in the request's state further
  // down shows it came from the chat.
  chat.BrowserState = R"({"page_stack":["https://example.org/"],"view_tokens":77,"url_to_page":{}})";
  auto in = input("off", "restricted", "background", true, "gpt-oss");
  in.Chat = &chat;
  // The plugin is enabled, yet opennews_search must still be absent from the result: work mode
  // "off" closes its group, and both gates have to hold.
  in.Config.EnabledPlugins = {"opennews"};
  auto oss = registerRequestTools(in, c);
  EXPECT_EQ(names(oss), (std::vector<std::string>{"browser.open", "web_search"}));
  ASSERT_NE(oss.BrowserState, nullptr);
  // Compares pointers: the tool and the request must share one state object, so that what the tool
  // changes is visible through the request.
  EXPECT_EQ(oss.BrowserState, seenState);
  EXPECT_EQ(oss.BrowserState->Data.ViewTokens, 77);
  EXPECT_EQ(oss.Session, nullptr);
  // The count is still 1 from the first request, so this one made no session.
  EXPECT_EQ(sessions, 1);

  // The plugin gate, and a model that cannot call tools.
  auto ws = input("workspace", "workspace", "full", false);
  // With web search off and access below "full", only the workspace group is left, and its
  // plugin-gated entry is dropped.
  EXPECT_EQ(names(registerRequestTools(ws, c)), (std::vector<std::string>{"any_family_tool", "write_file"}));
  ws.Config.EnabledPlugins = {"opennews"};
  auto withNews = registerRequestTools(ws, c);
  EXPECT_EQ(names(withNews), (std::vector<std::string>{"any_family_tool", "opennews_search", "write_file"}));
  EXPECT_EQ(withNews.Registry->Get("news"), withNews.Registry->Get("opennews_search"));
  ws.CanCallTools = false;
  EXPECT_TRUE(registerRequestTools(ws, c).Registry->ToolNames().empty());
}

// Each tool's schema is made once for the process, so it must not depend on anything a request
// gives its tools: every catalogue tool made with two different sets of supplies answers the same
// schema, and the registry of every request lists the one shared copy.
TEST(RegisterRequestTools, SchemasDependOnNothingARequestGivesAndAreSharedByEveryRequest) {
  // Each build gets its own fake session, so the session too differs between the two sets of
  // supplies.
  auto built = [](tools::ToolSupplies s, tools::Registry& r) {
    s.Session = std::make_shared<fakeSession>();
    tools::registerAllTools(r, std::move(s));
  };
  // The two sets differ in folder, access, plugins and keys, so a schema that used any of these
  // values could come out different.
  tools::ToolSupplies plain;
  plain.Policy = {.WorkingDir = "/tmp/a", .FullAccess = false};
  tools::ToolSupplies other;
  other.Policy = {.WorkingDir = "/srv/somewhere/else", .FullAccess = true};
  other.Config.EnabledPlugins = {"opennews"};
  other.Config.GoogleAIAPIKey = "key";
  other.Config.OpenRouterAPIKey = "key";
  tools::Registry a, b;
  built(plain, a);
  built(other, b);
  // Keeps the schema pointers of the first registry by name. Looking up a name it lacks yields a
  // null pointer, which makes the later comparisons fail.
  std::map<std::string, std::shared_ptr<const tools::OJson>> shared;
  for (const auto& l : a.Listings()) shared[l.Name] = l.Schema;
  for (const auto& l : b.Listings()) {
    SCOPED_TRACE(l.Name);
    auto inA = a.Get(l.Name);
    if (!inA) continue;  // plugin-gated in the plain set
    EXPECT_EQ(inA->Schema(), b.Get(l.Name)->Schema());
    EXPECT_TRUE(l.SharedSchema);
    // Compares addresses, showing that both registries list one shared copy; the next check
    // compares its content with the schema the tool itself returns.
    EXPECT_EQ(l.Schema, shared[l.Name]);
    EXPECT_EQ(*l.Schema, inA->Schema());
  }

  // Two requests with different modes list different tools, each with that same schema.
  auto full = registerRequestTools(input("workspace", "full", "full"));
  auto ws = registerRequestTools(input("workspace", "workspace", "background"));
  // Makes sure the two requests really differ in their tools before their schemas are compared.
  EXPECT_NE(full.Registry->Get("desktop_click"), nullptr);
  EXPECT_EQ(ws.Registry->Get("desktop_click"), nullptr);
  for (const auto* reg : {full.Registry.get(), ws.Registry.get()})
    for (const auto& l : reg->Listings()) EXPECT_EQ(l.Schema, shared[l.Name]) << l.Name;
}

TEST(RegisterRequestTools, OffersTheToolsInTheOrderOfARegistryFilledByName) {
  // The model has always been offered the tools as a registry filled in name order lists them.
  auto in = input("workspace", "full", "full", true, "llama3");
  // AvailableTools is used unsorted here, since the order is what is being tested.
  auto offered = registerRequestTools(in).Registry->AvailableTools();
  std::vector<std::string> names;
  for (const auto* e : tools::toolCatalogue().entries())
    if (groupEnabled(e->Group, in) && e->Plugin.empty()) names.push_back(e->Name);
  std::sort(names.begin(), names.end());
  tools::Registry byName;
  for (const auto& n : names) byName.Register(std::make_shared<namedTool>(n));
  auto want = byName.AvailableTools();
  // Must be an ASSERT: the loop indexes both lists by the same i, so unequal lengths have to stop
  // the test first.
  ASSERT_EQ(offered.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(offered[i]["name"], want[i]["name"]) << i;
}

}  // namespace
}  // namespace velunor::ui
