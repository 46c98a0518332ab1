// The chat routes: the side list, one chat whole, rename and delete.
#include "app/ui/chat/chats.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/store/store.hpp"
#include "app/ui/chat/chat_routes.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/server.hpp"
#include "base/json.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;

namespace {

constexpr int64_t kDefaultViewTokens = 1024;

// Stored tool messages carry no tool name. Each one is labelled, for display only, with the call
// at its own position among the calls of the nearest assistant message before it that made any,
// so that every result of a chunk with several calls gets its own call's name.
void fillToolNames(std::vector<store::Message>& messages) {
  for (size_t i = 0; i < messages.size(); ++i) {
    auto& m = messages[i];
    if (m.Role != "tool" || !m.ToolName.empty() || !m.ToolResult) continue;
    size_t position = 0;
    for (size_t j = i; j-- > 0;) {
      const auto& prev = messages[j];
      if (prev.Role == "assistant" && !prev.ToolCalls.empty()) {
        // More results than calls: the extra ones take the last call, as there is no better guess.
        const auto& call = prev.ToolCalls[std::min(position, prev.ToolCalls.size() - 1)];
        if (!call.Function.Name.empty()) m.ToolName = call.Function.Name;
        break;
      }
      if (prev.Role == "tool") ++position;
    }
  }
}

// The state as the chat reply carries it: page texts and lines are left out, they can be large
// and the page is fetched again when it is shown.
std::string withoutPageTexts(const tools::BrowserStateData& state) {
  OJson j = state.toJson();
  for (auto& [key, page] : j["url_to_page"].items()) {
    if (!page.is_object()) continue;
    page["text"] = "";
    page["lines"] = nullptr;
  }
  return base::json::write(j);
}

}  // namespace

responses::ChatInfo chatInfoFromChat(const store::Chat& chat) {
  responses::ChatInfo info{.ID = chat.ID, .Title = chat.Title, .CreatedAt = chat.CreatedAt};
  bool haveExcerpt = false;
  if (chat.Messages) {
    for (const auto& m : *chat.Messages) {
      if (!haveExcerpt && m.Role == "user" && !m.Content.empty()) {
        // The list shows a line of it; a pasted document stays in the chat.
        std::string_view cut = base::utf8Prefix(m.Content, kExcerptBytes);
        info.UserExcerpt = cut.size() < m.Content.size() ? std::string(cut) + "…" : m.Content;
        haveExcerpt = true;
      }
      if (m.UpdatedAt > info.UpdatedAt) info.UpdatedAt = m.UpdatedAt;
    }
  }
  return info;
}

std::optional<tools::BrowserStateData> browserState(const store::Chat& chat) {
  if (!chat.BrowserState || chat.BrowserState->empty()) return std::nullopt;
  auto state = tools::parseBrowserState(*chat.BrowserState);
  if (!state) return std::nullopt;
  return std::move(*state);
}

std::optional<tools::BrowserStateData> browserStateFromToolResult(std::string_view result, int64_t defaultViewTokens) {
  auto state = tools::parseBrowserState(result);
  if (!state || (state->PageStack.empty() && state->URLToPage.empty())) return std::nullopt;
  if (state->ViewTokens == 0) state->ViewTokens = defaultViewTokens;
  return std::move(*state);
}

std::optional<tools::BrowserStateData> reconstructBrowserState(const std::vector<store::Message>& messages,
                                                                   int64_t defaultViewTokens) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!it->ToolResult) continue;
    if (auto state = browserStateFromToolResult(*it->ToolResult, defaultViewTokens)) return state;
  }
  return std::nullopt;
}

base::Result<> listChats(Server& s, http::ResponseWriter& w, http::Request&) {
  // The version is taken before the store is read: a write that ends after it moves it on, so
  // bytes made from an older reading are never served once the change is stored.
  auto version = s.Store.ChatsVersion();
  if (!version) return base::fail(version.error().wrap("failed to list chats"));
  auto body = s.chatList.at(*version);
  if (!body) {
    auto chats = s.Store.Chats();
    if (!chats) return base::fail(chats.error().wrap("failed to list chats"));
    responses::ChatsResponse reply;
    reply.ChatInfos.reserve(chats->size());
    for (const auto& chat : *chats) reply.ChatInfos.push_back(chatInfoFromChat(chat));
    std::string made;
    made.reserve(256 * reply.ChatInfos.size() + 16);
    reply.appendJson(made);
    made.push_back('\n');
    body = std::make_shared<const std::string>(std::move(made));
    s.chatList.keep(*version, body);
  }
  w.header().set("Content-Type", "application/json");
  w.writeHeader(200);
  if (auto n = w.write(*body); !n) return base::fail(n.error());
  return {};
}

base::Result<> getChat(Server& s, http::ResponseWriter& w, http::Request& r) {
  std::string id = r.pathValue("id");
  if (id.empty()) return base::fail("chat ID is required");
  auto chat = s.Store.ChatWithOptions(id, true);
  if (!chat) {
    // Ids from create-chat are not stored before their first message: such a chat is empty.
    if (chat.error().is(store::ErrNotFound())) return writeJSON(w, responses::ChatResponse{}.toJson());
    return base::fail(chat.error().wrap("failed to get chat"));
  }
  if (chat->Messages) fillToolNames(*chat->Messages);
  auto state = browserState(*chat);
  if (!state && chat->Messages) state = reconstructBrowserState(*chat->Messages, kDefaultViewTokens);
  if (state) chat->BrowserState = withoutPageTexts(*state);
  std::string body;
  responses::ChatResponse{std::move(*chat)}.appendJson(body);
  return writeJSONText(w, std::move(body));
}

base::Result<> renameChat(Server& s, http::ResponseWriter& w, http::Request& r) {
  std::string id = r.pathValue("id");
  if (id.empty()) return base::fail("chat ID is required");
  std::string title;
  {
    auto body = r.readBody();
    if (!body) return base::fail(body.error().wrap("invalid request body"));
    auto j = base::json::parseOrdered(*body);
    if (!j) return base::fail(j.error().wrap("invalid request body"));
    if (auto ok = base::json::checkRecord(*j, "renameChatRequest"); !ok)
      return base::fail(ok.error().wrap("invalid request body"));
    if (auto ok = base::json::readString(*j, "renameChatRequest", "title", title); !ok)
      return base::fail(ok.error().wrap("invalid request body"));
  }
  auto chat = s.Store.ChatWithOptions(id, false);
  if (!chat) return base::fail(chat.error().wrap("chat not found"));
  // Only the title is written, so a message a running chat request adds meanwhile stays.
  if (auto ok = s.Store.UpdateChatTitle(id, title); !ok) return base::fail(ok.error().wrap("failed to update chat"));
  chat->Title = title;
  return writeJSON(w, chatInfoFromChat(*chat).toJson());
}

base::Result<> deleteChat(Server& s, http::ResponseWriter& w, http::Request& r) {
  std::string id = r.pathValue("id");
  if (id.empty()) return base::fail("chat ID is required");
  auto chat = s.Store.ChatWithOptions(id, false);
  if (!chat) {
    if (chat.error().is(store::ErrNotFound())) return jsonError(w, 404, "chat not found");
    return base::fail(chat.error().wrap("failed to get chat"));
  }
  if (auto ok = s.Store.DeleteChat(id); !ok) return base::fail(ok.error().wrap("failed to delete chat"));
  w.writeHeader(200);
  return {};
}

}  // namespace velunor::ui
