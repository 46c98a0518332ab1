#pragma once
// A UI server with a store of its own on a fresh folder and a home folder of its own, and requests
// sent through its whole route table with the desktop token.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/store/store.hpp"
#include "app/ui/server.hpp"
#include "app/ui/test_support.hpp"
#include "net/http/recorder.hpp"
#include "platform/fs.hpp"

namespace velunor::ui::testing {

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

  platform::TempDir tmp;
  std::string home = tmp.file("home");
  std::unique_ptr<store::Store> st;
  Server ui;
  http::Handler handler = ui.Handler();
};

}  // namespace velunor::ui::testing
