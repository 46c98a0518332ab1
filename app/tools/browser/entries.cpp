// The family's part in the catalogue: each registry build that takes hidden-browser tools gets one
// real session of its own (the chat request closes it when it ends), shared by all their tools.
#include <map>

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

// Enters every tool of a set under its own name, in the set's category unless `otherCategory`
// names it; making one makes the set on the build's session and keeps the one asked for (making a
// tool touches no browser).
void enterSet(Catalogue& catalogue, ToolSet set, ToolCategory category, ToolTraits traits = {},
              const std::map<std::string, ToolCategory>& otherCategory = {}) {
  for (const auto& tool : set(ToolSupplies{})) {
    std::string name = tool->Name();
    ToolTraits own = traits;
    own.Aliases = editorAliasesOf(name);
    auto other = otherCategory.find(name);
    catalogue.add({name, ToolGroup::HiddenBrowser, other == otherCategory.end() ? category : other->second,
                   [name, set](const ToolSupplies& s) -> std::shared_ptr<Tool> {
                     for (auto& t : set(s)) {
                       if (t->Name() == name) return t;
                     }
                     return nullptr;
                   },
                   "", std::move(own)});
  }
}

}  // namespace

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.setSessionMaker([] { return std::make_shared<HeadlessBrowserSession>(); });
  // The page tools meet logins and captchas, which a person solves.
  const ToolTraits page{.MayHandOff = true};
  enterSet(
      catalogue, [](const ToolSupplies& s) { return backgroundBrowserTools(browserSessionFrom(s)); },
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
