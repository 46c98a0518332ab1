// Stand-in for the request assembly (see pass_request.hpp).
#include "app/ui/pass_request.hpp"

#include <nlohmann/json.hpp>

#include "app/store/records.hpp"

namespace velunor::ui {

// Copies the chat's messages in their stored order, then adds the think value and the tools. The
// unnamed parameters play no part in the result.
base::Result<api::ChatRequest> passModelRequest(Server&, const store::Chat& chat, std::string_view modelID,
                                                const nlohmann::ordered_json& think, std::string_view,
                                                const AutomationContext*, const nlohmann::ordered_json& availableTools) {
  api::ChatRequest req;
  req.model = std::string(modelID);
  for (const auto& m : chat.Messages.value_or(std::vector<store::Message>{})) {
    api::Message out{.role = m.Role, .content = m.Content, .thinking = m.Thinking};
    for (const auto& f : m.Attachments) out.images.push_back(f.Data);
    for (const auto& tc : m.ToolCalls) {
      api::ToolCall call;
      call.id = tc.ID;
      call.function.name = tc.Function.Name;
      // Empty arguments are read as {}. Parsing is told not to throw, and the call is kept with
      // its default arguments when fromJson refuses the result.
      if (auto args = api::ToolCallFunctionArguments::fromJson(
              nlohmann::ordered_json::parse(tc.Function.Arguments.empty() ? "{}" : tc.Function.Arguments, nullptr, false));
          args)
        call.function.arguments = std::move(*args);
      out.toolCalls.push_back(std::move(call));
    }
    if (m.Role == "tool") {
      out.toolName = m.ToolName;
      out.toolCallID = m.ToolCallID;
    }
    // This has to come after images and tool calls are gathered: a message holding only an image
    // is sent, while one with nothing in any of the four is left out.
    if (out.content.empty() && out.thinking.empty() && out.images.empty() && out.toolCalls.empty()) continue;
    req.messages.push_back(std::move(out));
  }
  // A null think value leaves the request's field unset.
  if (auto t = api::ThinkValue::fromJson(think); t && !think.is_null()) req.think = *t;
  for (const auto& t : availableTools) {
    // A missing name or description becomes an empty string, but one of another JSON type makes
    // value() throw.
    auto fn = api::ToolFunction{.name = t.value("name", ""), .description = t.value("description", "")};
    if (auto params = api::ToolFunctionParameters::fromJson(t.value("schema", nlohmann::ordered_json::object())); params)
      fn.parameters = std::move(*params);
    req.tools.push_back(api::Tool{.type = "function", .function = std::move(fn)});
  }
  return req;
}

}  // namespace velunor::ui
