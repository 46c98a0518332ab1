/*
 * Runs the client against an HTTP server in the same process, so requests pass through the default
 * transport and a real connection. Each test installs a handler with answer(), calls the client,
 * and then checks the result and, where the request matters, what the server recorded in seen. The
 * handler and the records are shared with the server's side and guarded by mu. The plain
 * operations come first, then the line rules of stream, its size limit and its early ends, and
 * last the signed requests, which need a key directory of their own.
 */
#include "api/client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "api/errors.hpp"
#include "api/types.hpp"
#include "auth/testkey.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "envconfig/envtest.hpp"
#include "net/http/raw_peer_test.hpp"
#include "net/http/server.hpp"
#include "platform/fs.hpp"

namespace velunor::api {
namespace {

using namespace std::chrono_literals;
using http::testing::Event;

// The context for calls that are not meant to be ended from outside.
const base::Context bg = base::Context::background();

// What the fake runner saw of one request.
struct Seen {
  std::string method, path, rawQuery, body;
  http::Header header;
};

// A runner stand-in on an ephemeral port; each test sets the handler.
class ClientTest : public envconfig::testing::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    // Port 0 lets the system choose a free port. client() asks the server for it, so listening has
    // to come before the first client() call.
    ASSERT_TRUE(server.listen("127.0.0.1:0"));
  }
  void TearDown() override {
    (void)server.shutdown();
    // The base fixture is torn down last, after the server has been told to shut down.
    EnvTest::TearDown();
  }
  Client client(std::string path = "", std::string query = "") const {
    // The null transport makes the client use DefaultTransport(), so these tests cover that path
    // as well.
    return Client{envconfig::URL{"http", fmt::format("127.0.0.1:{}", server.port()), path, query}, nullptr};
  }
  void answer(std::function<void(http::ResponseWriter&, http::Request&)> h) {
    // A handler from an earlier request may still be running, and the server reads handler under
    // the same lock.
    std::lock_guard lk(mu);
    handler = std::move(h);
  }
  // Answers with a status and a body, as given.
  void answer(int status, std::string body) {
    answer([status, body](http::ResponseWriter& w, http::Request&) {
      w.writeHeader(status);
      if (!body.empty()) (void)w.write(body);
    });
  }
  std::vector<Seen> requests() {
    // Returns a copy, so a test can walk through the records without holding the lock.
    std::lock_guard lk(mu);
    return seen;
  }

  std::mutex mu;
  std::function<void(http::ResponseWriter&, http::Request&)> handler;
  std::vector<Seen> seen;
  // Declared after mu, handler and seen, and so destroyed before them: the callback uses all
  // three.
  http::Server server{[this](http::ResponseWriter& w, http::Request& r) {
    std::function<void(http::ResponseWriter&, http::Request&)> h;
    {
      std::lock_guard lk(mu);
      // Recorded before the handler runs, so a request is already in seen when the client gets its
      // answer.
      seen.push_back({r.method, r.url.path, r.url.rawQuery, r.readBody().value_or(""), r.header});
      h = handler;
    }
    // Called on a copy and outside the lock. A handler that waits, as in the cancellation test,
    // would otherwise block requests() and the next answer().
    if (h) h(w, r);
  }};
};

TEST_F(ClientTest, OperationsUseTheirRoutesAndDecodeTheAnswer) {
  answer([](http::ResponseWriter& w, http::Request& r) {
    std::string p = r.url.path;
    if (base::endsWith(p, "/api/tags"))
      (void)w.write(R"({"models":[{"name":"velunor/echo:latest","model":"velunor/echo:latest","size":12}]})");
    else if (base::endsWith(p, "/api/show"))
      (void)w.write(R"({"capabilities":["completion","tools"],"model_info":{"x.context_length":4096}})");
    else if (base::endsWith(p, "/api/version"))
      (void)w.write(R"({"version":"0.9.1"})");
    else if (base::endsWith(p, "/api/status"))
      (void)w.write(R"({"cloud":{"disabled":true,"source":"env"}})");
    else if (base::endsWith(p, "/api/me"))
      (void)w.write(R"({"id":"0190f3c8-0000-7000-8000-000000000001","email":"a@b.example","name":"Ann"})");
  });
  // The base path "/base" shows that the API path is appended to it rather than replacing it; the
  // handler therefore compares only the ends of paths.
  Client c = client("/base");

  auto list = c.List(bg);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->models.size(), 1u);
  EXPECT_EQ(list->models[0].size, 12);
  ShowRequest show;
  show.model = "velunor/echo";
  auto shown = c.Show(bg, show);
  ASSERT_TRUE(shown) << shown.error().message();
  EXPECT_EQ(shown->capabilities.size(), 2u);
  // value() throws when the call failed, which also fails the test.
  EXPECT_EQ(c.Version(bg).value(), "0.9.1");
  EXPECT_TRUE(c.CloudStatusExperimental(bg).value().cloud.disabled);
  EXPECT_EQ(c.Whoami(bg).value().name, "Ann");

  auto seen = requests();
  ASSERT_EQ(seen.size(), 5u);
  // In the order of the calls above, since seen[i] is compared with routes[i].
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/base/api/tags"}, {"POST", "/base/api/show"}, {"GET", "/base/api/version"},
      {"GET", "/base/api/status"}, {"POST", "/base/api/me"}};
  for (size_t i = 0; i < seen.size(); i++) {
    SCOPED_TRACE(seen[i].path);
    EXPECT_EQ(seen[i].method, routes[i].first);
    EXPECT_EQ(seen[i].path, routes[i].second);
    EXPECT_EQ(seen[i].header.get("Content-Type"), "application/json");
    EXPECT_EQ(seen[i].header.get("Accept"), "application/json");
    EXPECT_EQ(seen[i].header.get("User-Agent"), UserAgent());
    // Unsigned: switch off and not the hosted service.
    EXPECT_FALSE(seen[i].header.has("Authorization"));
    EXPECT_EQ(seen[i].rawQuery, "");
  }
  EXPECT_TRUE(base::startsWith(UserAgent(), "tarnik/3.7.0.3 (amd64 linux) "));
  // Index 1 is the Show request, the one call here that carries a body.
  EXPECT_EQ(base::json::parse(seen[1].body).value()["model"], "velunor/echo");
  EXPECT_EQ(seen[4].body, "");
}

TEST_F(ClientTest, PlainRequestErrors) {
  struct Case {
    int status;
    std::string body;
    std::string text;
    int statusCode;         // of the StatusError, 0 when none is expected
    const char* signinURL;  // of the AuthorizationError, null when none is expected
  };
  const std::string fallback = "something went wrong, please see the tarnik server logs for details";
  // The rows cover where the message comes from: the "error" field, the raw body when it is not
  // JSON, a "Status" field put in front ("custom: bad"), and the fallback when there is no text at
  // all. With 401 the error type changes, and an undecodable body leaves the sign-in URL empty.
  const Case cases[] = {
      {404, R"({"error":"model \"x\" not found"})", R"(model "x" not found)", 404, nullptr},
      {500, "boom", "boom", 500, nullptr},
      {400, R"({"error":"bad","Status":"custom"})", "custom: bad", 400, nullptr},
      {503, "", fallback, 503, nullptr},
      {401, R"({"signin_url":"https://s.example/in"})", fallback, 0, "https://s.example/in"},
      {401, "not json", fallback, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer(c.status, c.body);
    auto r = client().Show(bg, ShowRequest{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.text);
    // as<> gives null for an error of another type, so each row checks both that the expected type
    // is there and that the other is not.
    auto* se = r.error().as<StatusError>();
    auto* ae = r.error().as<AuthorizationError>();
    if (c.statusCode) {
      ASSERT_NE(se, nullptr);
      EXPECT_EQ(se->statusCode, c.statusCode);
      EXPECT_EQ(ae, nullptr);
    } else {
      ASSERT_NE(ae, nullptr);
      EXPECT_EQ(ae->statusCode, 401);
      EXPECT_EQ(ae->signinURL, c.signinURL);
      EXPECT_EQ(se, nullptr);
    }
  }
}

TEST_F(ClientTest, PlainRequestBodies) {
  // An empty answer leaves the record as it was; an undecodable one is an error.
  answer(200, "");
  bool called = false;
  // The decoder would set called; do_ must succeed without running it, because the body is empty.
  EXPECT_TRUE(client().do_(bg, "GET", "/api/x", {}, [&](std::string_view) -> base::Result<> {
    called = true;
    return {};
  }));
  EXPECT_FALSE(called);
  answer(200, "{not json");
  EXPECT_FALSE(client().List(bg));
  // Valid JSON with the wrong type: a number where the version has to be a string.
  answer(200, R"({"version":7})");
  EXPECT_FALSE(client().Version(bg));

  // A byte stream goes out as it is.
  answer(200, "");
  // The null decoder is allowed: do_ tests it before the call.
  ASSERT_TRUE(client().do_(bg, "PUT", "/api/raw", http::stringBody("raw bytes"), nullptr));
  EXPECT_EQ(requests().back().body, "raw bytes");
  EXPECT_EQ(requests().back().method, "PUT");
}

// Runs a raw stream and keeps the lines it delivers.
struct StreamRun {
  base::Result<> result;
  std::vector<std::string> lines;
};
// after runs once a line has been recorded, and its result goes back to stream. A test can thus
// cancel or fail at a known line and still find that line in lines.
StreamRun runStream(const Client& c, const base::Context& ctx = bg, std::function<base::Result<>()> after = nullptr) {
  StreamRun run;
  run.result = c.stream(ctx, "POST", "/api/chat", JSONBody{"{}"}, [&](std::string_view line, const OJson&) -> base::Result<> {
    run.lines.emplace_back(line);
    return after ? after() : base::Result<>{};
  });
  return run;
}

TEST_F(ClientTest, StreamLineChecks) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::vector<std::string> delivered;
    std::string error;  // empty: success
    int statusCode = 0;
    const char* signinURL = nullptr;
  };
  // The clean row mixes "\r\n" and "\n", leaves the last line without an end, and has a bare null,
  // which counts as a line without an error. In the later rows delivery stops at the first bad
  // line. A 401 line that is not JSON gives a StatusError, while one that decodes, or an empty
  // body, gives an AuthorizationError.
  const Case cases[] = {
      {"clean", 200, "{\"a\":1}\r\n{\"b\":2}\nnull\n{\"c\":3}", {"{\"a\":1}", "{\"b\":2}", "null", "{\"c\":3}"}, ""},
      {"error line", 200, "{\"a\":1}\n{\"error\":\"model crashed\"}\n{\"b\":2}\n", {"{\"a\":1}"}, "model crashed"},
      {"not JSON", 200, "{\"a\":1}\nhello\n", {"{\"a\":1}"}, "hello"},
      {"array", 200, "[1]\n", {}, "[1]"},
      {"error status", 404, "{\"error\":\"not here\"}\n", {}, "404 Not Found: not here", 404},
      {"error status, not JSON", 401, "nope\n", {}, "401 Unauthorized: nope", 401},
      {"sign-in", 401, "{\"error\":\"x\",\"signin_url\":\"https://s.example/in\"}\n", {}, "401 Unauthorized", 0,
       "https://s.example/in"},
      {"empty error body", 500, "", {}, "500 Internal Server Error", 500},
      {"empty sign-in body", 401, "", {}, "401 Unauthorized", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.status, c.body);
    auto run = runStream(client());
    EXPECT_EQ(run.lines, c.delivered);
    if (c.error.empty()) {
      EXPECT_TRUE(run.result) << run.result.error().message();
      continue;
    }
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), c.error);
    auto* se = run.result.error().as<StatusError>();
    auto* ae = run.result.error().as<AuthorizationError>();
    // A missing StatusError counts as 0, the default of statusCode, so rows that expect a plain or
    // sign-in error need no branch of their own.
    EXPECT_EQ(se ? se->statusCode : 0, c.statusCode);
    ASSERT_EQ(ae != nullptr, c.signinURL != nullptr);
    if (ae) {
      EXPECT_EQ(ae->signinURL, c.signinURL);
    }
  }

  // An empty line ends the stream with an empty error text.
  answer(200, "{\"a\":1}\n\n{\"b\":2}\n");
  auto run = runStream(client());
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(), "");
  EXPECT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(requests().back().header.get("Accept"), "application/x-ndjson");
}

// Lines come whole however the reads cut them: split within a line, several to a read, and long
// ones in pieces of their own.
TEST_F(ClientTest, StreamLinesAcrossReads) {
  const std::string longText(70'000, 'l');
  // The second piece ends one line, holds a whole one and begins a third, which runs on through
  // two more pieces. The "{}" at the end of the fourth gets its line end only from the fifth, so
  // there the gathered text is complete and nothing is added to it.
  const std::vector<std::string> writes = {"{\"a\":", "1}\n{\"b\":2}\n{\"c\"", ":\"" + longText, "\"}\n{\"d\":4}\n{}",
                                           "\n" + std::string("{\"e\":\"") + longText + "\"}\n"};
  answer([&](http::ResponseWriter& w, http::Request&) {
    for (const auto& piece : writes) {
      (void)w.write(piece);
      (void)w.flush();
    }
  });
  auto run = runStream(client());
  ASSERT_TRUE(run.result) << run.result.error().message();
  // The order matters as well as the text: bytes left over from one line would show up at the
  // front of the next.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":\"" + longText + "\"}", "{\"d\":4}", "{}",
                                                 "{\"e\":\"" + longText + "\"}"}));
}

// A JSON object line of exactly n bytes.
std::string jsonLine(size_t n) {
  // The frame takes 6 + 2 = 8 bytes, so jsonLine(10) holds two letters. n must be at least 8, or
  // the unsigned subtraction wraps around.
  const std::string head = "{\"x\":\"", tail = "\"}";
  return head + std::string(n - head.size() - tail.size(), 'a') + tail;
}

TEST_F(ClientTest, StreamLineLimit) {
  const size_t limit = kMaxBufferSize;
  struct Case {
    const char* name;
    std::string body;
    // The lines handed over before the stream ended, including those ahead of a line that is too
    // long.
    size_t delivered;
    bool ok;
  };
  // With a limit of 8,000,000, a line of 7,999,999 bytes plus "\n" fits exactly, and so does one
  // of 7,999,998 plus "\r\n". One byte more fails in both forms. A last line without an end must
  // stay below the limit, so 7,999,999 passes and 8,000,000 does not.
  const Case cases[] = {
      {"longest line", jsonLine(limit - 1) + "\n{}\n", 2, true},
      {"longest line before CR LF", jsonLine(limit - 2) + "\r\n", 1, true},
      {"longest last line", "{}\n" + jsonLine(limit - 1), 2, true},
      {"one byte over", "{}\n" + jsonLine(limit) + "\n{}\n", 1, false},
      {"CR LF over", jsonLine(limit - 1) + "\r\n", 0, false},
      {"last line fills the buffer", jsonLine(limit), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(200, c.body);
    auto run = runStream(client());
    EXPECT_EQ(run.lines.size(), c.delivered);
    EXPECT_EQ(run.result.has_value(), c.ok);
    // Guarded by the result as well, because error() may not be called on a success.
    if (!c.ok && !run.result) {
      EXPECT_TRUE(base::contains(run.result.error().message(), "line longer than"));
    }
  }
}

TEST_F(ClientTest, StreamThatBreaksOffIsAnError) {
  answer([](http::ResponseWriter& w, http::Request&) {
    (void)w.write("{\"a\":1}\n{\"b\":");
    (void)w.flush();
    // Drops the connection in the middle of the second line. The first line was complete and is
    // delivered; the unfinished one must not be.
    w.abort();
  });
  auto run = runStream(client());
  EXPECT_EQ(run.lines, std::vector<std::string>{"{\"a\":1}"});
  ASSERT_FALSE(run.result);
  // The context is still running, so the failure has to be reported as the transport's and not as
  // a cancellation.
  EXPECT_FALSE(run.result.error().is(base::ErrorKind::Cancelled));
}

TEST_F(ClientTest, EndingTheContextStopsTheStreamAtOnce) {
  // Shared: the handler of the last request may still run when the test body has returned.
  auto handlerCancelled = std::make_shared<Event>();
  answer([handlerCancelled](http::ResponseWriter& w, http::Request& r) {
    (void)w.write("{\"a\":1}\n");
    (void)w.flush();
    // Fires when the server notices that the client has gone. The wait is bounded, so a client
    // that stays connected cannot hold the handler for ever.
    if (r.ctx.waitFor(30s)) handlerCancelled->fire();  // sends nothing more until the client leaves
  });
  auto [ctx, cancel] = bg.withCancel();
  auto run = runStream(client(), ctx, [&, cancel = cancel]() -> base::Result<> {
    cancel();
    // The callback reports success, so the error checked below can only come from the ended
    // context.
    return {};
  });
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().is(base::Context::canceledError()));
  EXPECT_EQ(run.result.error().message(), "context canceled");
  EXPECT_EQ(run.lines.size(), 1u);
  EXPECT_TRUE(handlerCancelled->wait(20s));  // the connection was dropped, not left hanging

  // A deadline ends it the same way, with the deadline's error.
  auto [timed, stop] = bg.withTimeout(200ms);
  auto late = runStream(client(), timed);
  stop();
  ASSERT_FALSE(late.result);
  EXPECT_TRUE(late.result.error().is(base::ErrorKind::DeadlineExceeded));

  // Lines that arrived together with the one whose callback cancelled are not handed over.
  answer([](http::ResponseWriter& w, http::Request&) { (void)w.write("{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n"); });
  // A new context is needed, since the first one stays cancelled.
  auto [again, cancelAgain] = bg.withCancel();
  auto batch = runStream(client(), again, [&, cancel = cancelAgain]() -> base::Result<> {
    cancel();
    return {};
  });
  ASSERT_FALSE(batch.result);
  EXPECT_TRUE(batch.result.error().is(base::Context::canceledError()));
  // The context is checked before each line is taken from a piece, so the second and third lines
  // are dropped although they may already have been received.
  EXPECT_EQ(batch.lines.size(), 1u);
}

TEST_F(ClientTest, ChatAndPullDecodeEachLine) {
  // One handler serves both operations: progress lines for the pull path, and two good chat lines
  // followed by a bad one for the rest.
  answer([](http::ResponseWriter& w, http::Request& r) {
    if (r.url.path == "/api/pull") {
      (void)w.write("{\"status\":\"pulling\",\"digest\":\"sha256:ab\",\"total\":10,\"completed\":4}\n{\"status\":\"success\"}\n");
      return;
    }
    (void)w.write("{\"model\":\"m\",\"message\":{\"role\":\"assistant\",\"content\":\"Hel\"}}\n");
    (void)w.write("{\"model\":\"m\",\"message\":{\"role\":\"assistant\",\"content\":\"lo\"},\"done\":true}\n");
    (void)w.write("{\"model\":5}\n");
  });
  ChatRequest req;
  req.model = "m";
  req.messages.push_back(Message{.role = "user", .content = "hi"});
  std::string text;
  int calls = 0;
  auto chat = client().Chat(bg, req, [&](const ChatResponse& r) -> base::Result<> {
    calls++;
    text += r.message.content;
    return {};
  });
  // The pieces are joined in the order received, "Hel" and then "lo"; the two good lines count
  // although the call fails afterwards.
  EXPECT_EQ(text, "Hello");
  EXPECT_EQ(calls, 2);
  ASSERT_FALSE(chat);  // the third line does not decode as a chat record
  EXPECT_TRUE(base::contains(chat.error().message(), "cannot unmarshal number")) << chat.error().message();
  EXPECT_EQ(base::json::parse(requests().back().body).value()["messages"][0]["content"], "hi");

  std::vector<ProgressResponse> progress;
  PullRequest pull;
  pull.model = "m";
  ASSERT_TRUE(client().Pull(bg, pull, [&](const ProgressResponse& p) -> base::Result<> {
    progress.push_back(p);
    return {};
  }));
  // The pull has no bad line, so both records arrive and the call succeeds.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].completed, 4);
  EXPECT_EQ(progress[1].status, "success");

  // The callback's own error ends the stream unchanged.
  auto stop = client().Pull(bg, pull, [](const ProgressResponse&) -> base::Result<> {
    // A kind that the client does not produce in the code path used here, so finding it again
    // shows that the callback's error was passed on and not wrapped.
    return base::fail("enough", base::ErrorKind::AlreadyExists);
  });
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().message(), "enough");
  EXPECT_TRUE(stop.error().is(base::ErrorKind::AlreadyExists));
}

class SignedClientTest : public ClientTest {
 protected:
  void SetUp() override {
    // Runs first because the settings below build on the fixture it prepares.
    ClientTest::SetUp();
    set("VELUNOR_ISOLATED_RUNTIME", "1");
    set("LOCALAPPDATA", tmp.path());
    set("HOME", tmp.file("home"));
    // Only the directory is made. Each test decides whether a key exists in it, which is what
    // separates the two tests below.
    std::filesystem::create_directories(tmp.file("Velunor AI"));
  }
  std::string keyPath() const { return tmp.file("Velunor AI/id_ed25519"); }
  platform::TempDir tmp;
};

TEST_F(SignedClientTest, SignsWithTheUsersKeyWhenSwitchedOn) {
  ASSERT_TRUE(auth::testing::makeKey(keyPath()));
  auto pubLine = platform::readFile(keyPath() + ".pub").value();
  // The second field of an OpenSSH public key line is the key itself in Base64.
  std::string blob = base::split(pubLine, " ").at(1);
  set("TARNIK_AUTH", "true");
  // One body serves both calls: a line without an "error" for the stream and a version record for
  // the plain request.
  answer(200, "{\"version\":\"1\"}\n");

  // The base URL brings a path and an old ts, to show that the path stays out of the signature and
  // the ts is replaced.
  Client c = client("/runner", "ts=5&a=b");
  ASSERT_TRUE(runStream(c).result);
  ASSERT_TRUE(c.Version(bg));
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  const std::pair<const char*, const char*> signedAs[] = {{"POST", "/api/chat"}, {"GET", "/api/version"}};
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE(seen[i].path);
    auto q = http::parseQuery(seen[i].rawQuery);
    ASSERT_NE(q.find("ts"), nullptr);
    // Exactly one value: the new ts has to take the place of the old one, not stand beside it.
    ASSERT_EQ(q.find("ts")->size(), 1u);
    std::string ts = q.get("ts");
    EXPECT_NE(ts, "5");
    EXPECT_EQ(q.get("a"), "b");
    // The encoded query lists the keys in sorted order, hence "a" before "ts".
    EXPECT_EQ(seen[i].rawQuery, "a=b&ts=" + ts);
    std::string token = seen[i].header.get("Authorization");
    // The token is the public key, a colon and the signature, so the part before the colon must
    // equal the key read from the file.
    EXPECT_EQ(token.substr(0, token.find(':')), blob);
    // The signed message names the bare API path, not the base URL's path.
    EXPECT_TRUE(auth::testing::verifySignatureText(token, fmt::format("{},{}?ts={}", signedAs[i].first,
                                                                        signedAs[i].second, ts)));
  }
}

TEST_F(SignedClientTest, ASigningFailureSendsNothing) {
  set("TARNIK_AUTH", "1");
  answer(200, "");
  // No key was made here, so signing fails. The error names the missing key file, and the server
  // must not have seen a request.
  auto r = client().Version(bg);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::ErrorKind::NotFound));
  EXPECT_TRUE(base::contains(r.error().message(), keyPath())) << r.error().message();
  EXPECT_TRUE(requests().empty());

  // The hosted service is always signed, whatever its port. The context has ended already, so a
  // request that wrongly went unsigned would fail on the context instead of leaving this machine.
  set("TARNIK_AUTH", std::nullopt);
  auto [ended, cancel] = bg.withCancel();
  cancel();
  // The second host has a port, to check that the comparison uses the host name alone.
  for (const char* host : {"tarnik.com", "tarnik.com:8443"}) {
    Client hosted{envconfig::URL{"https", host, "", ""}, nullptr};
    auto h = hosted.Version(ended);
    ASSERT_FALSE(h);
    // NotFound comes from the missing key. A cancellation error here would mean that the request
    // had got past signing.
    EXPECT_TRUE(h.error().is(base::ErrorKind::NotFound)) << h.error().message();
    // The streamed path must refuse in the same way, also without a body, since both paths share
    // the step that signs.
    auto s = hosted.stream(ended, "POST", "/api/chat", std::nullopt, [](std::string_view, const OJson&) { return base::Result<>{}; });
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(base::ErrorKind::NotFound)) << s.error().message();
  }
}

}  // namespace
}  // namespace velunor::api
