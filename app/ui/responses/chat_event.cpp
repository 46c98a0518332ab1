/*
 * Builds the JSON records of the chat stream and turns each into one line: line() calls toJson(),
 * and lineOf() writes the value and ends it with a newline. The ordered JSON type keeps insertion
 * order, so the order of the assignments is the order of the keys sent. Optional fields are tested
 * for presence, while lists and the error texts are tested for being empty.
 */
#include "app/ui/responses/chat_event.hpp"

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/json.hpp"

namespace velunor::responses {

using OJson = nlohmann::ordered_json;

namespace {

// A value held as JSON text; text that does not parse (never produced by the pipeline) as null.
OJson rawValue(const std::string& text) {
  auto v = base::json::parseOrdered(text);
  // A default-built value is JSON null, so the key is still written.
  return v ? std::move(*v) : OJson();
}

std::string lineOf(const OJson& j) {
  std::string out = base::json::write(j);
  out.push_back('\n');
  return out;
}

}  // namespace

OJson Attachment::toJson() const {
  OJson j = OJson::object();
  j["filename"] = Filename;
  if (!Data.empty()) j["data"] = base::base64::encode(Data);
  return j;
}

OJson ChatEvent::toJson() const {
  OJson j = OJson::object();
  j["eventName"] = EventName;
  if (Content) j["content"] = *Content;
  if (Thinking) j["thinking"] = *Thinking;
  if (ThinkingTimeStart) j["thinkingTimeStart"] = base::formatRFC3339Nano(*ThinkingTimeStart);
  if (ThinkingTimeEnd) j["thinkingTimeEnd"] = base::formatRFC3339Nano(*ThinkingTimeEnd);
  if (!Attachments.empty()) {
    OJson a = OJson::array();
    for (const auto& att : Attachments) a.push_back(att.toJson());
    j["attachments"] = std::move(a);
  }
  if (!ToolCalls.empty()) {
    OJson a = OJson::array();
    for (const auto& call : ToolCalls) a.push_back(call.toJson());
    j["toolCalls"] = std::move(a);
  }
  if (ToolCall) j["toolCall"] = ToolCall->toJson();
  if (ToolName) j["toolName"] = *ToolName;
  if (ToolResult) j["toolResult"] = *ToolResult;
  // Parsed before it is stored, so {"ok":true} goes out as a nested object and not as a quoted
  // string.
  if (ToolResultData) j["toolResultData"] = rawValue(*ToolResultData);
  if (ChatID) j["chatId"] = *ChatID;
  if (ToolState) j["toolState"] = rawValue(*ToolState);
  return j;
}

std::string ChatEvent::line() const { return lineOf(toJson()); }

OJson DownloadEvent::toJson() const {
  // A list of pairs that each start with a string becomes an object; zero and false are written
  // too.
  return OJson{{"eventName", EventName}, {"total", Total}, {"completed", Completed}, {"done", Done}};
}

std::string DownloadEvent::line() const { return lineOf(toJson()); }

OJson ErrorEvent::toJson() const {
  OJson j = OJson::object();
  j["eventName"] = EventName;
  j["error"] = Error;
  if (!Code.empty()) j["code"] = Code;
  if (!Details.empty()) j["details"] = Details;
  return j;
}

std::string ErrorEvent::line() const { return lineOf(toJson()); }

}  // namespace velunor::responses
