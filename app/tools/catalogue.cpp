/*
 * Holds the tool factories by name and fills a registry from them for one request. Entries and
 * aliases go in through `add` and `addAlias`, both of which pass `claim`, so tools and aliases
 * share one set of names. `build` then picks entries, prepares the state they share, makes the
 * tools and registers them, with aliases last. The schema slots are the only part that changes
 * during a build, and each is filled once. The framework's own tools are entered when the
 * catalogue is first asked for.
 */
#include "app/tools/catalogue.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/tools/command.hpp"
#include "app/tools/enhancement_profiles.hpp"
#include "app/tools/error_correction_agent.hpp"
#include "app/tools/file_tools.hpp"
#include "app/tools/service_address.hpp"
#include "app/tools/tables.hpp"
#include "app/tools/task_agent_planner.hpp"
#include "app/tools/text_browser.hpp"
#include "app/tools/tool_assistant.hpp"
#include "app/tools/web_search.hpp"

namespace velunor::tools {

base::Time toolClockNow() { return nowFunc(); }

base::Result<> sleepFor(const base::Context& ctx, std::chrono::nanoseconds d) {
  // A true result means the context ended before the time was up, so its error is set and can be
  // read.
  if (ctx.waitFor(d)) return base::fail(*ctx.err());
  return {};
}

std::string_view toolCategoryName(ToolCategory category) {
  // There is no default case, which lets a compiler warn when a category is added without a name.
  // The return after the switch covers values outside the enumeration.
  switch (category) {
    case ToolCategory::Browser: return "browser";
    case ToolCategory::Sandbox: return "sandbox";
    case ToolCategory::Forms: return "forms";
    case ToolCategory::Research: return "research";
    case ToolCategory::Finance: return "finance";
    case ToolCategory::Desktop: return "desktop";
    case ToolCategory::Files: return "files";
    case ToolCategory::Creative: return "creative";
    case ToolCategory::Automation: return "automation";
    case ToolCategory::General: return "general";
  }
  return "general";
}

// Has to run before anything is inserted: `emplace` on a map keeps the old value for a known key
// and would drop the second entry without a word.
void Catalogue::claim(const std::string& name) {
  if (name.empty() || entries_.contains(name) || aliases_.contains(name)) {
    // Two families claiming one name would make one of them silently unreachable.
    std::fprintf(stderr, "tool catalogue: the name \"%s\" is entered twice (or is empty)\n", name.c_str());
    std::abort();
  }
}

void Catalogue::add(CatalogueEntry entry) {
  claim(entry.Name);
  // The name and the aliases are copied first, since the entry is moved into the map before they
  // are last used.
  std::string name = entry.Name;
  auto aliases = entry.Traits.Aliases;
  // The slot is made here so that `schemaOf` never has to insert into the map, which several
  // threads may be reading.
  schemas_.emplace(name, std::make_unique<schemaSlot>());
  entries_.emplace(name, std::move(entry));
  for (auto& alias : aliases) addAlias(std::move(alias), name);
}

// The target is not checked, so an alias may be entered before its tool. Until the tool exists,
// `resolve` gives null for the alias.
void Catalogue::addAlias(std::string alias, std::string target) {
  claim(alias);
  aliases_.emplace(std::move(alias), std::move(target));
}

void Catalogue::setSessionMaker(SessionMaker make) { sessionMaker_ = std::move(make); }

const CatalogueEntry* Catalogue::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

// A tool's own name comes first, then one alias step. The target is looked up with `find`, so an
// alias that points to another alias gives null.
const CatalogueEntry* Catalogue::resolve(std::string_view name) const {
  if (const auto* e = find(name)) return e;
  auto it = aliases_.find(name);
  return it == aliases_.end() ? nullptr : find(it->second);
}

const ToolTraits& Catalogue::traits(std::string_view name) const {
  // Static, because the caller gets a reference that must outlive the call. An unknown name
  // therefore reads as default traits, with priority 100.
  static const ToolTraits none;
  const auto* e = resolve(name);
  return e ? e->Traits : none;
}

std::shared_ptr<const OJson> Catalogue::schemaOf(const CatalogueEntry& entry, const Tool& made) const {
  auto it = schemas_.find(entry.Name);
  // An entry this catalogue does not hold has no slot, so its schema is built anew on each call.
  if (it == schemas_.end()) return std::make_shared<const OJson>(made.Schema());
  schemaSlot& slot = *it->second;
  // Threads that arrive together wait until the first has stored the schema, then all return the
  // same object. Should `Schema()` throw, the flag stays open and the next caller tries again.
  std::call_once(slot.once, [&] { slot.schema = std::make_shared<const OJson>(made.Schema()); });
  return slot.schema;
}

// The pointers lead into the map's nodes, which stay in place when further entries are added.
std::vector<const CatalogueEntry*> Catalogue::entries() const {
  std::vector<const CatalogueEntry*> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(&entry);
  return out;
}

// Works in two passes, because the shared browser state and session must exist before the first
// factory runs, and only the full choice tells whether they are needed. `supplies` is a copy, so
// what is filled in here does not show in the caller's record.
void Catalogue::build(Registry& registry, ToolSupplies supplies, const Selector& select) const {
  const auto& plugins = supplies.Config.EnabledPlugins;
  std::vector<const CatalogueEntry*> chosen;
  for (const auto& [name, entry] : entries_) {
    // An empty selector accepts every entry; the plugin check below applies either way.
    if (select && !select(entry)) continue;
    if (!entry.Plugin.empty() && std::find(plugins.begin(), plugins.end(), entry.Plugin) == plugins.end()) continue;
    chosen.push_back(&entry);
  }
  auto wants = [&](ToolGroup g) {
    return std::any_of(chosen.begin(), chosen.end(), [g](const CatalogueEntry* e) { return e->Group == g; });
  };
  // Set before any factory runs, since some tools take this pointer. The registry is still being
  // filled at that point, so a factory cannot count on finding the other tools in it.
  supplies.Registry = &registry;
  // The outbound requests of every tool follow the configuration this build was made from.
  setAllowedLocalServices(supplies.Config.AllowedLocalServices);
  // Made once and handed to each browser tool through the same shared pointer, so that a page
  // opened by one can be searched by another.
  if (!supplies.BrowserState && wants(ToolGroup::TextBrowser)) supplies.BrowserState = NewBrowserState();
  // With no maker set, the session stays null and the factories run all the same.
  if (!supplies.Session && sessionMaker_ && wants(ToolGroup::HiddenBrowser)) supplies.Session = sessionMaker_();
  for (const CatalogueEntry* entry : chosen) {
    auto tool = entry->Make(supplies);
    // A factory may return null to leave its tool out of this build.
    if (!tool) continue;
    auto schema = schemaOf(*entry, *tool);
    registry.Register(std::move(tool), std::move(schema));
  }
  // Runs after all tools are in, because an alias is registered only if its target is. Where
  // `tool_assistant` was not selected, "assistant" is normally missing too.
  for (const auto& [alias, target] : aliases_) {
    if (registry.Get(target)) registry.RegisterAlias(alias, target);
  }
}

namespace {

// The framework's own tools.
void enterFrameworkTools(Catalogue& c) {
  // Fills the plugin field with an empty id, so no framework tool depends on an enabled plugin.
  auto add = [&c](std::string name, ToolGroup group, ToolCategory category, ToolFactory make, ToolTraits traits = {}) {
    c.add({std::move(name), group, category, std::move(make), "", std::move(traits)});
  };
  add("web_search", ToolGroup::Web, ToolCategory::Browser, [](const ToolSupplies&) { return NewWebSearchTool(); }, {.Priority = 4});
  add("web_fetch", ToolGroup::Web, ToolCategory::Browser, [](const ToolSupplies&) { return NewWebFetchTool(); }, {.TextIsMessage = true, .Priority = 5});
  add("browser.search", ToolGroup::TextBrowser, ToolCategory::Browser,
      [](const ToolSupplies& s) { return std::make_shared<BrowserSearch>(s.BrowserState); },
      {.ResultInBrowserState = true, .Priority = 6});
  add("browser.open", ToolGroup::TextBrowser, ToolCategory::Browser,
      [](const ToolSupplies& s) { return std::make_shared<BrowserOpen>(s.BrowserState); },
      {.ResultInBrowserState = true, .SavesBrowserState = true, .Priority = 7});
  add("browser.find", ToolGroup::TextBrowser, ToolCategory::Browser,
      [](const ToolSupplies& s) { return std::make_shared<BrowserFind>(s.BrowserState); },
      {.ResultInBrowserState = true, .SavesBrowserState = true, .Priority = 8});

  // The priorities in this group order the file tools and the terminal from 0 to 3, ahead of the
  // web tools at 4 and 5. Entries that state none, such as `task_agent_planner`, fall back to 100.
  add("list_directory", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewListDirectoryTool(s.Policy); },
      {.Priority = 0});
  add("read_file", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewReadFileTool(s.Policy); }, {.Priority = 1});
  // Writing a project's marker file (package.json, ...) makes its folder the working folder.
  add("write_file", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewWriteFileTool(s.Policy); },
      {.MovesWorkingDir = {.Take = WorkingDirMove::Folder::OfProjectFile, .Members = {"path"}}, .Priority = 2});
  add("run_terminal_command", ToolGroup::Workspace, ToolCategory::Automation,
      [](const ToolSupplies& s) { return NewRunTerminalCommandTool(s.Policy); }, {.Priority = 3});
  add("run_python_script", ToolGroup::Workspace, ToolCategory::Automation,
      [](const ToolSupplies& s) { return NewRunPythonScriptTool(s.Policy); }, {.Priority = 10});
  add("inspect_enhancement_profiles", ToolGroup::Workspace, ToolCategory::Files,
      [](const ToolSupplies&) { return NewEnhancementProfilesTool(); });
  add("tool_assistant", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewToolAssistantTool(s.Registry); },
      {.Aliases = {"assistant"}, .Priority = 30});
  add("task_agent_planner", ToolGroup::Workspace, ToolCategory::General,
      [](const ToolSupplies& s) { return NewTaskAgentPlannerTool(s.Registry); });
  add("error_correction_agent", ToolGroup::Workspace, ToolCategory::General,
      [](const ToolSupplies& s) { return NewErrorCorrectionAgentTool(s.Registry); });
}

}  // namespace

Catalogue& toolCatalogue() {
  // Built on the first call, so a `CatalogueRegistrar` in another source file finds it ready
  // whatever order static objects start in. The framework's names are already claimed by then, and
  // a family that repeats one stops the program.
  static Catalogue catalogue = [] {
    Catalogue c;
    enterFrameworkTools(c);
    return c;
  }();
  return catalogue;
}

void registerAllTools(Registry& registry, ToolSupplies supplies) {
  toolCatalogue().build(registry, std::move(supplies), nullptr);
}

}  // namespace velunor::tools
