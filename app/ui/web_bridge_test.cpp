// The web site's bridge, served on a loopback port of its own in front of a runner of ours.
#include "app/ui/web_bridge.hpp"

#include <gtest/gtest.h>

#include "app/store/live_config.hpp"
#include "app/ui/routes/provider_fakes_test.hpp"
#include "net/http/client.hpp"

namespace velunor::ui {
namespace {

const base::Context bg = base::Context::background();
const std::string kSite = "https://velunor.ai";
// Ends in the line break that http::error puts after its message.
constexpr const char* kRefused = "Velunor Desktop Sync only accepts requests from Velunor Web.\n";
constexpr const char* kOff = "Velunor Raraviv Erezuri is turned off in desktop settings.\n";

// Runs the real handler on a real loopback port, with a fake runner behind it that records what
// reaches it. A test sends as a browser page would and then checks both the answer and the
// runner's record.
class Bridge : public testing::ProviderRouteTest {
 protected:
  void SetUp() override {
    ProviderRouteTest::SetUp();
    penv.env.set("TARNIK_HOST", fake.origin());
    // Must be cleared before WebBridgeHandler() is called below, since the handler reads the
    // variable once, when it is made. Unset, it stands for kSite.
    penv.env.set(std::string(kWebBridgeSiteVariable), std::nullopt);
    fake.reply("GET /api/version", 200, R"({"version":"0.1.0"})");
    fake.reply("GET /api/tags", 200, R"({"models":[]})");
    // Answers in two flushed pieces, like a streamed chat, and puts the size of the received body
    // in the second, so a test can tell that the body arrived whole.
    fake.route("POST /api/chat", [](http::ResponseWriter& w, const testing::SeenRequest& r) {
      w.header().set("Content-Type", "application/x-ndjson");
      (void)w.write("{\"message\":{\"content\":\"one\"}}\n");
      (void)w.flush();
      (void)w.write("{\"message\":{\"content\":\"" + std::to_string(r.body.size()) + "\"},\"done\":true}\n");
    });
    bridge = std::make_unique<http::Server>(ui.WebBridgeHandler());
    // Port 0 lets the system pick a free one; send() asks the bridge for the resulting address.
    ASSERT_TRUE(bridge->listen("127.0.0.1:0"));
  }
  void switchTo(bool on) {
    // Starts from the stored settings so that only the switch changes.
    auto cfg = store->VelunorConfig().Config;
    cfg.DesktopWebBridgeEnabled = on;
    ASSERT_TRUE(store->SetVelunorConfig(cfg));
  }
  http::Response send(std::string method, std::string path, std::string origin, http::Header extra = {},
                      std::string body = "") {
    http::ClientRequest req{.method = std::move(method), .url = "http://" + bridge->address() + path,
                            .header = std::move(extra), .body = std::move(body)};
    // An empty origin means the header is left out, as in a request that no page made.
    if (!origin.empty()) req.header.set("Origin", origin);
    auto resp = http::Client().send(bg, req);
    // A failed connection is reported here and gives an empty response, so the caller's own checks
    // can still run.
    EXPECT_TRUE(resp.has_value()) << (resp ? "" : resp.error().message());
    return resp.value_or(http::Response{});
  }
  size_t runnerCalls() { return fake.seen().size(); }

  std::unique_ptr<http::Server> bridge;
};

// Near misses of the site's address: another scheme, another letter case, a longer host, and the
// default port written out. None may pass, and none may reach the runner.
TEST_F(Bridge, AdmitsOnlyTheSitesTwoOriginsExactly) {
  for (std::string origin : {"", "http://velunor.ai", "https://Velunor.ai", "https://velunor.ai.evil.example",
                             "https://velunor.ai:443", "null", "http://127.0.0.1:3000"}) {
    auto r = send("GET", "/api/tags", origin);
    EXPECT_EQ(r.statusCode, 403) << origin;
    EXPECT_EQ(r.body, kRefused) << origin;
    EXPECT_FALSE(r.header.has("Access-Control-Allow-Origin")) << origin;
  }
  EXPECT_EQ(runnerCalls(), 0u);

  for (std::string origin : {kSite + " ", std::string("https://www.velunor.ai")}) {
    auto r = send("GET", "/api/tags", origin);
    EXPECT_EQ(r.statusCode, 200) << origin;
    EXPECT_EQ(r.body, R"({"models":[]})");
    // The space after the first origin is trimmed before the comparison, and the trimmed form is
    // what comes back.
    EXPECT_EQ(r.header.get("Access-Control-Allow-Origin"), base::trim(origin));
    EXPECT_EQ(r.header.get("Vary"), "Origin");
  }
}

TEST_F(Bridge, PreflightsAnswerEvenWhileSwitchedOffAndNothingElseDoes) {
  switchTo(false);
  http::Header h;
  // Upper case on purpose: the value is compared without regard to case and answered as "true".
  h.set("Access-Control-Request-Private-Network", "TRUE");
  auto pre = send("OPTIONS", "/api/chat", kSite, h);
  EXPECT_EQ(pre.statusCode, 204);
  EXPECT_EQ(pre.body, "");
  EXPECT_EQ(pre.header.get("Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(pre.header.get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(pre.header.get("Access-Control-Allow-Headers"),
            "Content-Type, X-Velunor-Email, X-Velunor-Session-Token, X-Velunor-Bridge-Client");
  // The private network header is sent only to a preflight that asks for it.
  EXPECT_FALSE(send("OPTIONS", "/api/chat", kSite).header.has("Access-Control-Allow-Private-Network"));

  auto off = send("GET", "/api/tags", kSite);
  EXPECT_EQ(off.statusCode, 503);
  EXPECT_EQ(off.body, kOff);
  // Without this header the browser would hide the 503 and its message from the page.
  EXPECT_EQ(off.header.get("Access-Control-Allow-Origin"), kSite);
  EXPECT_EQ(runnerCalls(), 0u) << "the runner is not contacted";

  // An unreadable configuration counts as off.
  ASSERT_TRUE(platform::writeFileAtomic(store->DefaultVelunorConfigPath(), "{not json"));
  EXPECT_EQ(send("POST", "/api/chat", kSite, {}, "{}").statusCode, 503);
}

TEST_F(Bridge, ForwardsOnlyTheModelListAndTheChatWithTheDesktopToken) {
  // Right path with the wrong method, a trailing slash, and other calls of the runner: the method
  // and the path must match exactly.
  for (auto [method, path] : {std::pair{"GET", "/api/chat"}, {"POST", "/api/tags"}, {"GET", "/api/tags/"},
                              {"GET", "/api/version"}, {"POST", "/api/show"}, {"GET", "/"}}) {
    auto r = send(method, path, kSite);
    EXPECT_EQ(r.statusCode, 404) << method << " " << path;
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(r.header.get("Access-Control-Allow-Origin"), kSite);
  }
  EXPECT_EQ(runnerCalls(), 0u);

  http::Header forged;
  // The page tries to supply the desktop token itself; the runner must see the bridge's own value
  // instead.
  forged.set("X-Velunor-Desktop-Token", "from-the-page");
  auto chat = send("POST", "/api/chat", kSite, forged, R"({"model":"velunor/echo"})");
  EXPECT_EQ(chat.statusCode, 200);
  // 24 is the length in bytes of the JSON sent above, counted by the fake runner.
  EXPECT_EQ(chat.body, "{\"message\":{\"content\":\"one\"}}\n{\"message\":{\"content\":\"24\"},\"done\":true}\n");
  EXPECT_EQ(chat.header.get("Access-Control-Allow-Origin"), kSite);
  auto seen = fake.seen("POST /api/chat");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header.get("X-Velunor-Desktop-Token"), "t");
  // The page's origin stops at the bridge.
  EXPECT_FALSE(seen[0].header.has("Origin"));
}

TEST(WebBridgeOrigins, OneSettingNamesTheSite) {
  platform::ScopedEnv env;
  env.set(std::string(kWebBridgeSiteVariable), std::nullopt);
  EXPECT_EQ(webBridgeAllowedOrigins(), (std::array<std::string, 2>{"https://velunor.ai", "https://www.velunor.ai"}));
  env.set(std::string(kWebBridgeSiteVariable), " https://www.site.example:8443/ ");
  EXPECT_EQ(webBridgeAllowedOrigins(),
            (std::array<std::string, 2>{"https://site.example:8443", "https://www.site.example:8443"}));
}

}  // namespace
}  // namespace velunor::ui
