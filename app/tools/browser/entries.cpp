// The family's part in the catalogue: each registry build that takes hidden-browser tools gets one
// real session of its own (the chat request closes it when it ends), shared by all their tools.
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

// Enters every tool of a set under its own name; making one makes the set on the build's session
// and keeps the one asked for (making a tool touches no browser).
void enterSet(Catalogue& catalogue, ToolSet set, ToolTraits traits = {}) {
  for (const auto& tool : set(ToolSupplies{})) {
    std::string name = tool->Name();
    ToolTraits own = traits;
    own.Aliases = editorAliasesOf(name);
    catalogue.add({name, ToolGroup::HiddenBrowser,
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
      catalogue, [](const ToolSupplies& s) { return backgroundBrowserTools(browserSessionFrom(s)); }, page);
  enterSet(
      catalogue, [](const ToolSupplies& s) { return advancedBrowserTools(browserSessionFrom(s), s.Policy); }, page);
  enterSet(catalogue, [](const ToolSupplies& s) { return editorBrowserTools(browserSessionFrom(s), s.Policy); });
  catalogue.add({"launch_ps_editor", ToolGroup::Workspace,
                 [](const ToolSupplies& s) { return NewVuzoDIEditorTool(s.Policy); }, "",
                 {.Aliases = {"launch_vuzodi_editor"}}});
}

}  // namespace velunor::tools
