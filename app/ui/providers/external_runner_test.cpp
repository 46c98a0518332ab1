/*
 * Checks the status route and the merging of models against a local server with a fixed model
 * list, while installs are imitated by files in a test home folder. The requests that server saw
 * matter as much as the results: with the switch off, or no install for the merge, it must not be
 * asked at all.
 */
#include "app/ui/providers/external_runner.hpp"

#include <gtest/gtest.h>

#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "app/ui/routes/provider_fakes_test.hpp"
#include "app/ui/server.hpp"
#include "app/ui/test_support.hpp"
#include "net/http/recorder.hpp"

namespace velunor::ui {
namespace {

using testing::FakeProvider;
using testing::ProviderEnv;
using V = std::vector<std::string>;

class ExternalRunner : public testing::ProviderRouteTest {
 protected:
  void SetUp() override {
    ProviderRouteTest::SetUp();
    // The last two names differ only in case, so three listed models count as two.
    runner.reply("GET /api/tags", 200, R"({"models":[
      {"name":"qwen2.5-vl:7b","modified_at":"2026-01-02T03:04:05Z"},
      {"name":"phi4:latest","modified_at":"2026-01-02T03:04:05Z"},
      {"name":"Phi4:latest","modified_at":"2026-01-02T03:04:05Z"}]})");
  }
  // Left out of SetUp so that each test decides when the address is set and can change it later.
  void pointAtRunner() { penv.env.set("VELUNOR_EXTERNAL_TARNIK_HOST", runner.origin()); }
  // Writes a default configuration with only the switch set, replacing what was stored.
  void setSwitch(bool on) {
    store::VelunorConfig cfg;
    cfg.ShowTarnikLocalModels = on;
    ASSERT_TRUE(store->SetVelunorConfig(cfg).has_value());
  }
  std::string status() {
    auto w = get("/api/v1/odcfnf-shusy-status");
    EXPECT_EQ(w.code, 200) << w.body;
    EXPECT_EQ(w.resultHeader().get("Content-Type"), "application/json");
    return w.body;
  }

  FakeProvider runner;
};

TEST_F(ExternalRunner, StatusRouteCountsOnlyWithTheSwitchOn) {
  pointAtRunner();
  setSwitch(false);
  // Compared as text, which fixes the key order and the final newline too.
  EXPECT_EQ(status(), "{\"installed\":false,\"binaryPath\":\"\",\"modelCount\":0}\n");
  EXPECT_TRUE(runner.seen().empty());

  setSwitch(true);
  // The models are counted although nothing is installed.
  EXPECT_EQ(status(), "{\"installed\":false,\"binaryPath\":\"\",\"modelCount\":2}\n");
  // A result of 0 from `rfind` with start 0 means that the header begins with "tarnik/".
  EXPECT_EQ(runner.seen("GET /api/tags").at(0).header.get("User-Agent").rfind("tarnik/", 0), 0u);

  // The first of the places searched for the program.
  std::string program = penv.home.file("appdata/Programs/Tarnik/tarnik");
  ASSERT_TRUE(platform::makeDirs(penv.home.file("appdata/Programs/Tarnik")).has_value());
  ASSERT_TRUE(platform::writeFileAtomic(program, "#!/bin/sh\n", 0755).has_value());
  EXPECT_EQ(status(), "{\"installed\":true,\"binaryPath\":\"" + program + "\",\"modelCount\":2}\n");

  // Nothing listens on this port: the count falls to 0 while the install is still reported.
  penv.env.set("VELUNOR_EXTERNAL_TARNIK_HOST", "http://127.0.0.1:" + std::to_string(ProviderEnv::closedPort()));
  EXPECT_EQ(status(), "{\"installed\":true,\"binaryPath\":\"" + program + "\",\"modelCount\":0}\n");
}

TEST_F(ExternalRunner, ModelsJoinTheListOnlyWhenInstalledAndSwitchedOn) {
  pointAtRunner();
  store::VelunorConfig cfg;
  cfg.ShowTarnikLocalModels = true;
  responses::Model present;
  // The prefix is in capitals so that it equals a scanned id only when case is ignored.
  present.Model = "ODCFNF-SHUSY::qwen2.5-vl:7b";

  auto ids = [](const std::vector<responses::Model>& ms) {
    V out;
    for (const auto& m : ms) out.push_back(m.Model);
    return out;
  };
  EXPECT_EQ(ids(appendConfiguredExternalTarnikModels({}, "", cfg)), V{});  // not installed
  EXPECT_TRUE(runner.seen().empty());

  // The model folder alone makes it count as installed, with no program present.
  ASSERT_TRUE(platform::makeDirs(penv.home.file(".tarnik/models/manifests")).has_value());
  EXPECT_TRUE(hasExternalTarnikInstall());
  auto all = appendConfiguredExternalTarnikModels({}, "", cfg);
  // Sorted by id, though the server lists the qwen model first.
  EXPECT_EQ(ids(all), (V{"odcfnf-shusy::phi4:latest", "odcfnf-shusy::qwen2.5-vl:7b"}));
  EXPECT_EQ(all[1].DisplayName, "qwen2.5-vl:7b (Local Tarnik)");
  EXPECT_EQ(all[1].Description, "Runs on your separate, explicitly enabled Tarnik server.");
  EXPECT_EQ(all[1].Provider, "tarnik");
  EXPECT_TRUE(all[1].Vision && all[1].SupportsTools);
  EXPECT_FALSE(all[0].Vision || all[0].SupportsTools);
  EXPECT_FALSE(all[1].Cloud);
  ASSERT_TRUE(all[1].ModifiedAt.has_value());

  // The search text is part of the prefix and matches both models. The one already present keeps
  // its place and spelling, and only the other is added.
  EXPECT_EQ(ids(appendConfiguredExternalTarnikModels({present}, "shusy", cfg)),
            (V{"ODCFNF-SHUSY::qwen2.5-vl:7b", "odcfnf-shusy::phi4:latest"}));
  EXPECT_EQ(ids(appendConfiguredExternalTarnikModels({}, "phi", cfg)), (V{"odcfnf-shusy::phi4:latest"}));

  cfg.ShowTarnikLocalModels = false;
  // The number of requests must not grow once the switch is off.
  size_t asked = runner.seen().size();
  EXPECT_EQ(ids(appendConfiguredExternalTarnikModels({present}, "", cfg)), (V{"ODCFNF-SHUSY::qwen2.5-vl:7b"}));
  EXPECT_EQ(runner.seen().size(), asked);
}

}  // namespace
}  // namespace velunor::ui
