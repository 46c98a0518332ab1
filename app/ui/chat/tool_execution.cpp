// One tool call of a reply: run through the request's registry, answered by a tool message that
// names the call's id, announced with a "tool" and a "tool_result" line; a background-browser page
// that needs a person hands the browser to the user and waits.
#include <nlohmann/json.hpp>

#include "app/store/store.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/hidden_browser_session.hpp"
#include "app/tools/registry.hpp"
#include "app/tools/text_browser.hpp"
#include "app/ui/chat/chat_stream.hpp"
#include "app/ui/chat/handoff.hpp"
#include "app/ui/chat/working_dir_adoption.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/server.hpp"
#include "base/json.hpp"

namespace velunor::ui {

namespace {

// Maps are written with their keys in byte order, as every tool result is.
nlohmann::json sortedKeys(const nlohmann::ordered_json& v) {
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    // Recursion sorts the inner maps too: {"b":1,"a":{"d":2,"c":3}} becomes
    // {"a":{"c":3,"d":2},"b":1}. Arrays keep their element order.
    for (const auto& [k, x] : v.items()) out[k] = sortedKeys(x);
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& x : v) out.push_back(sortedKeys(x));
    return out;
  }
  return nlohmann::json(v);
}

std::string resultText(const nlohmann::ordered_json& v) { return base::json::write(sortedKeys(v)); }

// The first of the three keys that is present decides, and the later ones are not looked at:
// {"loginRequired":false,"captchaRequired":true} gives false. A value that is not a boolean counts
// as false.
bool needsPerson(const nlohmann::ordered_json& result) {
  for (const char* key : {"userActionRequired", "loginRequired", "captchaRequired"}) {
    auto it = result.find(key);
    if (it != result.end()) return it->is_boolean() && it->get<bool>();
  }
  return false;
}

std::optional<std::string> browserStateJSON(const chatRequestState& st) {
  if (!st.browser) return std::nullopt;
  // The shared lock is held until the state has been written out as text, so a writer taking the
  // same mutex cannot change it halfway.
  std::shared_lock lk(st.browser->mu);
  return base::json::write(st.browser->Data.toJson());
}

// Both lines carry the same content. Write results are dropped, so a stream that fails does not
// stop the tool call.
void toolLines(chatRequestState& st, const std::string& name, const std::string& content,
               const std::optional<std::string>& data, const std::optional<std::string>& state) {
  responses::ChatEvent tool{.EventName = "tool", .Content = content, .ToolName = name};
  (void)writeStreamLine(*st.w, tool.line());
  responses::ChatEvent result{.EventName = "tool_result", .Content = content, .ToolName = name, .ToolResult = true};
  result.ToolResultData = data;
  result.ToolState = state;
  (void)writeStreamLine(*st.w, result.line());
}

}  // namespace

// A tool that fails is still a success here: its error text becomes the tool message. An error is
// returned for a failed handoff, page read or browser state save, and for some failed message
// writes.
base::Result<> executeChatToolCall(chatRequestState& st, const store::ToolCall& call, const api::ToolCall& raw) {
  st.toolRan = true;
  const std::string& name = call.Function.Name;
  nlohmann::ordered_json args;
  if (raw.function.arguments.present()) args = raw.function.arguments.toJson();
  auto ran = st.registry ? st.registry->Execute(st.ctx, name, args)
                         : base::Result<tools::ToolResult>(base::fail("unknown tool: " + name));

  if (!ran) {
    std::string text = "Error: " + ran.error().message();
    auto m = store::NewMessage("tool", text);
    m.ToolName = name;
    m.ToolCallID = call.ID;
    if (auto r = st.append(std::move(m)); !r) return r;
    toolLines(st, name, text, std::nullopt, std::nullopt);
    return {};
  }

  auto result = std::move(ran->result);
  std::string summary = std::move(ran->summary);
  const tools::ToolTraits& traits = tools::toolCatalogue().traits(name);
  std::string handoffID;
  std::shared_ptr<computerHandoff> handoff;
  // The object check comes first because the handoff id is written into the result as a key.
  if (result.is_object() && st.session && traits.MayHandOff && needsPerson(result)) {
    auto started = startComputerHandoff(st.server->computerHandoffs, st.session);
    if (!started) return base::fail(started.error());
    std::tie(handoffID, handoff) = std::move(*started);
    // Set before the result is turned into text, so the id reaches both the streamed data and,
    // where one is kept, the message's stored result.
    result["handoffId"] = handoffID;
    summary = std::string(kHandoffNotice);
  }

  std::string resultJSON;
  if (traits.SavesBrowserState) {
    if (auto state = browserStateJSON(st)) {
      if (st.server) {
        if (auto saved = st.server->Store.UpdateChatBrowserState(st.chat->ID, *state); !saved)
          return base::fail(saved.error().wrap("failed to persist browser state to chat"));
      }
    }
  }
  // When skipped, resultJSON stays empty: the message gets no ToolResult and no JSON fallback
  // text, though the stream still receives the result.
  if (!traits.ResultInBrowserState) resultJSON = resultText(result);

  std::string text = summary;
  // The text is the summary, else a string result as it is, else the JSON.
  if (traits.TextIsMessage && text.empty() && result.is_string()) text = result.get<std::string>();
  if (text.empty() && !resultJSON.empty()) {
    st.server->log().debug("tool message empty, sending json result");
    text = resultJSON;
  }
  auto m = store::NewMessage("tool", text);
  m.ToolName = name;
  m.ToolCallID = call.ID;
  if (!resultJSON.empty()) m.ToolResult = resultJSON;
  if (st.server) maybeAdoptWorkingDirFromToolResult(*st.server, name, result, st.settings);
  // A failed write is not the call's failure: the message stays in memory and the route's final
  // save stores it.
  (void)st.append(std::move(m));
  // A position, unlike a reference, stays usable if the vector reallocates during the wait below.
  const size_t pos = st.chat->Messages->size() - 1;

  std::optional<std::string> data;
  if (!result.is_null()) data = resultText(result);
  // Sends the summary, not the fallback text, so the streamed content can be empty while the
  // stored message has some.
  toolLines(st, name, summary, data, browserStateJSON(st));

  // The wait comes after the lines are sent, because they carry the handoff id and the notice to
  // the client.
  if (handoff) {
    if (auto waited = waitComputerHandoff(st.server->computerHandoffs, st.server->handoffClock, st.ctx, handoffID, handoff);
        !waited)
      return waited;
    auto page = st.session->pageState(st.ctx);
    if (!page) return base::fail(page.error());
    std::string pageJSON = resultText(*page);
    auto& msg = st.chat->Messages->at(pos);
    // The page as the person left it replaces the notice and the earlier result in the same
    // message, so the call keeps a single answer.
    msg.Content = std::string(kHandoffReturnedPrefix) + pageJSON;
    msg.ToolResult = pageJSON;
    msg.UpdatedAt = base::Time::now();
    if (auto r = st.update(pos); !r) return r;
  }
  return {};
}

}  // namespace velunor::ui
