// The family's part in the catalogue: each registry build that takes hidden-browser tools gets one
// real session of its own (the chat request closes it when it ends), shared by all their tools.
#include "app/tools/browser/browser_tools.hpp"
#include "app/tools/browser/session.hpp"
#include "app/tools/catalogue.hpp"

namespace velunor::tools {

namespace {

using ToolSet = std::vector<std::shared_ptr<Tool>> (*)(std::shared_ptr<HeadlessBrowserSession>);

// Enters every tool of a set under its own name; making one makes the set on the build's session
// and keeps the one asked for (making a tool touches no browser).
void enterSet(Catalogue& catalogue, ToolSet set) {
  for (const auto& tool : set(nullptr)) {
    std::string name = tool->Name();
    catalogue.add({name, ToolGroup::HiddenBrowser, [name, set](const ToolSupplies& s) -> std::shared_ptr<Tool> {
                     for (auto& t : set(browserSessionFrom(s))) {
                       if (t->Name() == name) return t;
                     }
                     return nullptr;
                   }});
  }
}

}  // namespace

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.setSessionMaker([] { return std::make_shared<HeadlessBrowserSession>(); });
  enterSet(catalogue, backgroundBrowserTools);
}

}  // namespace velunor::tools
