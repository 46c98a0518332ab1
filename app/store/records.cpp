/*
 * Converts the chat records between memory and JSON in three ways: building an ordered JSON value,
 * appending text straight to a caller's string, and reading a value back. Nested records convert
 * themselves, so a Chat hands over to its Messages, and these to their attachments and tool calls.
 * The two writers must keep the same key order and the same conditions for leaving a key out, so a
 * field added to one belongs in the other and in the reader too. Readers fill a fresh local record
 * and return the first error in its place, so a caller does not get a half-read record.
 */
#include "app/store/records.hpp"

#include "app/store/json_fields.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace velunor::store {

namespace jf = jsonfields;
using OJson = nlohmann::ordered_json;

namespace {

// A raw JSON field as its value; text that is not JSON (never produced by the store) as null.
OJson rawValue(const std::string& text) {
  auto v = base::json::parseOrdered(text);
  return v ? std::move(*v) : OJson();
}

// Reads an array member into out, one T::fromJson per element. When the key is not found, out
// keeps what it had and the read succeeds. Elements collect in a local vector that is moved over
// only once all of them are read, so a bad third element leaves out unchanged. An element's error
// goes up as it is, without the list's key or the index.
template <class T>
base::Result<> readList(const OJson& obj, std::string_view record, std::string_view key, std::vector<T>& out) {
  const OJson* v = jf::member(obj, key);
  if (!v) return {};
  // A value of another type is refused instead of being taken as an empty list: {"attachments":{}}
  // gives "expected array, got object".
  if (!v->is_array()) return base::fail(jf::memberTypeError(record, key, "array", *v));
  std::vector<T> items;
  items.reserve(v->size());
  for (const auto& e : *v) {
    auto item = T::fromJson(e);
    if (!item) return base::fail(item.error());
    items.push_back(std::move(*item));
  }
  out = std::move(items);
  return {};
}

// Uses the same formatter as the toJson methods, which keeps times identical in both writers.
void appendTime(std::string& out, const base::Time& t) {
  out.push_back('"');
  out.append(base::formatRFC3339Nano(t));  // digits, signs, colons and letters: nothing to escape
  out.push_back('"');
}

// Returns the error of a failed step.
#define VELUNOR_TRY(expr)                                          \
  do {                                                             \
    if (auto velunor_r = (expr); !velunor_r)                       \
      return base::fail(velunor_r.error());                        \
  } while (0)

}  // namespace

// ---- ToolFunction ----

OJson ToolFunction::toJson() const {
  // An ordered value keeps insertion order, so the order of these assignments is the order of the
  // keys in the output.
  OJson j = OJson::object();
  j["name"] = Name;
  j["arguments"] = Arguments;
  // The result is embedded as a value, so the text {"hits":[1,2]} becomes an object, while
  // Arguments stays a quoted string even though it holds JSON too.
  if (Result) j["result"] = rawValue(*Result);
  return j;
}

void ToolFunction::appendJson(std::string& out) const {
  out.append("{\"name\":");
  base::json::appendString(out, Name);
  out.append(",\"arguments\":");
  base::json::appendString(out, Arguments);
  if (Result) {
    out.append(",\"result\":");
    // This has to give the bytes that writing rawValue's result gives, so text that is not JSON
    // must come out as null here as well.
    base::json::appendNormalized(out, *Result);
  }
  out.push_back('}');
}

base::Result<ToolFunction> ToolFunction::fromJson(const OJson& j) {
  static constexpr std::string_view rec = "ToolFunction";
  VELUNOR_TRY(jf::checkRecord(j, rec));
  ToolFunction f;
  // A JSON null that passes checkRecord ends here as a default record, not as an error.
  if (j.is_null()) return f;
  VELUNOR_TRY(jf::readString(j, rec, "name", f.Name));
  VELUNOR_TRY(jf::readString(j, rec, "arguments", f.Arguments));
  // Any JSON type is acceptable for a result, so there is no type error to pass on, unlike the
  // reads above.
  jf::readRaw(j, "result", f.Result);
  return f;
}

// ---- ToolCall ----

OJson ToolCall::toJson() const {
  // ID is not written, so a call that had one comes back with an empty ID and no longer compares
  // equal to the original.
  OJson j = OJson::object();
  j["type"] = Type;
  j["function"] = Function.toJson();
  return j;
}

void ToolCall::appendJson(std::string& out) const {
  out.append("{\"type\":");
  base::json::appendString(out, Type);
  out.append(",\"function\":");
  Function.appendJson(out);
  out.push_back('}');
}

base::Result<ToolCall> ToolCall::fromJson(const OJson& j) {
  static constexpr std::string_view rec = "ToolCall";
  VELUNOR_TRY(jf::checkRecord(j, rec));
  ToolCall c;
  if (j.is_null()) return c;
  VELUNOR_TRY(jf::readString(j, rec, "type", c.Type));
  // Without a "function" member the call keeps a default ToolFunction. A failure inside it is
  // reported under the ToolFunction record, not under ToolCall.
  if (const OJson* f = jf::member(j, "function")) {
    auto fn = ToolFunction::fromJson(*f);
    if (!fn) return base::fail(fn.error());
    c.Function = std::move(*fn);
  }
  return c;
}

// ---- File ----

OJson File::toJson() const {
  OJson j = OJson::object();
  j["filename"] = Filename;
  // Data may hold bytes that are not valid text, so it travels as Base64: the bytes 00 FF 10
  // become "AP8Q".
  j["data"] = base::base64::encode(Data);
  return j;
}

void File::appendJson(std::string& out) const {
  out.append("{\"filename\":");
  base::json::appendString(out, Filename);
  out.append(",\"data\":\"");
  out.append(base::base64::encode(Data));  // the Base64 alphabet needs no escapes
  out.append("\"}");
}

base::Result<File> File::fromJson(const OJson& j) {
  static constexpr std::string_view rec = "File";
  VELUNOR_TRY(jf::checkRecord(j, rec));
  File f;
  if (j.is_null()) return f;
  VELUNOR_TRY(jf::readString(j, rec, "filename", f.Filename));
  // The encoded text goes into a local first, so that f.Data holds decoded bytes only.
  std::string data;
  VELUNOR_TRY(jf::readString(j, rec, "data", data));
  auto bytes = base::base64::decode(data);
  // The decoder's error knows the offset but not the field, so the field is added here: "!!" gives
  // read "data" of File: illegal base64 data at input byte 0.
  if (!bytes) return base::fail(bytes.error().wrap("read \"data\" of File"));
  f.Data = std::move(*bytes);
  return f;
}

// ---- Message ----

OJson Message::toJson() const {
  // Role, content, thinking, stream and the two timestamps are written even when empty or zero.
  // The other keys appear only when their field is set or not empty.
  OJson j = OJson::object();
  j["role"] = Role;
  j["content"] = Content;
  j["thinking"] = Thinking;
  j["stream"] = Stream;
  if (!Model.empty()) j["model"] = Model;
  if (!Attachments.empty()) {
    OJson a = OJson::array();
    for (const auto& f : Attachments) a.push_back(f.toJson());
    j["attachments"] = std::move(a);
  }
  if (!ToolCalls.empty()) {
    OJson a = OJson::array();
    for (const auto& c : ToolCalls) a.push_back(c.toJson());
    j["tool_calls"] = std::move(a);
  }
  if (ToolCall) j["tool_call"] = ToolCall->toJson();
  if (!ToolName.empty()) j["tool_name"] = ToolName;
  // Text that is not JSON, and the text null itself, are both written as null, which fromJson
  // reads back as no result at all.
  if (ToolResult) j["tool_result"] = rawValue(*ToolResult);
  j["created_at"] = base::formatRFC3339Nano(CreatedAt);
  j["updated_at"] = base::formatRFC3339Nano(UpdatedAt);
  if (ThinkingTimeStart) j["thinkingTimeStart"] = base::formatRFC3339Nano(*ThinkingTimeStart);
  if (ThinkingTimeEnd) j["thinkingTimeEnd"] = base::formatRFC3339Nano(*ThinkingTimeEnd);
  return j;
}

void Message::appendJson(std::string& out) const {
  // The opening brace goes out together with a key that is always present, so every later key,
  // optional or not, can bring its own leading comma.
  out.append("{\"role\":");
  base::json::appendString(out, Role);
  out.append(",\"content\":");
  base::json::appendString(out, Content);
  out.append(",\"thinking\":");
  base::json::appendString(out, Thinking);
  out.append(Stream ? ",\"stream\":true" : ",\"stream\":false");
  if (!Model.empty()) {
    out.append(",\"model\":");
    base::json::appendString(out, Model);
  }
  if (!Attachments.empty()) {
    out.append(",\"attachments\":[");
    for (size_t i = 0; i < Attachments.size(); ++i) {
      // The comma goes before each element but the first, which leaves none trailing after the
      // last.
      if (i) out.push_back(',');
      Attachments[i].appendJson(out);
    }
    out.push_back(']');
  }
  if (!ToolCalls.empty()) {
    out.append(",\"tool_calls\":[");
    for (size_t i = 0; i < ToolCalls.size(); ++i) {
      if (i) out.push_back(',');
      ToolCalls[i].appendJson(out);
    }
    out.push_back(']');
  }
  if (ToolCall) {
    out.append(",\"tool_call\":");
    ToolCall->appendJson(out);
  }
  if (!ToolName.empty()) {
    out.append(",\"tool_name\":");
    base::json::appendString(out, ToolName);
  }
  if (ToolResult) {
    out.append(",\"tool_result\":");
    base::json::appendNormalized(out, *ToolResult);
  }
  out.append(",\"created_at\":");
  appendTime(out, CreatedAt);
  out.append(",\"updated_at\":");
  appendTime(out, UpdatedAt);
  if (ThinkingTimeStart) {
    out.append(",\"thinkingTimeStart\":");
    appendTime(out, *ThinkingTimeStart);
  }
  if (ThinkingTimeEnd) {
    out.append(",\"thinkingTimeEnd\":");
    appendTime(out, *ThinkingTimeEnd);
  }
  out.push_back('}');
}

base::Result<Message> Message::fromJson(const OJson& j) {
  static constexpr std::string_view rec = "Message";
  VELUNOR_TRY(jf::checkRecord(j, rec));
  // ToolCallID has no key in the JSON, so it stays empty in a message read here.
  Message m;
  if (j.is_null()) return m;
  VELUNOR_TRY(jf::readString(j, rec, "role", m.Role));
  VELUNOR_TRY(jf::readString(j, rec, "content", m.Content));
  VELUNOR_TRY(jf::readString(j, rec, "thinking", m.Thinking));
  VELUNOR_TRY(jf::readBool(j, rec, "stream", m.Stream));
  VELUNOR_TRY(jf::readString(j, rec, "model", m.Model));
  VELUNOR_TRY(readList(j, rec, "attachments", m.Attachments));
  VELUNOR_TRY(readList(j, rec, "tool_calls", m.ToolCalls));
  if (const OJson* c = jf::member(j, "tool_call")) {
    // Inside Message the plain name ToolCall means the data member, so the type needs its
    // namespace in front.
    auto call = store::ToolCall::fromJson(*c);
    if (!call) return base::fail(call.error());
    m.ToolCall = std::move(*call);
  }
  VELUNOR_TRY(jf::readString(j, rec, "tool_name", m.ToolName));
  jf::readRaw(j, "tool_result", m.ToolResult);
  VELUNOR_TRY(jf::readTime(j, rec, "created_at", m.CreatedAt));
  VELUNOR_TRY(jf::readTime(j, rec, "updated_at", m.UpdatedAt));
  VELUNOR_TRY(jf::readOptTime(j, rec, "thinkingTimeStart", m.ThinkingTimeStart));
  VELUNOR_TRY(jf::readOptTime(j, rec, "thinkingTimeEnd", m.ThinkingTimeEnd));
  return m;
}

// ---- Chat ----

OJson Chat::toJson() const {
  OJson j = OJson::object();
  j["id"] = ID;
  // The "messages" key is written in both cases, because null and [] mean different things to the
  // reader: no list, or a list with nothing in it.
  if (Messages) {
    OJson a = OJson::array();
    for (const auto& m : *Messages) a.push_back(m.toJson());
    j["messages"] = std::move(a);
  } else {
    j["messages"] = nullptr;
  }
  j["title"] = Title;
  j["created_at"] = base::formatRFC3339Nano(CreatedAt);
  if (BrowserState) j["browser_state"] = rawValue(*BrowserState);
  return j;
}

void Chat::appendJson(std::string& out) const {
  out.append("{\"id\":");
  base::json::appendString(out, ID);
  if (Messages) {
    out.append(",\"messages\":[");
    for (size_t i = 0; i < Messages->size(); ++i) {
      if (i) out.push_back(',');
      (*Messages)[i].appendJson(out);
    }
    out.push_back(']');
  } else {
    out.append(",\"messages\":null");
  }
  out.append(",\"title\":");
  base::json::appendString(out, Title);
  out.append(",\"created_at\":");
  appendTime(out, CreatedAt);
  if (BrowserState) {
    out.append(",\"browser_state\":");
    base::json::appendNormalized(out, *BrowserState);
  }
  out.push_back('}');
}

base::Result<Chat> Chat::fromJson(const OJson& j) {
  static constexpr std::string_view rec = "Chat";
  VELUNOR_TRY(jf::checkRecord(j, rec));
  Chat c;
  if (j.is_null()) return c;
  VELUNOR_TRY(jf::readString(j, rec, "id", c.ID));
  // The key is looked up before readList runs because readList leaves the same empty vector for a
  // missing key and for []. Only a key that is found makes Messages present.
  if (jf::member(j, "messages")) {
    std::vector<Message> msgs;
    VELUNOR_TRY(readList(j, rec, "messages", msgs));
    c.Messages = std::move(msgs);
  }
  VELUNOR_TRY(jf::readString(j, rec, "title", c.Title));
  VELUNOR_TRY(jf::readTime(j, rec, "created_at", c.CreatedAt));
  jf::readRaw(j, "browser_state", c.BrowserState);
  return c;
}

}  // namespace velunor::store
