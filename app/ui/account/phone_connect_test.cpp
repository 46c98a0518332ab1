/*
 * Checks how a phone gets paired with this desktop: which LAN address is offered, what the status
 * payload and deep link hold, what the broker is told, and which requests change the stored
 * config. The plain tests call the functions directly, with faked machine addresses where those
 * matter. The ConnectRoutes tests send requests through the HTTP handler, with a fake broker, and
 * then read the store back. Connect starts turned off there, so a test that needs a code first
 * posts to pairing/new. That code is then traded for a device secret, which heartbeats must carry
 * until a disconnect ends it.
 */
#include "app/ui/account/phone_connect.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <re2/re2.h>

#include "app/store/live_config.hpp"
#include "app/ui/routes/provider_fakes_test.hpp"
#include "app/ui/routes/store_test_support.hpp"
#include "platform/fs.hpp"
#include "platform/lan.hpp"

namespace velunor::ui {
namespace {

using testing::FakeProvider;
using testing::parsedJson;
using OJson = nlohmann::ordered_json;

// The machine's addresses as a test sets them; the real ones come back afterwards.
class ScopedAddresses {
 public:
  // Installing a source hands back the one it replaced, and that is kept for the destructor. The
  // lambdas capture by value, so the fake does not depend on the arguments staying alive. Scopes
  // must end in reverse order of creation, or an older fake would be put back last.
  ScopedAddresses(std::optional<std::string> routed, std::vector<std::string> interfaces)
      : old_(platform::setLocalAddressSource({[routed] { return routed; }, [interfaces] { return interfaces; }})) {}
  ~ScopedAddresses() { platform::setLocalAddressSource(old_); }

 private:
  platform::LocalAddressSource old_;
};

// A lower rank is better. The 172 rows pin both ends of the private block: 172.16 and 172.31 rank
// 2, while 172.32 is just outside and falls to 10 with other addresses. Link-local (50) still
// beats IPv6 (98) and text that is no address (99).
TEST(PhoneConnect, RanksAndPicksLANAddresses) {
  for (auto [addr, rank] : std::vector<std::pair<const char*, int>>{{"192.168.1.4", 0},
                                                                   {"10.2.3.4", 1},
                                                                   {"172.16.0.1", 2},
                                                                   {"172.31.255.1", 2},
                                                                   {"172.32.0.1", 10},
                                                                   {"100.64.0.1", 10},
                                                                   {"169.254.9.9", 50},
                                                                   {"fe80::1", 98},
                                                                   {"nope", 99}})
    EXPECT_EQ(localIPv4Priority(addr), rank) << addr;

  {
    // The better address is listed second, so taking the first interface would fail here: rank 0
    // beats rank 1.
    ScopedAddresses a(std::nullopt, {"10.9.8.7", "192.168.77.5"});
    EXPECT_EQ(preferredLocalIPv4(), "192.168.77.5");
  }
  {
    // With no private address at hand, rank 10 is still chosen over the link-local rank 50.
    ScopedAddresses a(std::nullopt, {"169.254.1.1", "100.64.0.9"});
    EXPECT_EQ(preferredLocalIPv4(), "100.64.0.9");
  }
  {
    // The routed address has rank 1 and the interface rank 0, so this passes only if a routed
    // address is taken before any ranking is done.
    ScopedAddresses a("10.1.1.1", {"192.168.0.2"});
    EXPECT_EQ(preferredLocalIPv4(), "10.1.1.1") << "the routed address wins";
  }
}

// A loopback or empty host would be useless to a phone, so it is swapped for the LAN address and
// only the port survives: "[::1]:9" keeps its 9. Other hosts pass through unchanged, brackets
// included, and no port is invented when the header has none.
TEST(PhoneConnect, HostAddressFollowsTheHostHeader) {
  ScopedAddresses a(std::nullopt, {"192.168.77.5"});
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {
      {"127.0.0.1:3001", "192.168.77.5:3001"}, {"localhost:80", "192.168.77.5:80"}, {"[::1]:9", "192.168.77.5:9"},
      {":7", "192.168.77.5:7"},                {"", "192.168.77.5"},               {"127.0.0.1", "192.168.77.5"},
      {"desk.lan", "desk.lan"},                {"desk.lan:3001", "desk.lan:3001"}, {"[fd00::5]:3001", "[fd00::5]:3001"},
  };
  for (const auto& c : cases) EXPECT_EQ(velunorConnectHostAddress(c.host), c.want) << c.host;
  // A LAN name without a port keeps the name and gets the bridge port.
  store::VelunorConfig cfg;
  // Zero counts as "not set", so the URL below must fall back to port 11439.
  cfg.VelunorConnectBridgePort = 0;
  EXPECT_EQ(velunorConnectStatusPayload("desk.lan", cfg, "").bridgeURL, "http://desk.lan:11439");
}

// Every reserved character in the first sample is percent-encoded, and a space becomes %20, not a
// plus sign. Letters, digits, the hyphen and non-ASCII bytes stay as they are.
TEST(PhoneConnect, EscapesDeepLinkValues) {
  EXPECT_EQ(urlQueryEscape("http://a b/?x=1&y=2#f+%"), "http%3A%2F%2Fa%20b%2F%3Fx%3D1%26y%3D2%23f%2B%25");
  EXPECT_EQ(urlQueryEscape("ABCD-é"), "ABCD-é");
}

// With a loopback Host header and no interface there is nothing to offer the phone. The bridge URL
// is then empty, and so are the landing URL and the payload, instead of naming an address that
// cannot work. The stored pairing URL does not depend on the LAN, so it is still shown, trimmed.
TEST(PhoneConnect, StatusWithoutALANAddress) {
  ScopedAddresses a(std::nullopt, {});
  store::VelunorConfig cfg;
  cfg.VelunorConnectEnabled = true;
  cfg.VelunorConnectPairingCode = "ABCD1234";
  cfg.VelunorConnectPairingURL = " http://stored/pair ";
  auto s = velunorConnectStatusPayload("127.0.0.1:3001", cfg, "");
  EXPECT_EQ(s.bridgeURL, "");
  EXPECT_EQ(s.json["bridgeUrl"], "");
  EXPECT_EQ(s.json["landingUrl"], "");
  EXPECT_EQ(s.json["pairingPayload"], "");
  EXPECT_EQ(s.json["pairingUrl"], "http://stored/pair");
  EXPECT_EQ(s.json["apkAvailable"], false);
  EXPECT_TRUE(velunorConnectRegisterBroker("", cfg)) << "nothing to register is success";
}

// The broker's answer ends up in an error message, so a 10000-byte refusal must be cut to
// kBrokerRefusalLimit. The base URL ends in a slash while the faked route has a single one, so
// this also checks that joining does not double it.
TEST(PhoneConnect, BrokerRefusalIsCut) {
  FakeProvider broker;
  broker.reply("POST /mc/register.php", 500, std::string(10000, 'e'));
  store::VelunorConfig cfg;
  cfg.VelunorConnectBrokerBaseURL = broker.origin() + "/mc/";
  cfg.VelunorConnectPairingCode = "ABCD1234";
  auto r = velunorConnectRegisterBroker("http://192.168.77.5:11439", cfg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "broker register failed: " + std::string(kBrokerRefusalLimit, 'e'));
  // A private network address is not loopback, so plain http to it is refused with an error about
  // the scheme.
  cfg.VelunorConnectBrokerBaseURL = "http://10.255.255.1/mc";
  EXPECT_TRUE(base::contains(velunorConnectRegisterBroker("http://x:1", cfg).error().message(), "must use https"));
}

// Fixture for the route tests. Its members are built before SetUp runs, so the faked addresses are
// already in place when the base class prepares the store. The base SetUp must come first because
// the config update needs st, and the canned broker reply is set before the config points there.
class ConnectRoutes : public testing::StoreRouteTest {
 protected:
  void SetUp() override {
    StoreRouteTest::SetUp();
    broker.reply("POST /mc/register.php", 200, "{}");
    ASSERT_TRUE(st->UpdateVelunorConfig([&](store::VelunorConfig& c) -> base::Result<> {
      c.VelunorConnectBrokerBaseURL = broker.origin() + "/mc";
      c.DesktopAPIKey = "key-9";
      return {};
    }));
  }
  // Returns only the parsed body and drops the HTTP status; tests that care about the code use
  // call directly.
  OJson post(std::string_view path, const OJson& body = OJson::object()) {
    return parsedJson(call("POST", path, base::json::write(body)).body);
  }
  // Reads the store again at each call and returns a copy, so a value kept as "before" is not
  // altered by later requests.
  store::VelunorConfig cfg() { return st->VelunorConfig().Config; }

  ScopedAddresses lan{std::nullopt, {"10.9.8.7", "192.168.77.5"}};
  FakeProvider broker;
};

// Follows one pairing from start to end, and each step relies on the state left by the one before:
// new code, wrong code, right code, reused code, heartbeat, disconnect. Reordering the steps
// changes what the later checks mean.
TEST_F(ConnectRoutes, NewCodeThenPairHeartbeatAndDisconnect) {
  auto s = post("/api/v1/velunor/connect/pairing/new");
  // The JSON type keeps insertion order, so this comparison fixes the order of the keys as well as
  // their names.
  std::vector<std::string> keys;
  for (auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "status", "pairingCode", "pairingUrl", "pairingPayload",
                                            "bridgeUrl", "bridgePort", "deviceName", "deviceModel", "devicePlatform",
                                            "deviceAddress", "deviceBridgeUrl", "lastSeen", "selectedMobileModel",
                                            "localLlmEnabled", "runtimeReady", "companionProject", "landingUrl",
                                            "apkUrl", "apkAvailable"}));
  std::string code = s["pairingCode"];
  EXPECT_TRUE(RE2::FullMatch(code, "[0-9A-F]{8}")) << code;
  EXPECT_EQ(s["bridgeUrl"], "http://192.168.77.5:11439");
  EXPECT_EQ(s["status"], "pairing");
  EXPECT_EQ(s["pairingPayload"], "VELUNOR_CONNECT|bridge=http://192.168.77.5:11439|code=" + code + "|model=gemma-4-e2b");
  // The pairing URL leads to this server's own pair route on port 3456, whereas the bridge URL
  // above uses 11439.
  EXPECT_EQ(cfg().VelunorConnectPairingURL, "http://192.168.77.5:3456/api/v1/velunor/connect/mobile/pair?code=" + code);
  auto reg = broker.seen("POST /mc/register.php");
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].header.get("X-Velunor-API-Key"), "key-9");
  // Compared as text, so the key order and the formatting sent to the broker are checked too.
  EXPECT_EQ(reg[0].body, base::json::write(OJson{{"pairingCode", code},
                                                 {"bridgeUrl", "http://192.168.77.5:11439"},
                                                 {"status", "pairing"},
                                                 {"selectedMobileModel", "gemma-4-e2b"},
                                                 {"localLlmEnabled", cfg().VelunorConnectLocalLLMEnabled},
                                                 {"runtimeReady", false}}));

  // One wrong character: refused, nothing changes.
  std::string wrong = code;
  // Changes the last of the eight characters to one that is sure to differ: a '0' becomes '1',
  // anything else becomes '0'. The result is still well-formed hex, so it is refused for its value
  // and not its shape.
  wrong[7] = wrong[7] == '0' ? '1' : '0';
  auto before = cfg();
  auto refused = call("POST", "/api/v1/velunor/connect/mobile/pair", base::json::write(OJson{{"pairingCode", wrong}}));
  EXPECT_EQ(parsedJson(refused.body)["error"], "pairing code is invalid");
  EXPECT_EQ(cfg(), before);

  // The code is sent in lower case to show that matching ignores case, and the padded device name
  // must come back trimmed. An unknown model does not fail the pairing; the reply shows the stored
  // profile instead.
  auto paired = post("/api/v1/velunor/connect/mobile/pair",
                     {{"pairingCode", base::toLowerAscii(code)}, {"deviceName", " Pixel "}, {"deviceModel", "P8"},
                      {"devicePlatform", "android"}, {"deviceBridgeUrl", "127.0.0.1:5000"},
                      {"selectedMobileModel", "NOT-A-MODEL"}, {"runtimeReady", true}});
  EXPECT_EQ(paired["status"], "connected");
  EXPECT_EQ(paired["deviceName"], "Pixel");
  EXPECT_EQ(paired["selectedMobileModel"], "gemma-4-e2b") << "answered as stored";
  EXPECT_EQ(paired["runtimeReady"], true);
  // The phone said loopback; the remote address of the request stands in for it.
  EXPECT_EQ(paired["deviceBridgeUrl"], "");

  // The pairing hands out the secret the heartbeats carry, and spends the code.
  std::string secret = paired["deviceSecret"];
  // 64 lower-case hex digits, which is 32 bytes.
  EXPECT_TRUE(RE2::FullMatch(secret, "[0-9a-f]{64}")) << secret;
  EXPECT_EQ(paired["pairingCode"], "");
  EXPECT_EQ(parsedJson(call("POST", "/api/v1/velunor/connect/mobile/pair",
                            base::json::write(OJson{{"pairingCode", code}, {"deviceName", "Intruder"}})).body)["error"],
            "pairing code is invalid");
  EXPECT_EQ(cfg().VelunorConnectDeviceName, "Pixel");
  auto shown = parsedJson(call("GET", "/api/v1/velunor/config").body);
  EXPECT_TRUE(shown["velunorConnectDeviceSecret"].get<std::string>().empty()) << "the page never sees it";
  // Reads the raw config file, not the store, since the store would hand back the usable secret.
  // The assertion on the read matters: without it a missing file would not be told apart from a
  // sealed one.
  auto file = platform::readFile(st->DefaultVelunorConfigPath());
  ASSERT_TRUE(file);
  EXPECT_FALSE(base::contains(*file, secret)) << "sealed at rest";

  // A heartbeat moves "pairing" back to "connected"; empty fields keep theirs.
  ASSERT_TRUE(st->UpdateVelunorConfig([](store::VelunorConfig& c) -> base::Result<> {
    c.VelunorConnectStatus = "pairing";
    return {};
  }));
  auto beat = post("/api/v1/velunor/connect/mobile/heartbeat",
                   {{"deviceSecret", secret}, {"deviceName", ""}, {"deviceModel", "P9"}});
  EXPECT_EQ(beat["ok"], true);
  EXPECT_EQ(beat["status"], "connected");
  EXPECT_FALSE(beat["lastSeen"].get<std::string>().empty());
  EXPECT_EQ(cfg().VelunorConnectStatus, "connected");
  EXPECT_EQ(cfg().VelunorConnectDeviceModel, "P9");

  // Without the secret, or with it after a disconnect, a heartbeat changes nothing.
  for (bool disconnected : {false, true}) {
    if (disconnected) post("/api/v1/velunor/connect/mobile/disconnect");
    for (const OJson& body : {OJson{{"deviceModel", "Evil"}}, OJson{{"deviceSecret", ""}, {"deviceModel", "Evil"}},
                              OJson{{"deviceSecret", std::string(64, '0')}, {"deviceModel", "Evil"}},
                              OJson{{"deviceSecret", secret}, {"deviceModel", "Evil"}}}) {
      if (!disconnected && body.value("deviceSecret", "") == secret) continue;
      auto before = cfg();
      auto w = call("POST", "/api/v1/velunor/connect/mobile/heartbeat", base::json::write(body));
      EXPECT_EQ(w.code, 500) << body.dump();
      EXPECT_EQ(parsedJson(w.body)["error"], "device secret is invalid") << body.dump();
      EXPECT_EQ(cfg(), before);
    }
  }
  // The disconnect ran once, in the second pass. It leaves Connect on and waiting for a new phone,
  // not disabled.
  EXPECT_EQ(cfg().VelunorConnectStatus, "pairing");
  EXPECT_FALSE(cfg().VelunorConnectPairingCode.empty()) << "a disconnect makes a fresh code";
  EXPECT_NE(cfg().VelunorConnectPairingCode, code);
}

TEST_F(ConnectRoutes, WrongCodesAreSlowed) {
  std::string code = post("/api/v1/velunor/connect/pairing/new")["pairingCode"];
  auto pair = [&](std::string_view c) {
    auto body = base::json::write(OJson{{"pairingCode", c}});
    return parsedJson(call("POST", "/api/v1/velunor/connect/mobile/pair", body).body);
  };
  // A few mistakes are heard at once; then each one makes the next attempt wait, and the wait grows.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pair("00000000")["error"], "pairing code is invalid") << i;
  // Counts wrong codes that got the ordinary answer. Six are in already and the loop allows up to
  // five more; reaching 12 fails the test, so it cannot spin forever if the slowing is lost.
  int heard = 6;
  while (pair("00000000")["error"] == "pairing code is invalid")
    ASSERT_LT(++heard, 12) << "wrong codes are never slowed";
  // While it waits even the right code is not looked at, so guesses cannot run through the codes.
  std::string refused = pair(code)["error"];
  EXPECT_TRUE(RE2::FullMatch(refused, R"(too many wrong pairing codes: try again in \d+ s)")) << refused;
  EXPECT_EQ(cfg().VelunorConnectStatus, "pairing");
  // A new code starts afresh.
  code = post("/api/v1/velunor/connect/pairing/new")["pairingCode"];
  EXPECT_EQ(pair(code)["status"], "connected");
}

// No code is requested here, so Connect is still off. Both routes must report that instead of
// judging the code or the missing secret.
TEST_F(ConnectRoutes, TurnedOff) {
  for (const char* path : {"/api/v1/velunor/connect/mobile/pair", "/api/v1/velunor/connect/mobile/heartbeat"}) {
    auto w = call("POST", path, R"({"pairingCode":"X"})");
    EXPECT_EQ(w.code, 500);
    EXPECT_EQ(parsedJson(w.body)["error"], "Velunor Connect is turned off") << path;
  }
  EXPECT_TRUE(broker.seen().empty()) << "a refused route registers nothing";
  EXPECT_EQ(post("/api/v1/velunor/connect/mobile/disconnect")["status"], "disabled") << "answered as stored";
}

TEST_F(ConnectRoutes, StatusNeverWaitsForTheBroker) {
  post("/api/v1/velunor/connect/pairing/new");
  // The registration may reach the broker after this test's body has ended, so what the held
  // reply waits on is shared with the handler, not left on this stack.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
  };
  auto gate = std::make_shared<Gate>();
  // Installed only after pairing/new has answered, so that request still gets the quick reply from
  // SetUp. The handler owns a share of the gate, returns at once if it is already open, and gives
  // up after 4 seconds so that it cannot block for good.
  broker.route("POST /mc/register.php", [gate](http::ResponseWriter& w, const testing::SeenRequest&) {
    std::unique_lock lk(gate->mu);
    gate->cv.wait_for(lk, std::chrono::seconds(4), [&] { return gate->released; });
    w.writeHeader(200);
  });
  auto w = call("GET", "/api/v1/velunor/connect/status");
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(parsedJson(w.body)["status"], "pairing");
  {
    // The flag is set under the mutex so that a handler between its check and its wait cannot miss
    // the wake-up.
    std::lock_guard lk(gate->mu);
    gate->released = true;
  }
  gate->cv.notify_all();
}

TEST_F(ConnectRoutes, LandingPageAndPackage) {
  post("/api/v1/velunor/connect/pairing/new");
  ASSERT_TRUE(st->UpdateVelunorConfig([](store::VelunorConfig& c) -> base::Result<> {
    // The ampersand is there on purpose: the page must show it as an HTML entity inside the link.
    c.VelunorConnectPublicAPKURL = "https://dl.example.net/app.apk?a=1&b=2";
    return {};
  }));
  auto page = call("GET", "/velunor/connect");
  EXPECT_EQ(page.code, 200);
  EXPECT_EQ(page.header().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(base::contains(page.body, "https://dl.example.net/app.apk?a=1&amp;b=2")) << page.body;
  // Two layers of escaping meet here: the bridge URL is percent-encoded as a query value, and the
  // ampersand between parameters is then escaped for HTML.
  EXPECT_TRUE(base::contains(page.body, "velunorconnect://pair?bridge=http%3A%2F%2F192.168.77.5%3A11439&amp;code="));
  EXPECT_TRUE(base::contains(page.body, "Model profile: Gemma 4 E2B"));
  // It shows the pairing code: never inside another site's frame, its address never a referrer.
  EXPECT_EQ(page.header().get("X-Frame-Options"), "DENY");
  EXPECT_EQ(page.header().get("Content-Security-Policy"), "frame-ancestors 'none'");
  EXPECT_EQ(page.header().get("Referrer-Policy"), "no-referrer");

  // Built by hand because the Host header has to name another site. The handler must answer 403 on
  // that name alone, although the path is the same one that just worked.
  auto foreign = testing::makeRequest("GET", "/velunor/connect", "rebound.example.net:3456");
  http::ResponseRecorder fw;
  handler(fw, foreign);
  EXPECT_EQ(fw.code, 403);
  EXPECT_EQ(fw.body, "Velunor Connect pages are served to this computer only.");

  // Points the package lookup at an empty temporary directory, so an APK in the real working
  // directory cannot turn the expected 404 into a 200.
  ui.WorkingDir = tmp.file("work");
  auto missing = call("GET", "/velunor/connect/android/app");
  EXPECT_EQ(missing.code, 404);
  EXPECT_EQ(missing.body, "Velunor Connect APK is not bundled in this build yet.");
  ASSERT_TRUE(platform::makeDirs(tmp.file("work/dist")));
  // The file is looked for at request time: the next call finds it with no restart. The download
  // name in the header differs from the name on disk.
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file("work/dist/velunor-connect.apk"), "PK-apk-bytes"));
  auto apk = call("GET", "/velunor/connect/android/app");
  EXPECT_EQ(apk.code, 200);
  EXPECT_EQ(apk.body, "PK-apk-bytes");
  EXPECT_EQ(apk.header().get("Content-Type"), "application/vnd.android.package-archive");
  EXPECT_EQ(apk.header().get("Content-Disposition"), R"(attachment; filename="VelunorConnect.apk")");
  auto r = testing::makeRequest("GET", "/velunor/connect/android/app");
  // Byte ranges include both ends, so 0-1 means two bytes, "PK", sent with status 206 instead of
  // 200.
  r.header.set("Range", "bytes=0-1");
  http::ResponseRecorder part;
  handler(part, r);
  EXPECT_EQ(part.code, 206);
  EXPECT_EQ(part.body, "PK");
}

}  // namespace
}  // namespace velunor::ui
