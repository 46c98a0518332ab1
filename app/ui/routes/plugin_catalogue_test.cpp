// The Plugins screen's catalogue against what the chat's plugin messages read.
#include <gtest/gtest.h>

#include "app/store/live_config.hpp"
#include "app/store/settings.hpp"
#include "app/ui/chat/plugin_messages.hpp"
#include "app/ui/plugins/plugin_library.hpp"
#include "app/ui/routes/store_test_support.hpp"

namespace velunor::ui {
namespace {

// An id in either list must have a catalogue entry with no fields and no check, so giving such a
// plugin a field fails here until the id leaves its list.
TEST(PluginCatalogue, HoldsThePluginMessagesSetsWhoseSettingsNothingReads) {
  for (const auto* set : {&velunorListedOnlyPluginIDs(), &velunorBuiltInPluginIDs()}) {
    for (const auto& id : *set) {
      const auto* e = findPlugin(id);
      // The assert stops the test before the two lines below dereference a missing entry.
      ASSERT_TRUE(e) << id;
      EXPECT_TRUE(e->Fields.empty()) << id;
      EXPECT_FALSE(e->Check) << id;
    }
  }
}

// Each field of a plugin no tool reads reaches the model through the plugin messages.
TEST(PluginCatalogue, GuidanceFieldsAreWhatThePluginMessagesRead) {
  store::Settings settings;
  for (const auto& e : guidancePlugins()) {
    for (const auto& f : e.Fields) {
      // A fresh config for each field, so a marker in the message can only come from the field
      // under test.
      store::VelunorConfig cfg;
      cfg.EnabledPlugins = {e.ID};
      auto j = store::toJson(cfg);
      if (f.Key.starts_with("extras/")) {
        // The prefix is seven characters long: "extras/targetpath" is stored as "targetpath"
        // inside the nested extras object.
        j["pluginSettings"] = {{e.ID, {{"extras", {{f.Key.substr(7), "marker-value"}}}}}};
      } else {
        j["pluginSettings"] = {{e.ID, {{f.Key, "marker-value"}}}};
      }
      // Reading back from JSON and normalizing makes a key that either step drops fail here.
      auto read = store::fromJson(j);
      ASSERT_TRUE(read) << e.ID << " " << f.Key;
      auto stored = store::normalizeVelunorConfig(*read);
      std::string message = velunorPluginSystemMessage(stored, settings);
      std::string summary = velunorPluginConfiguredSummary(e.ID, stored.PluginSettings[e.ID]);
      // A value may appear in the message as it is or by way of the plugin's summary; a summary
      // saying just ": configured" does not count, as it says nothing about this field.
      bool seen = message.find("marker-value") != std::string::npos ||
                  (summary.find(": configured") == std::string::npos && message.find(summary) != std::string::npos);
      EXPECT_TRUE(seen) << e.ID << " " << f.Key << ": " << summary;
    }
  }
}

class PluginSettingsThroughTheRoutes : public testing::StoreRouteTest {};

TEST_F(PluginSettingsThroughTheRoutes, ReaTargetSavedOnTheScreenReachesTheMessage) {
  auto cfg = testing::parsedJson(call("GET", "/api/v1/velunor/config").body);
  cfg["enabledPlugins"] = {"rea"};
  // The blanks around the path must be gone from the message expected below.
  cfg["pluginSettings"] = {{"rea", {{"extras", {{"targetpath", " /srv/app.bin "}}}}}};
  ASSERT_EQ(call("POST", "/api/v1/velunor/config", base::json::write(cfg)).code, 200);
  EXPECT_NE(velunorPluginSystemMessage(st->VelunorConfig().Config, store::Settings{})
                .find("User-saved default REA target path: /srv/app.bin."),
            std::string::npos);
}

}  // namespace
}  // namespace velunor::ui
