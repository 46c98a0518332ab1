/*
 * Builds the tool set for one chat request. Each catalogue entry passes two gates, its group's and
 * its plugin's, and the same test decides whether the shared browser state and session are needed
 * at all. Those two are made first and handed to the build as supplies, so the tools and the
 * returned request hold the same objects.
 */
#include "app/ui/chat/tool_registration.hpp"

#include <algorithm>

#include "app/tools/hidden_browser_session.hpp"
#include "app/tools/registry.hpp"
#include "app/tools/text_browser.hpp"
#include "app/ui/chat/chats.hpp"
#include "base/text.hpp"

namespace velunor::ui {

// Trimming and lower-casing let " GPT-OSS:20b " match, and the substring search lets
// "openai/gpt-oss-120b" match.
bool supportsBrowserTools(std::string_view modelID) {
  return base::toLowerUnicode(base::trimSpace(modelID)).find("gpt-oss") != std::string::npos;
}

namespace {

bool fullBrowser(const ToolRegistrationInput& in) {
  return in.CanCallTools && in.Access.WorkMode == "workspace" && in.Access.AccessMode == "full";
}

bool pluginEnabled(const store::VelunorConfig& cfg, std::string_view plugin) {
  return std::find(cfg.EnabledPlugins.begin(), cfg.EnabledPlugins.end(), plugin) != cfg.EnabledPlugins.end();
}

// Tries the sources in order: the state stored on the chat, one rebuilt from its loaded messages,
// then the older tool result. The first that yields a state wins, and with none the tools start
// empty.
std::shared_ptr<tools::BrowserState> startingBrowserState(const ToolRegistrationInput& in) {
  if (const auto* chat = in.Chat) {
    if (auto stored = browserState(*chat)) return tools::NewBrowserState(std::move(*stored));
    if (chat->Messages) {
      if (auto found = reconstructBrowserState(*chat->Messages, tools::kDefaultViewTokens))
        return tools::NewBrowserState(std::move(*found));
    }
  }
  if (in.OlderBrowserState) {
    if (auto found = browserStateFromToolResult(*in.OlderBrowserState, tools::kDefaultViewTokens))
      return tools::NewBrowserState(std::move(*found));
  }
  return tools::NewBrowserState();
}

}  // namespace

bool groupEnabled(tools::ToolGroup group, const ToolRegistrationInput& in) {
  if (!in.CanCallTools) return false;
  using G = tools::ToolGroup;
  switch (group) {
    case G::Web:
      return in.WebSearch;
    case G::TextBrowser:
      // A request with the full browser gets the hidden-browser group in place of this one, even
      // for a gpt-oss model.
      return in.WebSearch && supportsBrowserTools(in.ModelID) && !fullBrowser(in);
    case G::Workspace:
      return in.Access.WorkMode == "workspace" && in.Access.AccessMode != "restricted";
    case G::DesktopReading:
      return in.Access.AccessMode == "full";
    case G::HiddenBrowser:
      return fullBrowser(in);
    case G::DesktopControl:
      return in.AutomationMode == "full" && in.Access.AccessMode == "full";
  }
  return false;
}

RequestTools registerRequestTools(const ToolRegistrationInput& in, const tools::Catalogue& catalogue) {
  RequestTools out;
  out.Registry = std::make_shared<tools::Registry>();
  if (!in.CanCallTools) return out;

  auto chosen = [&](const tools::CatalogueEntry& e) {
    return groupEnabled(e.Group, in) && (e.Plugin.empty() || pluginEnabled(in.Config, e.Plugin));
  };
  tools::ToolSupplies supplies;
  supplies.Policy = tools::FileAccessPolicy{.WorkingDir = in.Access.WorkingDir, .FullAccess = in.Access.AccessMode == "full"};
  supplies.Config = in.Config;
  // The shared state and session are made here, not by the build, so the request holds them.
  auto builds = [&](tools::ToolGroup g) {
    // Asks about entries, not just the group: if every entry of an enabled group is held back by
    // its plugin gate, no state or session is made for it.
    for (const auto* e : catalogue.entries())
      if (e->Group == g && chosen(*e)) return true;
    return false;
  };
  if (builds(tools::ToolGroup::TextBrowser)) out.BrowserState = startingBrowserState(in);
  if (builds(tools::ToolGroup::HiddenBrowser)) out.Session = catalogue.makeSession();
  supplies.BrowserState = out.BrowserState;
  supplies.Session = out.Session;
  // The build makes the tools in the catalogue's name order, which the registry's listing (the
  // order the model is offered them in) follows.
  catalogue.build(*out.Registry, std::move(supplies), chosen);
  return out;
}

}  // namespace velunor::ui
