#pragma once
// Which tools a chat request gets: the registration that builds the request's own registry from
// the catalogue's entries whose group and plugin gates hold. Tool families enter their tools with
// their groups and gates in the catalogue; the registration names no family and no tool.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/store/live_config.hpp"
#include "app/store/records.hpp"
#include "app/tools/catalogue.hpp"
#include "app/ui/local_access.hpp"

namespace velunor::tools {
class HiddenBrowserSession;
struct BrowserState;
class Registry;
}  // namespace velunor::tools

namespace velunor::ui {

// The text-browser tools are given to "gpt-oss" models, which read pages by line.
bool supportsBrowserTools(std::string_view modelID);

struct ToolRegistrationInput {
  bool CanCallTools = false;  // the capability list holds "tools"
  bool WebSearch = false;
  std::string ModelID;
  std::string AutomationMode = "background";  // "full" or "background"
  LocalAccessConfig Access;
  store::VelunorConfig Config;
  const store::Chat* Chat = nullptr;  // its stored browser state and tool results
  // Of a chat held in part: the newest tool result of the unread messages that is a browser state.
  std::optional<std::string> OlderBrowserState;
};

// Whether a group's gate holds for the request.
bool groupEnabled(tools::ToolGroup group, const ToolRegistrationInput& in);

struct RequestTools {
  std::shared_ptr<tools::Registry> Registry;
  std::shared_ptr<tools::BrowserState> BrowserState;       // only with the text-browser tools
  std::shared_ptr<tools::HiddenBrowserSession> Session;    // only with the hidden-browser tools
};

// Never fails: a model that cannot call tools gets an empty registry.
RequestTools registerRequestTools(const ToolRegistrationInput& in,
                                  const tools::Catalogue& catalogue = tools::toolCatalogue());

}  // namespace velunor::ui
