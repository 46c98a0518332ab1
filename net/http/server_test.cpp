/*
 * Drives the HTTP server end to end over loopback sockets, checking what reaches a handler and
 * what bytes, closes and errors reach a client. A test starts a server on a port the kernel picks,
 * then talks to it through the library's client, or through a raw connection when the exact bytes,
 * their timing or the end of the connection matter. Handlers run on the server's threads, so
 * results come back through atomics, a mutex or plain variables read after an event has fired.
 * Events also put the two sides in a fixed order, and fixed pauses serve mainly where something
 * must be shown not to happen. State that a handler captures by reference is declared before its
 * server, so it is destroyed after it.
 */
#include "net/http/server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "net/http/client.hpp"
#include "net/http/raw_peer_test.hpp"

namespace velunor::http {
namespace {

using namespace std::chrono_literals;
using testing::Event;
using testing::RawConn;
using Clock = std::chrono::steady_clock;

// Listening happens in the constructor, so the port is known before a test builds its first
// request. A failed listen is only recorded there: the fatal assertions of GoogleTest return from
// the function they stand in and cannot be used in a constructor.
struct TestServer {
  explicit TestServer(Handler h, ServerOptions o = {}) : server(std::move(h), o) {
    auto r = server.listen("127.0.0.1:0");
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  }
  // The path is appended as it stands, so it must begin with a slash and already be
  // percent-encoded.
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server.port()) + std::string(path);
  }
  int port() const { return server.port(); }
  Server server;
};

// The root context for client calls that need no bound of their own; the shutdown tests derive
// contexts with a timeout from it.
const base::Context bg = base::Context::background();

// Builds a whole GET head. `extra` holds complete header lines, each with its own \r\n, because
// only the blank line that ends the head follows it: "Connection: close\r\n" adds one field, and
// an empty `extra` leaves the head with Host alone. The path is not escaped.
std::string get(int port, std::string_view path, std::string_view extra = "") {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", path, port, extra);
}

TEST(Server, HandsTheRequestToTheHandler) {
  struct Seen {
    std::string method, path, rawPath, uri, x, y, header, host, remote, body, proto, cookie;
    int64_t length = 0;
    bool hostInHeader = true, teInHeader = true;
  };
  // The handler fills `seen` on a server thread and holds this for its whole run, so the test,
  // once it has the lock, sees every field of that request and not half of them.
  std::mutex mu;
  Seen seen;
  TestServer ts([&](ResponseWriter& w, Request& r) {
    std::lock_guard lk(mu);
    seen.method = r.method;
    seen.path = r.url.path;
    seen.rawPath = r.url.rawPath;
    seen.uri = r.requestURI;
    seen.x = r.url.queryValue("x");
    seen.y = r.url.queryValue("y");
    seen.header = r.header.get("x-test");
    seen.host = r.host;
    seen.remote = r.remoteAddr;
    seen.proto = r.proto;
    // The fallback text tells a missing cookie from one with an empty value; the body below is
    // read the same way, so a failed read cannot pass for an empty body.
    seen.cookie = r.cookie("token").value_or("<none>");
    seen.hostInHeader = r.header.has("Host");
    seen.teInHeader = r.header.has("Transfer-Encoding");
    seen.length = r.contentLength;
    seen.body = r.readBody().value_or("<error>");
    (void)w.write("ok");
  });
  Client client;
  // Escapes in the path and in the query are decoded by different rules. In the path %20 becomes a
  // space and %2F a slash, while rawPath keeps both as sent, so an encoded slash can still be told
  // from a real one. In the query %41 is A and the plus is a space, which makes y "A b".
  ClientRequest req{.method = "POST", .url = ts.url("/api/v1/chat/a%20b%2Fc?x=1&y=%41+b"), .body = "hello"};
  req.header.set("X-Test", "value");
  // The name token comes twice and the lookup must return the first, "abc"; the cookie in front of
  // it shows that the search goes past other names.
  req.header.set("Cookie", "other=1; token=abc; token=later");
  auto resp = client.send(bg, req);
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_EQ(resp->statusCode, 200);
  EXPECT_EQ(resp->body, "ok");
  {
    // Scoped so that the mutex is free before the upload below. Held any longer, it would block
    // the handler, and the client would wait for a reply that could not come.
    std::lock_guard lk(mu);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/api/v1/chat/a b/c");
    EXPECT_EQ(seen.rawPath, "/api/v1/chat/a%20b%2Fc");
    EXPECT_EQ(seen.uri, "/api/v1/chat/a%20b%2Fc?x=1&y=%41+b");
    EXPECT_EQ(seen.x, "1");
    EXPECT_EQ(seen.y, "A b");
    EXPECT_EQ(seen.header, "value");
    EXPECT_EQ(seen.host, "127.0.0.1:" + std::to_string(ts.port()));
    EXPECT_TRUE(seen.remote.starts_with("127.0.0.1:")) << seen.remote;
    EXPECT_EQ(seen.proto, "HTTP/1.1");
    EXPECT_EQ(seen.cookie, "abc");
    // The host is handed over in r.host alone; a handler that looks for it among the header fields
    // finds nothing.
    EXPECT_FALSE(seen.hostInHeader);
    EXPECT_EQ(seen.body, "hello");
    EXPECT_EQ(seen.length, 5);
  }

  // A chunked upload reaches the handler whole, its length unknown and the framing gone.
  std::vector<std::string> pieces = {"one,", "two,", "three"};
  // Index of the next piece to upload. The callback hands out one piece per call and returns zero
  // once all three are gone, which ends the body. It copies without checking the size of `buf`, so
  // the pieces must stay short; the longest here is five bytes.
  size_t next = 0;
  ClientRequest up{.method = "PUT", .url = ts.url("/upload")};
  up.bodyStream = funcBody([&](std::span<char> buf) -> base::Result<size_t> {
    if (next == pieces.size()) return size_t{0};
    auto& p = pieces[next++];
    std::copy(p.begin(), p.end(), buf.begin());
    return p.size();
  });
  ASSERT_TRUE(client.send(bg, up).has_value());
  std::lock_guard lk(mu);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.body, "one,two,three");
  EXPECT_EQ(seen.length, -1);
  EXPECT_FALSE(seen.teInHeader);
}

TEST(Server, FramesRepliesByWhatTheHandlerDid) {
  // Counts writes that succeeded where they had to fail: one past a declared length, and one after
  // a status that allows no body. It must still be zero at the end.
  std::atomic<int> wrongWrites{0};
  TestServer ts([&](ResponseWriter& w, Request& r) {
    const auto& p = r.url.path;
    if (p == "/nothing") return;
    if (p == "/small") {
      (void)w.write("hello");
    } else if (p == "/flushed") {
      (void)w.write("hel");
      (void)w.flush();
      (void)w.write("lo");
    } else if (p == "/large") {
      (void)w.write(std::string(10000, 'x'));
    } else if (p == "/larger") {
      // Ten writes make 100000 bytes. The seventh brings the total to 70000, past the 64 KiB that
      // may be held for a reply with a length, so this one goes out in chunks, while the 10000
      // bytes of /large still leave whole with their length.
      for (int i = 0; i < 10; ++i) (void)w.write(std::string(10000, 'y'));
    } else if (p == "/declared") {
      // With the length declared, the flush between the two writes must not turn the reply into
      // chunks, as it does for /flushed. The writes of 2 and 3 bytes use up the 5 exactly, so a
      // single byte more is already too much.
      w.header().set("Content-Length", "5");
      (void)w.write("he");
      (void)w.flush();
      (void)w.write("llo");
      if (w.write("!")) wrongWrites++;  // more than declared must fail
    } else if (p == "/status") {
      w.header().set("X-Before", "1");
      w.writeHeader(404);
      w.header().set("X-After", "1");  // too late to be sent
      w.writeHeader(500);              // only the first status counts
      (void)w.write("missing");
    } else if (p == "/nocontent") {
      // A 204 reply has no body, so even one byte must be refused. Were it sent, it would sit in
      // front of the next status line on this connection.
      w.writeHeader(204);
      if (w.write("x")) wrongWrites++;
    }
  });
  struct Case {
    const char* path;
    const char* status;
    // An empty string means that neither framing header is checked, as for the 204; any other text
    // is the exact Content-Length expected, with no Transfer-Encoding beside it.
    const char* length;  // nullptr: chunked
    std::string body;
  };
  const Case cases[] = {
      {"/nothing", "HTTP/1.1 200 OK", "0", ""},
      {"/small", "HTTP/1.1 200 OK", "5", "hello"},
      {"/flushed", "HTTP/1.1 200 OK", nullptr, "hello"},
      {"/large", "HTTP/1.1 200 OK", "10000", std::string(10000, 'x')},
      {"/larger", "HTTP/1.1 200 OK", nullptr, std::string(100000, 'y')},
      {"/declared", "HTTP/1.1 200 OK", "5", "hello"},
      {"/status", "HTTP/1.1 404 Not Found", "7", "missing"},
      {"/nocontent", "HTTP/1.1 204 No Content", "", ""},
  };
  RawConn c(ts.port());  // one connection for all: each reply must end exactly where it says
  for (const auto& k : cases) {
    c.send(get(ts.port(), k.path));
    auto r = c.readResponse();
    EXPECT_EQ(r.statusLine, k.status) << k.path;
    EXPECT_EQ(r.body, k.body) << k.path;
    EXPECT_TRUE(r.header.has("Date")) << k.path;
    if (k.length == nullptr) {
      EXPECT_EQ(r.header.get("Transfer-Encoding"), "chunked") << k.path;
      EXPECT_FALSE(r.header.has("Content-Length")) << k.path;
    } else if (*k.length) {
      EXPECT_EQ(r.header.get("Content-Length"), k.length) << k.path;
      EXPECT_FALSE(r.header.has("Transfer-Encoding")) << k.path;
    }
    if (std::string(k.path) == "/status") {
      EXPECT_TRUE(r.header.has("X-Before"));
      EXPECT_FALSE(r.header.has("X-After"));
    }
  }
  EXPECT_EQ(wrongWrites.load(), 0);
}

TEST(Server, ShortBodyClosesTheConnection) {
  TestServer ts([](ResponseWriter& w, Request&) {
    // Ten bytes are promised and three written. The client would take the start of a later reply
    // for the missing seven, so the connection cannot be used again. Nothing was flushed, so the
    // head is still unsent when the handler returns and can announce the close.
    w.header().set("Content-Length", "10");
    (void)w.write("abc");
  });
  RawConn c(ts.port());
  c.send(get(ts.port(), "/"));
  auto r = c.readResponse(true);
  EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.header.get("Connection"), "close");
  EXPECT_TRUE(c.waitClosed());
}

TEST(Server, StreamsEachFlushedChunkAtOnce) {
  Event firstSeen;
  TestServer ts([&](ResponseWriter& w, Request&) {
    w.header().set("Content-Type", "text/jsonl");
    (void)w.write("{\"n\":1}\n");
    (void)w.flush();
    if (!firstSeen.wait()) return;  // the client must have the first line before the second exists
    (void)w.write("{\"n\":2}\n");
    (void)w.flush();
  });
  Client client;
  std::vector<std::string> chunks;
  ResponseHead head;
  // The first callback keeps the head, the second collects the pieces as they arrive. Returning
  // true from either lets the transfer go on.
  auto r = client.stream(
      bg, {.url = ts.url("/stream")},
      [&](const ResponseHead& h) {
        head = h;
        return true;
      },
      [&](std::string_view chunk) {
        chunks.emplace_back(chunk);
        firstSeen.fire();
        return true;
      });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(head.header.get("Transfer-Encoding"), "chunked");
  EXPECT_EQ(head.header.get("Content-Type"), "text/jsonl");
  // The handler could not write its second line until the first had reached the callback, so the
  // two cannot have arrived merged. Had the first flush been held back, the handler's wait would
  // have run out and left one chunk at most.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], "{\"n\":1}\n");
  EXPECT_EQ(chunks[1], "{\"n\":2}\n");
}

// This process's sockets whose local port is `port` (the listener and the connections it accepted)
// that a program started without closing descriptors would inherit.
std::vector<int> inheritableSocketsOnPort(int port) {
  // Works in two steps: the kernel's TCP tables give the inodes of sockets bound to the port, then
  // this process's descriptors are matched against them by inode. The client's end of a loopback
  // connection has the server's port as its remote one, so it is not picked up.
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line of each table holds column titles and is dropped.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // The columns are separated by spaces, but the two queue sizes share one, joined by a colon,
      // and so do the timer's two values. That makes the inode the tenth field.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // The local address reads like 0100007F:1F90, with the port in hexadecimal after the last
      // colon: 1F90 is 8080. The test for npos comes first, so a line without a colon never
      // reaches the number parser.
      if (auto colon = local.rfind(':'); colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
        inodes.insert(inode);
    }
  }
  std::vector<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    // Another thread may close a descriptor between the listing and the reading of its link. The
    // overload that fills `ec` turns that into a skipped entry instead of an exception.
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    // A socket's link reads socket:[12345]. The prefix is 8 characters and the closing bracket
    // one, so for these 14 characters the cut starts at 8 and takes 14 - 9 = 5, the bare inode as
    // the table spells it.
    if (ec || !target.starts_with("socket:[") || !inodes.contains(target.substr(8, target.size() - 9))) continue;
    const int fd = std::stoi(e.path().filename().string());
    // Without FD_CLOEXEC a descriptor survives exec and would be open in a started program. A
    // negative result means the descriptor is already gone, and it is passed over.
    if (int flags = ::fcntl(fd, F_GETFD); flags >= 0 && !(flags & FD_CLOEXEC)) out.push_back(fd);
  }
  return out;
}

TEST(Server, ItsSocketsStayOutOfStartedPrograms) {
  TestServer ts([](ResponseWriter& w, Request&) { (void)w.write("ok"); });
  RawConn c(ts.port());
  c.send(get(ts.port(), "/"));
  ASSERT_EQ(c.readResponse().body, "ok");  // accepted, and kept alive while we look
  // Compared as a list rather than by size, so that a failure prints the descriptors concerned.
  EXPECT_EQ(inheritableSocketsOnPort(ts.port()), std::vector<int>{});
}

TEST(Server, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  // The reply carries the client's address and port besides the path, which is how the test can
  // tell whether two requests came over one connection.
  TestServer ts([](ResponseWriter& w, Request& r) { (void)w.write(r.url.path + " " + r.remoteAddr); });
  RawConn c(ts.port());
  c.send(get(ts.port(), "/one"));
  auto first = c.readResponse();
  c.send(get(ts.port(), "/two"));
  auto second = c.readResponse();
  ASSERT_TRUE(first.body.starts_with("/one ")) << first.body;
  ASSERT_TRUE(second.body.starts_with("/two ")) << second.body;
  // "/one " and "/two " are both five characters long, so what is left of each body is the
  // client's address alone.
  EXPECT_EQ(first.body.substr(5), second.body.substr(5));  // the same client port: one connection

  // All three requests go out in one send, before any reply is read, so the later two are waiting
  // on the server while the first is answered.
  c.send(get(ts.port(), "/a") + get(ts.port(), "/b") + get(ts.port(), "/c"));
  for (const char* p : {"/a ", "/b ", "/c "}) EXPECT_TRUE(c.readResponse().body.starts_with(p)) << p;

  c.send(get(ts.port(), "/last", "Connection: close\r\n"));
  auto last = c.readResponse();
  EXPECT_EQ(last.header.get("Connection"), "close");
  EXPECT_TRUE(c.waitClosed());

  RawConn old(ts.port());
  // An HTTP/1.0 request may come without Host, which a 1.1 request may not, and its connection
  // ends after the reply unless the client asks to keep it.
  old.send("GET /ten HTTP/1.0\r\n\r\n");
  auto ten = old.readResponse();
  EXPECT_EQ(ten.statusLine, "HTTP/1.1 200 OK");
  EXPECT_TRUE(ten.body.starts_with("/ten "));
  EXPECT_TRUE(old.waitClosed());

  RawConn kept(ts.port());
  // Keeping a 1.0 connection open takes a request for it and an answer that says so; the second
  // request then shows that the connection really stayed.
  kept.send("GET /k1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto k1 = kept.readResponse();
  EXPECT_EQ(k1.header.get("Connection"), "keep-alive");
  kept.send("GET /k2 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(kept.readResponse().body.starts_with("/k2 "));
}

// More connections than requests may run at once, each pipelining its requests while its
// earlier replies are still being made: every connection gets all its replies, in its order.
TEST(Server, QueuedRequestsKeepEachConnectionsOrder) {
  // hardware_concurrency may return 0 when the number is not known, so at least one processor is
  // assumed. With 8 processors this makes 24 connections and 120 requests.
  const int kConns = 3 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // The 6000 dots take each body past the 4 KiB write buffer yet keep it far below 64 KiB, so
  // every reply is still expected to carry its length.
  TestServer ts([](ResponseWriter& w, Request& r) { (void)w.write(std::string(r.url.path) + std::string(6000, '.')); });
  std::vector<std::unique_ptr<RawConn>> conns;
  for (int i = 0; i < kConns; i++) {
    conns.push_back(std::make_unique<RawConn>(ts.port()));
    std::string batch;
    for (int k = 0; k < 5; k++) batch += get(ts.port(), fmt::format("/{}/{}", i, k));
    conns.back()->send(batch);
  }
  // Replies are first read once all the batches are out, and one connection at a time. The path in
  // each body names its connection and its place in the batch, so a reply that was swapped or went
  // to the wrong client shows up.
  for (int i = 0; i < kConns; i++)
    for (int k = 0; k < 5; k++) {
      auto r = conns[i]->readResponse();
      EXPECT_TRUE(r.body.starts_with(fmt::format("/{}/{}.", i, k))) << i << " " << k;
      EXPECT_EQ(r.header.get("Content-Length"), std::to_string(r.body.size()));
    }
}

TEST(Server, HeadRunsTheHandlerButSendsNoBody) {
  std::atomic<int> runs{0};
  TestServer ts([&](ResponseWriter& w, Request&) {
    runs++;
    (void)w.write("hello");
  });
  RawConn c(ts.port());
  c.send(fmt::format("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto head = c.readResponse(true);
  EXPECT_EQ(head.statusLine, "HTTP/1.1 200 OK");
  // The length is that of the body a GET would have had, counted from the handler's write although
  // none of its bytes are sent.
  EXPECT_EQ(head.header.get("Content-Length"), "5");
  // No body bytes went out: the next reply on the connection starts right away.
  c.send(get(ts.port(), "/"));
  auto next = c.readResponse();
  EXPECT_EQ(next.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(next.body, "hello");
  EXPECT_EQ(runs.load(), 2);

  // The library's client must likewise take the reply as finished after its head, rather than wait
  // for the five bytes it names.
  Client client;
  auto r = client.send(bg, {.method = "HEAD", .url = ts.url("/")});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->header.get("Content-Length"), "5");
  EXPECT_EQ(r->body, "");

  // A length the handler declares itself keeps the connection open as well.
  TestServer declared([](ResponseWriter& w, Request& r) {
    // For HEAD this handler declares 5 bytes and writes none. On a GET such a shortfall ends the
    // connection; here no body is due, so it must stay open, which the GET that follows on it
    // confirms.
    w.header().set("Content-Length", "5");
    if (r.method != "HEAD") (void)w.write("hello");
  });
  RawConn d(declared.port());
  d.send(fmt::format("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto dh = d.readResponse(true);
  EXPECT_EQ(dh.header.get("Content-Length"), "5");
  EXPECT_FALSE(dh.header.has("Connection"));
  d.send(get(declared.port(), "/"));
  EXPECT_EQ(d.readResponse().body, "hello");
}

TEST(Server, ClosingTheConnectionCancelsTheRequestContext) {
  Event started, ended;
  std::atomic<bool> cancelled{false};
  std::atomic<int64_t> waitedMs{0};
  TestServer ts([&](ResponseWriter&, Request& r) {
    started.fire();
    auto t0 = Clock::now();
    // True means that the context ended before the 20 seconds did. As the handler writes nothing,
    // no failing write can reveal the close: the server has to notice it by watching the socket
    // while the handler runs.
    cancelled = r.ctx.waitFor(20s);  // writes nothing while it waits
    waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    ended.fire();
  });
  RawConn c(ts.port());
  c.send(get(ts.port(), "/slow"));
  ASSERT_TRUE(started.wait());
  c.close();
  // Waits for the handler to finish before its results are read, and gives up earlier than the
  // handler's own 20 seconds would.
  ASSERT_TRUE(ended.wait(15s));
  EXPECT_TRUE(cancelled.load());
  EXPECT_LT(waitedMs.load(), 10'000);  // far sooner than the handler's own 20 s
}

TEST(Server, PipelinedBytesAreNotAClose) {
  Event started, release;
  // Starts out true so that the test also fails if the handler never gets as far as storing the
  // real answer.
  std::atomic<bool> cancelledEarly{true};
  TestServer ts([&](ResponseWriter& w, Request& r) {
    if (r.url.path == "/first") {
      started.fire();
      release.wait();
      cancelledEarly = r.ctx.done();
    }
    (void)w.write(r.url.path);
  });
  RawConn c(ts.port());
  c.send(get(ts.port(), "/first"));
  ASSERT_TRUE(started.wait());
  // Sent while the first handler is still held. The server meets these bytes while it watches the
  // socket for a close, and must keep them as the next request instead of taking them for the
  // client's leaving.
  c.send(get(ts.port(), "/second"));
  // Nothing should cancel the first request now; give a wrong cancel a moment to show.
  Event never;
  // Nothing fires this event, so the wait is simply a pause of 300 ms.
  never.wait(300ms);
  release.fire();
  EXPECT_EQ(c.readResponse().body, "/first");
  EXPECT_EQ(c.readResponse().body, "/second");
  EXPECT_FALSE(cancelledEarly.load());
}

TEST(Server, HalfCloseCancelsButTheReplyStillArrives) {
  TestServer ts([&](ResponseWriter& w, Request& r) {
    bool cancelled = r.ctx.waitFor(20s);
    (void)w.write(cancelled ? "cancelled" : "not cancelled");
  });
  RawConn c(ts.port());
  c.send(get(ts.port(), "/"));
  // Ends only the client's sending side. The server reads the end of the stream just as after a
  // full close and cancels the request, but the client can still receive, so what the handler then
  // writes must be delivered.
  c.shutdownWrite();
  auto r = c.readResponse();
  EXPECT_EQ(r.body, "cancelled");
  EXPECT_TRUE(c.waitClosed());
}

TEST(Server, WritesFailOnceTheClientIsGone) {
  Event started, done;
  // Not atomic: the handler alone sets it, and the test reads it only after `done` has fired.
  std::optional<base::Error> writeError;
  TestServer ts([&](ResponseWriter& w, Request& r) {
    (void)w.write("start");
    (void)w.flush();
    started.fire();
    r.ctx.waitFor(20s);
    // One write is not enough, because the kernel may accept bytes for a connection whose other
    // end is gone until the peer's reset comes back, and small writes are sent without waiting for
    // their outcome. The loop goes on until an error surfaces, or stops after about 10 MiB.
    for (int i = 0; i < 10000 && !writeError; i++) {
      auto n = w.write(std::string(1024, 'x'));
      // The flush is tried only if the write succeeded; otherwise the write's own error is carried
      // over, so whichever step failed supplies the message.
      auto f = n ? w.flush() : base::Result<>(std::unexpected(n.error()));
      if (!f) writeError = f.error();
    }
    done.fire();
  });
  RawConn c(ts.port());
  c.send(get(ts.port(), "/"));
  ASSERT_TRUE(started.wait());
  c.close();
  ASSERT_TRUE(done.wait(15s));
  ASSERT_TRUE(writeError.has_value());
  EXPECT_TRUE(writeError->message().starts_with("write tcp 127.0.0.1:")) << writeError->message();
}

TEST(Server, AbortBreaksTheTransferForTheClient) {
  Event gotFirst, handlerDone;
  std::atomic<bool> laterWriteFailed{false};
  TestServer ts([&](ResponseWriter& w, Request& r) {
    if (r.url.path == "/late") {
      (void)w.write("abc");
      w.abort();  // before anything went out: the client gets no reply at all
      return;
    }
    (void)w.write("partial");
    (void)w.flush();
    // The client must have the first chunk before the connection is broken, since a reset may
    // throw away bytes it has not read yet and `got` would then come out empty.
    gotFirst.wait();
    w.abort();
    laterWriteFailed = !w.write("more").has_value();
    handlerDone.fire();
  });
  Client client;
  std::string got;
  auto r = client.stream(
      bg, {.url = ts.url("/")}, nullptr,
      [&](std::string_view chunk) {
        got.append(chunk);
        gotFirst.fire();
        return true;
      });
  // The chunked reply breaks off without its closing chunk, so the client has to report an error
  // even though all the bytes it did receive were delivered in order.
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(got, "partial");
  ASSERT_TRUE(handlerDone.wait());
  EXPECT_TRUE(laterWriteFailed.load());
  auto late = client.send(bg, {.url = ts.url("/late")});
  EXPECT_FALSE(late.has_value());
}

TEST(Server, AThrowingHandlerLosesOnlyItsConnection) {
  std::vector<std::string> lines;
  std::mutex mu;
  // The sink refers to `lines` and `mu` on this stack and may be called from a server thread,
  // hence the lock. It is put back before the first assertion that can leave the test, so no later
  // log line can reach these variables once they are gone.
  base::log::setSink([&](std::string_view line) {
    std::lock_guard lk(mu);
    lines.emplace_back(line);
  });
  TestServer ts([](ResponseWriter& w, Request& r) {
    if (r.url.path == "/boom") throw std::runtime_error("kaboom");
    (void)w.write("fine");
  });
  Client client;
  EXPECT_FALSE(client.send(bg, {.url = ts.url("/boom")}).has_value());
  auto ok = client.send(bg, {.url = ts.url("/ok")});
  base::log::resetSink();
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->body, "fine");
  std::lock_guard lk(mu);
  // One line in total: the failed request logs once, and the request served after it adds nothing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("http: panic serving"), std::string::npos);
  EXPECT_NE(lines[0].find("kaboom"), std::string::npos);
}

TEST(Server, ManyStreamsAtOnceDoNotHoldUpOtherRequests) {
  constexpr int kStreams = 64;
  std::atomic<int> firstLines{0};
  Event allStarted, release;
  TestServer ts([&](ResponseWriter& w, Request& r) {
    if (r.url.path == "/plain") {
      (void)w.write("plain");
      return;
    }
    (void)w.write("first\n");
    (void)w.flush();
    release.wait(30s);
    (void)w.write("last\n");
  }, {.ioThreads = 2});
  Client client;
  std::vector<std::thread> threads;
  // Sized before the threads start, so no element moves later and each thread can write to its own
  // without a lock. The flags are ints because vector<bool> packs several into one byte, and
  // threads setting neighbouring flags would then race.
  std::vector<std::string> bodies(kStreams);
  std::vector<int> oks(kStreams);
  for (int i = 0; i < kStreams; i++) {
    threads.emplace_back([&, i] {
      bool counted = false;
      auto r = client.stream(bg, {.url = ts.url("/stream")}, nullptr, [&](std::string_view chunk) {
        bodies[i].append(chunk);
        // Counts each stream once, on its first chunk: for later chunks the left side is false and
        // the increment is skipped. The increment is atomic and gives the new value, so just one
        // thread sees 64 and fires the event.
        if (!counted && ++firstLines == kStreams) allStarted.fire();
        counted = true;
        return true;
      });
      oks[i] = r.has_value();
    });
  }
  ASSERT_TRUE(allStarted.wait(30s));
  // While all 64 are still open, short requests keep being answered, each on a thread of its own.
  for (int i = 0; i < 32; i++) {
    auto plain = client.send(bg, {.url = ts.url("/plain")});
    ASSERT_TRUE(plain.has_value()) << i;
    EXPECT_EQ(plain->body, "plain");
  }
  release.fire();
  for (auto& t : threads) t.join();
  for (int i = 0; i < kStreams; i++) {
    EXPECT_TRUE(oks[i]) << i;
    EXPECT_EQ(bodies[i], "first\nlast\n") << i;
  }
}

// Handlers that wait before their first byte (on a model, a child, a timer) say nothing to the
// server; as many of them as there are processors, and more, still leave room for short requests,
// and a client that hangs up still cancels its own.
TEST(Server, HandlersWaitingSilentlyDoNotHoldUpOtherRequests) {
  // With 8 processors this makes 20 handlers waiting together, more than a pool of one or even two
  // threads per processor could hold while still answering /plain.
  const int kWaiting = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) + 4;
  std::atomic<int> started{0};
  Event allStarted, oneCancelled;
  // Cancelling this context lets all the waiting handlers go at once; it is separate from the
  // requests' own contexts, so a release can be told from a client that left.
  auto [released, release] = base::Context::background().withCancel();
  TestServer ts([&, released = released](ResponseWriter& w, Request& r) {
    if (r.url.path == "/plain") {
      (void)w.write("plain");
      return;
    }
    if (++started == kWaiting) allStarted.fire();
    // Waits for the release or for its client to go, writing nothing.
    auto [ctx, stop] = r.ctx.withCancel();
    // Two things can end `ctx`: its parent r.ctx, when the client goes, and this hook, when
    // `released` is cancelled.
    auto hook = released.onDone(stop);
    (void)ctx.waitFor(60s);
    // The wait ends the same way for both causes, so the request's own context is asked which it
    // was. If that one is done, the client is gone and there is nobody to write to.
    if (r.ctx.done()) {
      oneCancelled.fire();
      return;
    }
    (void)w.write("late");
  });
  std::vector<std::unique_ptr<RawConn>> conns;
  for (int i = 0; i < kWaiting; i++) {
    conns.push_back(std::make_unique<RawConn>(ts.port()));
    conns.back()->send(get(ts.port(), "/wait"));
  }
  ASSERT_TRUE(allStarted.wait(30s));
  Client client;
  for (int i = 0; i < 16; i++) {
    auto plain = client.send(bg, {.url = ts.url("/plain")});
    ASSERT_TRUE(plain.has_value()) << i;
    EXPECT_EQ(plain->body, "plain");
  }
  conns.front()->close();
  // Taken out of the list so that the loop at the end reads only from clients still waiting. Their
  // "late" replies show that the cancel reached one request and not the others.
  conns.erase(conns.begin());
  EXPECT_TRUE(oneCancelled.wait(30s));
  release();
  for (auto& c : conns) EXPECT_EQ(c->readResponse().body, "late");
}

// A finished handler's thread serves later requests instead of a new thread being started.
TEST(Server, ReusesHandlerThreads) {
  // Every thread has its own counter, starting at zero, so a reply of 2 or more can come only from
  // a thread that has already served another request.
  static thread_local int served = 0;
  TestServer ts([](ResponseWriter& w, Request&) { (void)w.write(std::to_string(++served)); });
  RawConn c(ts.port());
  // The reply can reach the client before its thread is idle again, so a request now and then
  // finds none idle; most find one.
  int most = 0;
  for (int i = 0; i < 20; i++) {
    c.send(get(ts.port(), "/"));
    most = std::max(most, std::stoi(c.readResponse().body));
  }
  // A single reuse among the 20 requests is enough; asking for more would make the result depend
  // on how quickly a thread goes idle again.
  EXPECT_GT(most, 1);
}

TEST(Server, OversizedHeadersAndBodiesAreRefused) {
  std::atomic<int> runs{0};
  TestServer ts(
      [&](ResponseWriter& w, Request& r) {
        runs++;
        auto body = r.readBody();
        if (!body) return error(w, body.error().message(), 413);
        (void)w.write(std::to_string(body->size()));
      },
      {.maxHeaderBytes = 4096, .maxFieldBytes = 2048, .maxBodyBytes = 1024});

  RawConn big(ts.port());
  big.send(get(ts.port(), "/", "X-Big: " + std::string(8000, 'a') + "\r\n"));
  auto r431 = big.readResponse();
  EXPECT_EQ(r431.statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(r431.body, "431 Request Header Fields Too Large");
  EXPECT_TRUE(big.waitClosed());

  RawConn longLine(ts.port());
  // The request line counts toward the limit on the head as well, so an overlong path gets the
  // same 431 as an overlong field.
  longLine.send(get(ts.port(), "/" + std::string(8000, 'p')));
  EXPECT_EQ(longLine.readResponse().statusLine, "HTTP/1.1 431 Request Header Fields Too Large");

  // One field over its own limit is refused at once, complete or not, though the head is small.
  for (std::string tail : {"\r\n\r\n", ""}) {
    RawConn field(ts.port());
    // The value of 3000 bytes breaks the limit of 2048 for one field, while the head comes to 3037
    // bytes at most and stays under 4096. With the empty tail the head never ends, so the refusal
    // has to come while the field is still being received.
    field.send(fmt::format("GET / HTTP/1.1\r\nHost: x\r\nCookie: {}{}", std::string(3000, 'c'), tail));
    EXPECT_EQ(field.readResponse().statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
  }

  Client client;
  // The limit itself is allowed: 1024 bytes pass here, and 1025 in the next request do not.
  auto exact = client.send(bg, {.method = "POST", .url = ts.url("/"), .body = std::string(1024, 'b')});
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->statusCode, 200);
  EXPECT_EQ(exact->body, "1024");

  auto over = client.send(bg, {.method = "POST", .url = ts.url("/"), .body = std::string(1025, 'b')});
  ASSERT_TRUE(over.has_value()) << over.error().message();
  EXPECT_EQ(over->statusCode, 413);
  EXPECT_EQ(over->status, "413 Request Entity Too Large");

  // A chunked body has no length up front: reading it fails once it grows past the limit.
  std::string big2(64 * 1024, 'c');
  ClientRequest chunked{.method = "POST", .url = ts.url("/")};
  chunked.bodyStream = stringBody(big2);
  auto over2 = client.send(bg, chunked);
  ASSERT_TRUE(over2.has_value()) << over2.error().message();
  EXPECT_EQ(over2->statusCode, 413);
  EXPECT_EQ(over2->body, "http: request body too large\n");
  // Part of the upload was left unread, so the connection has to end; its remaining bytes would
  // otherwise be taken for the next request.
  EXPECT_EQ(over2->header.get("Connection"), "close");

  // With Expect: 100-continue the refusal comes before the body is sent.
  ClientRequest expect{.method = "POST", .url = ts.url("/"), .body = std::string(5000, 'e')};
  expect.header.set("Expect", "100-continue");
  auto over3 = client.send(bg, expect);
  ASSERT_TRUE(over3.has_value()) << over3.error().message();
  EXPECT_EQ(over3->statusCode, 413);
  ClientRequest small{.method = "POST", .url = ts.url("/"), .body = std::string(100, 'e')};
  small.header.set("Expect", "100-continue");
  auto ok = client.send(bg, small);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->body, "100");
  // The three runs are the body of exactly 1024 bytes, the chunked upload and the small one with
  // Expect. The other requests were refused on their heads, before the handler was called.
  EXPECT_EQ(runs.load(), 3);
}

// A header field past 64 KiB (a cookie every local port shares can grow so) is answered at once,
// with the default limits, not left hanging until the read times out.
TEST(Server, AnOversizedHeaderFieldIsRefusedAtOnce) {
  TestServer ts([](ResponseWriter& w, Request&) { (void)w.write("x"); });
  RawConn c(ts.port());
  c.send(get(ts.port(), "/", "Cookie: " + std::string(70'000, 'c') + "\r\n"));
  EXPECT_EQ(c.readResponse(false, 5s).statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_TRUE(c.waitClosed(5s));
  // A fresh connection is served as usual after the refusal. If the request fails, the empty
  // Response stands in, so the comparison fails instead of reading a missing value.
  EXPECT_EQ(Client().send(bg, {.url = ts.url("/")}).value_or(Response{}).body, "x");
}

// The body waits until the handler reads it: a request refused on its head is answered before
// its body has come, and the connection then ends, so the rest is never taken in.
TEST(Server, ReadsTheBodyOnlyWhenTheHandlerDoes) {
  std::atomic<int> bodies{0};
  TestServer ts([&](ResponseWriter& w, Request& r) {
    if (r.header.get("X-Token") != "ok") return error(w, "refused", 403);
    auto body = r.readBody();
    // Adds 1 for a body read whole and 0 for a failed read, so the count shows how many requests
    // got that far.
    bodies += body.has_value();
    (void)w.write(body ? body->substr(0, 5) : body.error().message());
  });
  RawConn refused(ts.port());
  // The head announces 32 MiB, but only 1000 bytes follow. A server that took in the body before
  // calling the handler would still be waiting for the rest when the 5 seconds ran out.
  refused.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 33554432\r\n\r\n" + std::string(1000, 'b'));
  auto r = refused.readResponse(false, 5s);
  EXPECT_EQ(r.statusLine, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(r.header.get("Connection"), "close");
  EXPECT_TRUE(refused.waitClosed(5s));

  // With Expect, a refused client is never asked for its body; an admitted one is, and the
  // body arrives in pieces as the handler reads.
  RawConn asking(ts.port());
  asking.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n");
  // The first thing to come back is the final status; an interim 100 in front of it would be read
  // here instead and fail the comparison.
  EXPECT_EQ(asking.readResponse(false, 5s).statusLine, "HTTP/1.1 403 Forbidden");
  RawConn admitted(ts.port());
  admitted.send("POST / HTTP/1.1\r\nHost: x\r\nX-Token: ok\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n");
  // The 100 is caused by the handler's readBody, not by the head as such: the client before this
  // one sent Expect too, but its handler never read.
  EXPECT_EQ(admitted.readResponse(true, 5s).statusLine, "HTTP/1.1 100 Continue");
  admitted.send("hello");
  admitted.send("world");
  auto ok = admitted.readResponse(false, 5s);
  EXPECT_EQ(ok.body, "hello");
  EXPECT_FALSE(ok.header.has("Connection"));  // the body was read whole: the connection stays
  admitted.send(get(ts.port(), "/"));
  // This request has no token, so 403 is the right answer. What counts is that it arrives on the
  // same connection, after a body whose end was found exactly.
  EXPECT_EQ(admitted.readResponse().statusLine, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(bodies.load(), 1);

  // A small body sent with its head, with the next request behind it: the body is read whole,
  // and the next request is still answered on the same connection.
  RawConn together(ts.port());
  // Body and next request come in one piece. The server must stop after the 7 declared bytes and
  // keep the rest, since GET starts right behind the g. The handler echoes only the first five
  // characters.
  together.send("POST / HTTP/1.1\r\nHost: x\r\nX-Token: ok\r\nContent-Length: 7\r\n\r\nabcdefg" +
                get(ts.port(), "/"));
  auto first = together.readResponse(false, 5s);
  EXPECT_EQ(first.body, "abcde");
  EXPECT_FALSE(first.header.has("Connection"));
  EXPECT_EQ(together.readResponse(false, 5s).statusLine, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(bodies.load(), 2);
}

// Body bytes that arrive while the handler is busy elsewhere are kept for it: the body it reads
// later is whole and in order, whether it fits what is taken in ahead or not, and a malformed
// one still fails the read.
TEST(Server, BodyBytesThatComeWhileTheHandlerWorksAreReadInOrder) {
  Event sent;
  TestServer ts([&](ResponseWriter& w, Request& r) {
    EXPECT_TRUE(sent.wait(5s));
    auto body = r.readBody();
    // The reply below cuts off the last 6 bytes, so a body that is read successfully must be at
    // least that long. "hello world!" has 12 and gives "12 world!".
    if (!body) return error(w, body.error().message(), 400);
    (void)w.write(fmt::format("{} {}", body->size(), body->substr(body->size() - 6)));
  });
  struct Case {
    std::string name;
    std::string head;
    std::vector<std::string> pieces;
    std::string want;
  };
  // 204800 bytes, with a recognisable end in place of the last six. At most 64 KiB is taken in
  // ahead, and the first two pieces already make 91000, so the body has to be joined from bytes
  // kept early and bytes read later.
  std::string big(200 * 1024, 'x');
  big.replace(big.size() - 6, 6, "ending");
  std::vector<Case> cases = {
      {"small in pieces", "Content-Length: 12\r\n", {"hello ", "world!"}, "12 world!"},
      {"past the read-ahead", "Content-Length: " + std::to_string(big.size()) + "\r\n",
       {big.substr(0, 1000), big.substr(1000, 90000), big.substr(91000)}, std::to_string(big.size()) + " ending"},
      {"chunked", "Transfer-Encoding: chunked\r\n", {"6\r\nhello \r\n", "6\r\nworld!\r\n0\r\n\r\n"}, "12 world!"},
      {"malformed chunk", "Transfer-Encoding: chunked\r\n", {"6\r\nhello \r\n", "zz\r\n"},
       "http: malformed request body\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(ts.port());
    conn.send("POST / HTTP/1.1\r\nHost: x\r\n" + c.head + "\r\n");
    for (const auto& piece : c.pieces) {
      conn.send(piece);
      std::this_thread::yield();
    }
    // The server has had the bytes for a while before the handler asks for them.
    for (int i = 0; i < 20; ++i) bg.waitFor(1ms);
    sent.fire();
    EXPECT_EQ(conn.readResponse(false, 5s).body, c.want);
    // The reply has arrived, so the handler is past its wait and the event can be replaced by one
    // that has not fired. Without this, the next case's handler would read at once instead of
    // after the bytes have gathered.
    sent = Event();
  }
}

// A reply bigger than the socket takes at once, written in pieces large and small, arrives
// whole and in order.
TEST(Server, AReplyPastTheSocketBufferArrivesWhole) {
  std::string want;
  // Each block of 8 digits is the number of its own position, so a lost, repeated or swapped piece
  // changes the text; a run of one letter would hide it.
  for (int i = 0; want.size() < 6 * 1024 * 1024; ++i) want += fmt::format("{:08}", i);
  TestServer ts([&](ResponseWriter& w, Request&) {
    size_t at = 0;
    // 7 and 5000 bytes are small enough to be sent without waiting, 3 MiB is not, and the 100 that
    // follow must not overtake it. The last write takes the remaining 3140621 bytes.
    for (size_t step : {size_t{7}, size_t{5000}, size_t{3 << 20}, size_t{100}}) {
      size_t n = std::min(step, want.size() - at);
      ASSERT_TRUE(w.write(std::string_view(want).substr(at, n)));
      ASSERT_TRUE(w.flush());
      at += n;
    }
    ASSERT_TRUE(w.write(std::string_view(want).substr(at)));
  });
  auto r = Client().send(bg, {.url = ts.url("/")});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body.size(), want.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 6 MiB; the sizes
  // above give the first hint.
  EXPECT_TRUE(r->body == want);
}

TEST(Server, RejectsMalformedRequests) {
  TestServer ts([](ResponseWriter& w, Request&) { (void)w.write("x"); });
  // A request with both a Content-Length and a Transfer-Encoding is refused whatever the encoding
  // is, because two readers could disagree on where its body ends. A second Host is refused even
  // when the value is the same and only the spelling of the name differs.
  const std::pair<const char*, const char*> cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},  // no Host
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"NOT A REQUEST\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      // Framings a proxy in front may read otherwise.
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: identity\r\n\r\nabc", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: magic\r\n\r\n", "HTTP/1.1 417 Expectation Failed"},
  };
  for (const auto& [in, want] : cases) {
    RawConn c(ts.port());
    c.send(in);
    EXPECT_EQ(c.readResponse().statusLine, want) << in;
    // After a head it could not accept, the server cannot tell where a next request would start,
    // so every case needs a connection of its own.
    EXPECT_TRUE(c.waitClosed()) << in;
  }
}

// A chunk size past 64 bits breaks the body: the reply is a 400 whatever the handler writes,
// whether the size came with the head or after it.
TEST(Server, AnOverflowingChunkSizeIsABadRequest) {
  TestServer ts([](ResponseWriter& w, Request& r) {
    // This handler answers even a failed read with the default 200, and that reply is replaced by
    // the server's own 400. A handler that reports the error itself keeps its text, as the
    // malformed chunk in the test of bodies read late shows.
    auto body = r.readBody();
    (void)w.write(body ? "read " + std::to_string(body->size()) : "error " + body.error().message());
  });
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The first size is 2^64 + 3. Cut down to 64 bits it would be 3, the very length of "abc", and
  // the body would pass as well formed. The third puts zeros in front, so skipping those must not
  // hide the overflow.
  for (const char* size : {"10000000000000003", "ffffffffffffffffff", "0000000000000000000000010000000000000003"}) {
    for (bool withHead : {true, false}) {
      RawConn c(ts.port());
      const std::string chunk = std::string(size) + "\r\nabc\r\n0\r\n\r\n";
      c.send(withHead ? head + chunk : head);
      if (!withHead) c.send(chunk);
      auto resp = c.readResponse();
      EXPECT_EQ(resp.statusLine, "HTTP/1.1 400 Bad Request") << size << withHead;
      EXPECT_EQ(resp.body, "400 Bad Request: malformed request body") << size;
      EXPECT_TRUE(c.waitClosed()) << size;
    }
  }
  // A size that fits is read as before.
  RawConn ok(ts.port());
  // Twenty digits, but the value is 3: what is limited is the number, not how many digits it is
  // written with.
  ok.send(head + "00000000000000000003\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(ok.readResponse().body, "read 3");
}

TEST(Server, SilentAndIdleConnectionsAreClosed) {
  TestServer ts([](ResponseWriter& w, Request&) { (void)w.write("x"); },
                {.headerTimeout = 150ms, .idleTimeout = 150ms});
  // Three ways of staying silent: a client that never sends a byte, one that goes quiet after its
  // reply, and one that stops in the middle of a head.
  RawConn silent(ts.port());
  EXPECT_TRUE(silent.waitClosed());

  RawConn idle(ts.port());
  idle.send(get(ts.port(), "/"));
  EXPECT_EQ(idle.readResponse().body, "x");
  EXPECT_TRUE(idle.waitClosed());

  RawConn slow(ts.port());
  slow.send("GET / HTTP/1.1\r\nHost:");  // never finishes its head
  EXPECT_TRUE(slow.waitClosed());
}

// A head must be whole within its own bound, however long the connection may idle between
// requests and however the bytes trickle in.
TEST(Server, AHeadThatNeverCompletesIsCut) {
  // The other two limits are set to 60 seconds, so a close within the 10 seconds allowed below can
  // come only from the 300 ms for the head.
  TestServer ts([](ResponseWriter& w, Request&) { (void)w.write("x"); },
                {.headerTimeout = 300ms, .readTimeout = 60s, .idleTimeout = 60s});
  RawConn kept(ts.port());
  kept.send(get(ts.port(), "/"));
  EXPECT_EQ(kept.readResponse().body, "x");
  kept.send("GET / HTTP/1.1\r\n");
  EXPECT_TRUE(kept.waitClosed(10s));

  RawConn trickle(ts.port());
  auto start = Clock::now();
  bool closed = false;
  // A field arrives about every 50 ms, well inside the 300 ms. If each arrival started the limit
  // anew, the connection would outlast all 200 rounds, some 10 seconds; a limit counted from the
  // start of the head cuts it early.
  for (int i = 0; i < 200 && !closed; i++) {
    trickle.send(i == 0 ? "GET / HTTP/1.1\r\n" : "X-A: b\r\n");
    // Serves as the pause between two fields as well as the check for the close.
    closed = trickle.waitClosed(50ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - start, 9s);
}

TEST(Server, AClientThatStopsReadingTimesOut) {
  Event done;
  std::optional<base::Error> writeError;
  TestServer ts(
      [&](ResponseWriter& w, Request&) {
        std::string block(64 * 1024, 'w');
        // Up to 625 MiB, far more than the socket buffers on both sides take in. With nobody
        // reading, some write has to stall, and it then fails after the 100 ms of writeTimeout.
        for (int i = 0; i < 10000 && !writeError; i++) {
          auto n = w.write(block);
          if (!n) writeError = n.error();
        }
        done.fire();
      },
      {.writeTimeout = 100ms});
  RawConn c(ts.port());
  c.send(get(ts.port(), "/"));  // and never reads the reply
  ASSERT_TRUE(done.wait(20s));
  ASSERT_TRUE(writeError.has_value());
  EXPECT_NE(writeError->message().find("i/o timeout"), std::string::npos) << writeError->message();
}

TEST(Server, AtTheCapTheOldestIdleConnectionMakesRoom) {
  Event release, bothHeld;
  std::atomic<int> held{0};
  TestServer ts([&](ResponseWriter& w, Request& r) {
    if (r.url.path == "/hold") {
      // The increment returns the new count, so the second handler to arrive fires the event,
      // whichever connection it belongs to.
      if (++held == 2) bothHeld.fire();
      release.wait();
    }
    (void)w.write("in");
  }, {.maxConnections = 2});
  RawConn a(ts.port()), b(ts.port());
  // The first connection gets its reply before the second, so it has been idle longer by the time
  // a third client arrives and the cap of 2 is reached.
  a.send(get(ts.port(), "/"));
  EXPECT_EQ(a.readResponse().body, "in");
  b.send(get(ts.port(), "/"));
  EXPECT_EQ(b.readResponse().body, "in");
  RawConn c(ts.port());
  c.send(get(ts.port(), "/"));
  EXPECT_EQ(c.readResponse().body, "in");
  EXPECT_TRUE(a.waitClosed());  // idle the longest
  // Using this connection again makes the third client's the one idle longest, so the silent
  // newcomer takes that place and not this one.
  b.send(get(ts.port(), "/"));
  EXPECT_EQ(b.readResponse().body, "in");

  // Silent new connections are idle too; busy ones are never closed for a newcomer.
  RawConn silent(ts.port());
  EXPECT_TRUE(c.waitClosed());
  b.send(get(ts.port(), "/hold"));
  silent.send(get(ts.port(), "/hold"));
  ASSERT_TRUE(bothHeld.wait());  // both are busy before the next client comes
  RawConn waiting(ts.port());  // queued by the kernel, not yet taken in
  waiting.send(get(ts.port(), "/"));
  // The empty status line means that no reply came within 300 ms: with both places busy, nobody is
  // closed and the newcomer waits.
  EXPECT_EQ(waiting.readResponse(false, 300ms).statusLine, "");
  // Lets both held handlers finish. Once one of their connections is idle it can give up its
  // place, and the waiting client's request, sent long before, is answered at last.
  release.fire();
  EXPECT_EQ(b.readResponse().body, "in");
  EXPECT_EQ(silent.readResponse().body, "in");
  EXPECT_EQ(waiting.readResponse().body, "in");
}

TEST(Server, IgnoresAcceptEncoding) {
  // 3000 equal bytes would shrink to almost nothing, so a server that compressed at all would have
  // every reason to do it here.
  TestServer ts([](ResponseWriter& w, Request&) { (void)w.write(std::string(3000, 'z')); });
  Client client;
  ClientRequest req{.url = ts.url("/")};
  req.header.set("Accept-Encoding", "gzip, deflate, br");
  auto r = client.send(bg, req);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->header.has("Content-Encoding"));
  EXPECT_EQ(r->body, std::string(3000, 'z'));
}

TEST(Server, ShutdownCancelsInFlightRequestsAndStopsAccepting) {
  Event started;
  std::atomic<bool> cancelled{false};
  auto server = std::make_unique<TestServer>([&](ResponseWriter& w, Request& r) {
    if (r.url.path == "/quick") return;
    (void)w.write("begin");
    (void)w.flush();
    started.fire();
    cancelled = r.ctx.waitFor(20s);
  });
  std::string url = server->url("/");
  // Port and address are copied now because they are needed again after the shutdown, to show that
  // nobody answers there any more.
  int port = server->port();
  RawConn idle(port);  // an idle keep-alive connection must not hold shutdown up
  idle.send(get(port, "/quick"));
  EXPECT_EQ(idle.readResponse().statusLine, "HTTP/1.1 200 OK");
  Client client;
  std::thread t([&] { (void)client.stream(bg, {.url = url}, nullptr, nullptr); });
  ASSERT_TRUE(started.wait());
  // Shorter than the 20 seconds the handler is ready to wait, so shutdown can succeed in time only
  // by cancelling the request's context.
  auto [ctx, cancel] = bg.withTimeout(15s);
  auto r = server->server.shutdown(ctx);
  // Joined before any assertion that could leave the test, since destroying a thread that is still
  // joinable ends the program.
  t.join();
  EXPECT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(cancelled.load());
  EXPECT_TRUE(idle.waitClosed());
  auto after = client.send(bg, {.url = url});
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(after.error().is(base::ErrorKind::Unavailable)) << after.error().message();
  server.reset();
}

TEST(Server, ShutdownGivesUpWhenItsContextEnds) {
  Event started, release;
  auto server = std::make_unique<TestServer>([&](ResponseWriter&, Request&) {
    started.fire();
    release.wait(30s);  // ignores its context on purpose
  });
  Client client;
  std::thread t([&] { (void)client.send(bg, {.url = server->url("/")}); });
  ASSERT_TRUE(started.wait());
  // The handler does not look at its context, so cancelling it has no effect and these 100 ms run
  // out; shutdown must then return the deadline error instead of waiting on.
  auto [ctx, cancel] = bg.withTimeout(100ms);
  auto r = server->server.shutdown(ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(base::Context::deadlineError()));
  t.join();  // its connection was cut
  // Has to come before the reset, which waits for the handler and would otherwise last until the
  // handler's own 30 seconds were over.
  release.fire();
  server.reset();  // waits for the handler
}

TEST(Server, ListensOnEphemeralPortsAndPreboundListeners) {
  auto l = Listener::listen("127.0.0.1:0");
  ASSERT_TRUE(l.has_value()) << l.error().message();
  EXPECT_GT(l->port(), 0);
  EXPECT_EQ(l->address(), "127.0.0.1:" + std::to_string(l->port()));

  // The first listener still holds the port, so binding to it again must fail, and with a kind of
  // error that callers can tell from a bad address.
  auto taken = Listener::listen(l->address());
  ASSERT_FALSE(taken.has_value());
  EXPECT_TRUE(taken.error().is(base::ErrorKind::AlreadyExists));
  EXPECT_EQ(taken.error().message(), "listen tcp " + l->address() + ": bind: address already in use");

  // In turn: no port at all, a port above 65535, a port that is no number, and a host that cannot
  // resolve, because the ending .invalid is reserved for names that do not exist.
  for (const char* bad : {"nonsense", "127.0.0.1:99999", "127.0.0.1:x", "no.such.host.invalid:0"})
    EXPECT_FALSE(Listener::listen(bad).has_value()) << bad;

  Server s([](ResponseWriter& w, Request&) { (void)w.write("served"); });
  // Read before the listener is moved into the server; afterwards the port is asked of the server,
  // which must report the same one.
  int port = l->port();
  ASSERT_TRUE(s.serve(std::move(*l)).has_value());
  EXPECT_EQ(s.port(), port);
  EXPECT_FALSE(s.listen("127.0.0.1:0").has_value());  // already serving
  Client client;
  auto r = client.send(bg, {.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "served");

  // A machine without IPv6 on its loopback fails this listen, and the rest is then skipped rather
  // than counted as a failure.
  auto v6 = Listener::listen("[::1]:0");
  if (v6) {
    Server s6([](ResponseWriter& w, Request&) { (void)w.write("six"); });
    ASSERT_TRUE(s6.serve(std::move(*v6)).has_value());
    auto r6 = client.send(bg, {.url = "http://[::1]:" + std::to_string(s6.port()) + "/"});
    ASSERT_TRUE(r6.has_value()) << r6.error().message();
    EXPECT_EQ(r6->body, "six");
  }
}

}  // namespace
}  // namespace velunor::http
