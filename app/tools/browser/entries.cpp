// The family's part in the catalogue: each registry build that takes hidden-browser tools gets one
// real session of its own (the chat request closes it when it ends), shared by all their tools.
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "app/tools/browser/browser_tools.hpp"
#include "app/tools/browser/editor_session.hpp"
#include "app/tools/browser/editor_tools.hpp"
#include "app/tools/browser/session.hpp"
#include "app/tools/catalogue.hpp"

namespace velunor::tools {

namespace {

using ToolSet = std::vector<std::shared_ptr<Tool>> (*)(const ToolSupplies&);

// The editor's former tool names, which still run its tools.
std::vector<std::string> editorAliasesOf(const std::string& name) {
  std::vector<std::string> out;
  for (const auto& [alias, target] : editorToolAliases())
    if (target == name) out.push_back(alias);
  return out;
}

// A set made for one registry build. Making a set makes all its tools with their schemas, so a
// build makes each set once and its entries take their tools from it in whatever order the build
// asks. Builds run on many threads, each on one, so what is kept is the thread's own; it is known
// by the build's session (held weakly, so a later session is never taken for it) and file scope.
struct madeSet {
  ToolSet set = nullptr;
  std::weak_ptr<HiddenBrowserSession> session;
  FileAccessPolicy policy;
  std::vector<std::shared_ptr<Tool>> tools;  // those not taken yet
};

std::shared_ptr<Tool> named(std::vector<std::shared_ptr<Tool>> tools, const std::string& name) {
  for (auto& t : tools)
    if (t->Name() == name) return t;
  return nullptr;
}

std::shared_ptr<Tool> toolOfSet(ToolSet set, const ToolSupplies& s, const std::string& name) {
  if (!s.Session) return named(set(s), name);
  thread_local std::vector<madeSet> made;
  auto m = std::find_if(made.begin(), made.end(), [set](const madeSet& e) { return e.set == set; });
  if (m == made.end()) m = made.insert(made.end(), madeSet{.set = set});
  const bool sameBuild = !m->session.expired() && !m->session.owner_before(s.Session) &&
                         !s.Session.owner_before(m->session) && m->policy.WorkingDir == s.Policy.WorkingDir &&
                         m->policy.FullAccess == s.Policy.FullAccess;
  if (!sameBuild) *m = madeSet{.set = set, .session = s.Session, .policy = s.Policy, .tools = set(s)};
  for (auto it = m->tools.begin(); it != m->tools.end(); ++it) {
    if ((*it)->Name() != name) continue;
    auto tool = *it;
    m->tools.erase(it);
    if (m->tools.empty()) *m = madeSet{.set = set};
    return tool;
  }
  // Taken already (a second registry on the same session): a set of its own.
  return named(set(s), name);
}

// The page tools a task needs first when only some tools fit a context.
const std::map<std::string, int, std::less<>> kPagePriorities = {
    {"background_browser_open", 11},  {"background_browser_extract_text", 13}, {"background_browser_elements", 15},
    {"background_browser_click", 17}, {"background_browser_type", 19},         {"background_browser_screenshot", 21},
};

// Enters every tool of a set under its own name, in the set's category unless `otherCategory`
// names it; making one takes it from the set made for the build's session (making a tool touches
// no browser).
void enterSet(Catalogue& catalogue, ToolSet set, ToolCategory category, ToolTraits traits = {},
              const std::map<std::string, ToolCategory>& otherCategory = {}) {
  for (const auto& tool : set(ToolSupplies{})) {
    std::string name = tool->Name();
    ToolTraits own = traits;
    own.Aliases = editorAliasesOf(name);
    if (auto p = kPagePriorities.find(name); p != kPagePriorities.end()) own.Priority = p->second;
    auto other = otherCategory.find(name);
    catalogue.add({name, ToolGroup::HiddenBrowser, other == otherCategory.end() ? category : other->second,
                   [name, set](const ToolSupplies& s) { return toolOfSet(set, s, name); },
                   "", std::move(own)});
  }
}

}  // namespace

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.setSessionMaker([] { return std::make_shared<HeadlessBrowserSession>(); });
  // The page tools meet logins and captchas, which a person solves.
  const ToolTraits page{.MayHandOff = true};
  enterSet(
      catalogue, [](const ToolSupplies& s) { return backgroundBrowserTools(browserSessionFrom(s), s.Policy); },
      ToolCategory::Browser, page);
  enterSet(
      catalogue, [](const ToolSupplies& s) { return advancedBrowserTools(browserSessionFrom(s), s.Policy); },
      ToolCategory::Browser, page);
  enterSet(
      catalogue, [](const ToolSupplies& s) { return editorBrowserTools(browserSessionFrom(s), s.Policy); },
      ToolCategory::General, {}, {{"ps_editor_import_image", ToolCategory::Creative}});
  catalogue.add({"launch_ps_editor", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewVuzoDIEditorTool(s.Policy); }, "",
                 {.Aliases = {"launch_vuzodi_editor"}}});
}

}  // namespace velunor::tools
