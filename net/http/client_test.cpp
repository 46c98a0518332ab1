/*
 * Drives the client over loopback connections and checks what goes out, what comes back and how
 * failures read. Peers that send a fixed raw reply show the request bytes and odd status lines;
 * handlers behind the project's own server cover streaming, redirects and kept connections. Where
 * a peer is used it starts before the URL is built, since the URL carries its port. Tests that
 * examine a request first wait for the peer's received event, and a result is asserted to be a
 * success or a failure before its value or error is read.
 */
#include "net/http/client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "net/http/client_contract_test.hpp"
#include "net/http/raw_peer_test.hpp"
#include "net/http/server.hpp"
#include "net/http/tls_peer_test.hpp"
#include "platform/fs.hpp"

namespace velunor::http {
namespace {

using namespace std::chrono_literals;
using testing::ClosesKeptConnections;
using testing::EchoPeer;
using testing::Event;
using testing::ScriptedPeer;
using Clock = std::chrono::steady_clock;

// Passed as it is by tests that set no outside limit; the deadline and cancellation tests derive
// their own contexts from it.
const base::Context bg = base::Context::background();

TEST(Client, SynthesisesMissingReasonPhrases) {
  struct Case {
    const char* statusLine;
    int code;
    const char* status;
    const char* proto;
  };
  // The blank after 503 still counts as no phrase, so the standard one is filled in. 599 has no
  // standard phrase, so its status is the bare number.
  const Case cases[] = {
      {"HTTP/1.1 404", 404, "404 Not Found", "HTTP/1.1"},
      {"HTTP/1.1 200 Fine Thanks", 200, "200 Fine Thanks", "HTTP/1.1"},
      {"HTTP/1.0 503 ", 503, "503 Service Unavailable", "HTTP/1.0"},
      {"HTTP/1.1 599", 599, "599", "HTTP/1.1"},
  };
  Client client;
  for (const auto& c : cases) {
    // The same field comes in two spellings, and both values must be found under one name, in the
    // order they were sent.
    ScriptedPeer peer(fmt::format("{}\r\nContent-Length: 2\r\nX-A: 1\r\nx-a: 2\r\n\r\nhi", c.statusLine));
    auto r = client.send(bg, {.url = peer.url()});
    ASSERT_TRUE(r.has_value()) << c.statusLine << ": " << r.error().message();
    EXPECT_EQ(r->statusCode, c.code) << c.statusLine;
    EXPECT_EQ(r->status, c.status) << c.statusLine;
    EXPECT_EQ(r->proto, c.proto) << c.statusLine;
    EXPECT_EQ(r->header.values("X-A"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(r->body, "hi");
  }
}

TEST(Client, SendsOnlyTheCallersHeaders) {
  Client client;
  {
    ScriptedPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ClientRequest req{.method = "POST", .url = peer.url("/api/chat?x=1"), .body = "{}"};
    req.header.set("User-Agent", "tarnik/3.7.0.3 (amd64 linux) test/1");
    req.header.set("X-Empty", "");
    ASSERT_TRUE(client.send(bg, req).has_value());
    // The request text is examined only once the peer has signalled that it was received.
    ASSERT_TRUE(peer.received.wait());
    // The client's own fields are searched in lower case, as their spelling is free; the caller's
    // fields are compared as they were set.
    auto lower = base::toLowerAscii(peer.request);
    EXPECT_TRUE(peer.request.starts_with("POST /api/chat?x=1 HTTP/1.1\r\n")) << peer.request;
    EXPECT_NE(peer.request.find("User-Agent: tarnik/3.7.0.3 (amd64 linux) test/1\r\n"), std::string::npos);
    // libcurl takes a bare "Name:" as an order to drop that field, so an empty value reaches the
    // peer only if the client passes it in another form.
    EXPECT_NE(peer.request.find("X-Empty:"), std::string::npos);
    EXPECT_NE(lower.find("content-length: 2\r\n"), std::string::npos);
    // Left to itself, libcurl adds an Accept field and, to a posted body, a form Content-Type.
    // None of these may appear unless the caller set them.
    EXPECT_EQ(lower.find("accept:"), std::string::npos) << peer.request;
    EXPECT_EQ(lower.find("content-type:"), std::string::npos) << peer.request;
    EXPECT_EQ(lower.find("expect:"), std::string::npos) << peer.request;
    EXPECT_EQ(lower.find("accept-encoding:"), std::string::npos) << peer.request;
    // The two body bytes come straight after the blank line, so the body went out plain, matching
    // Content-Length 2, and not in chunks.
    EXPECT_TRUE(peer.request.ends_with("\r\n\r\n{}"));
  }
  {
    ScriptedPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ClientRequest req{.method = "POST", .url = peer.url("/api/me")};
    // The caller's Host replaces the one taken from the URL, while the connection still goes to
    // the URL's address.
    req.header.set("Host", "runner.local:11435");
    ASSERT_TRUE(client.send(bg, req).has_value());
    ASSERT_TRUE(peer.received.wait());
    auto lower = base::toLowerAscii(peer.request);
    EXPECT_NE(lower.find("content-length: 0\r\n"), std::string::npos) << peer.request;
    EXPECT_NE(peer.request.find("Host: runner.local:11435\r\n"), std::string::npos) << peer.request;
  }
  {
    ScriptedPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(client.send(bg, {.method = "DELETE", .url = peer.url("/x")}).has_value());
    ASSERT_TRUE(peer.received.wait());
    EXPECT_TRUE(peer.request.starts_with("DELETE /x HTTP/1.1\r\n"));
    // An empty POST announces a length of 0, as checked above, but a DELETE without a body must
    // not mention a length at all.
    EXPECT_EQ(base::toLowerAscii(peer.request).find("content-length"), std::string::npos);
  }
}

TEST(Client, RefusesBadRequestsBeforeSending) {
  Client client;
  const std::pair<ClientRequest, const char*> cases[] = {
      {{.url = "ftp://127.0.0.1/x"}, "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {{.url = "http:///nohost"}, "no Host in request URL"},
      {{.url = "http://h/%zz"}, "invalid URL escape"},
      {{.method = "BAD METHOD", .url = "http://127.0.0.1/"}, "invalid method"},
  };
  // The expected text is searched for as a part of the message, so a case may give the whole error
  // or just its telling words.
  for (const auto& [req, want] : cases) {
    auto r = client.send(bg, req);
    ASSERT_FALSE(r.has_value()) << req.url;
    EXPECT_NE(r.error().message().find(want), std::string::npos) << r.error().message();
  }
  ClientRequest injected{.url = "http://127.0.0.1:1/"};
  // CR LF inside a value would end the field and start X-Injected as a field of its own. The
  // expected text is that of the field check, not of a failed dial, so the refusal comes before
  // connecting.
  injected.header.set("X-Evil", "a\r\nX-Injected: 1");
  auto r = client.send(bg, injected);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("invalid header field value for \"X-Evil\""), std::string::npos);
}

// Peers that end the exchange early are reported in the words callers look for.
TEST(Client, ReportsConnectionFailuresClearly) {
  Client client;
  // The port handed over by the shared checks is ignored, since the URL already holds it.
  testing::expectFailuresReported([&](const ClientRequest& req, int) { return client.send(bg, req); });
}

TEST(Client, TrustsAnExtraCAFileBesideTheSystemOnes) {
  platform::TempDir tmp;
  testing::TlsPeer peer(tmp.file("ca.pem"), "hello over tls");

  // The same peer must fail without the extra file; otherwise the successes below would not show
  // that the file made the difference.
  auto untrusted = Client().send(bg, {.url = peer.url()});
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_NE(untrusted.error().message().find("certificate"), std::string::npos) << untrusted.error().message();

  Client trusting({.extraCAFile = peer.caFile()});
  // Verification covers the host as well as the issuer, so the peer's certificate has to match
  // both the numeric address and the name.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto r = trusting.send(bg, {.url = peer.url(host)});
    ASSERT_TRUE(r.has_value()) << host << ": " << r.error().message();
    EXPECT_EQ(r->statusCode, 200);
    EXPECT_EQ(r->body, "hello over tls");
  }

  // A missing or empty CA file fails the request before anything is sent.
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file("empty.pem"), "not a certificate\n"));
  const std::pair<std::string, std::string> bad[] = {
      {tmp.file("missing.pem"), "read CA file: open " + tmp.file("missing.pem") + ": no such file or directory"},
      {tmp.file("empty.pem"), "read CA file \"" + tmp.file("empty.pem") + "\": no PEM certificate in it"},
  };
  for (const auto& [file, want] : bad) {
    // The constructor has no way to return an error, so a bad file shows up in the result of send,
    // behind the usual request name.
    auto r = Client({.extraCAFile = file}).send(bg, {.url = peer.url()});
    ASSERT_FALSE(r.has_value()) << file;
    EXPECT_EQ(r.error().message(), "Get \"" + peer.url() + "\": " + want);
  }
}

TEST(Client, ContextAndTimeoutsEndTheExchange) {
  Client client;
  {
    ScriptedPeer silent("", true);  // never answers
    // This limit belongs to the caller's context, so the error must be the context's own deadline
    // error.
    auto [ctx, cancel] = bg.withTimeout(150ms);
    auto r = client.send(ctx, {.url = silent.url()});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(base::Context::deadlineError())) << r.error().message();
    EXPECT_EQ(r.error().message(), "Get \"" + silent.url() + "\": context deadline exceeded");
  }
  {
    ScriptedPeer silent("", true);
    // Here the context sets no limit and the client's own timeout ends the call. The kind is
    // DeadlineExceeded too, but the error must differ from the context's, so that a caller can
    // tell which limit ran out.
    Client quick({.timeout = 150ms});
    auto r = quick.send(bg, {.url = silent.url()});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(base::ErrorKind::DeadlineExceeded)) << r.error().message();
    EXPECT_FALSE(r.error().is(base::Context::deadlineError()));
  }
  {
    auto [ctx, cancel] = bg.withCancel();
    // Cancelled before the call starts: the result must be the cancellation, not a connection
    // failure from port 1.
    cancel();
    auto r = client.send(ctx, {.url = "http://127.0.0.1:1/"});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(base::Context::canceledError()));
  }
}

TEST(Client, CancellingAStalledStreamAbortsAtOnce) {
  // Declared before the server, and so destroyed after it, because the handler refers to it.
  Event serverCancelled;
  Server server([&](ResponseWriter& w, Request& r) {
    (void)w.write("first\n");
    (void)w.flush();
    if (r.ctx.waitFor(20s)) serverCancelled.fire();  // stalls: nothing more comes
  });
  ASSERT_TRUE(server.listen("127.0.0.1:0").has_value());
  Client client;
  auto [ctx, cancel] = bg.withCancel();
  Event gotFirst;
  std::atomic<int64_t> cancelledAt{0};
  std::thread canceller([&] {
    // If no chunk arrives within the event's wait, the thread gives up without cancelling, so the
    // join below can still finish.
    if (!gotFirst.wait()) return;
    // Stored before cancel(), so that the measured time covers the whole way from the cancellation
    // to the return of stream.
    cancelledAt = Clock::now().time_since_epoch().count();
    cancel();
  });
  std::string got;
  auto r = client.stream(ctx, {.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/"}, nullptr,
                         [&](std::string_view chunk) {
                           got.append(chunk);
                           // Releases the canceller only after the first line has arrived, so the
                           // cancellation meets a transfer already under way and waiting for more.
                           gotFirst.fire();
                           return true;
                         });
  auto returned = Clock::now().time_since_epoch().count();
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(base::Context::canceledError())) << r.error().message();
  EXPECT_EQ(got, "first\n");
  // Well under the one-second wait of the transfer loop: the wake-up, not a poll, ended it.
  EXPECT_LT(std::chrono::nanoseconds(returned - cancelledAt.load()), 900ms);
  // The handler fires this only when its own context ends during the 20-second wait, which shows
  // that the abort reached the server as well.
  EXPECT_TRUE(serverCancelled.wait());
}

// A server that answers every request with three flushed "chunk\n" lines.
struct ThreeChunks {
  Server server{[](ResponseWriter& w, Request&) {
    // Six bytes a line make 18 in all, the total on which the capped reads below rely.
    for (int i = 0; i < 3; i++) {
      (void)w.write("chunk\n");
      (void)w.flush();
    }
  }};
  std::string url;
  ThreeChunks() {
    EXPECT_TRUE(server.listen("127.0.0.1:0").has_value());
    // Port 0 lets the system choose a free port, so the URL can be built only after listen.
    url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  }
};

TEST(Client, CallbacksCanStopTheTransfer) {
  ThreeChunks three;
  const std::string& url = three.url;
  Client client;
  int chunks = 0;
  // The head callback returns false for status 200, which ends the call as a success before a body
  // chunk is handed over, so the counter stays at 0.
  auto r = client.stream(bg, {.url = url}, [](const ResponseHead& h) { return h.statusCode != 200; },
                         [&](std::string_view) { return ++chunks, true; });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(chunks, 0);
  // Returning false from the first chunk must prevent a second call, although the server sends
  // three lines; the counter goes from 0 to 1.
  auto r2 = client.stream(bg, {.url = url}, nullptr, [&](std::string_view) { return ++chunks, false; });
  ASSERT_TRUE(r2.has_value()) << r2.error().message();
  EXPECT_EQ(chunks, 1);
}

// A capped read keeps at most the cap, and says so only when more came.
TEST(Client, CappedReadsKeepAtMostTheCap) {
  ThreeChunks three;
  const std::string& url = three.url;
  Client client;
  struct Case {
    size_t cap;
    std::string body;
    bool truncated;
  };
  // Cap 8 keeps one line of six bytes and two bytes of the next. Cap 18 equals the whole body, so
  // nothing is cut. Cap 0 keeps nothing, yet still reports that a body came.
  for (const auto& c : std::vector<Case>{{8, "chunk\nch", true}, {18, "chunk\nchunk\nchunk\n", false}, {0, "", true}}) {
    auto r = client.sendCapped(bg, {.url = url}, c.cap);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->statusCode, 200);
    EXPECT_EQ(r->body, c.body) << c.cap;
    EXPECT_EQ(r->truncated, c.truncated) << c.cap;
  }
}

TEST(Client, FollowsRedirectsOnlyWhenAsked) {
  Server server([](ResponseWriter& w, Request& r) {
    if (r.url.path == "/from") {
      w.header().set("Location", "/to");
      w.writeHeader(302);
      return;
    }
    (void)w.write("arrived");
  });
  ASSERT_TRUE(server.listen("127.0.0.1:0").has_value());
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/from";
  // By default the 302 itself is the result, with its Location left for the caller to read.
  auto plain = Client().send(bg, {.url = url});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->statusCode, 302);
  EXPECT_EQ(plain->header.get("Location"), "/to");
  auto followed = Client({.followRedirects = true}).send(bg, {.url = url});
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->statusCode, 200);
  EXPECT_EQ(followed->body, "arrived");
}

// A pinned address is the one dialled, whatever the name would resolve to; the name still travels.
TEST(Client, ConnectsToThePinnedAddress) {
  Client client;
  ScriptedPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  std::string port = std::to_string(peer.port());
  // Names under .invalid never resolve, so a success proves that the pinned address was dialled.
  // The port still comes from the URL.
  auto r = client.send(bg, {.url = "http://no-such-host.invalid:" + port + "/p", .connectAddress = "127.0.0.1"});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->body, "ok");
  ASSERT_TRUE(peer.received.wait());
  EXPECT_NE(peer.request.find("Host: no-such-host.invalid:" + port + "\r\n"), std::string::npos) << peer.request;

  // A name would have to be resolved again, which pinning exists to avoid, so even "localhost" is
  // refused.
  auto named = client.send(bg, {.url = "http://127.0.0.1:" + port + "/", .connectAddress = "localhost"});
  ASSERT_FALSE(named.has_value());
  EXPECT_NE(named.error().message().find("connect address \"localhost\" is not a numeric address"), std::string::npos)
      << named.error().message();
}

TEST(Client, UploadErrorsEndTheRequest) {
  ScriptedPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  ClientRequest req{.method = "POST", .url = peer.url()};
  // The source fails on its first read. Its own words must come back after the request name, not
  // libcurl's text for an aborted upload.
  req.bodyStream = funcBody([](std::span<char>) -> base::Result<size_t> { return base::fail("source broke"); });
  auto r = Client().send(bg, req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Post \"" + peer.url() + "\": source broke");
}

// Requests to one host reuse one kept-alive connection, from any thread of the client.
TEST(Client, ReusesConnectionsAcrossRequestsAndThreads) {
  EchoPeer peer;
  Client client;
  for (int i = 0; i < 3; i++) {
    // A POST with a body sits between two GETs, to show that neither a change of method nor a body
    // costs a new connection.
    auto r = client.send(bg, {.method = i == 1 ? "POST" : "GET", .url = peer.url(), .body = i == 1 ? "b" : ""});
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  EXPECT_EQ(peer.connections(), 1u);

  Client copy = client;  // copies share the cache
  // The peer has already counted one connection, which is why the shared check allows nine for its
  // eight threads.
  testing::expectSharedConnections(peer, [&](const ClientRequest& req) { return copy.send(bg, req); });
}

TEST(Client, RepeatsOnAFreshConnectionOnlyWhatSentNoBody) {
  ClosesKeptConnections peer;
  Client client;
  ASSERT_TRUE(client.send(bg, {.url = peer.url()}).has_value());
  auto again = client.send(bg, {.url = peer.url()});
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->body, "fresh");
  // The first GET counts 1, the second counts 2 on the kept connection, which then closes, and its
  // repeat on a new connection counts 3.
  EXPECT_EQ(peer.seen.load(), 3);  // once on the kept connection, once more on a new one

  // A body that went out on the closed connection is not sent again.
  auto post = client.send(bg, {.method = "POST", .url = peer.url(), .body = "charge once"});
  EXPECT_FALSE(post.has_value());
  // The POST takes the connection kept from the repeated GET and is counted once; sending it again
  // would have made 5.
  EXPECT_EQ(peer.seen.load(), 4);
}

}  // namespace
}  // namespace velunor::http
