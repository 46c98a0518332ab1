// The chat routes over a real store.
#include "app/ui/chat/chats.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/ui/routes/store_test_support.hpp"
#include "base/json.hpp"

namespace velunor::ui {
namespace {

using OJson = nlohmann::ordered_json;

const base::Time kT0 = base::Time::fromUnix(1714557600, 0, 0);  // 2024-05-01T10:00:00Z

base::Time at(int minutes) { return kT0.add(std::chrono::minutes(minutes)); }

store::Message msg(std::string role, std::string content, int minute) {
  return store::Message{.Role = std::move(role), .Content = std::move(content), .CreatedAt = at(minute),
                        .UpdatedAt = at(minute)};
}

store::Message assistantCalling(std::vector<std::string> names, int minute) {
  auto m = msg("assistant", "", minute);
  for (auto& n : names) m.ToolCalls.push_back({"function", {std::move(n), "{}", {}}});
  return m;
}

store::Message toolResult(std::string result, int minute) {
  auto m = msg("tool", "", minute);
  m.ToolResult = std::move(result);
  return m;
}

OJson bodyOf(const http::ResponseRecorder& w) {
  auto j = base::json::parseOrdered(w.body);
  EXPECT_TRUE(j.has_value()) << w.body;
  return j.value_or(OJson());
}

TEST(ChatInfo, TakesTheFirstUserTextAndTheLatestUpdate) {
  store::Chat chat{.ID = "c", .Messages = std::vector<store::Message>{msg("user", "", 3), msg("assistant", "a", 9),
                                                                       msg("user", "second", 5), msg("user", "third", 1)},
                   .Title = "T", .CreatedAt = at(0)};
  auto info = chatInfoFromChat(chat);
  EXPECT_EQ(info.UserExcerpt, "second");
  EXPECT_EQ(info.UpdatedAt, at(9));
  EXPECT_EQ(base::json::write(chatInfoFromChat(store::Chat{.ID = "e", .CreatedAt = at(0)}).toJson()),
            R"({"id":"e","title":"","userExcerpt":"","createdAt":"2024-05-01T10:00:00Z","updatedAt":"0001-01-01T00:00:00Z"})");
}

class ChatRoutes : public testing::StoreRouteTest {
 protected:
  void save(const store::Chat& chat) { ASSERT_TRUE(st->SetChat(chat).has_value()); }
};

TEST_F(ChatRoutes, ListsNewestFirstWithExcerptsAndZeroTimesForEmptyChats) {
  save(store::Chat{.ID = "empty", .Messages = std::vector<store::Message>{}, .Title = "Nothing yet", .CreatedAt = at(30)});
  save(store::Chat{.ID = "old", .Messages = std::vector<store::Message>{msg("user", "hi <there>", 1), msg("assistant", "yo", 2)},
                   .Title = "Old", .CreatedAt = at(0)});
  auto w = call("GET", "/api/v1/chats");
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.resultHeader().get("Content-Type"), "application/json");
  EXPECT_EQ(w.body,
            R"({"chatInfos":[{"id":"empty","title":"Nothing yet","userExcerpt":"","createdAt":"2024-05-01T10:30:00Z",)"
            R"("updatedAt":"0001-01-01T00:00:00Z"},{"id":"old","title":"Old","userExcerpt":"hi \u003cthere\u003e",)"
            R"("createdAt":"2024-05-01T10:00:00Z","updatedAt":"2024-05-01T10:02:00Z"}]})"
            "\n");
}

TEST_F(ChatRoutes, AMissingChatIsEmptyToGetAndNotFoundToDelete) {
  auto got = call("GET", "/api/v1/chat/nobody");
  EXPECT_EQ(got.code, 200);
  EXPECT_EQ(got.body, R"({"chat":{"id":"","messages":null,"title":"","created_at":"0001-01-01T00:00:00Z"}})" "\n");

  auto gone = call("DELETE", "/api/v1/chat/nobody");
  EXPECT_EQ(gone.code, 404);
  EXPECT_EQ(gone.body, "{\"error\":\"chat not found\"}\n");

  auto renamed = call("PUT", "/api/v1/chat/nobody/rename", R"({"title":"x"})");
  EXPECT_EQ(renamed.code, 500);
  EXPECT_EQ(renamed.body, "{\"error\":\"chat not found: not found: chat nobody\"}\n");
}

// Only a missing chat reads as empty: a store that fails says so, so that the web application
// never takes a chat it could not read for one without messages.
TEST_F(ChatRoutes, StoreFailuresAreReportedNotShownAsEmpty) {
  auto broken = brokenStore();
  auto onBroken = serverOn(*broken);
  struct Case {
    const char* method;
    const char* target;
    const char* prefix;
  } cases[] = {
      {"GET", "/api/v1/chats", "{\"error\":\"failed to list chats: "},
      {"GET", "/api/v1/chat/c", "{\"error\":\"failed to get chat: "},
      {"DELETE", "/api/v1/chat/c", "{\"error\":\"failed to get chat: "},
  };
  for (const auto& c : cases) {
    auto w = callOn(*onBroken, c.method, c.target);
    EXPECT_EQ(w.code, 500) << c.target;
    EXPECT_TRUE(w.body.starts_with(c.prefix)) << w.body;
  }
}

TEST_F(ChatRoutes, ToolMessagesAreNamedAfterTheirOwnCallForDisplayOnly) {
  store::Chat chat{.ID = "c", .Messages = std::vector<store::Message>{}, .Title = "t", .CreatedAt = at(0)};
  auto& m = *chat.Messages;
  m.push_back(msg("user", "go", 0));
  m.push_back(assistantCalling({"first", "second", "third"}, 1));
  m.push_back(toolResult("{}", 2));
  m.push_back(toolResult("{}", 3));
  m.push_back(toolResult("{}", 4));
  m.push_back(assistantCalling({"x", "y"}, 5));
  m.push_back(toolResult("{}", 6));
  m.push_back(msg("assistant", "no calls here", 7));  // passed over
  m.push_back(toolResult("{}", 8));
  m.push_back(toolResult("{}", 9));  // more results than calls: the last call
  m.push_back(msg("tool", "without a result", 10));
  save(chat);

  auto j = bodyOf(call("GET", "/api/v1/chat/c"));
  std::vector<std::string> names;
  for (const auto& message : j["chat"]["messages"])
    if (message["role"] == "tool") names.push_back(message.value("tool_name", "-"));
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third", "x", "y", "y", "-"}));
  EXPECT_TRUE(st->Chat("c")->Messages->at(2).ToolName.empty());
}

const char* kState =
    R"({"page_stack":["https://a.example/"],"view_tokens":%d,"url_to_page":{"https://a.example/":)"
    R"({"url":"https://a.example/","title":"A","text":"long text","lines":["long text"],)"
    R"("links":{"1":"https://b.example/"},"fetched_at":"2024-05-01T10:00:00Z"}}})";

std::string state(int viewTokens) {
  std::string s = kState;
  return base::replaceAll(s, "%d", std::to_string(viewTokens));
}

const char* kBlankedState =
    R"({"page_stack":["https://a.example/"],"view_tokens":%d,"url_to_page":{"https://a.example/":)"
    R"({"url":"https://a.example/","title":"A","text":"","lines":null,)"
    R"("links":{"1":"https://b.example/"},"fetched_at":"2024-05-01T10:00:00Z"}}})";

std::string blanked(int viewTokens) { return base::replaceAll(kBlankedState, "%d", std::to_string(viewTokens)); }

TEST_F(ChatRoutes, BrowserStateGoesOutWithoutPageTexts) {
  // Recovered from the newest tool result that holds pages, with the default view budget.
  store::Chat recovered{.ID = "r", .Messages = std::vector<store::Message>{}, .Title = "t", .CreatedAt = at(0)};
  recovered.Messages->push_back(toolResult(state(55), 1));
  recovered.Messages->push_back(toolResult(state(0), 2));
  recovered.Messages->push_back(toolResult(R"({"ok":true})", 3));  // no pages: not a state
  save(recovered);
  EXPECT_EQ(base::json::write(bodyOf(call("GET", "/api/v1/chat/r"))["chat"]["browser_state"]), blanked(1024));

  // A stored state wins over tool results and stays as stored.
  store::Chat stored = recovered;
  stored.ID = "s";
  stored.BrowserState = state(300);
  save(stored);
  EXPECT_EQ(base::json::write(bodyOf(call("GET", "/api/v1/chat/s"))["chat"]["browser_state"]), blanked(300));
  EXPECT_EQ(st->Chat("s")->BrowserState, state(300));
}

TEST_F(ChatRoutes, RenameChangesOnlyTheTitle) {
  store::Chat chat{.ID = "c", .Messages = std::vector<store::Message>{msg("user", "look", 1)}, .Title = "Old", .CreatedAt = at(0)};
  chat.Messages->front().Attachments = {{"photo.png", std::string("\x89PNG\r\n\0\xff", 8)}};
  chat.BrowserState = state(7);
  save(chat);

  auto w = call("PUT", "/api/v1/chat/c/rename", R"({"title":""})");
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.body, R"({"id":"c","title":"","userExcerpt":"look","createdAt":"2024-05-01T10:00:00Z",)"
                    R"("updatedAt":"2024-05-01T10:01:00Z"})" "\n");
  auto after = st->Chat("c");
  ASSERT_TRUE(after.has_value());
  chat.Title = "";
  EXPECT_EQ(*after, chat);

  EXPECT_EQ(call("PUT", "/api/v1/chat/c/rename", R"({"title":"  Spaced  "})").code, 200);
  EXPECT_EQ(st->Chat("c")->Title, "  Spaced  ");
  for (const char* bad : {"", "[1]", R"({"title":5})"}) {
    auto refused = call("PUT", "/api/v1/chat/c/rename", bad);
    EXPECT_EQ(refused.code, 500) << bad;
    EXPECT_TRUE(refused.body.starts_with("{\"error\":\"invalid request body: ")) << refused.body;
  }
}

TEST_F(ChatRoutes, DeleteRemovesTheChat) {
  save(store::Chat{.ID = "c", .Messages = std::vector<store::Message>{msg("user", "x", 1)}, .Title = "t", .CreatedAt = at(0)});
  auto w = call("DELETE", "/api/v1/chat/c");
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.body, "");
  EXPECT_TRUE(st->Chat("c").error().is(store::ErrNotFound()));
}

}  // namespace
}  // namespace velunor::ui
