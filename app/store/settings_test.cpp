/*
 * Checks how the settings row is written, read back and turned into JSON. Database tests start
 * from a new temporary file, write through the database object, and read either through it again
 * or with plain SQL on the same file, so a wrong write can be told from a wrong read. Error texts
 * and the JSON text are compared in full, so any change of wording or field order must be made
 * here too.
 */
#include "app/store/settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/store/test_support.hpp"
#include "base/json.hpp"

namespace velunor::store {
namespace {

using testing::RawFile;
using testing::TempDb;

TEST(Settings, NewFileDefaults) {
  TempDb db;
  auto s = db->getSettings();
  ASSERT_TRUE(s) << s.error().message();
  Settings want;
  // Fields not set here must match a default-constructed record, so a new setting with another
  // starting value needs a line of its own.
  want.Survey = want.AutoUpdateEnabled = want.MemPalaceEnabled = want.MCPEnabled = true;
  want.LocalWorkMode = "off";
  want.LocalAccessMode = "restricted";
  want.LastHomeView = "chat";
  EXPECT_EQ(*s, want);
}

TEST(Settings, ModesAndHomeViewAreNormalisedOnWrite) {
  struct Case {
    // One input goes through all three normalisers; the other fields hold what each of them must
    // return for it.
    const char* in;
    const char* home;
    const char* work;
    const char* access;
  } cases[] = {
      {" Codex ", "codex", "off", "restricted"},
      {"WORKSPACE", "chat", "workspace", "workspace"},
      {" Full", "chat", "off", "full"},
      {"", "chat", "off", "restricted"},
      {"launch", "launch", "off", "restricted"},
      {"\tPi\n", "pi", "off", "restricted"},
      {"chat", "chat", "off", "restricted"},
      {"everything", "chat", "off", "restricted"},
      {"open claw", "chat", "off", "restricted"},
  };
  // Outer spaces and letter case are dropped before the word is looked up, and an unknown word
  // gives the default. " Full" becomes "full", which is an access mode but neither a home view nor
  // a work mode, so those give "chat" and "off".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizeLastHomeView(c.in), c.home);
    EXPECT_EQ(normalizeLocalWorkMode(c.in), c.work);
    EXPECT_EQ(normalizeLocalAccessMode(c.in), c.access);
  }

  TempDb db;
  Settings s{.LocalWorkMode = "WorkSpace", .LocalAccessMode = " Full", .LastHomeView = " Codex "};
  ASSERT_TRUE(db->setSettings(s));
  // Plain SQL shows that the file itself holds the cleaned words, not that getSettings repairs
  // them on reading.
  RawFile raw(db.path);
  EXPECT_EQ(raw.row("SELECT last_home_view, local_work_mode, local_access_mode FROM settings"),
            "codex|workspace|full");
}

TEST(Settings, RoundTripKeepsEveryOtherFieldAsGiven) {
  TempDb db;
  // The two modes and the home view are already in normal form here, or the whole-record
  // comparison below would fail. The spaces in WorkingDir and ThinkLevel show that those fields
  // are not trimmed.
  Settings s{.Expose = true,
             .Browser = true,
             .Survey = false,
             .Models = "/srv/models",
             .Agent = true,
             .Tools = true,
             .WorkingDir = "  /home/u/work  ",
             .LocalWorkMode = "workspace",
             .LocalAccessMode = "workspace",
             .ContextLength = 131072,
             .TurboEnabled = true,
             .WebSearchEnabled = true,
             .ThinkEnabled = true,
             .ThinkLevel = " High",
             .SelectedModel = "qwen3:8b",
             .SidebarOpen = true,
             .LastHomeView = "opencode",
             .AutoUpdateEnabled = false,
             .MemPalaceEnabled = false,
             .MemPalacePalacePath = "/p",
             .MemPalaceWing = "w",
             .MCPEnabled = false};
  ASSERT_TRUE(db->setSettings(s));
  auto got = db->getSettings();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, s);
  // Columns outside the record stay as they were.
  EXPECT_EQ(RawFile(db.path).row("SELECT device_id, window_width, schema_version, airplane_mode FROM settings"),
            "|0|21|0");
}

TEST(Settings, AValueThatCannotBeReadFailsTheRead) {
  TempDb db;
  // Text that is no boolean must stop the read, not count as false.
  RawFile(db.path).exec("UPDATE settings SET expose = 'maybe'");
  auto s = db->getSettings();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "get settings: column \"expose\": cannot read \"maybe\" as a boolean");
  RawFile(db.path).exec("DELETE FROM settings");
  // Reading needs the row to exist, while writing is an update that may match nothing and still
  // succeed.
  s = db->getSettings();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "get settings: no rows in result set");
  EXPECT_TRUE(db->setSettings(Settings{}));  // no row: nothing to change, no error
}

TEST(Settings, JsonKeysAreTheFieldNamesInOrder) {
  Settings s{.Models = "m", .ContextLength = 8192, .LastHomeView = "chat", .MCPEnabled = true};
  // Unset fields are written out as false, 0 or "" instead of being left out.
  EXPECT_EQ(base::json::write(s.toJson()),
            R"({"Expose":false,"Browser":false,"Survey":false,"Models":"m","Agent":false,"Tools":false,)"
            R"("WorkingDir":"","LocalWorkMode":"","LocalAccessMode":"","ContextLength":8192,"TurboEnabled":false,)"
            R"("WebSearchEnabled":false,"ThinkEnabled":false,"ThinkLevel":"","SelectedModel":"","SidebarOpen":false,)"
            R"("LastHomeView":"chat","AutoUpdateEnabled":false,"MemPalaceEnabled":false,"MemPalacePalacePath":"",)"
            R"("MemPalaceWing":"","MCPEnabled":true})");
  auto back = Settings::fromJson(s.toJson());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  // Keys match whatever their letter case, so "contextLength" gives ContextLength 4, and a null is
  // accepted where a string is expected.
  auto loose = Settings::fromJson(*base::json::parseOrdered(R"({"expose":true,"contextLength":4,"Models":null})"));
  ASSERT_TRUE(loose);
  EXPECT_TRUE(loose->Expose);
  EXPECT_EQ(loose->ContextLength, 4);
  auto bad = Settings::fromJson(*base::json::parseOrdered(R"({"ContextLength":"big"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "cannot read \"ContextLength\" of Settings: expected integer, got string");
}

TEST(SettingsRow, SingleColumnAccessors) {
  TempDb db;
  auto id = db->getID();
  ASSERT_TRUE(id);
  // The database layer leaves the ID empty; Store::ensureDB fills it in when it opens the file.
  EXPECT_EQ(*id, "");
  auto size = db->getWindowSize();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 0);
  EXPECT_EQ(size->height, 0);

  ASSERT_TRUE(db->setID("0190c3e4-7a1b-7c2d-8e3f-4a5b6c7d8e9f"));
  ASSERT_TRUE(db->setHasCompletedFirstRun(true));
  ASSERT_TRUE(db->setCloudSettingMigrated(true));
  ASSERT_TRUE(db->setConfigMigrated(true));
  ASSERT_TRUE(db->setWindowSize(1280, 800));
  EXPECT_EQ(*db->getID(), "0190c3e4-7a1b-7c2d-8e3f-4a5b6c7d8e9f");
  EXPECT_TRUE(*db->getHasCompletedFirstRun());
  EXPECT_TRUE(*db->isCloudSettingMigrated());
  EXPECT_TRUE(*db->isConfigMigrated());
  EXPECT_FALSE(*db->getAirplaneMode());
  EXPECT_EQ(db->getWindowSize()->width, 1280);
  EXPECT_EQ(db->getWindowSize()->height, 800);
  EXPECT_EQ(RawFile(db.path).row("SELECT has_completed_first_run, cloud_setting_migrated, config_migrated FROM settings"),
            "1|1|1");

  // The flag was read as false above, so this also shows that the getter goes back to the file
  // each time.
  RawFile(db.path).exec("UPDATE settings SET airplane_mode = 1");
  EXPECT_TRUE(*db->getAirplaneMode());
  RawFile(db.path).exec("DELETE FROM settings");
  auto gone = db->getHasCompletedFirstRun();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "get has completed first run: no rows in result set");
  // Without the row a size of 0 by 0 would look like a real answer, so the accessor fails, with
  // its own name in the text.
  EXPECT_EQ(db->getWindowSize().error().message(), "get window size: no rows in result set");
}

}  // namespace
}  // namespace velunor::store
