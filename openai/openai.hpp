#pragma once
// Tool calls between the runner API (arguments as an ordered JSON object) and OpenAI-style chat
// completions (arguments as JSON text). The way back repairs argument text that is not strict JSON
// and never fails.
#include <string>
#include <string_view>
#include <vector>

#include "api/tools.hpp"
#include "base/error.hpp"

namespace velunor::openai {

struct ToolCallFunction {
  std::string name;
  std::string arguments;  // JSON text
};

// One element of "tool_calls" in a chat-completions message; every key is always written.
struct ToolCall {
  std::string id;
  int index = 0;
  std::string type;  // "function"
  ToolCallFunction function;

  api::OJson toJson() const;
  static base::Result<ToolCall> fromJson(const api::OJson& j);
};

// Same length and order; arguments written in their insertion order ("{}" when there are none).
std::vector<ToolCall> ToToolCalls(const std::vector<api::ToolCall>& calls);

// ID and name copied, function index 0; arguments repaired, or empty when beyond repair.
// The error is always none.
base::Result<std::vector<api::ToolCall>> FromCompletionToolCall(const std::vector<ToolCall>& calls);

// Tries the text as it is, without a ``` fence, and unquoted from a string literal; each directly
// and through extractJSONObject. Fails with "invalid tool call arguments".
base::Result<api::ToolCallFunctionArguments> parseCompletionToolArguments(std::string_view raw);

// Strict JSON object decoding after small repairs: typographic quotes straightened, missing closing
// braces appended, trailing commas before "}" and "]" dropped. Blank text is an empty object.
base::Result<api::ToolCallFunctionArguments> decodeToolArguments(std::string_view text);

// From the first "{" to the "}" that closes it (braces inside strings ignored), or to the end when
// it never closes; empty when there is no "{".
std::string extractJSONObject(std::string_view s);

// A double-quoted literal with backslash escapes, a back-quoted raw literal (carriage returns
// dropped) or one character in single quotes, unquoted; nothing may follow the closing quote.
base::Result<std::string> unquoteLiteral(std::string_view s);

}  // namespace velunor::openai
