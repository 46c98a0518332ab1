/*
 * Opens real database files in temporary folders, through newDatabase, openSQLiteConnection or a
 * bare Pool, and checks what ends up in them. A second, raw handle on the same file plays the
 * older program or the outside writer: it plants rows, columns, versions or a trigger before an
 * open and reads the stored values afterwards. The migration tests start from fixtures of a given
 * schema version and compare the outcome with a file created fresh. The pool test moves a fake
 * clock instead of waiting.
 */
#include "app/store/database.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/store/test_support.hpp"
#include "app/store/timestamp.hpp"

namespace velunor::store {
namespace {

using testing::RawFile;
using testing::TempDb;
using testing::testdata;
using testing::writeFixture;

// Every settings column, in order, as a new file holds them.
constexpr const char* kSettingsColumns =
    "id, device_id, has_completed_first_run, expose, survey, browser, models, agent, tools, working_dir,"
    " local_work_mode, local_access_mode, context_length, window_width, window_height, config_migrated,"
    " airplane_mode, turbo_enabled, websearch_enabled, selected_model, sidebar_open, last_home_view,"
    " think_enabled, think_level, cloud_setting_migrated, remote, auto_update_enabled, mempalace_enabled,"
    " mempalace_palace_path, mempalace_wing, mcp_enabled, schema_version";

std::string settingsRow(RawFile& raw) { return raw.row(std::string("SELECT ") + kSettingsColumns + " FROM settings"); }

// ALTER TABLE adds a column at the end of its table, so a migrated file can hold the same columns
// as a new one in another order. Sorting leaves the names as the thing compared.
std::vector<std::string> sortedColumns(RawFile& raw, const std::string& table) {
  auto c = raw.columnNames(table);
  std::sort(c.begin(), c.end());
  return c;
}

TEST(Schema, NewFileHasTheCurrentSchemaAndTheSeededRow) {
  TempDb db;
  RawFile raw(db.path);
  EXPECT_EQ(raw.schema(), testdata("schema_v21.sql"));
  // The values follow kSettingsColumns with bars between them: id 1, an empty device_id, first run
  // 0, expose 0, survey 1 and so on to mcp_enabled 1 and schema_version 21. A new column needs its
  // place in both lists.
  EXPECT_EQ(settingsRow(raw), "1||0|0|1|0||0|0||off|restricted|0|0|0|0|0|0|0||0|chat|0||0||1|1|||1|21");
  EXPECT_EQ(raw.text("SELECT count(*) FROM settings"), "1");
  // SQLite records write-ahead mode in the file itself, so a handle that never asked for it sees
  // it too.
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
  auto v = db->getSchemaVersion();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 21);
}

TEST(Schema, OpeningAgainChangesNothing) {
  TempDb db;
  ASSERT_TRUE(db->setID("device-1"));
  Chat chat{.ID = "a", .Messages = std::vector<Message>{{.Role = "user", .Content = "hi"}}, .Title = "t"};
  ASSERT_TRUE(db->saveChat(chat));
  // Taken after setID, so a reopen that seeded the row again would show up as a lost device id.
  std::string before;
  {
    RawFile raw(db.path);
    before = raw.schema() + settingsRow(raw);
  }
  db.open();
  RawFile raw(db.path);
  EXPECT_EQ(raw.schema() + settingsRow(raw), before);
  auto got = db->getChatWithOptions("a", true);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Messages->size(), 1u);
}

// One fixture version, an optional change made to it and the values that must stand in the file
// after the store opened it.
struct MigrationCase {
  const char* name;
  int version;
  const char* extraSql;  // run on the fixture before opening (an interrupted or changed file)
  std::vector<std::pair<const char*, const char*>> expect;  // query, first value
};

TEST(Migration, OlderFilesReachTheCurrentVersion) {
  // A file created at the current version; its column sets are what each migrated file has to
  // match.
  TempDb fresh;
  RawFile reference(fresh.path);
  // The interrupted cases already hold a column that the repeated step adds, so the step has to
  // get past the duplicate. In the version 5 case the expected 1100 reads turbo 1, airplane 1,
  // websearch 0, sidebar 0: the values set before the interruption survive the repeat. The two
  // version 13 cases differ in the same way: a chosen 8192 stays, the fixture's untouched value
  // becomes 0.
  const MigrationCase cases[] = {
      {"version 1",
       1,
       "",
       {{"SELECT context_length FROM settings", "0"},
        {"SELECT remote FROM settings", ""},
        {"SELECT mempalace_enabled FROM settings", "1"},
        {"SELECT survey FROM settings", "1"},
        {"SELECT device_id FROM settings", "old-device"},
        {"SELECT window_width || 'x' || window_height FROM settings", "1024x768"},
        {"SELECT models FROM settings", "/data/models"},
        {"SELECT local_work_mode || ',' || local_access_mode || ',' || last_home_view FROM settings",
         "off,restricted,chat"},
        {"SELECT auto_update_enabled || mcp_enabled FROM settings", "11"}}},
      {"version 13 with a chosen context length", 13, "UPDATE settings SET context_length = 8192",
       {{"SELECT context_length FROM settings", "8192"}}},
      {"version 13 with the old default context length", 13, "",
       {{"SELECT context_length FROM settings", "0"}}},
      {"version 5 interrupted in the step to 6", 5,
       "ALTER TABLE settings ADD COLUMN turbo_enabled BOOLEAN NOT NULL DEFAULT 0;"
       "ALTER TABLE settings ADD COLUMN websearch_enabled BOOLEAN NOT NULL DEFAULT 0;"
       "UPDATE settings SET turbo_enabled = 1, airplane_mode = 1;",
       {{"SELECT turbo_enabled || airplane_mode || websearch_enabled || sidebar_open FROM settings", "1100"}}},
      {"version 8 whose chats already have a browser state", 8,
       "ALTER TABLE chats ADD COLUMN browser_state TEXT; UPDATE chats SET browser_state = '{\"url\":\"u\"}';",
       {{"SELECT browser_state FROM chats", "{\"url\":\"u\"}"}}},
      {"version 10 whose remote column is already gone", 10, "ALTER TABLE settings DROP COLUMN remote",
       {{"SELECT remote FROM settings", ""}}},
      {"version 17 with MemPalace switched off", 17, "UPDATE settings SET mempalace_enabled = 0",
       {{"SELECT mempalace_enabled FROM settings", "1"}}},
      {"version 20",
       20,
       "",
       {{"SELECT activity_at FROM chats", "2024-03-01 10:00:06 +0100 CET"},
        {"SELECT activity_key = velunor_instant_key('2024-03-01 09:00:06') FROM chats", "1"}}},
      {"version 20 interrupted in the step to 21", 20, "ALTER TABLE chats ADD COLUMN activity_key TEXT NOT NULL DEFAULT ''",
       {{"SELECT activity_at FROM chats", "2024-03-01 10:00:06 +0100 CET"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TempDir dir;
    std::string path = dir.file("db.sqlite");
    writeFixture(path, c.version);
    // The temporary handle closes at the end of this statement, before newDatabase opens the file.
    if (*c.extraSql) RawFile(path).exec(c.extraSql);

    auto db = newDatabase(path);
    ASSERT_TRUE(db) << db.error().message();
    RawFile raw(path);
    EXPECT_EQ(raw.text("SELECT schema_version FROM settings"), "21");
    for (const char* table : {"settings", "chats", "messages", "tool_calls", "attachments", "users"})
      EXPECT_EQ(sortedColumns(raw, table), sortedColumns(reference, table)) << table;
    // The list is exact: an index with this prefix that is missing, or one left over from an older
    // schema, fails the case.
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
              (std::vector<std::string>{"idx_attachments_message_id", "idx_chats_activity",
                                        "idx_messages_browser_states", "idx_messages_chat_id", "idx_messages_use_lines",
                                        "idx_tool_calls_message_id", "idx_tool_calls_name"}));
    for (const auto& [query, want] : c.expect) EXPECT_EQ(raw.text(query), want) << query;

    // The old chat reads back whole, its times in the forms old files hold.
    auto chat = (*db)->getChatWithOptions("c1", true);
    ASSERT_TRUE(chat) << chat.error().message();
    EXPECT_EQ(chat->Title, "Old chat");
    EXPECT_EQ(base::formatRFC3339Nano(chat->CreatedAt), "2024-03-01T09:00:00Z");
    ASSERT_TRUE(chat->Messages);
    ASSERT_EQ(chat->Messages->size(), 2u);
    const Message& reply = (*chat->Messages)[1];
    EXPECT_EQ(reply.Model, "llama3");
    // The time comes back with its own +01:00 offset and its quarter second, not turned into UTC.
    EXPECT_EQ(base::formatRFC3339Nano(reply.CreatedAt), "2024-03-01T10:00:05.25+01:00");
    ASSERT_EQ(reply.ToolCalls.size(), 1u);
    // A tool result is JSON text, so a string result keeps its quotes.
    EXPECT_EQ(reply.ToolCalls[0].Function.Result, "\"10:00\"");
  }
}

TEST(Migration, AFailingStepKeepsTheVersionReachedAndIsRepeatedAtTheNextOpen) {
  platform::TempDir dir;
  std::string path = dir.file("db.sqlite");
  writeFixture(path, 13);
  // The trigger makes the step's own UPDATE fail. The stored version has to stay 13, because the
  // next open starts from that number; had it moved on to 14, the context length would not be
  // reset any more.
  RawFile(path).exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF context_length ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END");

  auto db = newDatabase(path);
  ASSERT_FALSE(db);
  // Each layer puts its step in front, so the text runs from the outermost call down to the
  // trigger's own word.
  EXPECT_EQ(db.error().message(),
            "initialize database: migrate schema: migrate v13 to v14: update context_length default: refused");
  EXPECT_EQ(RawFile(path).text("SELECT schema_version FROM settings"), "13");

  RawFile(path).exec("DROP TRIGGER refuse");
  auto again = newDatabase(path);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(RawFile(path).text("SELECT schema_version || ':' || context_length FROM settings"), "21:0");
}

TEST(Migration, VersionsOutsideTheStepsRunNothing) {
  for (const char* version : {"0", "-3", "25"}) {
    SCOPED_TRACE(version);
    TempDb db;
    // The switch is a witness: a file of version 17 gets it turned back to 1 on its way up, so a 0
    // that outlives the open shows that step did not run.
    RawFile(db.path).exec(std::string("UPDATE settings SET mempalace_enabled = 0, schema_version = ") + version);
    db.open();
    RawFile raw(db.path);
    EXPECT_EQ(raw.text("SELECT schema_version FROM settings"), version);
    EXPECT_EQ(raw.text("SELECT mempalace_enabled FROM settings"), "0");
  }
}

// Chats of a version-20 file, written there without any activity kept on their rows, list and
// prune in the order of their messages' instants once the file is migrated.
TEST(Migration, ChatsOfAVersion20FileListByActivity) {
  platform::TempDir dir;
  std::string path = dir.file("db.sqlite");
  writeFixture(path, 20);
  {
    RawFile raw(path);
    // One transaction around the inserts saves a commit for each of them.
    raw.exec("BEGIN");
    // 1714557600 is 2024-05-01 10:00:00 UTC, so k100 was active at 10:00 and k121 at 10:21.
    for (int i = 0; i < 22; ++i) {
      // Chat "k<i>" was last active at minute i, written in an offset that makes text order differ.
      std::string id = "'k" + std::to_string(100 + i) + "'";
      // Even chats are written at -05:00, odd ones at +09:00. k120 reads 05:20:00 and k121 reads
      // 19:21:00 although one minute lies between them; sorted as text, the odd chats would all
      // come out newer than the even ones.
      int offsetHours = i % 2 ? 9 : -5;
      std::string at = formatTimestamp(base::Time::fromUnix(1714557600 + i * 60, 0, offsetHours * 3600));
      raw.exec("INSERT INTO chats (id, title, created_at) VALUES (" + id + ", '', '2024-01-01 00:00:00')");
      raw.exec("INSERT INTO messages (chat_id, role, content, created_at, updated_at) VALUES (" + id +
               ", 'user', 'hi', '2024-01-01 00:00:00', '" + at + "')");
    }
    // A chat without messages has only its creation time to go by; 10:30:30 is later than k121's
    // 10:21, so it must head the list.
    raw.exec("INSERT INTO chats (id, title, created_at) VALUES ('empty', '', '2024-05-01 10:30:30')");
    raw.exec("COMMIT");
  }
  auto db = newDatabase(path);
  ASSERT_TRUE(db) << db.error().message();
  auto listed = [&] {
    // On failure the expectation reports the error and the empty list makes the later comparison
    // fail, instead of reading a value that is not there.
    auto chats = (*db)->getAllChats();
    EXPECT_TRUE(chats) << chats.error().message();
    std::vector<std::string> ids;
    for (const auto& c : chats.value_or(std::vector<Chat>{})) ids.push_back(c.ID);
    return std::pair(ids, chats.value_or(std::vector<Chat>{}));
  };
  auto [ids, chats] = listed();
  // The file holds 24 chats: 22 written above, the empty one and the fixture's c1. The list stops
  // at 20, which is the empty chat and the 19 from k121 down to k103.
  std::vector<std::string> want{"empty"};
  for (int i = 121; i >= 103; --i) want.push_back("k" + std::to_string(i));
  EXPECT_EQ(ids, want);
  // Guards the index below. Entry 1 is k121, whose 10:21 UTC is 19:21 in its own offset.
  ASSERT_GE(chats.size(), 2u);
  EXPECT_EQ(base::formatRFC3339Nano(chats[1].Messages->at(0).UpdatedAt), "2024-05-01T19:21:00+09:00");

  // The next message prunes the four oldest of the 24 chats.
  ASSERT_TRUE((*db)->appendMessage("k110", Message{.Role = "user", .Content = "again",
                                                   .CreatedAt = base::Time::fromUnix(1714561200, 0, 0),
                                                   .UpdatedAt = base::Time::fromUnix(1714561200, 0, 0)}));
  // The new message is from 11:00 UTC, later than the rest, so k110 moves to the front and the
  // others keep their order.
  want.erase(std::find(want.begin(), want.end(), "k110"));
  want.insert(want.begin(), "k110");
  EXPECT_EQ(listed().first, want);
  EXPECT_EQ(RawFile(path).column("SELECT id FROM chats WHERE id IN ('c1', 'k100', 'k101', 'k102')"),
            std::vector<std::string>{});
}

TEST(Open, OrphanedRowsAreRemovedAtEveryOpen) {
  TempDb db;
  // Both chats get this same message with one attachment and one tool call, so one of each must be
  // left after the cleanup.
  Message m{.Role = "user", .Content = "kept"};
  m.Attachments = {{"a.txt", "A"}};
  m.ToolCalls = {{"function", {"f", "{}", std::nullopt}}};
  ASSERT_TRUE(db->saveChat(Chat{.ID = "keep", .Messages = std::vector<Message>{m}}));
  ASSERT_TRUE(db->saveChat(Chat{.ID = "lost", .Messages = std::vector<Message>{m}}));
  {
    // Another program without foreign keys leaves rows behind.
    RawFile raw(db.path);
    // The message of the deleted chat stays, and its attachment and tool call still point at it.
    // They become orphans only once that message goes, so the cleanup has to reach them as well.
    raw.exec("DELETE FROM chats WHERE id = 'lost'");
    raw.exec("INSERT INTO tool_calls (message_id, type, function_name, function_arguments) VALUES (999, 't', 'f', '')");
    raw.exec("INSERT INTO attachments (message_id, filename, data) VALUES (999, 'x', x'00')");
    raw.exec("INSERT INTO messages (chat_id, role) VALUES ('nobody', 'user')");
  }
  db.open();
  RawFile raw(db.path);
  EXPECT_EQ(raw.column("SELECT DISTINCT chat_id FROM messages"), std::vector<std::string>{"keep"});
  EXPECT_EQ(raw.text("SELECT count(*) FROM tool_calls"), "1");
  EXPECT_EQ(raw.text("SELECT count(*) FROM attachments"), "1");
  EXPECT_EQ(raw.text("SELECT count(*) FROM tool_calls WHERE message_id NOT IN (SELECT id FROM messages)"), "0");
}

TEST(Open, FailuresNameTheirStep) {
  platform::TempDir dir;
  auto inFolder = newDatabase(dir.path());
  ASSERT_FALSE(inFolder);
  EXPECT_EQ(inFolder.error().message(), "open database: unable to open database file");

  std::string junk = dir.file("junk.sqlite");
  // Text without SQLite's file header. SQLite opens a file lazily and notices this at the first
  // real read, with code 26, SQLITE_NOTADB.
  std::ofstream(junk) << std::string(4096, 'x');
  auto notDb = newDatabase(junk);
  ASSERT_FALSE(notDb);
  EXPECT_EQ(notDb.error().message(), "open database: file is not a database");
  EXPECT_FALSE(notDb.error().is(base::ErrorKind::NotFound));
  ASSERT_NE(notDb.error().as<sqlite::EngineError>(), nullptr);
  EXPECT_EQ(notDb.error().as<sqlite::EngineError>()->code, 26);
}

TEST(Open, EveryConnectionCarriesTheSettings) {
  platform::TempDir dir;
  auto pool = openSQLiteConnection(dir.file("db.sqlite"));
  ASSERT_TRUE(pool) << pool.error().message();
  auto first = (*pool)->acquire();
  auto second = (*pool)->acquire();  // a connection opened while the first is in use
  ASSERT_TRUE(first && second);
  // In SQLite, foreign keys, the busy time-out and added functions belong to a connection and not
  // to the file, so a later connection lacks them unless the setup ran on it too.
  for (sqlite::Conn* c : {&**first, &**second}) {
    auto st = c->prepareOnce(
        "SELECT (SELECT foreign_keys FROM pragma_foreign_keys) || ',' || (SELECT timeout FROM pragma_busy_timeout)"
        " || ',' || (SELECT journal_mode FROM pragma_journal_mode) || ',' || (velunor_instant_key('2024-05-01') IS NOT NULL)");
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_TRUE(st->step().value_or(false));
    EXPECT_EQ(*st->getText(0), "1,5000,wal,1");
  }
}

// The pool gets its clock as a plain function, which can capture nothing, so the time it reads is
// a global. It runs on from case to case; the cases depend on differences alone.
sqlite::Pool::Clock::time_point fakeNow;
sqlite::Pool::Clock::time_point readFakeNow() { return fakeNow; }

TEST(Pool, ConnectionsStayForTheConcurrencyTheyServed) {
  platform::TempDir dir;
  struct Case {
    const char* name;
    size_t maxIdle;
    size_t burst;
    std::chrono::seconds pause;  // between the two bursts
    size_t opened;               // after both
  };
  // With 16 at once and a bound of 64, the second burst reuses the first one's 16. With 5 at once
  // and a bound of 3, two are closed on return and opened again: 5 + 2 = 7. After 31 seconds the
  // pool has let go of all but 4, so 12 more are opened: 16 + 12 = 28.
  const Case cases[] = {
      {"kept for the next burst", 64, 16, std::chrono::seconds(1), 16},
      {"beyond the bound", 3, 5, std::chrono::seconds(1), 7},
      {"closed after a long pause but the warm ones", 64, 16, std::chrono::seconds(31), 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t setups = 0;
    sqlite::Pool pool(
        dir.file("db.sqlite"),
        [&](sqlite::Conn&) -> base::Result<> {
          ++setups;
          return {};
        },
        sqlite::Pool::Limits{.maxIdle = c.maxIdle, .now = &readFakeNow});
    for (int round = 0; round < 2; ++round) {
      if (round) fakeNow += c.pause;
      // Declared inside the round, so the leases go back to the pool before the clock moves and
      // the next burst starts.
      std::vector<sqlite::Pool::Lease> held;
      for (size_t i = 0; i < c.burst; ++i) {
        auto l = pool.acquire();
        ASSERT_TRUE(l) << l.error().message();
        held.push_back(std::move(*l));
      }
    }
    EXPECT_EQ(pool.opened(), c.opened);
    // The setup ran once for each connection opened and not again when one was reused.
    EXPECT_EQ(setups, c.opened);
  }
}

TEST(Open, ARelativePathKeepsItsFileWhenTheWorkingFolderChanges) {
  platform::TempDir dir;
  platform::TempDir elsewhere;
  std::string back = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // The relative name is given while the first folder is current, and the folder changes before a
  // connection is borrowed.
  auto pool = openSQLiteConnection("db.sqlite");
  std::filesystem::current_path(elsewhere.path());
  std::string firstName, secondName;
  if (pool) {
    auto first = (*pool)->acquire();
    auto second = (*pool)->acquire();  // opened after the move
    if (first && second) {
      firstName = (*first)->filename();
      secondName = (*second)->filename();
    }
  }
  // Put back before the first ASSERT, since a failing ASSERT leaves the test at once and later
  // tests would run in a temporary folder.
  std::filesystem::current_path(back);
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_EQ(firstName, dir.file("db.sqlite"));
  EXPECT_EQ(secondName, firstName);
  EXPECT_FALSE(std::filesystem::exists(elsewhere.file("db.sqlite")));
}

TEST(Open, ToleranceTestsLookAtTheEngineText) {
  // A default result is a success, which is neither of the two errors.
  EXPECT_FALSE(duplicateColumnError({}));
  EXPECT_TRUE(duplicateColumnError(base::fail("duplicate column name: survey")));
  EXPECT_FALSE(duplicateColumnError(base::fail("no such column: \"remote\"")));
  EXPECT_TRUE(columnNotExists(base::fail("no such column: \"remote\"")));
  EXPECT_FALSE(columnNotExists({}));
}

}  // namespace
}  // namespace velunor::store
