#pragma once
// A UI server with a store of its own on a fresh folder and a home folder of its own, and requests
// sent through its whole route table with the desktop token.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/store/store.hpp"
#include "app/ui/routes/route_table.hpp"
#include "app/ui/server.hpp"
#include "app/ui/test_support.hpp"
#include "base/json.hpp"
#include "net/http/recorder.hpp"
#include "platform/fs.hpp"

namespace velunor::ui::testing {

// A reply body as JSON; a body that is none fails the test.
inline nlohmann::ordered_json parsedJson(std::string_view text) {
  auto j = base::json::parseOrdered(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j.value_or(nlohmann::ordered_json());
}

class StoreRouteTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    ASSERT_TRUE(platform::makeDirs(home));
    env.set("HOME", home);
    st = std::make_unique<store::Store>(store::StoreOptions{.AppDataDir = tmp.file("appdata"), .PasswordIterations = 1000});
    ui.Token = "test-token";
    ui.Store = st.get();
  }

  http::ResponseRecorder call(std::string_view method, std::string_view target, std::string body = {}) {
    auto r = makeRequest(method, target);
    r.header.set("X-Velunor-Desktop-Token", "test-token");
    r.body = http::stringBody(std::move(body));
    http::ResponseRecorder w;
    handler(w, r);
    return w;
  }

  store::Settings settings() {
    auto s = st->Settings();
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
    return s.value_or(store::Settings{});
  }
  void saveSettings(const store::Settings& s) { ASSERT_TRUE(st->SetSettings(s).has_value()); }
  // Local Work, Access Mode and the working folder, as stored texts.
  void setLocalAccess(std::string workMode, std::string accessMode, std::string workingDir) {
    auto s = settings();
    s.LocalWorkMode = std::move(workMode);
    s.LocalAccessMode = std::move(accessMode);
    s.WorkingDir = std::move(workingDir);
    saveSettings(s);
  }

  platform::TempDir tmp;
  std::string home = tmp.file("home");
  std::unique_ptr<store::Store> st;
  Server ui;
  http::Handler handler = routeHandler(ui);
};

}  // namespace velunor::ui::testing
