/*
 * Checks the account client and the routes built on it against a fake HTTP provider. The client
 * tests call the functions directly: address resolution, reply decoding, the e-mail check and the
 * JSON exchange. The route tests write the fake's addresses into the stored configuration, call a
 * route, then compare the view it answered, the session and local account left in the store, and
 * the requests the fake recorded. A reply has to be registered before the call that uses it, and
 * registering the same method and path again replaces it, which is how a test changes the
 * service's mood midway.
 */
#include "app/ui/account/velunor_account.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "app/store/accounts.hpp"
#include "app/store/live_config.hpp"
#include "app/store/records.hpp"
#include "app/store/session.hpp"
#include "app/ui/routes/provider_fakes_test.hpp"
#include "app/ui/routes/store_test_support.hpp"

namespace velunor::ui {
namespace {

using testing::FakeProvider;
using testing::parsedJson;
using OJson = nlohmann::ordered_json;

// Walks one configuration through the order of precedence for an address: the operation's own
// configured key, then its environment variable, then a path added to WebURL, then the same path
// on the built-in site address.
TEST(VelunorAccountClient, ResolvesEachOperationsAddress) {
  platform::ScopedEnv env;
  // Cleared so that a value in the environment of whoever runs the test cannot replace the derived
  // sign-in address.
  env.set("VELUNOR_DESKTOP_SIGNIN_URL", std::nullopt);
  env.set("VELUNOR_DESKTOP_TASKS_URL", "https://tasks.example.net/up");
  store::VelunorConfig cfg;
  // Two trailing slashes, to show that they are dropped before the path is joined: the result has
  // a single slash ahead of "api".
  cfg.WebURL = "https://svc.example.net//";
  EXPECT_EQ(velunorAccountURL(velunorAccountOperation::SignIn, cfg), "https://svc.example.net/api/desktop/login.php");
  EXPECT_EQ(velunorAccountURL(velunorAccountOperation::PasswordChange, cfg),
            "https://svc.example.net/api/desktop/password.php");
  // The variable replaces the derived address as a whole, and only for a blank configured key.
  cfg.DesktopTasksURL = "   ";
  EXPECT_EQ(velunorAccountURL(velunorAccountOperation::TaskUpload, cfg), "https://tasks.example.net/up");
  // A configured address wins over the variable, which is still set here, and loses its
  // surrounding blanks.
  cfg.DesktopTasksURL = " https://own.example.net/t ";
  EXPECT_EQ(velunorAccountURL(velunorAccountOperation::TaskUpload, cfg), "https://own.example.net/t");
  cfg.WebURL = "";
  EXPECT_EQ(velunorAccountURL(velunorAccountOperation::SignUp, cfg),
            std::string(store::kVelunorSiteURL) + "/api/desktop/signup.php");
  // The switch was not set on this configuration, so having a tasks address does not by itself
  // turn the live services on.
  EXPECT_FALSE(velunorLiveServicesEnabled(cfg));

  // The address already carries an "email" value. It must be replaced, not joined by a second one,
  // and the query comes back sorted by key: z, email, a turns into a, email, z. The new value is
  // trimmed and its @ is escaped as %40.
  cfg.DesktopProfileURL = "https://svc.example.net/p?z=1&email=old%40x.io&a=2";
  EXPECT_EQ(velunorProfileReadURL(" ann@ex.io ", cfg).value(), "https://svc.example.net/p?a=2&email=ann%40ex.io&z=1");
}

// Each field has several candidate keys, and a candidate that is blank or not a string gives way
// to the next: a name of 5 is passed over for full_name. Top-level values come before nested ones,
// and "user" comes before "account" unless it is not an object, as in the first case. A reply that
// is an array, a bare string or not JSON at all gives an empty account, not an error.
TEST(VelunorAccountClient, DecodesAccountFieldsFromTheirCandidateKeys) {
  struct Case {
    const char* reply;
    // Fields left out of the initializer are empty strings, and the comparison covers the whole
    // struct, so a value decoded into the wrong field fails the case too.
    velunorRemoteAccount want;
  } cases[] = {
      {R"({"user":"x","account":{"name":"  Ann  ","email":"a@b.io"}})", {.Name = "Ann", .Email = "a@b.io"}},
      {R"({"name":" ","username":"ann1"})", {.Name = "ann1"}},
      {R"({"name":5,"full_name":"Full"})", {.Name = "Full"}},
      {R"({"token":" ","access_token":"at","user":{"token":"nested"}})", {.Token = "at"}},
      {R"({"user":{"token":"nested","avatar_url":"p.png"}})", {.Avatar = "p.png", .Token = "nested"}},
      {R"({"accessToken":"x","user":{"name":"U"},"account":{"name":"A"}})", {.Name = "U", .Token = "x"}},
      {R"([{"name":"x"}])", {}},
      {R"("text")", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeVelunorRemoteResult(c.reply), c.want) << c.reply;
}

// Both a bare address and the form with a display name are accepted, but just one address per
// input. The blocked domains are compared whole and without regard to letter case, so a subdomain
// of a blocked domain still passes. An address inside angle brackets goes through the same domain
// check as a bare one.
TEST(VelunorAccountClient, ChecksEmailAddresses) {
  const std::string bad = "enter a real email address in a valid format";
  const std::string blocked = "use a real email address you can access; disposable or placeholder inboxes are not allowed";
  struct Case {
    const char* email;
    std::string want;  // empty: accepted
  } cases[] = {
      {"ann@velunor-test.io", ""},
      {"  Ann.Lee+tag@Mail.Velunor.IO ", ""},
      {"Ann Lee <ann@velunor-test.io>", ""},
      {"\"Lee, Ann\" <ann@velunor-test.io>", ""},
      {"ann@sub.example.com", ""},
      {"", "email is required"},
      {"   ", "email is required"},
      {"ann", bad},
      {"ann@", bad},
      {"@x.io", bad},
      {"a@b@c.io", bad},
      {"\"a@b\"@c.io", bad},
      {"ann..lee@x.io", bad},
      {"Ann <ann@x.io", bad},
      {"ann@x.io, bob@y.io", bad},
      {"ann@example.com", blocked},
      {"ANN@EXAMPLE.COM", blocked},
      {"Ann <ann@mailinator.com>", blocked},
  };
  for (const auto& c : cases) {
    auto r = validateVelunorEmail(c.email);
    // Acceptance is turned into an empty string, so one comparison covers both the verdict and the
    // exact message.
    EXPECT_EQ(r ? std::string() : r.error().message(), c.want) << c.email;
  }
}

// The key and token must not leave in clear text, so the address is checked before a connection is
// tried. The exception for this machine covers http alone: ftp to a loopback address is refused,
// and so is http to a private network address. The message quotes the address as it was given.
TEST(VelunorAccountClient, RefusesPlainHTTPToAnotherHostBeforeSending) {
  for (const char* url : {"http://10.255.255.1/api", "ftp://127.0.0.1/x", "not a url"}) {
    auto r = velunorRemoteJSONCall(base::Context::background(), "GET", url, nullptr, "key", "tok");
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(r.error().is(base::ErrorKind::InvalidArgument)) << r.error().message();
    EXPECT_EQ(r.error().message(), fmt::format("Velunor web service URL \"{}\" must use https: plain http is allowed "
                                               "only for a loopback host", url));
  }
  EXPECT_TRUE(checkVelunorServiceURL("https://velunor.example.net/x"));
  // Loopback is recognized by name and as a bracketed IPv6 address, and a port does not disturb
  // the match.
  EXPECT_TRUE(checkVelunorServiceURL("http://localhost:9/x"));
  EXPECT_TRUE(checkVelunorServiceURL("http://[::1]:9/x"));
}

// Covers the exchange from both ends: the headers and body the fake received, and what the caller
// gets for a good, an oversized, a refused and a missing reply.
TEST(VelunorAccountClient, SendsHeadersAndReadsReplies) {
  FakeProvider fake;
  // The name alone fills the limit of 1048576 bytes. The JSON around it adds 9 bytes before and 2
  // after, so the whole reply is 1048587 bytes long.
  fake.reply("GET /big", 200, R"({"name":")" + std::string(kVelunorRemoteReplyLimit, 'x') + R"("})");
  fake.reply("GET /bare502", 502, "");
  fake.reply("POST /refused", 401, R"({"message":"  bad key  "})");
  fake.reply("POST /ok", 200, R"({"token":"t1"})");
  auto ctx = base::Context::background();

  OJson body = {{"a", 1}};
  // Key and token are handed over with blanks around them and must arrive trimmed, since a stray
  // blank from a settings field would otherwise become part of the credential.
  auto ok = velunorRemoteJSONCall(ctx, "POST", fake.origin() + "/ok", &body, " key1 ", " tok1 ");
  ASSERT_TRUE(ok) << ok.error().message();
  auto sent = fake.seen("POST /ok").at(0);
  EXPECT_EQ(sent.header.get("X-Velunor-API-Key"), "key1");
  EXPECT_EQ(sent.header.get("X-Velunor-Session-Token"), "tok1");
  EXPECT_EQ(sent.header.get("Content-Type"), "application/json");
  EXPECT_EQ(sent.body, R"({"a":1})");

  // A blank key or token leaves its header out instead of sending it empty, and a call without a
  // body sends no content type.
  auto big = velunorRemoteJSONCall(ctx, "GET", fake.origin() + "/big", nullptr, "  ", "  ");
  ASSERT_TRUE(big) << big.error().message();
  // An oversized reply is cut at the limit and still counts as a success. The cut removes the
  // closing quote and brace, so the decoder sees broken JSON and yields an empty account.
  EXPECT_EQ(big->size(), kVelunorRemoteReplyLimit);
  EXPECT_EQ(decodeVelunorRemoteResult(*big), velunorRemoteAccount{});
  auto bare = fake.seen("GET /big").at(0);
  EXPECT_FALSE(bare.header.has("X-Velunor-API-Key"));
  EXPECT_FALSE(bare.header.has("X-Velunor-Session-Token"));
  EXPECT_FALSE(bare.header.has("Content-Type"));

  // With no body to take a message from, the error text is built from the status. The refused call
  // further down shows the other path, where the message in the body is used, trimmed.
  auto b502 = velunorRemoteJSONCall(ctx, "GET", fake.origin() + "/bare502", nullptr, "k", "");
  ASSERT_FALSE(b502);
  EXPECT_EQ(velunorRemoteStatus(b502.error()), 502);
  EXPECT_EQ(b502.error().message(), "Velunor request failed with status 502");

  auto refused = velunorRemoteJSONCall(ctx, "POST", fake.origin() + "/refused", &body, "k", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(velunorRemoteStatus(refused.error()), 401);
  EXPECT_EQ(refused.error().message(), "bad key");

  // Nothing listens on this port, so there is no reply and no status. That absence is what
  // separates a service that cannot be reached from one that said no.
  auto gone = velunorRemoteJSONCall(ctx, "GET", "http://127.0.0.1:" + std::to_string(testing::ProviderEnv::closedPort()),
                                    nullptr, "k", "");
  ASSERT_FALSE(gone);
  EXPECT_EQ(velunorRemoteStatus(gone.error()), std::nullopt);
}

// ---- routes against a web service of our own ----

class AccountRoutes : public testing::StoreRouteTest {
 protected:
  // The base class is set up first because useService reads and writes the configuration through
  // st. The two standing replies answer the profile read and the task upload that follow a
  // sign-in; an empty object as profile changes no field. Tests replace them as needed.
  void SetUp() override {
    StoreRouteTest::SetUp();
    useService(true);
    fake.reply("GET /profile", 200, "{}");
    fake.reply("POST /tasks", 200, "{}");
  }
  // Points the account operations at the fake. It edits a copy of the stored configuration and
  // writes it back whole, so fields it does not touch, such as LocalEmail, keep their values. The
  // ASSERT inside returns from this helper only; the calling test goes on after a failure.
  void useService(bool live, std::string apiKey = "key-1") {
    auto cfg = st->VelunorConfig().Config;
    const std::string o = fake.origin();
    cfg.LiveServicesEnabled = live;
    cfg.WebURL = o;
    cfg.DesktopAPIKey = std::move(apiKey);
    cfg.DesktopSigninURL = o + "/signin";
    cfg.DesktopSignupURL = o + "/signup";
    cfg.DesktopProfileURL = o + "/profile";
    cfg.DesktopProfileUpdateURL = o + "/profile-update";
    cfg.DesktopTasksURL = o + "/tasks";
    cfg.DesktopPasswordURL = o + "/password";
    cfg.TermsURL = o + "/terms.php";
    ASSERT_TRUE(st->SetVelunorConfig(cfg));
  }
  // The service's address at a port nobody listens on.
  void unreachable() {
    // Call this after useService, which would set both addresses back to the fake. Only sign-in
    // and profile are moved; the live switch stays as it was.
    auto cfg = st->VelunorConfig().Config;
    std::string gone = "http://127.0.0.1:" + std::to_string(testing::ProviderEnv::closedPort());
    cfg.DesktopSigninURL = gone + "/signin";
    cfg.DesktopProfileURL = gone + "/profile";
    ASSERT_TRUE(st->SetVelunorConfig(cfg));
  }
  // Posts JSON and returns the parsed reply. A status other than the wanted one is recorded as a
  // failure but does not stop the test, so the caller still gets the body.
  OJson post(std::string_view path, const OJson& body, int want = 200) {
    auto w = call("POST", path, base::json::write(body));
    EXPECT_EQ(w.code, want) << path << " " << w.body;
    return parsedJson(w.body);
  }
  store::VelunorSession session() { return st->VelunorSession().value(); }
  // Two layers are unwrapped: value() fails the test if the store could not be read, while the
  // optional inside tells whether the password matched.
  bool localPassword(std::string_view email, std::string_view pw) {
    return st->ValidateVelunorLocalAccount(email, pw).value().has_value();
  }

  // GoogleTest builds a new fixture for each test, so registered replies and recorded requests do
  // not carry over from one test to the next.
  FakeProvider fake;
};

// The session view is compared as text, which also pins the order of its fields and the zero time
// written for a guest who has never signed in.
TEST_F(AccountRoutes, GuestViewsAreExact) {
  auto w = call("GET", "/api/v1/velunor/session");
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.header().get("Content-Type"), "application/json");
  EXPECT_EQ(base::trimSpace(w.body),
            R"({"signedIn":false,"name":"Guest user","email":"","localOnly":false,"signedInAt":"0001-01-01T00:00:00Z"})");
  auto a = parsedJson(call("GET", "/api/v1/velunor/account").body);
  // The keys are collected in the order they appear, since comparing parsed objects by value would
  // not show which fields come first.
  std::vector<std::string> keys;
  for (auto& [k, v] : a.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"signedIn", "name", "email", "localOnly", "signedInAt", "termsUrl",
                                            "copyrightUrl"}));
  EXPECT_EQ(a["termsUrl"], fake.origin() + "/terms.php");
  EXPECT_TRUE(fake.seen().empty()) << "no web-service call without a user";
  // Signing out without a session answers the guest view too.
  EXPECT_EQ(post("/api/v1/velunor/auth/signout", OJson::object())["name"], "Guest user");
}

// Crosses five states of the service with a right and a wrong local password. A refusal by the
// service is final, even when the local password is right. The local password decides only when
// the service is off, answers 503 or cannot be reached. An acceptance by the service wins over a
// local mismatch.
TEST_F(AccountRoutes, SignInMatrix) {
  enum Service { Off, Accepts, Refuses401, Answers503, Unreachable };
  struct Case {
    Service service;
    bool localRight;
    // A star accepts whatever message comes back, because the text of a failed connection is not
    // fixed.
    std::string wantError;  // empty: signed in
    bool wantLocalOnly;
  } cases[] = {
      {Off, true, "", true},
      {Off, false, "email or password is incorrect", false},
      {Accepts, true, "", false},
      {Accepts, false, "", false},
      {Refuses401, true, "wrong password", false},
      {Refuses401, false, "wrong password", false},
      {Answers503, true, "", true},
      {Answers503, false, "maintenance", false},
      {Unreachable, true, "", true},
      {Unreachable, false, "*", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "service " << c.service << " local right " << c.localRight);
    // A fresh address per case, so no earlier case's sync time carries over.
    const std::string email = fmt::format("ann{}@velunor-test.io", n++);
    // The cases share one store, so the last session has to go, or the check that nothing is
    // signed in would see it.
    ASSERT_TRUE(st->ClearVelunorSession());
    ASSERT_TRUE(st->UpsertVelunorLocalAccount("Ann Local", email, "local-pw"));
    useService(c.service != Off);
    // The accepting replies are registered afresh for each case, because a 401 or 503 left by an
    // earlier case would otherwise still be in force. The branches below then replace them where
    // the case calls for it.
    fake.reply("POST /signin", 200, R"({"token":"tok-A","user":{"name":"Ann Remote"}})");
    fake.reply("GET /profile", 200, "{}");
    if (c.service == Refuses401) fake.reply("POST /signin", 401, R"({"error":"wrong password"})");
    if (c.service == Answers503) {
      fake.reply("POST /signin", 503, R"({"message":"maintenance"})");
      fake.reply("GET /profile", 503, "{}");
    }
    if (c.service == Unreachable) unreachable();
    // The blanks around the right password show that the route trims it. The other password is
    // unknown to the local account, and the fake accepts it only because it does not look at what
    // it is sent.
    std::string typed = c.localRight ? " local-pw " : "remote-pw";

    auto w = call("POST", "/api/v1/velunor/auth/signin", base::json::write(OJson{{"email", email}, {"password", typed}}));
    if (!c.wantError.empty()) {
      EXPECT_EQ(w.code, 500) << w.body;
      if (c.wantError != "*") {
        EXPECT_EQ(parsedJson(w.body)["error"], c.wantError);
      }
      EXPECT_EQ(session().Email, "") << "nothing is signed in";
      EXPECT_TRUE(localPassword(email, "local-pw")) << "the local password stays";
      continue;
    }
    ASSERT_EQ(w.code, 200) << w.body;
    auto s = session();
    EXPECT_EQ(s.Email, email);
    EXPECT_EQ(s.LocalOnly, c.wantLocalOnly);
    EXPECT_EQ(parsedJson(w.body)["localOnly"], c.wantLocalOnly);
    // The token and the remote name come from the sign-in reply, so a session opened with the
    // local password has an empty token and keeps the local name.
    EXPECT_EQ(s.Token, c.service == Accepts ? "tok-A" : "");
    EXPECT_EQ(s.Name, c.service == Accepts ? "Ann Remote" : "Ann Local");
    // An accepted password re-keys the local account.
    EXPECT_TRUE(localPassword(email, c.localRight ? "local-pw" : "remote-pw"));
    auto acct = st->VelunorLocalAccount(email).value().value();
    EXPECT_EQ(acct.LastSyncedAt.isZero(), c.service != Accepts) << "synced only after an accepted call";
    auto cfg = st->VelunorConfig().Config;
    // The configuration's own record of the local user has to follow the session, whichever side
    // accepted the password.
    EXPECT_EQ(cfg.LocalEmail, email);
    EXPECT_EQ(cfg.LocalName, s.Name);
  }
}

// Follows one sign-in through its whole chain: the sign-in call, a profile read made while the
// view is being built, then an upload of the chats. The second half repeats the view with a
// failing profile read.
TEST_F(AccountRoutes, AcceptedSignInThenViewReadRefreshesAndUploads) {
  fake.reply("POST /signin", 200, R"({"token":"tok-B","name":"Bo"})");
  fake.reply("GET /profile", 200, R"({"user":{"name":"Bo Renamed","avatar":"data:image/png;base64,AA"}})");
  auto chat = store::NewChat("c1");
  chat.Title = "  Plan trip ";
  // One character more than a summary keeps: 901 in, 900 and three dots out.
  chat.Messages = std::vector<store::Message>{{.Role = "user", .Content = std::string(901, 'y')}};
  ASSERT_TRUE(st->SetChat(chat));
  auto untitled = store::NewChat("c2");
  untitled.Messages = std::vector<store::Message>{{.Role = "user", .Content = "hi"}};
  ASSERT_TRUE(st->SetChat(untitled));

  auto view = post("/api/v1/velunor/auth/signin", {{"email", "bo@velunor-test.io"}, {"password", "pw"}});
  // The sign-in reply said "Bo", so the new name shows that the profile was read before the view
  // was answered.
  EXPECT_EQ(view["name"], "Bo Renamed");
  EXPECT_EQ(view["avatarDataUrl"], "data:image/png;base64,AA");
  auto profile = fake.seen("GET /profile");
  ASSERT_EQ(profile.size(), 1u);
  EXPECT_EQ(profile[0].query("email"), "bo@velunor-test.io");
  EXPECT_EQ(profile[0].header.get("X-Velunor-API-Key"), "key-1");
  EXPECT_EQ(profile[0].header.get("X-Velunor-Session-Token"), "tok-B");
  auto uploads = fake.seen("POST /tasks");
  ASSERT_EQ(uploads.size(), 1u);
  auto body = parsedJson(uploads[0].body);
  EXPECT_EQ(body["email"], "bo@velunor-test.io");
  ASSERT_EQ(body["tasks"].size(), 1u) << "the untitled chat is left out";
  auto task = body["tasks"][0];
  EXPECT_EQ(task["id"], "c1");
  EXPECT_EQ(task["title"], "Plan trip");
  EXPECT_EQ(task["status"], "active");
  EXPECT_EQ(task["summary"], std::string(900, 'y') + "...");
  EXPECT_EQ(task["metadata"]["source"], "velunor-desktop");
  EXPECT_TRUE(base::endsWith(task["metadata"]["created_at"].get<std::string>(), "Z"));
  // The profile reply brought no token, so the one from the sign-in must survive the refresh and
  // go out with the upload.
  EXPECT_EQ(uploads[0].header.get("X-Velunor-Session-Token"), "tok-B");
  // The refreshed profile reached the local account.
  EXPECT_EQ(st->VelunorLocalAccount("bo@velunor-test.io").value()->Name, "Bo Renamed");

  // A failed refresh marks the session local-only and skips the upload.
  fake.reply("GET /profile", 500, "{}");
  EXPECT_EQ(parsedJson(call("GET", "/api/v1/velunor/session").body)["localOnly"], true);
  // The fake keeps its record for the whole test, so a count still at one means that this view
  // uploaded nothing.
  EXPECT_EQ(fake.seen("POST /tasks").size(), 1u);
}

// Holds a profile read open on a second thread while the main thread signs out. The late reply
// carries a name and a new token, so a refresh that stored it without looking at the session again
// would sign the user back in.
TEST_F(AccountRoutes, SignOutDuringARefreshStaysSignedOut) {
  fake.reply("POST /signin", 200, R"({"token":"tok-C"})");
  post("/api/v1/velunor/auth/signin", {{"email", "cy@velunor-test.io"}, {"password", "pw"}});

  // Guards the two flags below, which the fake's handler and the test body share. The handler
  // captures them by reference, so the reader has to be joined before they go out of scope.
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  // Installed after the sign-in on purpose: the profile read that belongs to the sign-in would
  // otherwise be held here too, with nobody to release it before the time limit.
  fake.route("GET /profile", [&](http::ResponseWriter& w, const testing::SeenRequest&) {
    std::unique_lock lk(mu);
    entered = true;
    cv.notify_all();
    // Held until the sign-out is through (at most 2 s).
    cv.wait_for(lk, std::chrono::seconds(2), [&] { return released; });
    (void)w.write(R"({"name":"Cy","token":"tok-new"})");
  });
  http::ResponseRecorder slow;
  std::thread reader([&] { slow = call("GET", "/api/v1/velunor/session"); });
  {
    std::unique_lock lk(mu);
    // The sign-out may start only once the refresh has reached the service. Before that point it
    // could run first, and there would be no overlap to check.
    cv.wait(lk, [&] { return entered; });
  }
  EXPECT_EQ(post("/api/v1/velunor/auth/signout", OJson::object())["signedIn"], false);
  {
    // Set under the lock, so the change cannot fall between the handler's test of the flag and its
    // going to sleep, where the wake-up would be lost.
    std::lock_guard lk(mu);
    released = true;
  }
  cv.notify_all();
  // The thread writes its answer into slow, so it must have ended before slow is read.
  reader.join();
  EXPECT_EQ(slow.code, 200);
  // The held request itself has to answer the guest view, not the session it started with.
  EXPECT_EQ(parsedJson(slow.body)["signedIn"], false);
  EXPECT_EQ(session().Email, "") << "the refresh did not bring the session back";
  // One upload is allowed for, since the sign-in itself may send it. A second would have come from
  // the refresh that lost its session.
  EXPECT_TRUE(fake.seen("POST /tasks").size() <= 1u);
}

// With the service off, nobody can vouch for the person signing up, so an existing local account
// must be left alone. The address is typed in another letter case to show that it still names the
// same account; password and name stay as they were.
TEST_F(AccountRoutes, SignUpWithoutTheServiceNeverReKeysAnExistingAccount) {
  useService(false);
  ASSERT_TRUE(st->UpsertVelunorLocalAccount("Di", "di@velunor-test.io", "old-pw"));
  auto w = call("POST", "/api/v1/velunor/auth/signup",
                base::json::write(OJson{{"name", "Mallory"}, {"email", "DI@velunor-test.io"}, {"password", "new-pw"}}));
  EXPECT_EQ(w.code, 500);
  EXPECT_EQ(parsedJson(w.body)["error"], "a Velunor account with this email already exists; sign in instead");
  EXPECT_TRUE(localPassword("di@velunor-test.io", "old-pw"));
  EXPECT_EQ(st->VelunorLocalAccount("di@velunor-test.io").value()->Name, "Di");
  EXPECT_EQ(session().Email, "");

  auto mismatch = call("POST", "/api/v1/velunor/auth/signup",
                       base::json::write(OJson{{"name", "E"}, {"email", "e@velunor-test.io"}, {"password", "a"},
                                               {"confirmPassword", "b"}}));
  EXPECT_EQ(parsedJson(mismatch.body)["error"], "passwords do not match");

  // An empty confirmation counts as not given, unlike the differing one above, and the name is
  // trimmed before it is stored.
  auto view = post("/api/v1/velunor/auth/signup",
                   {{"name", " Eve "}, {"email", "eve@velunor-test.io"}, {"password", "pw"}, {"confirmPassword", ""}});
  EXPECT_EQ(view["name"], "Eve");
  EXPECT_EQ(view["localOnly"], true);
  EXPECT_TRUE(fake.seen().empty());
}

// Pins the sign-up payload, then checks a refusal by the service.
TEST_F(AccountRoutes, SignUpThroughTheServiceSendsItsPayload) {
  fake.reply("POST /signup", 200, R"({"token":"tok-S","email":"fay@velunor-test.io"})");
  auto view = post("/api/v1/velunor/auth/signup", {{"name", "Fay"}, {"email", " fay@velunor-test.io "}, {"password", " pw "}});
  EXPECT_EQ(view["localOnly"], false);
  auto sent = parsedJson(fake.seen("POST /signup").at(0).body);
  // Compared as text to fix the field order. Address and password are trimmed, and the company
  // name is sent even though it is empty.
  EXPECT_EQ(base::json::write(sent), R"({"full_name":"Fay","company_name":"","email":"fay@velunor-test.io","password":"pw"})");
  EXPECT_EQ(session().Token, "tok-S");

  fake.reply("POST /signup", 409, R"({"error":"account exists"})");
  auto w = call("POST", "/api/v1/velunor/auth/signup",
                base::json::write(OJson{{"name", "G"}, {"email", "g@velunor-test.io"}, {"password", "pw"}}));
  EXPECT_EQ(parsedJson(w.body)["error"], "account exists");
  // The service is asked first: after its refusal no local account may exist, or the user could
  // sign in here with an account the service turned down.
  EXPECT_FALSE(st->VelunorLocalAccount("g@velunor-test.io").value().has_value());
}

// Runs the profile and password routes in one signed-in session. The password steps build on each
// other, pw1 to pw2 to pw3, so each call's current password is the one the call before it left
// behind.
TEST_F(AccountRoutes, ProfileAndPasswordChanges) {
  fake.reply("POST /signin", 200, R"({"token":"tok-P","name":"Hal"})");
  fake.reply("GET /profile", 200, "{}");
  post("/api/v1/velunor/auth/signin", {{"email", "hal@velunor-test.io"}, {"password", "pw1"}});

  // A blank name keeps the stored one, here and at the service.
  fake.reply("POST /profile-update", 200, "{}");
  auto view = post("/api/v1/velunor/account/profile", {{"name", "  "}, {"avatarDataUrl", "data:image/png;base64,BB"}});
  EXPECT_EQ(view["name"], "Hal");
  EXPECT_TRUE(view.contains("termsUrl"));
  auto sent = parsedJson(fake.seen("POST /profile-update").at(0).body);
  EXPECT_EQ(sent["email"], "hal@velunor-test.io");
  EXPECT_EQ(sent["full_name"], "Hal");
  EXPECT_EQ(sent["avatar_data"], "data:image/png;base64,BB");

  // Accepted at the service: no warning.
  fake.reply("POST /password", 200, "{}");
  view = post("/api/v1/velunor/account/password", {{"currentPassword", "pw1"}, {"newPassword", "pw2"}});
  // The warning key is left out altogether when the service agrees, so a client can test for its
  // presence.
  EXPECT_FALSE(view.contains("warning"));
  // Refused there: changed here only, and said so.
  fake.reply("POST /password", 400, R"({"error":"too weak"})");
  view = post("/api/v1/velunor/account/password", {{"currentPassword", "pw2"}, {"newPassword", "pw3"}});
  EXPECT_EQ(view["warning"], "password changed on this computer only: too weak");
  EXPECT_EQ(view["signedIn"], true);
  EXPECT_TRUE(localPassword("hal@velunor-test.io", "pw3"));

  auto wrong = call("POST", "/api/v1/velunor/account/password",
                    base::json::write(OJson{{"currentPassword", "nope"}, {"newPassword", "x"}}));
  EXPECT_EQ(parsedJson(wrong.body)["error"], "failed to change Velunor password: current password is incorrect");

  ASSERT_TRUE(st->ClearVelunorSession());
  // An empty body is enough here: the session is checked before the fields, so the answer is about
  // signing in and not about a missing password.
  EXPECT_EQ(parsedJson(call("POST", "/api/v1/velunor/account/profile", "{}").body)["error"],
            "sign in to update your Velunor profile");
  EXPECT_EQ(parsedJson(call("POST", "/api/v1/velunor/account/password", "{}").body)["error"],
            "sign in to change your password");
}

// The target is decoded, trimmed and matched without regard to letter case, so " Terms " finds the
// configured terms page. An unknown target gets a JSON error instead of a redirect.
TEST_F(AccountRoutes, LinksRedirectToTheConfiguredPages) {
  auto w = call("GET", "/api/v1/velunor/link/%20Terms%20");
  EXPECT_EQ(w.code, 302);
  EXPECT_EQ(w.header().get("Location"), fake.origin() + "/terms.php");
  EXPECT_EQ(call("GET", "/api/v1/velunor/link/login").code, 302);
  auto bad = call("GET", "/api/v1/velunor/link/x");
  EXPECT_EQ(bad.code, 500);
  EXPECT_EQ(parsedJson(bad.body)["error"], "unknown Velunor link target");
}

}  // namespace
}  // namespace velunor::ui
