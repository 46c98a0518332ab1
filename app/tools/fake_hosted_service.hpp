#pragma once
// Tests of the web tools: a fake of the upstream hosted service on 127.0.0.1 that checks each
// request's Bearer signature against the test key and answers from fixture pages, and a fixture
// that makes the key, starts the fake and points the service setting at it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/tools/tables.hpp"
#include "app/tools/tool.hpp"
#include "app/tools/web_search.hpp"
#include "auth/testkey.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "envconfig/envtest.hpp"
#include "net/http/server.hpp"
#include "platform/fs.hpp"

namespace velunor::tools::testing {

inline OJson fixture(const std::string& name) {
  auto text = platform::readFile(std::string(VELUNOR_TESTDATA) + "/" + name);
  EXPECT_TRUE(text.has_value()) << name;
  auto parsed = base::json::parseOrdered(text ? *text : "null");
  EXPECT_TRUE(parsed.has_value()) << name;
  return parsed ? *parsed : OJson();
}

class FakeHostedService {
 public:
  struct Seen {
    std::string path;
    std::string requestURI;
    std::string contentType;
    std::string authorization;
    std::string body;
    bool signatureValid = false;
  };

  // `publicBlob`: the base64 key blob that signatures must carry and verify against.
  explicit FakeHostedService(std::string publicBlob)
      : publicBlob_(std::move(publicBlob)), pages_(fixture("hosted_service.json")),
        server_([this](http::ResponseWriter& w, http::Request& r) { handle(w, r); }) {
    auto r = server_.listen("127.0.0.1:0");
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  // Every later request is answered with this status and body.
  void failWith(int status, std::string body = "{\"error\":\"secret detail\"}") {
    std::lock_guard lk(mu_);
    failStatus_ = status;
    failBody_ = std::move(body);
  }
  // Every later request gets this body with status 200.
  void answerWith(std::string body) {
    std::lock_guard lk(mu_);
    rawAnswer_ = std::move(body);
  }
  // Every later request is held until its client goes away.
  void hang() { hang_ = true; }

  std::vector<Seen> seen() const {
    std::lock_guard lk(mu_);
    return seen_;
  }
  size_t count(std::string_view path) const {
    size_t n = 0;
    for (const auto& s : seen())
      if (s.path == path) ++n;
    return n;
  }

 private:
  void handle(http::ResponseWriter& w, http::Request& r) {
    Seen s;
    s.path = r.url.path;
    s.requestURI = r.requestURI;
    s.contentType = r.header.get("Content-Type");
    s.authorization = r.header.get("Authorization");
    s.body = r.readBody().value_or("");
    std::string_view auth = s.authorization;
    if (r.method == "POST" && base::startsWith(auth, "Bearer ")) {
      std::string_view text = auth.substr(7);
      s.signatureValid = base::startsWith(text, publicBlob_ + ":") &&
                         auth::testing::verifySignatureText(text, "POST," + r.requestURI);
    }
    std::optional<int> failStatus;
    std::string failBody, raw;
    {
      std::lock_guard lk(mu_);
      seen_.push_back(s);
      failStatus = failStatus_;
      failBody = failBody_;
      raw = rawAnswer_;
    }
    if (hang_) {
      r.ctx.waitFor(std::chrono::seconds(30));
      return;
    }
    if (!s.signatureValid) return reply(w, 401, R"({"error":"unauthorized"})");
    if (failStatus) return reply(w, *failStatus, failBody);
    if (!raw.empty()) return reply(w, 200, raw);

    auto body = base::json::parseOrdered(s.body);
    if (!body || !body->is_object()) return reply(w, 400, R"({"error":"bad body"})");
    if (s.path == "/api/web_search") {
      // Fixture hits of the query, cut to the requested number.
      OJson hits = pages_["search"].value((*body).value("query", ""), OJson::array());
      if (body->contains("max_results") && hits.size() > (*body)["max_results"].get<size_t>())
        hits.erase(hits.begin() + (*body)["max_results"].get<ptrdiff_t>(), hits.end());
      return reply(w, 200, base::json::write(OJson{{"results", hits}, {"took_ms", 3}}));
    }
    if (s.path == "/api/web_fetch") {
      std::string url = (*body).value("url", "");
      if (!pages_["fetch"].contains(url)) return reply(w, 404, R"({"error":"no such page"})");
      return reply(w, 200, base::json::write(pages_["fetch"][url]));
    }
    reply(w, 404, "{}");
  }

  static void reply(http::ResponseWriter& w, int status, std::string_view body) {
    w.header().set("Content-Type", "application/json");
    w.writeHeader(status);
    (void)w.write(body);
  }

  std::string publicBlob_;
  OJson pages_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  std::optional<int> failStatus_;
  std::string failBody_;
  std::string rawAnswer_;
  std::atomic<bool> hang_{false};
  http::Server server_;  // last: stopped before the members its handler uses
};

// A signing key where the program looks for it after start-up (isolated: the data folder), the
// fake service with the setting pointing at it, and a fixed clock.
class HostedServiceTest : public envconfig::testing::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    set("LOCALAPPDATA", tmp.file("appdata"));
    set("HOME", tmp.file("home"));
    set("VELUNOR_ISOLATED_RUNTIME", "1");
    std::filesystem::create_directories(tmp.file("appdata/Velunor AI"));
    auto made = auth::testing::makeKey(keyPath());
    ASSERT_TRUE(made.has_value()) << made.error().message();
    auto pub = platform::readFile(keyPath() + ".pub");
    ASSERT_TRUE(pub.has_value());
    service.emplace(base::split(base::trim(*pub), " ").at(1));
    set(std::string(kHostedServiceURLVariable), service->url());
    savedNow = nowFunc;
    nowFunc = [this] { return now; };
  }
  void TearDown() override {
    nowFunc = savedNow;
    service.reset();
    EnvTest::TearDown();
  }
  std::string keyPath() const { return tmp.file("appdata/Velunor AI/id_ed25519"); }

  platform::TempDir tmp;
  std::optional<FakeHostedService> service;
  base::Time now = base::Time::fromUnix(1700000000, 250000000, 3600);
  std::function<base::Time()> savedNow;
};

}  // namespace velunor::tools::testing
