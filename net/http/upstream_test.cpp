/*
 * Runs Upstream against peers on the loopback interface and checks the bytes it sends, how it
 * finds the end of a reply, when a connection is kept, replaced or cut, and how errors read. Most
 * calls go through fetch, which gathers head and body into one Response; tests about chunk timing
 * or stopping early call stream themselves. Scripted peers give fixed reply bytes, while Server
 * serves where the reply depends on the request or on timing. Reuse is judged from both ends, by
 * the peer's counts and by idleConnections().
 */
#include "net/http/upstream.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "net/http/client_contract_test.hpp"
#include "net/http/raw_peer_test.hpp"
#include "net/http/server.hpp"

namespace velunor::http {
namespace {

using namespace std::chrono_literals;
using testing::ClosesKeptConnections;
using testing::EchoPeer;
using testing::Event;
using testing::ScriptedPeer;

const base::Context bg = base::Context::background();

std::string hostOf(int port) { return "127.0.0.1:" + std::to_string(port); }

// Reads the whole reply through the upstream.
base::Result<Response> fetch(const Upstream& up, const ClientRequest& req, const base::Context& ctx = bg) {
  // Filled by both callbacks during the call; when the call fails, whatever had arrived is dropped
  // and only the error is returned.
  Response resp;
  auto r = up.stream(
      ctx, req,
      [&](const ResponseHead& h) {
        // Assigns only the head's part of the Response, so the body, which the other callback
        // appends to, is not touched.
        static_cast<ResponseHead&>(resp) = h;
        return true;
      },
      [&](std::string_view chunk) {
        resp.body.append(chunk);
        return true;
      });
  if (!r) return std::unexpected(r.error());
  return resp;
}

TEST(Upstream, SendsTheRequestAsGivenAndReadsEveryFraming) {
  {
    // The same field comes twice in different case; both values must be found under one name, in
    // the order received.
    ScriptedPeer peer("HTTP/1.1 201 Created\r\nContent-Length: 2\r\nX-A: 1\r\nx-a: 2\r\n\r\nok");
    Upstream up(hostOf(peer.port()));
    ClientRequest req{.method = "POST", .url = peer.url("/api/show?verbose=1"), .body = R"({"model":"m"})"};
    req.header.set("X-Forwarded-For", "10.0.0.7");
    req.header.set("X-Empty", "");
    req.header.set("Content-Length", "999");  // the framing is the client's own
    auto r = fetch(up, req);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The wait comes before the first look at peer.request, which the peer fills in while the
    // exchange runs.
    ASSERT_TRUE(peer.received.wait());
    // Compared byte for byte: Host leads, the caller's fields follow, an empty value leaves no
    // space after its colon, and Content-Length is 13, the size of the JSON text, not the 999 set
    // above.
    EXPECT_EQ(peer.request, "POST /api/show?verbose=1 HTTP/1.1\r\nHost: " + hostOf(peer.port()) +
                                "\r\nX-Forwarded-For: 10.0.0.7\r\nX-Empty:\r\nContent-Length: 13\r\n\r\n"
                                R"({"model":"m"})");
    EXPECT_EQ(r->statusCode, 201);
    EXPECT_EQ(r->status, "201 Created");
    EXPECT_EQ(r->proto, "HTTP/1.1");
    EXPECT_EQ(r->header.values("X-A"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(r->body, "ok");
  }
  // The rows differ in what ends the body: a byte count, a zero chunk, the close of the
  // connection, or a method or status that has no body. The HEAD row announces 19 bytes that never
  // come, so waiting for them would be wrong. The last row has an interim 100 to skip and a status
  // line without a reason phrase.
  struct Case {
    const char* name;
    const char* method;
    std::string reply;
    int status;
    std::string body;
  } cases[] = {
      {"length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
      {"chunked with trailer", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n", 200, "abcde"},
      {"to the close", "GET", "HTTP/1.0 200 OK\r\n\r\nall of it", 200, "all of it"},
      {"HEAD with a length", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\n", 200, ""},
      {"no content", "DELETE", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
      {"interim first", "GET", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404\r\nContent-Length: 3\r\n\r\nno\n", 404, "no\n"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(c.reply);
    Upstream up(hostOf(peer.port()));
    auto r = fetch(up, {.method = c.method, .url = peer.url()});
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->statusCode, c.status) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
    EXPECT_EQ(r->header.has("X-T"), false) << c.name;  // trailers are not fields of the head
  }
}

TEST(Upstream, ReusesConnectionsAcrossRequestsAndThreads) {
  EchoPeer peer;
  std::string url = peer.url();
  Upstream up(peer.address());
  // A HEAD reply, an empty body and a body read from a stream leave the connection fit to reuse.
  ClientRequest streamed{.method = "PUT", .url = url, .bodyStream = stringBody("from a stream"), .contentLength = 13};
  const ClientRequest sequence[] = {{.method = "GET", .url = url}, {.method = "HEAD", .url = url},
                                    {.method = "POST", .url = url}, streamed};
  // The peer answers with the method, a space and the body it got, so a GET without a body gives
  // "GET " and the HEAD reply stays empty.
  const char* want[] = {"GET ", "", "POST ", "PUT from a stream"};
  for (size_t i = 0; i < std::size(sequence); i++) {
    auto r = fetch(up, sequence[i]);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->body, want[i]);
  }
  // Four requests over one connection: each reply was read to its end before the next request went
  // out.
  EXPECT_EQ(peer.connections(), 1u);
  EXPECT_EQ(up.idleConnections(), 1u);

  Upstream copy = up;  // copies share the pool
  testing::expectSharedConnections(peer, [&](const ClientRequest& req) { return fetch(copy, req); });
}

TEST(Upstream, StreamsBodiesBothWays) {
  // A request body of unknown length goes chunked, a long one in pieces; the reply's lines come
  // on as the server flushes them, each before the server writes the next.
  Event next;
  // Reads the whole body before answering with the declared length and the count of bytes read, so
  // the two can be compared.
  Server server([&](ResponseWriter& w, Request& r) {
    auto body = r.readBody();
    (void)w.write(fmt::format("{} {}\n", r.contentLength, body ? body->size() : 0));
    (void)w.flush();
    // On this path the second line is held back until the caller's chunk callback has run for the
    // first.
    if (r.url.path == "/lines") {
      (void)next.wait();
      (void)w.write("second\n");
    }
  });
  ASSERT_TRUE(server.listen("127.0.0.1:0").has_value());
  Upstream up(server.address());
  std::string big(300'000, 'x');
  struct Case {
    int64_t length;
    // A length of -1 means unknown: the server is told no length either, yet must still count all
    // 300000 bytes.
    std::string want;
  } cases[] = {{-1, "-1 300000\n"}, {300'000, "300000 300000\n"}};
  for (const auto& c : cases) {
    ClientRequest req{.method = "POST", .url = "http://" + server.address() + "/", .bodyStream = stringBody(big),
                      .contentLength = c.length};
    auto r = fetch(up, req);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->body, c.want);
  }
  std::vector<std::string> got;
  auto r = up.stream(bg, {.url = "http://" + server.address() + "/lines"}, nullptr, [&](std::string_view chunk) {
    got.emplace_back(chunk);
    // Lets the handler go on. A client that held the first line back until the reply ended would
    // not get here while the handler waits.
    next.fire();
    return true;
  });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Two separate chunks, not one joined text; the GET carries no body, hence "0 0".
  EXPECT_EQ(got, (std::vector<std::string>{"0 0\n", "second\n"}));
}

TEST(Upstream, RepeatsOnAFreshConnectionOnlyWhatSentNoBody) {
  ClosesKeptConnections peer;
  std::string url = peer.url();
  Upstream up(peer.address());
  ASSERT_TRUE(fetch(up, {.url = url}).has_value());
  auto again = fetch(up, {.url = url});
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->body, "fresh");
  EXPECT_EQ(peer.seen.load(), 3);  // once on the kept connection, once more on a new one

  // This goes out on the connection kept from the last fetch, which the peer closes without a
  // reply. The body has been sent by then, so the call must fail instead of sending the charge
  // twice.
  auto post = fetch(up, {.method = "POST", .url = url, .body = "charge once"});
  ASSERT_FALSE(post.has_value());
  EXPECT_EQ(post.error().message(), "Post \"" + url + "\": unexpected EOF");
  // One more than before: the POST reached the peer a single time.
  EXPECT_EQ(peer.seen.load(), 4);

  // A kept connection the server has already closed is noticed before it is used.
  Server closing([](ResponseWriter& w, Request&) {
    w.header().set("Connection", "close");
    (void)w.write("x");
  });
  ASSERT_TRUE(closing.listen("127.0.0.1:0").has_value());
  Upstream second(closing.address());
  // A POST whose body has gone out is not repeated, so the later rounds succeed only if the closed
  // connection is not picked up again.
  for (int i = 0; i < 3; i++) {
    auto r = fetch(second, {.method = "POST", .url = "http://" + closing.address() + "/", .body = "b"});
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  EXPECT_EQ(second.idleConnections(), 0u);
}

TEST(Upstream, ReportsFailuresInTheClientsWords) {
  testing::expectFailuresReported(
      [](const ClientRequest& req, int port) { return fetch(Upstream(hostOf(port)), req); });
  struct Case {
    const char* name;
    std::string reply;
    std::string want;  // the text after the request's name
  } cases[] = {
      {"closes mid-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "unexpected EOF"},
      {"speaks no HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "net/http: malformed HTTP response: bad version"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(c.reply);
    auto r = fetch(Upstream(hostOf(peer.port())), {.url = peer.url()});
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), fmt::format("Get \"{}\": {}", peer.url(), c.want)) << c.name;
  }

  // The CR LF inside the value would end the field and start another one on the wire.
  ClientRequest injected{.url = "http://127.0.0.1:1/"};
  injected.header.set("X-Evil", "a\r\nX-Injected: 1");
  // The expected text shows that the field value is the reason for the failure, not a connection
  // to port 1.
  auto bad = fetch(Upstream("127.0.0.1:1"), injected);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find("invalid header field value for \"X-Evil\""), std::string::npos);
  // Same address but port 2 instead of 1: the port is part of the host an Upstream is bound to.
  auto elsewhere = fetch(Upstream("127.0.0.1:1"), {.url = "http://127.0.0.1:2/"});
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_TRUE(elsewhere.error().is(base::ErrorKind::InvalidArgument));
  // The stream ends after 3 of the 5 declared bytes, and the message must name both numbers.
  auto shortBody = fetch(Upstream("127.0.0.1:1"), {.method = "POST", .url = "http://127.0.0.1:1/",
                                                     .bodyStream = stringBody("abc"), .contentLength = 5});
  ASSERT_FALSE(shortBody.has_value());
  EXPECT_NE(shortBody.error().message().find("ContentLength=5 with Body length 3"), std::string::npos);
}

TEST(Upstream, TheContextsEndCutsTheCallAtOnce) {
  {
    ScriptedPeer silent("", true);  // never answers
    auto [ctx, cancel] = bg.withTimeout(150ms);
    auto r = fetch(Upstream(hostOf(silent.port())), {.url = silent.url()}, ctx);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(base::Context::deadlineError())) << r.error().message();
    EXPECT_EQ(r.error().message(), "Get \"" + silent.url() + "\": context deadline exceeded");
  }
  Event serverCancelled;
  Server server([&](ResponseWriter& w, Request& r) {
    (void)w.write("first\n");
    (void)w.flush();
    if (r.ctx.waitFor(20s)) serverCancelled.fire();  // stalls: nothing more comes
  });
  ASSERT_TRUE(server.listen("127.0.0.1:0").has_value());
  Upstream up(server.address());
  auto [ctx, cancel] = bg.withCancel();
  std::string got;
  auto r = up.stream(ctx, {.url = "http://" + server.address() + "/"}, nullptr, [&](std::string_view chunk) {
    got.append(chunk);
    // Cancels from inside the callback and still returns true, so what ends the call is the
    // context and not the callback's answer.
    cancel();
    return true;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(base::Context::canceledError())) << r.error().message();
  EXPECT_EQ(got, "first\n");
  EXPECT_TRUE(serverCancelled.wait());  // the connection was cut, not left to the pool
  EXPECT_EQ(up.idleConnections(), 0u);

  // Returning false is the caller's own choice to stop, so the call reports success, unlike the
  // cancelled one above.
  auto stopped = up.stream(bg, {.url = "http://" + server.address() + "/"}, nullptr,
                           [](std::string_view) { return false; });
  ASSERT_TRUE(stopped.has_value()) << stopped.error().message();
  EXPECT_EQ(up.idleConnections(), 0u);  // a reply left unread spoils its connection
}

}  // namespace
}  // namespace velunor::http
