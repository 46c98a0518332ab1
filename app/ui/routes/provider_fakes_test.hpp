#pragma once
// Test support: a remote provider of our own on 127.0.0.1 (an ephemeral port) that answers canned
// or computed replies per "METHOD /path" and keeps every request it got, and the environment that
// points the program's provider addresses, home folder and separate runner at test-owned places.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/store.hpp"
#include "app/ui/providers/provider_addresses.hpp"
#include "app/ui/routes/route_table.hpp"
#include "app/ui/server.hpp"
#include "app/ui/test_support.hpp"
#include "base/text.hpp"
#include "net/http/recorder.hpp"
#include "net/http/server.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::ui::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string rawQuery;
  std::string body;
  http::Header header;

  std::string query(std::string_view key) const { return http::parseQuery(rawQuery).get(key); }
};

class FakeProvider {
 public:
  using Handler = std::function<void(http::ResponseWriter&, const SeenRequest&)>;

  FakeProvider() : server_([this](http::ResponseWriter& w, http::Request& r) { serve(w, r); }) {
    auto ok = server_.listen("127.0.0.1:0");
    EXPECT_TRUE(ok.has_value());
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  // "GET /v1/models" answered by `h`; a later call for the same route replaces it.
  void route(const std::string& methodPath, Handler h) {
    std::lock_guard lk(mu_);
    routes_[methodPath] = std::move(h);
  }
  // A canned JSON answer.
  void reply(const std::string& methodPath, int status, std::string body) {
    route(methodPath, [status, body = std::move(body)](http::ResponseWriter& w, const SeenRequest&) {
      w.header().set("Content-Type", "application/json");
      w.writeHeader(status);
      (void)w.write(body);
    });
  }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lk(mu_);
    return seen_;
  }
  std::vector<SeenRequest> seen(std::string_view methodPath) const {
    std::vector<SeenRequest> out;
    for (auto& s : seen())
      if (s.method + " " + s.path == methodPath) out.push_back(s);
    return out;
  }

 private:
  void serve(http::ResponseWriter& w, http::Request& r) {
    SeenRequest s{r.method, r.url.path, r.url.rawQuery, r.readBody().value_or(""), r.header};
    Handler h;
    {
      std::lock_guard lk(mu_);
      seen_.push_back(s);
      if (auto it = routes_.find(r.method + " " + r.url.path); it != routes_.end()) h = it->second;
    }
    if (!h) {
      w.writeHeader(404);
      (void)w.write(R"({"error":"no such route"})");
      return;
    }
    h(w, s);
  }

  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<SeenRequest> seen_;
  http::Server server_;
};

// Every provider address at `fake`, the home and data folders in a temporary folder, and the
// separate runner's address on a port nothing listens on (unless `externalRunner` names one).
class ProviderEnv {
 public:
  explicit ProviderEnv(const FakeProvider& fake) {
    for (const auto* a : {&kOpenAIAddress, &kGoogleAIAddress, &kAnthropicAddress, &kXAIAddress, &kHuggingFaceAddress,
                          &kPuterAddress, &kPuterSiteAddress, &kOpenRouterAddress})
      env.set(a->variable, fake.origin());
    env.set("HOME", home.path());
    env.set("LOCALAPPDATA", home.file("appdata"));
    env.set("PATH", home.file("bin"));
    env.set("VELUNOR_EXTERNAL_TARNIK_HOST", "http://127.0.0.1:" + std::to_string(closedPort()));
  }
  // A port that was free a moment ago and that nobody listens on now.
  static int closedPort() {
    auto l = http::Listener::listen("127.0.0.1:0");
    EXPECT_TRUE(l.has_value());
    int port = l->port();
    l->close();
    return port;
  }

  platform::ScopedEnv env;
  platform::TempDir home{"velunor-providers-"};
};

// A UI server with its own store in the test's home folder, for the provider routes.
class ProviderRouteTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    ui.Token = "t";
  }
  http::ResponseRecorder send(std::string_view method, std::string_view path, std::string body = "") {
    auto r = makeRequest(method, path);
    r.header.set("X-Velunor-Desktop-Token", "t");
    r.body = http::stringBody(std::move(body));
    http::ResponseRecorder w;
    routeHandler(ui)(w, r);
    return w;
  }
  http::ResponseRecorder get(std::string_view path) { return send("GET", path); }

  FakeProvider fake;
  ProviderEnv penv{fake};
  std::unique_ptr<store::Store> store = std::make_unique<store::Store>(store::StoreOptions{.AppDataDir = penv.home.file("data")});
  Server ui{*store};
};

// {"data":[{"id":...},...]}
inline std::string openAIList(const std::vector<std::string>& ids) {
  std::string out = R"({"object":"list","data":[)";
  for (size_t i = 0; i < ids.size(); i++) out += (i ? "," : "") + std::string(R"({"id":")") + ids[i] + R"("})";
  return out + "]}";
}

}  // namespace velunor::ui::testing
