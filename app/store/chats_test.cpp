/*
 * Checks the chat database: saving, listing, pruning, message edits, paged reads and the lookups
 * in older messages. Tests write through the database object and read back through it, then often
 * look at the same file through RawFile to see the stored text, row ids and NULLs. RawFile also
 * plays another program, putting in times or rows the store would not write itself. Most times are
 * built from one fixed instant plus minutes, so the expected orders can be worked out by hand.
 * Reads with a more intricate rule are compared with a simple walk over the whole chat.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>
#include <algorithm>

#include "app/store/database.hpp"
#include "app/store/test_support.hpp"
#include "app/store/timestamp.hpp"
#include "base/json.hpp"

namespace velunor::store {
namespace {

using testing::RawFile;
using testing::TempDb;

const base::Time kT0 = base::Time::fromUnix(1714557600, 0, 0);  // 2024-05-01T10:00:00Z

// The offset is in seconds east of UTC and changes only how the instant is written: minutes(30,
// 7200) is 10:30Z, shown as 12:30 +0200.
base::Time minutes(int m, int32_t offset = 0) {
  return kT0.add(std::chrono::minutes(m)).inOffset(offset);
}

Message userMessage(std::string content, base::Time at) {
  return Message{.Role = "user", .Content = std::move(content), .CreatedAt = at, .UpdatedAt = at};
}

// A chat whose last activity is `at`.
Chat chatAt(std::string id, base::Time at) {
  // The id is copied rather than moved, since the message text and the title still need it.
  return Chat{.ID = id, .Messages = std::vector<Message>{userMessage("hello " + id, at)}, .Title = id, .CreatedAt = at};
}

// Ids come in list order, latest activity first. A failed list is reported and gives an empty
// vector.
std::vector<std::string> listedIds(database& db) {
  auto chats = db.getAllChats();
  EXPECT_TRUE(chats) << chats.error().message();
  std::vector<std::string> ids;
  if (chats) {
    for (const auto& c : *chats) ids.push_back(c.ID);
  }
  return ids;
}

// Times in forms only older programs (or other ones) wrote reach the list through the migration
// that computes every chat's activity: the file is opened again as one of version 20.
void reopenAsVersion20(TempDb& db) {
  // The temporary RawFile is destroyed at the end of this statement, before the database is opened
  // again.
  RawFile(db.path).exec("UPDATE settings SET schema_version = 20");
  db.open();
}

// Any error counts as absent here, not only a missing row.
bool exists(database& db, const std::string& id) { return db.getChatWithOptions(id, false).has_value(); }

// Builds a message whose values are easily lost or changed in storage: bytes with a zero among
// them, a call without a result, characters that get escaped in JSON, a non-UTC offset and
// fractions of a second. Several tests compare against a fresh copy of it.
Message richMessage() {
  Message m;
  m.Role = "assistant";
  m.Content = "answer";
  m.Thinking = "hmm";
  m.Stream = true;
  m.Model = "llama3";
  // The explicit length of 6 keeps the zero byte and the one after it; without it the string would
  // end after "PNG".
  m.Attachments = {{"a.png", std::string("\x89PNG\0\x01", 6)}, {"b.txt", "bee"}};
  m.ToolCalls = {{"function", {"search", R"({"q":"x"})", R"({"html":"<b>&</b>"})"}},
                 {"function", {"noop", "{}", std::nullopt}}};
  m.ToolCall = m.ToolCalls[0];
  m.ToolName = "search";
  // The spaces, the "<" and the raw U+2028 (bytes e2 80 a8) are there to be rewritten when the
  // store saves the result.
  m.ToolResult = "{\"text\": \"a<b \xe2\x80\xa8 c\", \"n\": [1, 2]}";
  m.CreatedAt = minutes(1, 7200);
  m.UpdatedAt = minutes(2, 7200);
  m.ThinkingTimeStart = minutes(1, 7200).add(std::chrono::milliseconds(250));
  // One nanosecond short of a full second, so any rounding would show.
  m.ThinkingTimeEnd = minutes(1, 7200).add(std::chrono::nanoseconds(999999999));
  return m;
}

TEST(Chats, SaveStoresEveryStoredFieldAndReadsItBack) {
  TempDb db;
  Chat chat = chatAt("c", minutes(0));
  chat.Messages->push_back(richMessage());
  chat.BrowserState = R"({"url":"https://example.org","history":["a","b"]})";
  ASSERT_TRUE(db->saveChat(chat));

  auto got = db->getChatWithOptions("c", true);
  ASSERT_TRUE(got) << got.error().message();
  Message want = richMessage();
  want.ToolCall.reset();  // neither is stored
  want.ToolName.clear();
  want.ToolResult = "{\"text\":\"a\\u003cb \\u2028 c\",\"n\":[1,2]}";
  want.ToolCalls[0].Function.Result = R"({"html":"\u003cb\u003e\u0026\u003c/b\u003e"})";
  ASSERT_EQ(got->Messages->size(), 2u);
  EXPECT_EQ((*got->Messages)[1], want);
  // The offset is checked by itself, as the time must come back in the zone it was written in.
  EXPECT_EQ((*got->Messages)[1].CreatedAt.offset, 7200);
  EXPECT_EQ(got->BrowserState, chat.BrowserState);
  EXPECT_EQ(got->Title, "c");

  RawFile raw(db.path);
  EXPECT_EQ(raw.text("SELECT tool_result FROM messages WHERE role = 'assistant'"), *want.ToolResult);
  EXPECT_EQ(raw.text("SELECT function_result FROM tool_calls WHERE function_name = 'search'"),
            *want.ToolCalls[0].Function.Result);
  // A call without a result is stored as NULL rather than as empty text; only "noop" has none.
  EXPECT_EQ(raw.text("SELECT count(*) FROM tool_calls WHERE function_result IS NULL"), "1");
  // An empty model name is stored as NULL, which RawFile shows as the word.
  EXPECT_EQ(raw.text("SELECT model_name FROM messages WHERE role = 'user'"), "NULL");
  // 10:01Z at two hours east is 12:01, and the stored text carries the offset twice.
  EXPECT_EQ(raw.text("SELECT created_at FROM messages WHERE role = 'assistant'"), "2024-05-01 12:01:00 +0200 +0200");
}

TEST(Chats, AttachmentBytesAreLoadedOnlyWhenAsked) {
  TempDb db;
  Chat chat = chatAt("c", minutes(0));
  chat.Messages->push_back(richMessage());
  ASSERT_TRUE(db->saveChat(chat));
  auto got = db->getChatWithOptions("c", false);
  ASSERT_TRUE(got);
  const auto& files = (*got->Messages)[1].Attachments;
  ASSERT_EQ(files.size(), 2u);
  // Names are still listed without the bytes, so a caller can show the files. Empty data here
  // means "not loaded", not an empty file.
  EXPECT_EQ(files[0], (File{"a.png", ""}));
  EXPECT_EQ(files[1], (File{"b.txt", ""}));
}

TEST(Chats, SavingAgainReplacesMessagesAndKeepsCreationAndBrowserState) {
  TempDb db;
  Chat chat = chatAt("c", minutes(0));
  chat.BrowserState = R"({"url":"kept"})";
  ASSERT_TRUE(db->saveChat(chat));
  RawFile raw(db.path);
  std::string firstId = raw.text("SELECT id FROM messages");

  // The second save carries a later creation time and no browser state; neither may overwrite what
  // the first save stored.
  Chat again{.ID = "c",
             .Messages = std::vector<Message>{userMessage("one", minutes(5)), userMessage("two", minutes(6))},
             .Title = "renamed",
             .CreatedAt = minutes(50)};
  ASSERT_TRUE(db->saveChat(again));
  auto got = db->getChatWithOptions("c", true);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Title, "renamed");
  EXPECT_EQ(got->CreatedAt, minutes(0));
  EXPECT_EQ(got->BrowserState, R"({"url":"kept"})");
  ASSERT_EQ(got->Messages->size(), 2u);
  EXPECT_EQ((*got->Messages)[0].Content, "one");
  EXPECT_EQ((*got->Messages)[1].Content, "two");
  // Even the smallest new id is above the old one: the message rows were deleted and inserted
  // anew, so row ids held from before a full save no longer apply.
  EXPECT_GT(std::stoll(raw.text("SELECT min(id) FROM messages")), std::stoll(firstId));

  // A chat saved with no messages reads back with no list at all.
  ASSERT_TRUE(db->saveChat(Chat{.ID = "c", .Messages = std::vector<Message>{}, .Title = "empty"}));
  got = db->getChatWithOptions("c", true);
  ASSERT_TRUE(got);
  // An empty list and no list look alike in the file, so the read gives no list, and "messages"
  // becomes null in JSON. The chat list writes [] for such a chat instead.
  EXPECT_FALSE(got->Messages.has_value());
  EXPECT_EQ(base::json::write(got->toJson()["messages"]), "null");
}

TEST(Chats, ListShowsTheFirstUserMessageWithTheLastActivity) {
  TempDb db;
  Chat a{.ID = "a",
         .Messages = std::vector<Message>{{.Role = "system", .Content = "be brief", .UpdatedAt = minutes(1)},
                                          userMessage("first question", minutes(2)),
                                          userMessage("second question", minutes(3)),
                                          {.Role = "assistant", .Content = "reply", .UpdatedAt = minutes(7, 3600)}},
         .Title = "A",
         .CreatedAt = minutes(0)};
  Chat b{.ID = "b", .Messages = std::vector<Message>{}, .Title = "B", .CreatedAt = minutes(5)};
  ASSERT_TRUE(db->saveChat(a));
  ASSERT_TRUE(db->saveChat(b));

  auto chats = db->getAllChats();
  ASSERT_TRUE(chats) << chats.error().message();
  ASSERT_EQ(chats->size(), 2u);
  // The entry is put together from two messages: the text of the first user message, and the time
  // of the latest activity, the assistant's reply at 10:07Z, written as 11:07+01:00. The system
  // message is passed over, and created_at stays the zero time.
  EXPECT_EQ(base::json::write((*chats)[0].toJson()),
            R"({"id":"a","messages":[{"role":"user","content":"first question","thinking":"","stream":false,)"
            R"("created_at":"0001-01-01T00:00:00Z","updated_at":"2024-05-01T11:07:00+01:00"}],"title":"A",)"
            R"("created_at":"2024-05-01T10:00:00Z"})");
  // A chat without messages is placed by its creation: 10:05Z comes after the 10:07Z of the other
  // chat in a list that starts with the newest.
  EXPECT_EQ(base::json::write((*chats)[1].toJson()),
            R"({"id":"b","messages":[],"title":"B","created_at":"2024-05-01T10:05:00Z"})");
}

TEST(Chats, ListOrdersByTheInstantOfTimesInAnyOffsetOrForm) {
  TempDb db;
  // By text "12:30 +0200" > "11:00 +0000" > "10:45"; by instant 10:30Z < 10:45Z < 11:00Z.
  ASSERT_TRUE(db->saveChat(chatAt("berlin", minutes(30, 7200))));
  ASSERT_TRUE(db->saveChat(chatAt("london", minutes(60, 0))));
  ASSERT_TRUE(db->saveChat(Chat{.ID = "sqlite", .Messages = std::vector<Message>{}, .CreatedAt = minutes(0)}));
  // A time without an offset, as SQLite itself writes it, is read as UTC.
  RawFile(db.path).exec("UPDATE chats SET created_at = '2024-05-01 10:45:00' WHERE id = 'sqlite'");
  // Needed because the raw update changed the creation time without touching the stored activity;
  // the migration computes it again.
  reopenAsVersion20(db);
  EXPECT_EQ(listedIds(*db), (std::vector<std::string>{"london", "sqlite", "berlin"}));
}

TEST(Chats, UnreadableTimesInTheList) {
  TempDb db;
  ASSERT_TRUE(db->saveChat(chatAt("a", minutes(0))));
  ASSERT_TRUE(db->saveChat(chatAt("b", minutes(10))));
  RawFile raw(db.path);
  // A message time that cannot be read counts as the chat's creation.
  raw.exec("UPDATE chats SET created_at = '2024-05-01 10:20:00' WHERE id = 'a'");
  // "soon" cannot be read, so the creation time 10:20 stands in. That puts this chat ahead of the
  // other at 10:10, and the list shows 10:20 as its last activity.
  raw.exec("UPDATE messages SET updated_at = 'soon' WHERE chat_id = 'a'");
  reopenAsVersion20(db);
  auto chats = db->getAllChats();
  ASSERT_TRUE(chats) << chats.error().message();
  ASSERT_EQ(chats->size(), 2u);
  EXPECT_EQ((*chats)[0].ID, "a");
  EXPECT_EQ((*chats)[0].Messages->at(0).UpdatedAt, minutes(20));
  // A chat's own creation time that cannot be read fails the list.
  raw.exec("UPDATE chats SET created_at = 'long ago' WHERE id = 'b'");
  // No reopening is needed here: the list reads the creation time of each chat it returns, and one
  // unreadable value fails the whole call instead of leaving that chat out.
  chats = db->getAllChats();
  ASSERT_FALSE(chats);
  EXPECT_EQ(chats.error().message(), "scan chat: column \"created_at\": cannot read \"long ago\" as a time");
}

// Each chat row's activity, as the list and the pruning read it, against the activity computed
// from every message, after each way the store changes messages.
TEST(Chats, TheRowsActivityFollowsEveryWrite) {
  TempDb db;
  RawFile raw(db.path);
  // Works out each chat's activity from scratch. A message counts by updated_at, else created_at,
  // else the chat's creation. The bare column t comes from the row that holds the maximum, which
  // SQLite grants for a query with a single MAX. Chats without messages fall back to their
  // creation and show '-' for the time.
  const char* kFromMessages =
      "SELECT c.id || ' ' || COALESCE(a.k, velunor_instant_key(c.created_at), '') || ' ' || COALESCE(a.t, '-')"
      " FROM chats c LEFT JOIN (SELECT m.chat_id AS chat_id, MAX(COALESCE(velunor_instant_key(COALESCE(m.updated_at,"
      " m.created_at)), velunor_instant_key(ch.created_at), '')) AS k, COALESCE(m.updated_at, m.created_at) AS t"
      " FROM messages m JOIN chats ch ON ch.id = m.chat_id GROUP BY m.chat_id) a ON a.chat_id = c.id ORDER BY c.id";
  // Builds the same text from the columns kept in the chat row, so the two result lists can be
  // compared as they are.
  const char* kKept = "SELECT id || ' ' || activity_key || ' ' || COALESCE(activity_at, '-') FROM chats ORDER BY id";

  Chat two{.ID = "two", .Messages = std::vector<Message>{userMessage("a", minutes(5)), userMessage("b", minutes(7, 3600))},
           .Title = "", .CreatedAt = minutes(0)};
  // Set by the "appended later" step and used by the steps that rewrite that row, so the steps
  // cannot be reordered freely.
  int64_t second = 0;
  struct Step {
    const char* name;
    std::function<void()> run;
  };
  // The steps build on each other and move the newest time both ways. For chat "one", the append
  // at minute 9 raises it to 9; rewriting that row to minute 3 must bring it back to 6, the first
  // message; text at 8 raises it again, and text at 2 returns it to 6. A store that only ever
  // raised the value would fail.
  const Step steps[] = {
      {"saved", [&] { ASSERT_TRUE(db->saveChat(two)); ASSERT_TRUE(db->saveChat(chatAt("one", minutes(6)))); }},
      {"an empty chat", [&] { ASSERT_TRUE(db->saveChat(Chat{.ID = "none", .CreatedAt = minutes(1)})); }},
      {"appended later", [&] { second = *db->appendMessage("one", userMessage("c", minutes(9))); }},
      {"appended earlier", [&] { ASSERT_TRUE(db->appendMessage("one", userMessage("d", minutes(2)))); }},
      {"newest rewritten to an earlier time", [&] { ASSERT_TRUE(db->updateLastMessage("one", userMessage("d", minutes(1)))); }},
      {"a row rewritten by id", [&] { ASSERT_TRUE(db->updateMessage("one", second, userMessage("c", minutes(3)))); }},
      {"a streamed text written later", [&] { ASSERT_TRUE(db->updateMessageText("one", second, userMessage("c+", minutes(8)), 0, false)); }},
      {"a streamed text written earlier", [&] { ASSERT_TRUE(db->updateMessageText("one", second, userMessage("c-", minutes(2)), 0, false)); }},
      {"cut and appended", [&] { ASSERT_TRUE(db->truncateAndAppendMessage("two", 1, userMessage("e", minutes(4)))); }},
      {"cut and appended later than all", [&] { ASSERT_TRUE(db->truncateAndAppendMessage("two", 1, userMessage("f", minutes(20)))); }},
      {"saved shorter", [&] { two.Messages->resize(1); ASSERT_TRUE(db->saveChat(two)); }},
  };
  for (const auto& step : steps) {
    // Names the step in any failure below. An ASSERT inside a step leaves only that step's lambda,
    // so the comparison still runs.
    SCOPED_TRACE(step.name);
    step.run();
    EXPECT_EQ(raw.column(kKept), raw.column(kFromMessages));
  }
  // Final activity is minute 6 for "one", 5 for "two" after the shorter save, and 1 for the empty
  // chat.
  EXPECT_EQ(listedIds(*db), (std::vector<std::string>{"one", "two", "none"}));

  // Another program may write the file (nothing in it needs the store's functions); a chat it
  // changes keeps its place until the store writes to that chat.
  raw.exec("INSERT INTO chats (id, title, created_at) VALUES ('other', '', '2024-05-01 13:00:00')");
  // Raw writes do not update the activity kept in the chat row. "two" therefore stays in place
  // despite its 14:00 message, and "other" comes last despite its 13:00 creation.
  raw.exec("UPDATE messages SET updated_at = '2024-05-01 14:00:00' WHERE chat_id = 'two'");
  EXPECT_EQ(listedIds(*db), (std::vector<std::string>{"one", "two", "none", "other"}));
  ASSERT_TRUE(db->appendMessage("other", userMessage("mine now", minutes(300))));
  // The append at minute 300 (15:00Z) makes the store compute the activity of "other", which moves
  // to the front. "two" was not written to and keeps its place.
  EXPECT_EQ(listedIds(*db), (std::vector<std::string>{"other", "one", "two", "none"}));
}

TEST(Prune, TheTwentyFirstSaveDeletesTheOldestActivity) {
  TempDb db;
  // Exactly twenty chats fit, so nothing is pruned while this loop runs.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(db->saveChat(chatAt(fmt::format("c{:02d}", i), minutes(i))));
  // Activity of c00 is renewed; c01 is now the oldest.
  ASSERT_TRUE(db->appendMessage("c00", userMessage("again", minutes(30))));
  ASSERT_TRUE(db->saveChat(chatAt("new", minutes(40))));
  auto ids = listedIds(*db);
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids[0], "new");
  EXPECT_EQ(ids[1], "c00");
  EXPECT_FALSE(exists(*db, "c01"));
  // Pruning must take the messages along with the chat row.
  EXPECT_EQ(RawFile(db.path).text("SELECT count(*) FROM messages WHERE chat_id = 'c01'"), "0");
}

TEST(Prune, TheChatBeingSavedGoesWhenEveryOtherIsNewer) {
  TempDb db;
  for (int i = 1; i <= 20; ++i) ASSERT_TRUE(db->saveChat(chatAt(fmt::format("c{:02d}", i), minutes(i))));
  // The save itself succeeds although its chat is the one pruned: at minute 0 it is older than the
  // twenty others. A successful save therefore does not promise that the chat can be read
  // afterwards.
  ASSERT_TRUE(db->saveChat(chatAt("old", minutes(0))));
  EXPECT_FALSE(exists(*db, "old"));
  EXPECT_EQ(listedIds(*db).size(), 20u);
}

TEST(Prune, EqualActivityAtTheBoundaryKeepsTheGreaterId) {
  TempDb db;
  ASSERT_TRUE(db->saveChat(chatAt("tie-b", minutes(0))));
  ASSERT_TRUE(db->saveChat(chatAt("tie-a", minutes(0, 3600))));  // the same instant in another offset
  // Nineteen more chats make 21, so just one of the two tied chats must go. Compared by text their
  // times would differ; compared by instant they are equal, and the id decides: "tie-b" is greater
  // and stays.
  for (int i = 1; i <= 19; ++i) ASSERT_TRUE(db->saveChat(chatAt(fmt::format("c{:02d}", i), minutes(i))));
  EXPECT_TRUE(exists(*db, "tie-b"));
  EXPECT_FALSE(exists(*db, "tie-a"));
}

TEST(Prune, AfterAZoneChangeTheNewestChatByInstantSurvives) {
  TempDb db;
  // Twenty chats written in Tokyo (+0900) between 10:00Z and 10:19Z: "19:00 +0900" and later by text.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(db->saveChat(chatAt(fmt::format("tokyo{:02d}", i), minutes(i, 9 * 3600))));
  // Then the user is in New York (-0500): 13:00Z is written "08:00 -0500", the smallest text of all.
  ASSERT_TRUE(db->saveChat(chatAt("newyork", minutes(180, -5 * 3600))));
  // Ordering by the written text would have pruned this chat as soon as it was saved, though
  // 13:00Z is later than all the others.
  EXPECT_TRUE(exists(*db, "newyork"));
  EXPECT_FALSE(exists(*db, "tokyo00"));
  auto ids = listedIds(*db);
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids.front(), "newyork");
  EXPECT_EQ(ids.back(), "tokyo01");
}

TEST(Prune, AppendingPrunesAnOverfullFile) {
  TempDb db;
  // Starting at minute 1 leaves 10:00 free for the extra chat, which is then the oldest.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(db->saveChat(chatAt(fmt::format("c{:02d}", i), minutes(i + 1))));
  // An older program kept more chats than twenty.
  RawFile(db.path).exec("INSERT INTO chats (id, title, created_at) VALUES ('extra', '', '2024-05-01 10:00:00')");
  // The raw insert bypassed the limit and left 21 chats. An append adds no chat, yet it must prune
  // as a save does.
  ASSERT_TRUE(db->appendMessage("c05", userMessage("more", minutes(60))));
  EXPECT_FALSE(exists(*db, "extra"));
  EXPECT_EQ(listedIds(*db).size(), 20u);
}

TEST(Messages, AppendAddsOneMessageToAnExistingChat) {
  TempDb db;
  ASSERT_TRUE(db->saveChat(chatAt("c", minutes(0))));
  ASSERT_TRUE(db->appendMessage("c", richMessage()));
  auto got = db->getChatWithOptions("c", true);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Messages->size(), 2u);
  EXPECT_EQ((*got->Messages)[1].ToolCalls.size(), 2u);
  EXPECT_EQ((*got->Messages)[1].Attachments.size(), 2u);

  // The missing chat is caught by the foreign key on the message row, so the error is a database
  // error and not the NotFound that updates by row id return.
  auto missing = db->appendMessage("nobody", userMessage("x", minutes(1)));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "insert message: FOREIGN KEY constraint failed");
  Message bad = userMessage("x", minutes(1));
  bad.ToolResult = "{not json";
  // A tool result that is not JSON is refused as a whole; the count below shows that no partial
  // message stays behind.
  auto badResult = db->appendMessage("c", bad);
  ASSERT_FALSE(badResult);
  EXPECT_TRUE(badResult.error().message().starts_with("insert message: marshal tool result: ")) << badResult.error().message();
  EXPECT_EQ(db->getChatWithOptions("c", true)->Messages->size(), 2u);
}

TEST(Messages, UpdateLastRewritesTheNewestMessageOnly) {
  TempDb db;
  Chat chat = chatAt("c", minutes(0));
  Message last = richMessage();
  chat.Messages->push_back(last);
  ASSERT_TRUE(db->saveChat(chat));

  // Sets a different role, stream flag and creation time on purpose: this call must leave those
  // three as stored and write the rest.
  Message update{.Role = "tool", .Content = "final", .Thinking = "done", .Stream = false, .Model = ""};
  update.Attachments = {{"c.txt", "sea"}};
  update.ToolCalls = {{"function", {"other", "[]", "true"}}};
  update.ToolResult = "[1]";
  update.CreatedAt = minutes(99);
  update.UpdatedAt = minutes(9);
  ASSERT_TRUE(db->updateLastMessage("c", update));

  auto got = db->getChatWithOptions("c", true);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Messages->size(), 2u);
  EXPECT_EQ((*got->Messages)[0], chat.Messages->at(0));
  const Message& m = (*got->Messages)[1];
  EXPECT_EQ(m.Role, "assistant");
  EXPECT_TRUE(m.Stream);
  EXPECT_EQ(m.CreatedAt, last.CreatedAt);
  EXPECT_EQ(m.Content, "final");
  EXPECT_EQ(m.Thinking, "done");
  // Empty values are written, not skipped: the model name and the thinking times of the old
  // message are gone.
  EXPECT_EQ(m.Model, "");
  EXPECT_EQ(m.UpdatedAt, minutes(9));
  EXPECT_FALSE(m.ThinkingTimeStart);
  EXPECT_EQ(m.ToolResult, "[1]");
  EXPECT_EQ(m.Attachments, update.Attachments);
  EXPECT_EQ(m.ToolCalls, update.ToolCalls);
  // The two earlier attachments were replaced by the new one, not added to.
  EXPECT_EQ(RawFile(db.path).text("SELECT count(*) FROM attachments"), "1");
}

TEST(Messages, UpdateLastOnAChatWithoutMessagesChangesNothing) {
  TempDb db;
  ASSERT_TRUE(db->saveChat(Chat{.ID = "c", .Messages = std::vector<Message>{}, .Title = "t"}));
  // A chat without messages and an unknown chat give the same error.
  for (const char* id : {"c", "nobody"}) {
    auto r = db->updateLastMessage(id, richMessage());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no message found to update");
  }
  RawFile raw(db.path);
  // The two counts are joined as text, so "00" means both tables are empty and the failed update
  // left no attachment behind.
  EXPECT_EQ(raw.text("SELECT count(*) FROM messages") + raw.text("SELECT count(*) FROM attachments"), "00");
}

TEST(Messages, RowIdsAddressTheRowsAnAppendMade) {
  TempDb db;
  ASSERT_TRUE(db->saveChat(chatAt("c", minutes(0))));
  ASSERT_TRUE(db->saveChat(chatAt("other", minutes(0))));
  auto first = db->appendMessage("c", userMessage("first", minutes(1)));
  auto second = db->appendMessage("c", userMessage("second", minutes(2)));
  ASSERT_TRUE(first && second);
  // Ids grow with each append, which the reads rely on to put messages in order.
  EXPECT_LT(*first, *second);

  // The earlier row is rewritten although another one is last; stream is written too.
  Message update = userMessage("first, edited", minutes(1));
  // The role is changed to show that it is ignored here as well. The stream flag, unlike in
  // updateLastMessage, is written.
  update.Role = "assistant";
  update.Stream = true;
  update.ToolCalls = {{"function", {"f", "{}", std::nullopt}}};
  update.Attachments = {{"x.txt", "x"}};
  ASSERT_TRUE(db->updateMessage("c", *first, update));
  auto got = db->getChatWithOptions("c", true);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Messages->size(), 3u);
  const Message& m = (*got->Messages)[1];
  EXPECT_EQ(m.Role, "user");
  EXPECT_EQ(m.Content, "first, edited");
  EXPECT_TRUE(m.Stream);
  EXPECT_EQ(m.ToolCalls, update.ToolCalls);
  EXPECT_EQ(m.Attachments, update.Attachments);
  EXPECT_EQ((*got->Messages)[2].Content, "second");

  // A row of another chat, or one that is gone, is not found and changes nothing.
  for (auto [chat, row] : {std::pair{"other", *first}, std::pair{"c", *second + 100}}) {
    // The id exists in the first case but belongs to another chat, so a row is matched by chat and
    // id together.
    auto r = db->updateMessage(chat, row, update);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), base::ErrorKind::NotFound);
  }
  EXPECT_EQ(db->getChatWithOptions("other", true)->Messages->at(0).Content, "hello other");
}

TEST(Messages, ATextUpdateLeavesWhatDidNotChangeAsStored) {
  TempDb db;
  ASSERT_TRUE(db->saveChat(chatAt("c", minutes(0))));
  ASSERT_TRUE(db->saveChat(chatAt("other", minutes(0))));
  auto row = db->appendMessage("c", richMessage());
  ASSERT_TRUE(row);
  // Taken from the store and not from richMessage(), because saving has rewritten the JSON of the
  // results.
  const auto storedCalls = db->getChatWithOptions("c", true)->Messages->back().ToolCalls;
  RawFile raw(db.path);
  const auto files = raw.column("SELECT id FROM attachments ORDER BY id");
  const auto calls = raw.column("SELECT id FROM tool_calls ORDER BY id");
  ASSERT_EQ(files.size(), 2u);

  // The text grows and one image comes: the two stored files and both calls keep their rows.
  Message m = richMessage();
  m.Content = "answer, longer";
  m.Thinking = "hmm, more";
  m.Stream = false;
  // This call does not write the model; the stored "llama3" has to survive.
  m.Model = "not written";
  m.UpdatedAt = minutes(5);
  m.ThinkingTimeEnd = minutes(4);
  m.Attachments.push_back({"c.png", "sea"});
  // The list is emptied to show that the stored calls are left alone when the last argument is
  // false.
  m.ToolCalls.clear();
  // The 2 is the number of attachments already stored. Only those from index 2 on are inserted,
  // here "c.png", so the first two rows keep their ids while a text is being streamed.
  ASSERT_TRUE(db->updateMessageText("c", *row, m, 2, false));
  auto after = raw.column("SELECT id FROM attachments ORDER BY id");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 2), files);
  EXPECT_EQ(raw.column("SELECT id FROM tool_calls ORDER BY id"), calls);
  auto got = db->getChatWithOptions("c", true)->Messages->back();
  EXPECT_EQ(got.Content, "answer, longer");
  EXPECT_EQ(got.Thinking, "hmm, more");
  EXPECT_FALSE(got.Stream);
  EXPECT_EQ(got.Model, "llama3");
  EXPECT_EQ(got.UpdatedAt, minutes(5));
  EXPECT_EQ(got.ThinkingTimeEnd, minutes(4));
  EXPECT_EQ(got.Attachments, m.Attachments);
  EXPECT_EQ(got.ToolCalls, storedCalls);

  // Calls are replaced only when asked; the files stay.
  m.ToolCalls = {{"function", {"later", "{}", std::nullopt}}};
  // With the count equal to the list's size no file is inserted, while true replaces the tool
  // calls.
  ASSERT_TRUE(db->updateMessageText("c", *row, m, m.Attachments.size(), true));
  EXPECT_EQ(raw.column("SELECT id FROM attachments ORDER BY id"), after);
  EXPECT_EQ(db->getChatWithOptions("c", true)->Messages->back().ToolCalls, m.ToolCalls);

  // A row of another chat, or one that is gone, is not found and changes nothing.
  for (auto [chat, id] : {std::pair{"other", *row}, std::pair{"c", *row + 100}}) {
    // The arguments 0 and true ask for the most change, adding all files and replacing the calls,
    // so a wrongly matched row would show up in the ids checked below.
    auto r = db->updateMessageText(chat, id, m, 0, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), base::ErrorKind::NotFound);
  }
  EXPECT_EQ(raw.column("SELECT id FROM attachments ORDER BY id"), after);
}

TEST(Messages, TruncateAndAppendCutsAndAddsInOneStep) {
  struct Case {
    int64_t keep;
    std::vector<std::string> want;
  };
  // The chat holds three messages before the cut: "hello c", "a" and "b". Keeping 2 drops "b";
  // keeping 0 drops all of them; keeping 3, or 9 which is past the end, drops none. The new
  // message then goes last.
  for (const Case& c : {Case{0, {"new"}}, Case{2, {"hello c", "a", "new"}}, Case{3, {"hello c", "a", "b", "new"}},
                        Case{9, {"hello c", "a", "b", "new"}}}) {
    TempDb db;
    ASSERT_TRUE(db->saveChat(chatAt("c", minutes(0))));
    ASSERT_TRUE(db->appendMessage("c", userMessage("a", minutes(1))));
    ASSERT_TRUE(db->appendMessage("c", userMessage("b", minutes(2))));
    auto id = db->truncateAndAppendMessage("c", c.keep, userMessage("new", minutes(3)));
    ASSERT_TRUE(id) << id.error().message();
    auto stored = db->getChatWithOptions("c", true);
    ASSERT_TRUE(stored) << stored.error().message();
    std::vector<std::string> contents;
    for (const auto& m : *stored->Messages) contents.push_back(m.Content);
    EXPECT_EQ(contents, c.want) << "keep " << c.keep;
  }
  // A failing append leaves the cut undone.
  TempDb db;
  ASSERT_TRUE(db->saveChat(chatAt("c", minutes(0))));
  Message bad = userMessage("x", minutes(1));
  bad.ToolResult = "{not json";
  // Keeping 0 would delete everything, but the append fails on the bad JSON and the cut must be
  // rolled back with it, so the one message is still there.
  ASSERT_FALSE(db->truncateAndAppendMessage("c", 0, bad));
  EXPECT_EQ(db->getChatWithOptions("c", true)->Messages->size(), 1u);
  EXPECT_FALSE(db->truncateAndAppendMessage("nobody", 0, userMessage("x", minutes(1))));
}

TEST(Messages, CallIdsStayInMemory) {
  TempDb db;
  Chat chat = chatAt("c", minutes(0));
  Message call = richMessage();
  call.ToolCalls[0].ID = "call_1";
  Message answer = userMessage("result", minutes(3));
  answer.Role = "tool";
  answer.ToolCallID = "call_1";
  chat.Messages->push_back(call);
  chat.Messages->push_back(answer);
  // Call ids are left out of the JSON as well as the database. After a reload both sides of the
  // link are empty, so code that pairs calls with answers by id must do so on the messages it
  // still has in memory.
  auto json = base::json::write(chat.toJson());
  EXPECT_EQ(json.find("call_1"), std::string::npos) << json;
  ASSERT_TRUE(db->saveChat(chat));
  ASSERT_TRUE(db->appendMessage("c", answer));
  auto got = db->getChatWithOptions("c", true);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Messages->at(1).ToolCalls[0].ID, "");
  EXPECT_EQ(got->Messages->at(2).ToolCallID, "");
  EXPECT_EQ(got->Messages->at(3).ToolCallID, "");
}

TEST(BrowserState, RoundTrip) {
  TempDb db;
  ASSERT_TRUE(db->saveChat(chatAt("c", minutes(0))));
  EXPECT_FALSE(db->getChatWithOptions("c", false)->BrowserState);

  std::string state = R"({"pages":[{"url":"https://a.example/?q=<x>","title":"A"}],"current":0})";
  ASSERT_TRUE(db->updateChatBrowserState("c", state));
  auto got = db->getChatWithOptions("c", false);
  ASSERT_TRUE(got);
  // Browser state comes back exactly as given, "<" included, whereas tool results are rewritten on
  // saving.
  EXPECT_EQ(got->BrowserState, state);
  // In the chat's JSON the state is a nested value and not a quoted string, so both sides are
  // parsed and written the same way before comparing.
  EXPECT_EQ(base::json::write(got->toJson()["browser_state"]), base::json::write(*base::json::parseOrdered(state)));

  // Empty bytes are stored as empty text and read as no state; so is text that is not JSON.
  ASSERT_TRUE(db->updateChatBrowserState("c", ""));
  RawFile raw(db.path);
  // SQL quote() tells empty text ('') from NULL.
  EXPECT_EQ(raw.text("SELECT quote(browser_state) FROM chats"), "''");
  EXPECT_FALSE(db->getChatWithOptions("c", false)->BrowserState);
  raw.exec("UPDATE chats SET browser_state = '{broken'");
  // Broken state does not fail the read; the chat just has none.
  EXPECT_FALSE(db->getChatWithOptions("c", false)->BrowserState);

  // Unlike a title change, this succeeds for an unknown chat, and it must not create a row for it.
  ASSERT_TRUE(db->updateChatBrowserState("nobody", state));
  EXPECT_EQ(raw.text("SELECT count(*) FROM chats"), "1");
}

TEST(Title, ChangesTheTitleAloneAndKnowsAMissingChat) {
  TempDb db;
  Chat chat = chatAt("c", minutes(0));
  chat.Messages->push_back(richMessage());
  chat.BrowserState = R"({"page_stack":["a"]})";
  ASSERT_TRUE(db->saveChat(chat));
  ASSERT_TRUE(db->saveChat(chatAt("other", minutes(1))));
  auto before = db->getChatWithOptions("c", true);
  ASSERT_TRUE(before);

  // An empty title is a valid title and is stored as such.
  ASSERT_TRUE(db->updateChatTitle("c", ""));
  auto after = db->getChatWithOptions("c", true);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Title, "");
  // With the old title put back, one comparison covers every other field.
  after->Title = before->Title;
  EXPECT_EQ(*after, *before);  // messages, attachment bytes, tool calls and browser state untouched
  EXPECT_EQ(db->getChatWithOptions("other", false)->Title, "other");

  auto missing = db->updateChatTitle("nobody", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(base::ErrorKind::NotFound));
}

TEST(Delete, RemovesTheChatWithEverythingInIt) {
  TempDb db;
  Chat chat = chatAt("c", minutes(0));
  chat.Messages->push_back(richMessage());
  ASSERT_TRUE(db->saveChat(chat));
  ASSERT_TRUE(db->saveChat(chatAt("other", minutes(1))));
  ASSERT_TRUE(db->deleteChat("c"));
  // Deleting an unknown chat is not an error.
  ASSERT_TRUE(db->deleteChat("nobody"));
  RawFile raw(db.path);
  EXPECT_EQ(raw.text("SELECT count(*) FROM messages"), "1");
  // Tool calls and attachments hang on messages, not on the chat, so this shows that the delete
  // reaches the second level too.
  EXPECT_EQ(raw.text("SELECT count(*) FROM tool_calls") + raw.text("SELECT count(*) FROM attachments"), "00");
  EXPECT_EQ(listedIds(*db), std::vector<std::string>{"other"});
}

TEST(Read, PagesFromTheNewestEndMakeTheWholeChat) {
  TempDb db;
  Chat chat = chatAt("c", minutes(0));
  for (int i = 0; i < 23; ++i) {
    Message m = i % 3 == 1 ? richMessage() : userMessage("m" + std::to_string(i), minutes(i));
    // The number makes each text unique, so a page that repeats, skips or swaps messages cannot
    // pass unnoticed.
    m.Content += std::to_string(i);
    chat.Messages->push_back(m);
  }
  ASSERT_TRUE(db->saveChat(chat));
  ASSERT_TRUE(db->saveChat(chatAt("other", minutes(1))));  // rows of another chat between the pages' ids
  const auto whole = db->getChatWithOptions("c", true);
  ASSERT_TRUE(whole);
  // The chat has 24 messages, the opening one and 23 more. The limits cover single messages, a
  // size that does not divide 24 (four pages of 5 and one of 4), exactly the whole chat, and more
  // than there is.
  for (size_t limit : {1u, 5u, 24u, 100u}) {
    std::vector<Message> read;
    int64_t before = 0;
    for (bool older = true; older;) {
      std::vector<int64_t> rows;
      bool plain = false;
      // A before of 0 starts at the newest end; any other value returns only rows with smaller
      // ids. The call also fills in the row ids, whether older messages remain, and whether the
      // chat's oldest message is a plain start.
      auto page = db->getChatPage("c", before, limit, true, rows, older, plain);
      ASSERT_TRUE(page) << page.error().message();
      EXPECT_EQ(page->Title, "c");
      // rows and messages run in parallel, oldest first, so rows.front() below is the place where
      // the next page ends.
      ASSERT_EQ(rows.size(), page->Messages->size());
      ASSERT_LE(rows.size(), limit);
      EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
      if (older) {
        EXPECT_TRUE(plain);  // the oldest is the user message "hello c"
      }
      // Pages arrive from newest to oldest, so each goes in front of what has been read.
      read.insert(read.begin(), page->Messages->begin(), page->Messages->end());
      if (!rows.empty()) before = rows.front();
    }
    EXPECT_EQ(read, *whole->Messages) << limit;
  }
  // Whether the oldest message starts the history: not when it is a system message or empty.
  for (auto [role, content, plain] : {std::tuple{"system", "rules", false}, {"user", "", false}, {"assistant", "hi", true}}) {
    Chat c = chatAt("d", minutes(0));
    c.Messages->front() = Message{.Role = role, .Content = content, .CreatedAt = minutes(0), .UpdatedAt = minutes(0)};
    c.Messages->push_back(userMessage("next", minutes(1)));
    ASSERT_TRUE(db->saveChat(c));
    std::vector<int64_t> rows;
    // gotPlain starts as the opposite of the expected value, so a call that leaves it untouched
    // fails.
    bool older = false, gotPlain = !plain;
    // A limit of 1 returns only "next", so the oldest message lies outside the page and has to be
    // judged without being part of it.
    ASSERT_TRUE(db->getChatPage("d", 0, 1, false, rows, older, gotPlain));
    EXPECT_TRUE(older);
    EXPECT_EQ(gotPlain, plain) << role << " " << content;
  }
  std::vector<int64_t> rows;
  bool older = false, plain = false;
  auto missing = db->getChatPage("nope", 0, 5, true, rows, older, plain);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotFound);
}

// The newest call of each name, as a walk from the newest message back finds them: other chats'
// calls, calls of other roles and calls the caller does not take are passed over.
TEST(Read, NewestToolCallsAreTheFirstAWalkBackMeets) {
  TempDb db;
  // "read", "Read" and " read" are three different names here; any folding of case or trimming
  // would merge them.
  const std::vector<std::string> names = {"read", "list", "Read", " read", "known", "write", "search"};
  Chat mine = chatAt("mine", minutes(0)), other = chatAt("other", minutes(0));
  unsigned seed = 7;
  // A small generator with a fixed seed gives the same data on every run. Unsigned overflow wraps
  // by definition, and the result is below k.
  auto next = [&](unsigned k) { return (seed = seed * 1103515245 + 12345) / 65536 % k; };
  for (int round = 0; round < 6; ++round) {
    for (Chat* c : {&mine, &other}) {
      for (int i = 0; i < 30; ++i) {
        Message m = userMessage("m", minutes(i));
        m.Role = next(5) == 0 ? "user" : "assistant";
        for (unsigned k = next(3); k > 0; --k)
          m.ToolCalls.push_back({"function", {names[next(names.size())], next(4) == 0 ? "bad" : "{}", std::nullopt}});
        c->Messages->push_back(std::move(m));
      }
      ASSERT_TRUE(db->saveChat(*c));  // saved in turns, so the two chats' rows interleave
    }
  }
  std::vector<int64_t> rows;
  bool older = false, plain = false;
  // The limit is well above the 181 messages of this chat (1 + 6 * 30), so one page holds them
  // all.
  auto stored = db->getChatPage("mine", 0, 1000, false, rows, older, plain);
  ASSERT_TRUE(stored);
  auto known = [](std::string_view n) { return n == "known"; };
  auto valid = [](std::string_view args) { return args != "bad"; };
  // The cuts cover nothing older, one message, a middle point, all but the newest, and everything.
  // For the last there is no row at the cut, so one past the newest id is used.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{40}, rows.size() - 1, rows.size()}) {
    const int64_t before = cut < rows.size() ? rows[cut] : rows.back() + 1;
    std::vector<std::string> want;
    // Testing before decrementing lets an unsigned index walk from cut - 1 down to 0 without
    // wrapping.
    for (size_t i = cut; i-- > 0;) {
      const auto& m = stored->Messages->at(i);
      if (m.Role != "assistant") continue;
      // Calls inside one message are walked backwards too, as the last is the newest. A call with
      // bad arguments is skipped without claiming its name, so an older valid call of that name is
      // still found.
      for (auto c = m.ToolCalls.rbegin(); c != m.ToolCalls.rend(); ++c)
        if (!known(c->Function.Name) && valid(c->Function.Arguments) &&
            std::find(want.begin(), want.end(), c->Function.Name) == want.end())
          want.push_back(c->Function.Name);
    }
    auto got = db->newestToolCalls("mine", before, known, valid);
    ASSERT_TRUE(got) << got.error().message();
    std::vector<std::string> gotNames;
    for (const auto& c : *got) gotNames.push_back(c.Name);
    EXPECT_EQ(gotNames, want) << cut;
  }
}

// What a chat pass held in part reads of the older messages: a position's row, the messages that
// may hold a "/use" line and the newest tool result that is a browser state, each as a walk over
// the whole chat finds it, other chats' rows in between passed over.
TEST(Read, TheOlderPartIsFoundAsAWalkOverTheWholeChatFindsIt) {
  TempDb db;
  const std::string state = R"({"page_stack":["a"],"view_tokens":0,"url_to_page":{}})";
  struct Row {
    const char* role;
    std::string content;
    std::optional<std::string> result;
  };
  // Mixes near misses with hits: "/use" in roles that do not count, in other letter cases, after a
  // line break and inside "/usr/use x", and tool results with a filled, an empty or no page stack.
  const std::vector<Row> rows = {
      {"user", "/use Figma", std::nullopt},
      {"assistant", "/use figma", std::nullopt},
      {"user", "plain", std::nullopt},
      {"tool", "", state},
      {"User", "first\n  /USE notion: now", std::nullopt},
      {"tool", "", R"({"text":"\u003cb\u003e"})"},
      {"user", "see /usr/use x", std::nullopt},
      {"system", "/use figma", std::nullopt},
      {"tool", "", R"({"page_stack":[]})"},
      {"user", "x /Use y", std::nullopt},
      {"tool", "", R"({"url_to_page":{"k":{"url":"k"}}})"},
      {"assistant", "done", std::nullopt},
  };
  for (const char* id : {"c", "other"}) {
    Chat chat = chatAt(id, minutes(0));
    ASSERT_TRUE(db->saveChat(chat));
  }
  // Rows are added to the two chats in turn, so their ids interleave and a query that forgot the
  // chat would pick up the other one's rows.
  for (size_t i = 0; i < rows.size(); ++i) {
    for (const char* id : {"c", "other"}) {
      Message m{.Role = rows[i].role, .Content = rows[i].content, .CreatedAt = minutes(1), .UpdatedAt = minutes(1)};
      m.ToolResult = rows[i].result;
      ASSERT_TRUE(db->appendMessage(id, m));
    }
  }
  // Another program may write a key with escaped letters; the store itself writes it plainly.
  RawFile(db.path).exec(R"(UPDATE messages SET tool_result = '{"\u0070age_stack":["b"]}' WHERE chat_id = 'c' AND content = '' AND tool_result LIKE '%text%')");
  std::vector<int64_t> ids;
  bool older = false, plain = false;
  auto whole = db->getChatPage("c", 0, 1000, false, ids, older, plain);
  ASSERT_TRUE(whole);
  const auto& msgs = *whole->Messages;
  ASSERT_EQ(msgs.size(), rows.size() + 1);

  for (size_t at = 0; at <= msgs.size(); ++at) {
    auto row = db->messageRowAt("c", static_cast<int64_t>(at));
    ASSERT_TRUE(row);
    // A position just past the end gives 0, not an error. The same goes for an unknown chat below,
    // where value_or(-1) keeps a failed call apart from a real 0.
    EXPECT_EQ(*row, at < ids.size() ? ids[at] : 0) << at;
  }
  EXPECT_EQ(db->messageRowAt("nobody", 0).value_or(-1), 0);

  auto takes = [](std::string_view r) {
    auto j = base::json::parseOrdered(r);
    return j && j->is_object() && ((j->contains("page_stack") && !(*j)["page_stack"].empty()) ||
                                   (j->contains("url_to_page") && !(*j)["url_to_page"].empty()));
  };
  for (size_t cut = 0; cut <= msgs.size(); ++cut) {
    const int64_t before = cut < ids.size() ? ids[cut] : ids.back() + 1;
    std::vector<std::string> wantUse;
    std::optional<std::string> wantState;
    for (size_t i = 0; i < cut; ++i) {
      std::string lower = msgs[i].Content;
      // The parameter is unsigned char because tolower is undefined for negative values, which
      // plain char can hold for non-ASCII bytes.
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      // Finds candidates only: "/use " anywhere in the text will do, so "see /usr/use x" is
      // expected too. Roles are compared exactly, which lets "User" through.
      if (lower.find("/use ") != std::string::npos && msgs[i].Role != "assistant" && msgs[i].Role != "tool" &&
          msgs[i].Role != "system")
        wantUse.push_back(msgs[i].Role + ":" + msgs[i].Content);
      // Walking forwards, the last accepted result wins. The filled state at index 4 counts up to
      // cut 6, the escaped one at index 6 takes over from cut 7, the empty page_stack at 9 is
      // refused, and url_to_page at 11 wins from cut 12 on.
      if (msgs[i].ToolResult && takes(*msgs[i].ToolResult)) wantState = msgs[i].ToolResult;
    }
    auto use = db->useLineMessages("c", before);
    ASSERT_TRUE(use) << use.error().message();
    std::vector<std::string> gotUse;
    for (const auto& m : *use) gotUse.push_back(m.Role + ":" + m.Content);
    EXPECT_EQ(gotUse, wantUse) << cut;
    auto found = db->newestBrowserStateResult("c", before, takes);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, wantState) << cut;
  }
  EXPECT_EQ(msgs[6].ToolResult, R"({"\u0070age_stack":["b"]})");
}

TEST(Read, OnlyAMissingRowIsNotFound) {
  TempDb db;
  auto missing = db->getChatWithOptions("nobody", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "chat not found");
  EXPECT_TRUE(missing.error().is(base::ErrorKind::NotFound));

  ASSERT_TRUE(db->saveChat(chatAt("c", minutes(0))));
  RawFile raw(db.path);
  raw.exec("UPDATE messages SET created_at = 'noon'");
  auto badMessage = db->getChatWithOptions("c", true);
  ASSERT_FALSE(badMessage);
  EXPECT_EQ(badMessage.error().message(),
            "get messages: scan message: column \"created_at\": cannot read \"noon\" as a time");
  // A damaged chat must not look like a missing one, or a caller might take it as deleted.
  EXPECT_FALSE(badMessage.error().is(base::ErrorKind::NotFound));

  raw.exec("UPDATE chats SET created_at = x'00ff'");
  auto badChat = db->getChatWithOptions("c", true);
  ASSERT_FALSE(badChat);
  // The message time is still unreadable, yet the error names the chat: its row is read before the
  // messages.
  EXPECT_TRUE(badChat.error().message().starts_with("query chat: column \"created_at\": ")) << badChat.error().message();
  EXPECT_FALSE(badChat.error().is(base::ErrorKind::NotFound));
}

TEST(Concurrency, ThreadsWriteAndReadAtOnce) {
  TempDb db;
  constexpr int kThreads = 4, kAppends = 8;
  for (int t = 0; t < kThreads; ++t) ASSERT_TRUE(db->saveChat(chatAt("t" + std::to_string(t), minutes(t))));
  // One slot for each writer and a last one for the reader. No two threads touch the same slot and
  // the main thread looks only after joining them, so no lock is needed.
  std::vector<std::string> failures(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAppends; ++i) {
        auto r = db->appendMessage("t" + std::to_string(t), userMessage("m", minutes(10 + i)));
        if (!r) failures[t] = r.error().message();
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kAppends; ++i) {
      auto r = db->getAllChats();
      if (!r) failures[kThreads] = r.error().message();
    }
  });
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  // Each chat ends with 9 messages, the opening one and 8 appended, so no write was lost.
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(db->getChatWithOptions("t" + std::to_string(t), false)->Messages->size(), size_t(1 + kAppends));
}

}  // namespace
}  // namespace velunor::store
