#pragma once
// The tool catalogue: every tool the program knows, as a factory under its tool name, with the
// registration group that decides when a chat request gets it. A factory makes its tool from one
// `ToolSupplies` record, which holds everything a tool may be given.
//
// The framework's own tools are entered by this package. Each tool family enters its tools from
// its own folder with VELUNOR_TOOL_ENTRIES, which runs when the program starts (family libraries
// are linked whole, see docs/ARCHITECTURE.md); nothing outside the family names its tools.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/live_config.hpp"
#include "app/tools/file_access.hpp"
#include "app/tools/registry.hpp"
#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/time.hpp"

namespace velunor::tools {

struct BrowserState;
// The per-request hidden browser; its family defines it and hands the catalogue a maker.
class HiddenBrowserSession;

// The clock tools read (the shared tools clock unless replaced).
base::Time toolClockNow();
// Waits for `d` or until the context ends; the context's error when it ended first.
base::Result<> sleepFor(const base::Context& ctx, std::chrono::nanoseconds d);

// What a tool may be given when it is made. One record serves a whole registry build; each tool
// copies what it keeps (its own policy, its own configuration copy).
struct ToolSupplies {
  // The file scope of every tool that touches files or starts processes in a folder.
  FileAccessPolicy Policy;
  // The live configuration as read for this build, secrets unsealed (in memory only).
  store::VelunorConfig Config;
  // The registry being filled; the planning tools read it. Set by the build.
  tools::Registry* Registry = nullptr;
  // The text browser's state, shared by its three tools; made by the build when they are built
  // and none is given.
  std::shared_ptr<tools::BrowserState> BrowserState;
  // The request's hidden browser session, shared by the hidden-browser tools; made by the build
  // (when a maker was given) when they are built and none is given.
  std::shared_ptr<HiddenBrowserSession> Session;
  // The clock and the wait of tools that poll or pace themselves; tests replace them.
  std::function<base::Time()> Now = toolClockNow;
  std::function<base::Result<>(const base::Context&, std::chrono::nanoseconds)> Sleep = sleepFor;
};

// When a chat request gets a tool.
enum class ToolGroup {
  Web,             // web search and fetch: tools may be called and web search is on
  TextBrowser,     // browser.*: as Web, for the models that read pages by line
  Workspace,       // local work in the workspace, access not restricted
  DesktopReading,  // full access: reading the screen
  HiddenBrowser,   // full access in the workspace: the hidden browser
  DesktopControl,  // full access and full automation: mouse and keyboard
};

// The kind of work a tool does, as the tool assistant lists and matches it.
enum class ToolCategory { Browser, Sandbox, Forms, Research, Finance, Desktop, Files, Creative, Automation, General };

// "browser", "sandbox", "forms", "research", "finance", "desktop", "files", "creative",
// "automation", "general".
std::string_view toolCategoryName(ToolCategory category);

using ToolFactory = std::function<std::shared_ptr<Tool>(const ToolSupplies&)>;

// Which folder of a tool's result the chat's working folder moves to.
struct WorkingDirMove {
  enum class Folder {
    None,           // the tool moves nothing
    OfFile,         // the folder of the file named
    OfProjectFile,  // the folder of the file named, when that file marks a project (package.json, ...)
    Itself,         // the folder named
  };
  Folder Take = Folder::None;
  // The result's text members that name it; the first non-empty one counts.
  std::vector<std::string> Members = {};
};

inline constexpr int kDefaultToolPriority = 100;

// What the chat pipeline does with a tool's result, and how it ranks the tool, stated by the
// tool's family.
struct ToolTraits {
  // Other names that run the tool; registered with it.
  std::vector<std::string> Aliases = {};
  WorkingDirMove MovesWorkingDir = {};
  // The result lives in the text browser's state, so the tool message keeps no result of its own.
  bool ResultInBrowserState = false;
  // The result changes the chat's stored text-browser state, which is saved after the call.
  bool SavesBrowserState = false;
  // A result asking for a person (login, captcha) hands the request's hidden browser to the user.
  bool MayHandOff = false;
  // A text result is the tool message when the tool gives no summary.
  bool TextIsMessage = false;
  // Where the tool stands when a context holds only some of a request's tools: lower comes first.
  // The everyday tools (files, the terminal, the web) are below 10, a few common ones below 50.
  int Priority = kDefaultToolPriority;
};

struct CatalogueEntry {
  std::string Name;  // the tool's own Name()
  ToolGroup Group;
  ToolCategory Category;
  ToolFactory Make;
  // Non-empty: built only when the configuration's enabled plugins hold exactly this id.
  std::string Plugin = {};
  ToolTraits Traits = {};
};

class Catalogue {
 public:
  using Selector = std::function<bool(const CatalogueEntry&)>;
  using SessionMaker = std::function<std::shared_ptr<HiddenBrowserSession>()>;

  // A name given twice (as a tool or an alias) is a build fault: the program stops at start with
  // a message naming it. The entry's aliases are added with it.
  void add(CatalogueEntry entry);
  // `alias` runs `target`; registered together with its target.
  void addAlias(std::string alias, std::string target);
  // How a build makes a hidden browser session (set by the family that has one).
  void setSessionMaker(SessionMaker make);
  // A fresh session from that maker; null when no family gave one.
  std::shared_ptr<HiddenBrowserSession> makeSession() const { return sessionMaker_ ? sessionMaker_() : nullptr; }

  const CatalogueEntry* find(std::string_view name) const;
  // The entry of a tool name or alias; null when neither.
  const CatalogueEntry* resolve(std::string_view name) const;
  // The traits of a tool name or alias; none for a name the catalogue does not hold.
  const ToolTraits& traits(std::string_view name) const;
  // Every entry, by name.
  std::vector<const CatalogueEntry*> entries() const;
  // Alias -> target, by alias.
  const std::map<std::string, std::string, std::less<>>& aliases() const { return aliases_; }

  // Makes every entry that `select` accepts (and whose plugin, if any, is enabled) and registers
  // it, then the aliases of the tools registered. `supplies.Registry` becomes `registry`; the
  // shared browser state and session are made when needed and not given. Each tool is registered
  // with its entry's schema, made once for the process from the first tool built.
  void build(Registry& registry, ToolSupplies supplies, const Selector& select) const;

  // The entry's schema: asked of `made` (a tool of that entry) the first time, from any thread,
  // and the same object ever after. A tool's schema depends on nothing it is given.
  std::shared_ptr<const OJson> schemaOf(const CatalogueEntry& entry, const Tool& made) const;

 private:
  struct schemaSlot {
    std::once_flag once;
    std::shared_ptr<const OJson> schema;
  };

  void claim(const std::string& name);

  std::map<std::string, CatalogueEntry, std::less<>> entries_;
  std::map<std::string, std::string, std::less<>> aliases_;
  // One per entry, made with it; only their contents change after start.
  std::map<std::string, std::unique_ptr<schemaSlot>, std::less<>> schemas_;
  SessionMaker sessionMaker_;
};

// The process's catalogue: the framework's tools and those of every family linked in. Filled
// before main runs and only read afterwards, from any thread.
Catalogue& toolCatalogue();

// Builds every catalogue entry (plugin gates still apply).
void registerAllTools(Registry& registry, ToolSupplies supplies);

struct CatalogueRegistrar {
  explicit CatalogueRegistrar(void (*enter)(Catalogue&)) { enter(toolCatalogue()); }
};

}  // namespace velunor::tools

// Enters a file's tools when the program starts; once per source file, at namespace scope:
//   VELUNOR_TOOL_ENTRIES(catalogue) {
//     catalogue.add({"csv_read", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewCsvReadTool(s.Policy); }});
//   }
#define VELUNOR_TOOL_ENTRIES(param)                                                                 \
  static void velunorToolEntries(::velunor::tools::Catalogue& param);                               \
  static const ::velunor::tools::CatalogueRegistrar velunorToolEntriesRegistrar{&velunorToolEntries}; \
  static void velunorToolEntries(::velunor::tools::Catalogue& param)
