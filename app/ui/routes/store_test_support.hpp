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
    ui.Token = "test-token";
  }

  http::ResponseRecorder call(std::string_view method, std::string_view target, std::string body = {}) {
    return callWith(handler, method, target, std::move(body));
  }
  // The same request to another server, such as one on a store that fails.
  http::ResponseRecorder callOn(Server& other, std::string_view method, std::string_view target,
                                std::string body = {}) {
    return callWith(routeHandler(other), method, target, std::move(body));
  }
  // A server on `other` that takes this one's token.
  std::unique_ptr<Server> serverOn(store::Store& other) {
    auto s = std::make_unique<Server>(other);
    s->Token = ui.Token;
    return s;
  }
  // A store whose database path is a folder, so that every read fails.
  std::unique_ptr<store::Store> brokenStore() {
    return std::make_unique<store::Store>(store::StoreOptions{.AppDataDir = tmp.file("appdata2"), .DBPath = tmp.path()});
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
  std::unique_ptr<store::Store> st =
      std::make_unique<store::Store>(store::StoreOptions{.AppDataDir = tmp.file("appdata"), .PasswordIterations = 1000});
  Server ui{*st};
  http::Handler handler = routeHandler(ui);

 private:
  static http::ResponseRecorder callWith(const http::Handler& h, std::string_view method, std::string_view target,
                                         std::string body) {
    auto r = makeRequest(method, target);
    r.header.set("X-Velunor-Desktop-Token", "test-token");
    r.body = http::stringBody(std::move(body));
    http::ResponseRecorder w;
    h(w, r);
    return w;
  }
};

}  // namespace velunor::ui::testing
