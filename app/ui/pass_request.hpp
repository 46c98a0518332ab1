#pragma once
// The model request of one pass of the chat route. A stand-in until the full request assembly
// (system messages, attachments, trimming) is linked here: it sends the stored messages as they
// are, with their call ids, the think value and the tools. Replace its body by a call of
// buildChatRequest.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "api/types.hpp"
#include "base/error.hpp"

namespace velunor::store {
struct Chat;
}

namespace velunor::ui {

class Server;
struct AutomationContext;

base::Result<api::ChatRequest> passModelRequest(Server& s, const store::Chat& chat, std::string_view modelID,
                                                const nlohmann::ordered_json& think, std::string_view automationMode,
                                                const AutomationContext* automationContext,
                                                const nlohmann::ordered_json& availableTools);

}  // namespace velunor::ui
