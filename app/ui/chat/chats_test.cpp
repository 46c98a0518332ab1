// The chat routes over a real store.
#include "app/ui/chat/chats.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/store/sqlite.hpp"
#include "app/ui/routes/store_test_support.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::ui {
namespace {

using OJson = nlohmann::ordered_json;

// Every time in these tests counts from this instant, and the expected replies spell out the
// results: at(30) must come out as "2024-05-01T10:30:00Z". Moving it means changing those strings
// too.
const base::Time kT0 = base::Time::fromUnix(1714557600, 0, 0);  // 2024-05-01T10:00:00Z

base::Time at(int minutes) { return kT0.add(std::chrono::minutes(minutes)); }

store::Message msg(std::string role, std::string content, int minute) {
  // Both times get the same minute. A list entry's updatedAt is the largest UpdatedAt among its
  // messages, so `minute` alone decides what a listing shows, unless a test sets UpdatedAt
  // afterwards.
  return store::Message{.Role = std::move(role), .Content = std::move(content), .CreatedAt = at(minute),
                        .UpdatedAt = at(minute)};
}

// The calls keep the order of `names`, which matters because tool results are matched to calls by
// position. Each has "{}" as its arguments and no result of its own.
store::Message assistantCalling(std::vector<std::string> names, int minute) {
  auto m = msg("assistant", "", minute);
  for (auto& n : names) m.ToolCalls.push_back({"function", {std::move(n), "{}", {}}});
  return m;
}

// ToolName stays empty, as in stored messages. The chat route labels only tool messages that have
// a result and no name yet.
store::Message toolResult(std::string result, int minute) {
  auto m = msg("tool", "", minute);
  m.ToolResult = std::move(result);
  return m;
}

// A body that does not parse fails the test with its text shown, and the caller gets a null JSON
// value instead of reading a missing one. The ordered parser keeps the keys in reply order, so a
// part written out again can be compared as text.
OJson bodyOf(const http::ResponseRecorder& w) {
  auto j = base::json::parseOrdered(w.body);
  EXPECT_TRUE(j.has_value()) << w.body;
  return j.value_or(OJson());
}

// The user message at minute 3 is empty and is passed over, so the excerpt is "second". The latest
// update, minute 9, belongs to an assistant message in the middle: neither the role nor the place
// in the chat counts for it.
TEST(ChatInfo, TakesTheFirstUserTextAndTheLatestUpdate) {
  store::Chat chat{.ID = "c", .Messages = std::vector<store::Message>{msg("user", "", 3), msg("assistant", "a", 9),
                                                                       msg("user", "second", 5), msg("user", "third", 1)},
                   .Title = "T", .CreatedAt = at(0)};
  auto info = chatInfoFromChat(chat);
  EXPECT_EQ(info.UserExcerpt, "second");
  EXPECT_EQ(info.UpdatedAt, at(9));
  // With no message list at all the excerpt stays empty and updatedAt stays the zero time; it does
  // not fall back to the creation time.
  EXPECT_EQ(base::json::write(chatInfoFromChat(store::Chat{.ID = "e", .CreatedAt = at(0)}).toJson()),
            R"({"id":"e","title":"","userExcerpt":"","createdAt":"2024-05-01T10:00:00Z","updatedAt":"0001-01-01T00:00:00Z"})");
}

TEST(ChatInfo, CutsALongFirstMessageOnACharacterBoundary) {
  // Two-byte letters put a character across the limit; a short text and one at the limit stay whole.
  std::string cyrillic;
  // Behind the leading "a" each two-byte letter starts at an odd offset, so one covers bytes 199
  // and 200 and crosses the limit of 200. The cut must step back to 199 bytes: the "a" and 99
  // letters.
  for (int i = 0; i < 70000; ++i) cyrillic += "ж";
  // At exactly 200 bytes the cut is as long as the content, so no "…" is added. The mark appears
  // only when something was dropped.
  const std::string atLimit(kExcerptBytes, 'x');
  for (const auto& [text, whole] : std::vector<std::pair<std::string, bool>>{
           {"a" + cyrillic, false}, {std::string(1 << 20, 'q'), false}, {"short", true}, {atLimit, true}}) {
    store::Chat chat{.ID = "c", .Messages = std::vector<store::Message>{msg("user", text, 1)}, .CreatedAt = at(0)};
    auto excerpt = chatInfoFromChat(chat).UserExcerpt;
    if (whole) {
      EXPECT_EQ(excerpt, text);
      continue;
    }
    ASSERT_TRUE(base::endsWith(excerpt, "…"));
    // The mark is added after the cut and takes three bytes in UTF-8, so a whole excerpt may be
    // longer than kExcerptBytes. Only the part before the mark is held to the limit.
    auto body = excerpt.substr(0, excerpt.size() - std::string_view("…").size());
    EXPECT_LE(body.size(), kExcerptBytes);
    // A UTF-8 character has at most four bytes, so stepping back to a boundary gives up three at
    // most.
    EXPECT_GE(body.size(), kExcerptBytes - 3);
    EXPECT_TRUE(base::validUtf8(excerpt));
    EXPECT_TRUE(text.starts_with(body));
  }
}

class ChatRoutes : public testing::StoreRouteTest {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it. The test is marked as
  // failed but runs on without the chat.
  void save(const store::Chat& chat) { ASSERT_TRUE(st->SetChat(chat).has_value()); }
};

TEST_F(ChatRoutes, ListsNewestFirstWithExcerptsAndZeroTimesForEmptyChats) {
  // This chat was created at 10:30, after the last message of "old" at 10:02, so it is listed
  // first even though its own updatedAt is the zero time.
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
  // The reply is a default-made chat, so its id is empty rather than "nobody", and its messages
  // are null rather than an empty list.
  auto got = call("GET", "/api/v1/chat/nobody");
  EXPECT_EQ(got.code, 200);
  EXPECT_EQ(got.body, R"({"chat":{"id":"","messages":null,"title":"","created_at":"0001-01-01T00:00:00Z"}})" "\n");

  auto gone = call("DELETE", "/api/v1/chat/nobody");
  EXPECT_EQ(gone.code, 404);
  EXPECT_EQ(gone.body, "{\"error\":\"chat not found\"}\n");

  // Rename has no branch of its own for a missing chat: it wraps the store's error and returns it.
  // That is why the status is 500 and the body holds both messages.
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
    // Only the start of the body is compared, as the rest is the store's own error text. Delete
    // looks the chat up before removing it, so here it reports the failed lookup and not a failed
    // delete.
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
  // Each result counts the tool messages between itself and this one. The third passes two on its
  // way back, so its position is 2 and it is named "third".
  m.push_back(assistantCalling({"first", "second", "third"}, 1));
  m.push_back(toolResult("{}", 2));
  m.push_back(toolResult("{}", 3));
  m.push_back(toolResult("{}", 4));
  m.push_back(assistantCalling({"x", "y"}, 5));
  m.push_back(toolResult("{}", 6));
  m.push_back(msg("assistant", "no calls here", 7));  // passed over
  m.push_back(toolResult("{}", 8));
  // Walking back from here passes two tool messages, so the position is 2. The assistant message
  // without calls changes nothing, and with only "x" and "y" to choose from, the index is held at
  // 1, which gives "y".
  m.push_back(toolResult("{}", 9));  // more results than calls: the last call
  // Without a result the message is left unnamed, and the "-" below stands for the absent
  // tool_name.
  m.push_back(msg("tool", "without a result", 10));
  save(chat);

  auto j = bodyOf(call("GET", "/api/v1/chat/c"));
  std::vector<std::string> names;
  for (const auto& message : j["chat"]["messages"])
    if (message["role"] == "tool") names.push_back(message.value("tool_name", "-"));
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third", "x", "y", "y", "-"}));
  // Message 2 is the one shown as "first". Reading it from the store again shows that the name was
  // put into the reply only.
  EXPECT_TRUE(st->Chat("c")->Messages->at(2).ToolName.empty());
}

const char* kState =
    R"({"page_stack":["https://a.example/"],"view_tokens":%d,"url_to_page":{"https://a.example/":)"
    R"({"url":"https://a.example/","title":"A","text":"long text","lines":["long text"],)"
    R"("links":{"1":"https://b.example/"},"fetched_at":"2024-05-01T10:00:00Z"}}})";

// The "%d" is a plain marker replaced as text, not a printf format.
std::string state(int viewTokens) {
  std::string s = kState;
  return base::replaceAll(s, "%d", std::to_string(viewTokens));
}

// The same state as the reply must carry it: text emptied, lines null, and title, links and fetch
// time kept. The key order matters, since the tests compare written JSON.
const char* kBlankedState =
    R"({"page_stack":["https://a.example/"],"view_tokens":%d,"url_to_page":{"https://a.example/":)"
    R"({"url":"https://a.example/","title":"A","text":"","lines":null,)"
    R"("links":{"1":"https://b.example/"},"fetched_at":"2024-05-01T10:00:00Z"}}})";

std::string blanked(int viewTokens) { return base::replaceAll(kBlankedState, "%d", std::to_string(viewTokens)); }

TEST_F(ChatRoutes, BrowserStateGoesOutWithoutPageTexts) {
  // Recovered from the newest tool result that holds pages, with the default view budget.
  store::Chat recovered{.ID = "r", .Messages = std::vector<store::Message>{}, .Title = "t", .CreatedAt = at(0)};
  recovered.Messages->push_back(toolResult(state(55), 1));
  // The search runs from the last message back, so this state is taken before the one with 55. Its
  // budget of 0 becomes the route's default of 1024, while 55 would have been kept.
  recovered.Messages->push_back(toolResult(state(0), 2));
  recovered.Messages->push_back(toolResult(R"({"ok":true})", 3));  // no pages: not a state
  save(recovered);
  EXPECT_EQ(base::json::write(bodyOf(call("GET", "/api/v1/chat/r"))["chat"]["browser_state"]), blanked(1024));

  // A stored state wins over tool results and stays as stored.
  store::Chat stored = recovered;
  stored.ID = "s";
  // The tool results copied from `recovered` are still there, so an answer with 300 can only come
  // from this field. The default budget is not applied to a stored state.
  stored.BrowserState = state(300);
  save(stored);
  EXPECT_EQ(base::json::write(bodyOf(call("GET", "/api/v1/chat/s"))["chat"]["browser_state"]), blanked(300));
  // Page texts are blanked in the reply's copy; the store still holds them in full.
  EXPECT_EQ(st->Chat("s")->BrowserState, state(300));
}

// Two chats that exercise every field of the reply: texts that need escaping (HTML characters,
// controls, U+2028, invalid UTF-8), attachments, tool calls with and without results, thinking
// times, a browser state recovered from a tool result, and JSON written into the file by another
// program (spaces, a repeated key, a float written as 1.0, a result that is not JSON at all).
void saveReplyFixture(store::Store& st, const std::string& dbPath) {
  const base::Time created = base::Time::fromUnix(1714557600, 123456789, 2 * 3600);
  store::Chat chat{.ID = "golden", .Messages = std::vector<store::Message>{}, .Title = "Plan <b>&</b> \xe2\x80\xa8 \xf0\x9f\x9a\x80",
                   .CreatedAt = created};
  auto& m = *chat.Messages;
  store::Message user = msg("user", "Hello \"world\"\\\n\t\x01 <tag> & \xe2\x80\xa9 bad \xff byte", 1);
  // The explicit length of 10 is needed because the data contains a zero byte, where a string made
  // from the bare literal would end.
  user.Attachments = {{"C:\\Users\\me\\photo.png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10)}, {"notes.txt", "plain"}};
  m.push_back(user);
  store::Message reply = msg("assistant", "Working on it", 2);
  reply.Thinking = "Let me think <carefully>";
  reply.Stream = true;
  reply.Model = "llama3:8b";
  reply.ThinkingTimeStart = at(2);
  reply.ThinkingTimeEnd = base::Time::fromUnix(1714557600 + 130, 500000000, -5 * 3600);
  // The first call carries its own result and the second has none, so the reply covers both forms.
  reply.ToolCalls = {{"function", {"web_search", R"({"query":"weather <today>"})", R"({"results":[1,2.5,1e21,-0,"x<y"],"n":{"a":null,"b":true}})"}},
                     {"function", {"web_fetch", R"({"url":"https://a.example/?q=1&r=2"})", {}}}};
  m.push_back(reply);
  m.push_back(toolResult(R"({"results":["\u2028",{"deep":[[[]]]}],"score":0.1})", 3));
  // No state is stored for this chat, so the route finds this one and sends it with a budget of
  // 1024 and no page text.
  m.push_back(toolResult(state(0), 4));
  store::Message later = msg("user", "", 5);
  later.UpdatedAt = base::Time::fromUnix(1714557600 + 400, 1, 9 * 3600);
  m.push_back(later);
  ASSERT_TRUE(st.SetChat(chat).has_value());

  store::Chat raw{.ID = "raw", .Messages = std::vector<store::Message>{}, .Title = "raw", .CreatedAt = at(0)};
  // No assistant message comes before this result, so the search for its call runs off the start
  // of the chat and it stays unnamed. The later one is named "calc".
  raw.Messages->push_back(toolResult(R"({"x":1})", 1));
  raw.Messages->push_back(assistantCalling({"calc"}, 2));
  raw.Messages->push_back(toolResult(R"({"y":2})", 3));
  raw.Messages->push_back(msg("assistant", "", 4));
  raw.Messages->back().Attachments = {{"empty.bin", ""}};
  ASSERT_TRUE(st.SetChat(raw).has_value());
  ASSERT_TRUE(st.UpdateChatBrowserState("raw", R"([1, 2.50, {"b": 1, "a": "\u00e9\ud83d\ude80", "b": [true]}])").has_value());

  // Direct SQL puts the text into the rows exactly as written here, without passing through the
  // store's own writing.
  auto c = store::sqlite::Conn::open(dbPath);
  ASSERT_TRUE(c.has_value());
  // The WHERE clauses match the exact text saved above. An UPDATE that matches no row still
  // succeeds, so the check on `r` would not notice if that text were stored differently.
  for (const char* sql :
       {R"(UPDATE messages SET tool_result = '{"a" : 1.0, "b": [ 1e2, 12345678901234567890, -1.5E-7 ], "a": "again"}' WHERE chat_id = 'raw' AND tool_result = '{"x":1}')",
        R"(UPDATE messages SET tool_result = 'not json' WHERE chat_id = 'raw' AND tool_result = '{"y":2}')",
        R"(UPDATE tool_calls SET function_result = ' [1.0, {"k":"\u003c"}] ' WHERE function_name = 'calc')"}) {
    auto r = (*c)->exec(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
}

TEST_F(ChatRoutes, OpeningAChatAnswersTheRecordedBytes) {
  ASSERT_TRUE(st->Chats().has_value());  // opens the database
  // The path must be that of the database the store has opened; the raw edits would otherwise go
  // to a different file.
  saveReplyFixture(*st, tmp.file("appdata") + "/Velunor AI/db.sqlite");
  std::string got;
  for (const char* id : {"golden", "raw"}) {
    auto w = call("GET", std::string("/api/v1/chat/") + id);
    EXPECT_EQ(w.code, 200);
    EXPECT_EQ(w.resultHeader().get("Content-Type"), "application/json");
    got += w.body;
  }
  // The file holds both replies joined in the order of the loop above. A change to the fixture, to
  // the order of the ids or to how JSON is written needs a matching change there.
  auto want = platform::readFile(std::string(VELUNOR_TESTDATA) + "/chat_open_reply.json");
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(got, *want);
}

TEST_F(ChatRoutes, RenameChangesOnlyTheTitle) {
  store::Chat chat{.ID = "c", .Messages = std::vector<store::Message>{msg("user", "look", 1)}, .Title = "Old", .CreatedAt = at(0)};
  // The attachment and the browser state are there to be left alone: the comparison of whole chats
  // below fails if a rename drops or rewrites either.
  chat.Messages->front().Attachments = {{"photo.png", std::string("\x89PNG\r\n\0\xff", 8)}};
  chat.BrowserState = state(7);
  save(chat);

  // An empty title is accepted and stored as it is, and further down the spaces around a title are
  // kept as well.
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
  // One body for each stage: text that is not JSON, JSON that is not an object, and a title that
  // is not a string. All are refused before the store is asked for anything.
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

// The list is answered from bytes kept until a chat changes: each change below, made once the
// list has been read, must show in the very next listing, from whichever thread it was made.
TEST_F(ChatRoutes, TheListShowsEveryChangeInTheNextListing) {
  // Turns the list into one short line, such as "a|A|one|10:01;". The hour and minute are the five
  // characters from offset 11 of "2024-05-01T10:01:00Z".
  auto listing = [&] {
    auto w = call("GET", "/api/v1/chats");
    EXPECT_EQ(w.code, 200);
    std::string out;
    // The parsed body needs a name: looping directly over a part of a temporary could leave the
    // loop with a destroyed object.
    const OJson body = bodyOf(w);
    for (const auto& c : body["chatInfos"])
      out += c["id"].get<std::string>() + "|" + c["title"].get<std::string>() + "|" + c["userExcerpt"].get<std::string>() +
             "|" + c["updatedAt"].get<std::string>().substr(11, 5) + ";";
    return out;
  };
  // The thread is joined at once, so the change is complete before the next listing. What is
  // tested is a write from another thread, not a race.
  auto onAnotherThread = [](auto&& fn) { std::thread(std::forward<decltype(fn)>(fn)).join(); };
  // The steps build on each other, and `listed` is the whole list after all changes so far, latest
  // update first. Adding, removing or moving a step changes the lines expected after it.
  struct Step {
    const char* change;
    std::function<void()> make;
    std::string listed;
  } steps[] = {
      {"a saved chat", [&] { save(store::Chat{.ID = "a", .Messages = std::vector<store::Message>{msg("user", "one", 1)},
                                              .Title = "A", .CreatedAt = at(0)}); },
       "a|A|one|10:01;"},
      {"a rename by the route", [&] { EXPECT_EQ(call("PUT", "/api/v1/chat/a/rename", R"({"title":"Renamed"})").code, 200); },
       "a|Renamed|one|10:01;"},
      {"a chat saved on another thread",
       [&] { onAnotherThread([&] { ASSERT_TRUE(st->SetChat(store::Chat{.ID = "b", .Messages = std::vector<store::Message>{
                                                msg("user", "two", 5)}, .Title = "B", .CreatedAt = at(4)})); }); },
       "b|B|two|10:05;a|Renamed|one|10:01;"},
      {"a new message on another thread",
       [&] { onAnotherThread([&] { ASSERT_TRUE(st->AppendMessage("a", msg("assistant", "reply", 9))); }); },
       "a|Renamed|one|10:09;b|B|two|10:05;"},
      {"a streamed answer's growth",
       [&] {
         // The text stays "two" and only the time moves, from 10:05 to 10:12. That alone must put
         // "b" back above "a".
         auto row = st->MessageRowAt("b", 0);
         ASSERT_TRUE(row);
         ASSERT_TRUE(st->UpdateMessageText("b", *row, msg("user", "two", 12), 0));
       },
       "b|B|two|10:12;a|Renamed|one|10:09;"},
      {"a resend that cuts the chat", [&] { ASSERT_TRUE(st->TruncateAndAppendMessage("a", 0, msg("user", "again", 20))); },
       "a|Renamed|again|10:20;b|B|two|10:12;"},
      {"a title set on another thread", [&] { onAnotherThread([&] { ASSERT_TRUE(st->UpdateChatTitle("b", "Titled")); }); },
       "a|Renamed|again|10:20;b|Titled|two|10:12;"},
      {"a title written by another program",
       [&] {
         // This write goes through a separate connection and none of the store's methods, so the
         // version that guards the kept bytes must also move for changes made outside the store
         // object.
         auto other = store::sqlite::Conn::open(tmp.file("appdata") + "/Velunor AI/db.sqlite");
         ASSERT_TRUE(other.has_value());
         ASSERT_TRUE((*other)->exec("UPDATE chats SET title = 'Outside' WHERE id = 'b'").has_value());
       },
       "a|Renamed|again|10:20;b|Outside|two|10:12;"},
      {"a delete by the route", [&] { EXPECT_EQ(call("DELETE", "/api/v1/chat/a").code, 200); }, "b|Outside|two|10:12;"},
  };
  // Reading the empty list first matters: bytes for it may now be kept, and the first saved chat
  // has to replace them.
  EXPECT_EQ(listing(), "");
  for (auto& step : steps) {
    step.make();
    EXPECT_EQ(listing(), step.listed) << "after " << step.change;
    // Nothing has changed since the listing before, so this one can be answered from the kept
    // bytes and must say the same.
    EXPECT_EQ(listing(), step.listed) << "listed again after " << step.change;
  }
}

// Listings that run while another thread renames a chat over and over: once the writer is done,
// the list shows its last title, whatever order the readers kept their bytes in.
TEST_F(ChatRoutes, ListingsDuringWritesEndOnTheLastWrite) {
  save(store::Chat{.ID = "c", .Messages = std::vector<store::Message>{msg("user", "x", 1)}, .Title = "t0", .CreatedAt = at(0)});
  std::atomic<bool> writing{true};
  std::vector<std::thread> readers;
  // Several readers can miss the kept bytes at once, each build its own, and store them in any
  // order, including bytes made from an older title.
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (writing) EXPECT_EQ(call("GET", "/api/v1/chats").code, 200);
    });
  for (int i = 1; i <= 60; ++i) ASSERT_TRUE(st->UpdateChatTitle("c", "t" + std::to_string(i)));
  writing = false;
  // All readers have finished before the last listing, so whatever they kept is in place by then.
  // Bytes kept under an earlier version must not be served for the current one.
  for (auto& t : readers) t.join();
  EXPECT_EQ(bodyOf(call("GET", "/api/v1/chats"))["chatInfos"][0]["title"], "t60");
}

}  // namespace
}  // namespace velunor::ui
