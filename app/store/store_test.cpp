/*
 * Runs Store against temporary folders and a real SQLite file, covering path rules, first opening,
 * settings fallbacks, error reporting, chat deletion and the cloud flag. The fixture tests arrange
 * state behind the store's back, with write() for files and RawFile for rows, then judge it by the
 * returned values, the files left on disk and the log text. Making a store touches no file, so
 * legacy files and old rows can be put in place up to the first call that opens the database. A
 * second open() on the same data folder plays the part of the next program run.
 */
#include "app/store/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <thread>

#include "app/store/test_support.hpp"
#include "base/uuid.hpp"
#include "platform/fs.hpp"

namespace velunor::store {
namespace {

namespace fs = std::filesystem;
using testing::RawFile;
using testing::StoreTest;

// Makes the parent folders first, so a test can seed a data folder that does not exist yet. A
// failed ASSERT in here ends only this helper: the calling test is marked failed but runs on.
void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(platform::writeFileAtomic(path, text)) << path;
}

// A file that cannot be read gives a marker text, so a comparison fails with a readable value and
// the test goes on.
std::string read(const std::string& path) { return platform::readFile(path).value_or("<missing>"); }

TEST_F(StoreTest, PathsDeriveFromTheDataRoot) {
  auto s = open();
  EXPECT_EQ(s->DataDir(), dataDir());
  EXPECT_EQ(s->DBPath(), dataFile("db.sqlite"));
  EXPECT_EQ(s->ImgDir(), dataFile("cache/images"));
  EXPECT_EQ(s->DefaultVelunorConfigPath(), dataFile("live/velunor-live.json"));
  EXPECT_EQ(s->serverConfigPath(), dataFile("server.json"));

  // The image cache follows the database file and not the data directory: "x/my.db" puts it in
  // "x/cache/images".
  auto custom = open({.DBPath = root.file("x/my.db")});
  EXPECT_EQ(custom->ImgDir(), root.file("x/cache/images"));
  // An empty folder is still a given one, unlike an unset option: the platform's folder is not
  // used and the path stays relative, without a leading slash.
  auto relative = open({.AppDataDir = ""});
  EXPECT_EQ(relative->DBPath(), "Velunor AI/db.sqlite");
  EXPECT_FALSE(fs::exists(dataDir())) << "making a store touches no file";

  // The database is created on first use, in a folder made for it.
  ASSERT_TRUE(custom->Settings());
  EXPECT_TRUE(fs::exists(root.file("x/my.db")));
}

// The legacy file is in place before eight threads race into the first use. Each migration message
// logged exactly once shows that one thread did the work while the others waited for its result.
TEST_F(StoreTest, ConcurrentFirstUseOpensOnceAndMigratesOnce) {
  write(dataFile("config.json"), R"({"id": "abc", "first-time-run": true, "other": 1})");
  auto s = open();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // The seeded file has no such key, so a true value here has to come from the store's own
      // defaults. Threads only count; the expectations run after the join.
      auto settings = s->Settings();
      if (settings && settings->MCPEnabled) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(logCount("migrated device ID from config.json"), 1u);
  EXPECT_EQ(logCount("successfully migrated settings from config.json"), 1u);
  EXPECT_TRUE(*s->HasCompletedFirstRun());
  RawFile raw(s->DBPath());
  EXPECT_EQ(raw.text("SELECT device_id FROM settings"), "abc");

  // The next run does not read the file again, and the file stays as it was.
  write(dataFile("config.json"), R"({"id": "xyz", "first-time-run": false})");
  auto next = open();
  ASSERT_TRUE(next->Settings());
  EXPECT_EQ(raw.text("SELECT device_id FROM settings"), "abc");
  EXPECT_TRUE(*next->HasCompletedFirstRun());
  EXPECT_EQ(read(dataFile("config.json")), R"({"id": "xyz", "first-time-run": false})");
}

TEST_F(StoreTest, DeviceIdAndLegacyFileEdgeCases) {
  {
    auto s = open();
    ASSERT_TRUE(s->Settings());
    RawFile raw(s->DBPath());
    std::string id = raw.text("SELECT device_id FROM settings");
    EXPECT_TRUE(base::uuid::isCanonical(id)) << id;
    // In the 8-4-4-4-12 form, index 14 is the first digit of the third group (8 + 1 + 4 + 1),
    // which holds the UUID version.
    EXPECT_EQ(id[14], '7');
    EXPECT_EQ(raw.text("SELECT config_migrated FROM settings"), "1") << "no legacy file is marked migrated too";
    auto again = open();
    ASSERT_TRUE(again->Settings());
    EXPECT_EQ(raw.text("SELECT device_id FROM settings"), id) << "a stored id is kept";
  }
  platform::TempDir other;
  auto s = open({.AppDataDir = other.path()});
  write(other.path() + "/Velunor AI/config.json", "{not json");
  ASSERT_TRUE(s->Settings());
  EXPECT_EQ(logCount("failed to parse legacy config.json"), 1u);
  RawFile raw(s->DBPath());
  // A file that does not parse is marked as migrated as well, so later starts do not try it again.
  EXPECT_EQ(raw.text("SELECT config_migrated FROM settings"), "1");
  EXPECT_FALSE(*s->HasCompletedFirstRun());
}

TEST_F(StoreTest, SettingsFallbacks) {
  // A plain file for building unusable paths: the nearest existing ancestor of "afile/new/models"
  // is this file, not a folder. "data/new/models" passes because its nearest existing ancestor,
  // "data", is a folder.
  write(root.file("afile"), "x");
  fs::create_directories(root.file("data"));
  fs::create_directories(root.file("envmodels"));
  const std::string fallback = dataFile("models");
  // One row: the stored path, VELUNOR_MODELS, the path expected back and a piece of log text. A
  // null `logs` means the log is not checked, not that it must stay silent. The rows show the
  // order: a usable stored path, then a usable variable, then the default folder. A ".tarnik"
  // folder is refused from either source, in any letter case tried here.
  struct Case {
    std::string stored;
    std::optional<std::string> env;
    std::string want;
    const char* logs;
  } cases[] = {
      {root.file("data/new/models"), {}, root.file("data/new/models"), nullptr},
      {root.file("data"), {}, root.file("data"), nullptr},
      {root.file("afile/new/models"), {}, fallback, "stored models path is not usable, falling back to default"},
      {root.file("afile"), root.file("envmodels"), root.file("envmodels"), "stored models path is not usable"},
      {"zz-no-such-folder/models", {}, fallback, "stored models path is not usable"},
      {"/home/u/.tarnik/models", {}, fallback, "using separate Velunor model storage"},
      {"", root.file("envmodels"), root.file("envmodels"), nullptr},
      {"", "/home/u/.Tarnik/models", fallback, nullptr},
      {"", root.file("afile/x"), fallback, nullptr},
  };
  auto s = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored + " / " + c.env.value_or("unset"));
    // One store serves all rows, so these values must take effect without making a new store.
    setEnv("VELUNOR_MODELS", c.env);
    ASSERT_TRUE(s->SetSettings({.Models = c.stored}));
    // Rows share log fragments, so the search starts where this row's output begins; an earlier
    // row's line would otherwise satisfy it.
    size_t before = log().size();
    auto got = s->Settings();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Models, c.want);
    if (c.logs) {
      EXPECT_NE(log().find(c.logs, before), std::string::npos) << log().substr(before);
    }
  }
  RawFile raw(s->DBPath());
  // The last row stored an empty path and got the default folder back, so a written-back fallback
  // would show up here.
  EXPECT_EQ(raw.text("SELECT models FROM settings"), "") << "repairs are not written back";

  // Raw SQL empties the columns directly, leaving only the fallbacks on the reading side to fill
  // them.
  raw.exec("UPDATE settings SET last_home_view = '', local_work_mode = '', local_access_mode = ''");
  auto got = s->Settings();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->LastHomeView, "chat");
  EXPECT_EQ(got->LocalWorkMode, "off");
  EXPECT_EQ(got->LocalAccessMode, "restricted");
}

TEST_F(StoreTest, OpeningErrorsReachEveryCaller) {
  write(dataDir(), "a file where the data folder should be");
  auto s = open();
  auto settings = s->Settings();
  ASSERT_FALSE(settings);
  // Settings() puts its own prefix before the opening error, while Chats() below passes the same
  // error up bare.
  EXPECT_TRUE(base::startsWith(settings.error().message(), "load settings: create db directory: "))
      << settings.error().message();
  auto chats = s->Chats();
  ASSERT_FALSE(chats);
  EXPECT_TRUE(base::startsWith(chats.error().message(), "create db directory: ")) << chats.error().message();
  EXPECT_FALSE(s->CloudStatus());
  EXPECT_FALSE(s->SetCloudEnabled(true));
}

TEST_F(StoreTest, OnlyAMissingChatIsNotFound) {
  auto s = open();
  auto missing = s->Chat("nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrNotFound()));
  EXPECT_EQ(missing.error().message(), "not found: chat nope");
  // Deleting an unknown id succeeds, so a repeated delete is harmless to the caller.
  EXPECT_TRUE(s->DeleteChat("nope"));

  ASSERT_TRUE(s->SetChat(NewChat("c1")));
  RawFile raw(s->DBPath());
  // The row exists but its time cannot be parsed. Reporting that as not found would make callers
  // treat a stored chat as absent.
  raw.exec("UPDATE chats SET created_at = 'garbage' WHERE id = 'c1'");
  auto broken = s->ChatWithOptions("c1", false);
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().is(ErrNotFound())) << broken.error().message();

  // A delete the database refuses is that error, and the chat keeps its images.
  write(s->ImgDir() + "/c1/pic.png", "png");
  // RAISE(ABORT) undoes the DELETE and hands its text to the caller. The images must outlive a
  // refused delete, since the chat that shows them is still stored.
  raw.exec("CREATE TRIGGER no_delete BEFORE DELETE ON chats BEGIN SELECT RAISE(ABORT, 'delete refused'); END");
  auto refused = s->DeleteChat("c1");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().is(ErrNotFound()));
  EXPECT_NE(refused.error().message().find("delete refused"), std::string::npos) << refused.error().message();
  EXPECT_TRUE(fs::exists(s->ImgDir() + "/c1/pic.png"));
}

TEST_F(StoreTest, DeleteChatRemovesOnlyItsOwnImageFolder) {
  auto s = open();
  ASSERT_TRUE(s->Settings());
  const std::string img = s->ImgDir();
  // "a/b" is a nested folder that an id holding a slash would hit if ids were joined to the path
  // unchecked.
  for (const char* d : {"gone", "keep", "a/b"}) write(img + "/" + d + "/pic.png", "png");
  ASSERT_TRUE(s->SetChat(NewChat("gone")));
  ASSERT_TRUE(s->DeleteChat("gone"));
  EXPECT_FALSE(fs::exists(img + "/gone"));
  EXPECT_FALSE(s->Chat("gone"));

  // None of these ids may be used as a folder name: an empty one or "." would mean the whole
  // cache, and ".." its parent. The delete still reports success.
  for (std::string_view id : {"", ".", "..", "...", "a/b", "a\\b", "c:d", "../keep"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(s->DeleteChat(id));
  }
  // The file system would stop the name at the NUL and take the folder of chat "keep".
  EXPECT_TRUE(s->DeleteChat(std::string_view("keep\0x", 6)));
  EXPECT_TRUE(fs::exists(img + "/keep/pic.png"));
  EXPECT_TRUE(fs::exists(img + "/a/b/pic.png"));

  // A folder that cannot be removed is only logged.
  fs::remove_all(img);
  // With a plain file in place of the cache folder, the removal of "stuck" must fail, yet the
  // delete itself still succeeds.
  write(img, "the image cache is a file");
  ASSERT_TRUE(s->SetChat(NewChat("stuck")));
  EXPECT_TRUE(s->DeleteChat("stuck"));
  EXPECT_EQ(logCount("failed to delete chat images"), 1u) << log();
}

TEST(NewRecords, MessageAndChat) {
  Message m = NewMessage("user", "hi");
  EXPECT_EQ(m.Role, "user");
  EXPECT_EQ(m.Content, "hi");
  // Equality holds only if both fields come from one reading of the clock.
  EXPECT_EQ(m.CreatedAt, m.UpdatedAt);
  EXPECT_FALSE(m.CreatedAt.isZero());
  EXPECT_TRUE(m.Model.empty() && m.Attachments.empty() && m.ToolCalls.empty() && !m.ToolCall && !m.ToolResult);

  ToolCall tc{"function", {"search", "{}", std::nullopt}};
  Message full = NewMessage("assistant", "x",
                            MessageOptions{.Model = "m", .Stream = true, .ToolCalls = {tc}, .ToolCall = tc,
                                           .ToolResult = "{\"a\":1}"});
  EXPECT_EQ(full.Model, "m");
  EXPECT_TRUE(full.Stream);
  EXPECT_EQ(full.ToolCalls.size(), 1u);
  EXPECT_EQ(full.ToolCall, tc);
  // The tool call's name, "search", is not copied into ToolName.
  EXPECT_TRUE(full.ToolName.empty());

  Chat c = NewChat("id1");
  EXPECT_EQ(c.ID, "id1");
  // The list is optional: present but empty for a new chat, which differs from absent.
  ASSERT_TRUE(c.Messages.has_value());
  EXPECT_TRUE(c.Messages->empty());
  EXPECT_FALSE(c.BrowserState);
}

// ---- cloud setting ----

TEST_F(StoreTest, CloudStatusSources) {
  auto s = open();
  // `file` is the disable flag as stored, and `want` pairs the result with its source. The
  // variable can only add a reason to disable: "false" next to a stored true still gives "config".
  struct Case {
    std::optional<bool> file;  // nullopt: no server.json
    std::optional<std::string> env;
    CloudState want;
  } cases[] = {
      {{}, {}, {false, "none"}},
      {true, "true", {true, "both"}},
      {false, "1", {true, "env"}},
      {true, {}, {true, "config"}},
      {true, "false", {true, "config"}},
      {false, {}, {false, "none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file.value_or(false) << " " << c.env.value_or("unset"));
    fs::remove(s->serverConfigPath());
    if (c.file) {
      // The setter takes "enabled" and the file stores "disabled", hence the negation: `file` true
      // calls SetCloudEnabled(false).
      ASSERT_TRUE(s->SetCloudEnabled(!*c.file));
    }
    setEnv("TARNIK_NO_CLOUD", c.env);
    auto got = s->CloudStatus();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(*s->CloudDisabled(), c.want.Disabled);
  }
}

TEST_F(StoreTest, CloudFlagWriterKeepsOtherKeys) {
  auto s = open();
  const std::string path = s->serverConfigPath();
  ASSERT_TRUE(s->SetCloudEnabled(true));
  EXPECT_EQ(read(path), "{\n  \"disable_tarnik_cloud\": false\n}\n");

  write(path, R"({"zeta": {"b": 1, "a": [1.50, 12345678901234567890]}, "Alpha": "<x>", "disable_tarnik_cloud": false})");
  ASSERT_TRUE(s->SetCloudEnabled(false));
  // Other keys survive, but the file is written afresh: keys are sorted with capitals first, angle
  // brackets are escaped, 1.50 becomes 1.5, and the 20-digit integer comes back rounded to double
  // precision.
  EXPECT_EQ(read(path),
            "{\n  \"Alpha\": \"\\u003cx\\u003e\",\n  \"disable_tarnik_cloud\": true,\n  \"zeta\": {\n    \"a\": [\n"
            "      1.5,\n      12345678901234567000\n    ],\n    \"b\": 1\n  }\n}\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The runner's own keys live here too: a file its owner has closed stays closed.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(s->SetCloudEnabled(true));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, CloudFileThatIsNotAnObject) {
  auto s = open();
  const std::string path = s->serverConfigPath();
  fs::create_directories(dataDir());
  for (const char* content : {"null", "not json", "[1,2]", ""}) {
    SCOPED_TRACE(content);
    // Drops the copies of the previous round, so the check below can demand exactly one.
    for (const auto& e : fs::directory_iterator(dataDir()))
      if (e.path().string().find(".bad-") != std::string::npos) fs::remove(e.path());
    write(path, content);
    auto status = s->CloudStatus();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->Disabled);
    ASSERT_TRUE(s->SetCloudEnabled(false));
    EXPECT_EQ(read(path), "{\n  \"disable_tarnik_cloud\": true\n}\n");
    std::vector<std::string> copies;
    for (const auto& e : fs::directory_iterator(dataDir()))
      if (e.path().filename().string().starts_with("server.json.bad-")) copies.push_back(read(e.path().string()));
    // Content that is not an object is replaced, but its exact bytes are first kept in a
    // "server.json.bad-" file, even when they are empty.
    EXPECT_EQ(copies, std::vector<std::string>{content});
  }

  write(path, R"({"disable_tarnik_cloud": "yes"})");
  auto status = s->CloudStatus();
  ASSERT_TRUE(status) << "a mistyped flag reads as not disabled, without an error";
  EXPECT_FALSE(status->Disabled);

  fs::remove(path);
  fs::create_directories(path);  // exists but cannot be read as a file
  auto bad = s->CloudStatus();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::startsWith(bad.error().message(), "read server config: ")) << bad.error().message();
  // The writer reads the file before changing it, so an unreadable path stops it with the same
  // error as the reader.
  auto badWrite = s->SetCloudEnabled(true);
  ASSERT_FALSE(badWrite);
  EXPECT_TRUE(base::startsWith(badWrite.error().message(), "read server config: "));
}

// A database of an older version: airplane mode on and not yet carried over to server.json.
void seedAirplaneMode(const std::string& dataDir) {
  fs::create_directories(dataDir);
  // Creates the tables and the settings row that the UPDATE below needs; the raw statement then
  // turns that row back to its state before the migration.
  auto db = newDatabase(dataDir + "/db.sqlite");
  ASSERT_TRUE(db);
  RawFile raw(dataDir + "/db.sqlite");
  raw.exec("UPDATE settings SET airplane_mode = 1, cloud_setting_migrated = 0");
}

TEST_F(StoreTest, AirplaneModeCarriesOverOnce) {
  ASSERT_NO_FATAL_FAILURE(seedAirplaneMode(dataDir()));
  auto s = open();
  auto status = s->CloudStatus();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, (CloudState{true, "config"}));
  ASSERT_TRUE(s->SetCloudEnabled(true));

  // If the carry-over ran again, airplane mode would switch the cloud off once more, against the
  // choice just saved.
  auto next = open();
  EXPECT_EQ(*next->CloudStatus(), (CloudState{false, "none"}));
}

TEST_F(StoreTest, FailedCloudMigrationFailsTheOpeningCallOnce) {
  ASSERT_NO_FATAL_FAILURE(seedAirplaneMode(dataDir()));
  // A folder in place of server.json makes the carry-over fail after the database itself has
  // opened.
  fs::create_directories(dataFile("server.json"));
  auto s = open();
  auto first = s->Settings();
  ASSERT_FALSE(first);
  EXPECT_TRUE(base::startsWith(first.error().message(),
                               "load settings: migrate cloud setting: migrate airplane_mode to cloud disabled: "))
      << first.error().message();
  // The failure is reported to the opening call alone; later calls use the handle that is already
  // open.
  EXPECT_TRUE(s->Settings()) << "the database stays open";
}

}  // namespace
}  // namespace velunor::store
