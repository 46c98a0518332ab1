#pragma once
// Dev host tests: a bundle made by the project's own script, free ports, PHP servers of the
// test's own and plain HTTP requests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "net/http/client.hpp"
#include "net/http/server.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"

namespace velunor::tools::testing {

// Runs `script` under bash with the arguments `args` ($0 first) and returns once its exec has
// finished: until then /proc still shows the test's own arguments for it. A script whose last
// command is a plain program would let bash become that program, and lose the arguments.
inline base::Result<platform::Process> startRunning(const std::string& script, std::vector<std::string> args) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return base::fail("pipe failed");
  std::vector<std::string> argv = {"bash", "-c", "echo >&3; exec 3>&-; " + script};
  argv.insert(argv.end(), args.begin(), args.end());
  auto p = platform::Process::start({.argv = std::move(argv), .extraFds = {ready[1]}});
  ::close(ready[1]);
  char byte = 0;
  if (p) {
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  }
  ::close(ready[0]);
  return p;
}

// A port nobody listens on at the moment (the kernel's pick for a socket bound to port 0).
inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// The repository: four levels above this package's testdata folder (which need not exist).
inline std::string sourceDir() {
  return std::filesystem::path(VELUNOR_TESTDATA).parent_path().parent_path().parent_path().parent_path().string();
}

// scripts/make-devhost-bundle DIR.
inline void makeBundle(const std::string& dir) {
  auto r = platform::run(base::Context::background(),
                         {.argv = {"bash", sourceDir() + "/scripts/make-devhost-bundle", dir},
                          .out = platform::Output::capture(),
                          .err = platform::Output::sameAsStdout()});
  ASSERT_TRUE(r && r->status.success()) << (r ? r->out : r.error().message());
}

struct Reply {
  int status = 0;
  std::string body;
  std::string location;
};

inline Reply httpRequest(const std::string& url, const std::string& method = "GET", const std::string& form = "") {
  http::ClientOptions o;
  o.timeout = std::chrono::seconds(10);
  http::Client c(o);
  http::ClientRequest req;
  req.method = method;
  req.url = url;
  if (!form.empty()) {
    req.body = form;
    req.header.set("Content-Type", "application/x-www-form-urlencoded");
  }
  auto r = c.send(base::Context::background(), req);
  if (!r) return {0, r.error().message(), ""};
  return {r->statusCode, r->body, r->header.get("Location")};
}

// GET with the request target (and Host, by default the address itself) sent byte for byte (no
// client normalising "//", "/./" or "%2e"):
// the status and body of the reply, {0, reason} when there is none.
inline Reply rawGet(int port, const std::string& target, std::string host = "") {
  if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {0, "socket failed", ""};
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return {0, "connect failed", ""};
  }
  std::string req = "GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
  std::string reply;
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // "HTTP/1.x NNN ..."
  if (reply.size() < 12 || reply.compare(0, 5, "HTTP/") != 0) return {0, "no reply: " + reply, ""};
  size_t head = reply.find("\r\n\r\n");
  return {std::atoi(reply.substr(9, 3).c_str()), head == std::string::npos ? "" : reply.substr(head + 4), ""};
}

// Polls until something answers on the port (bounded by the limit, not a fixed sleep).
inline bool waitForPort(int port, std::chrono::seconds limit = std::chrono::seconds(15)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (platform::canConnectTCP("127.0.0.1", port, std::chrono::milliseconds(200))) return true;
    base::Context::background().withTimeout(std::chrono::milliseconds(50)).first.wait();
  }
  return false;
}

// `php -S` of the test's own, killed when it goes.
class PhpServer {
 public:
  PhpServer(const std::string& php, const std::string& webRoot, const std::string& router = "") {
    port_ = freePort();
    platform::ProcessOptions o;
    o.argv = {php, "-S", "127.0.0.1:" + std::to_string(port_), "-t", webRoot, "-q"};
    if (!router.empty()) o.argv.push_back(router);
    o.dir = webRoot;
    auto p = platform::Process::start(std::move(o));
    EXPECT_TRUE(p.has_value());
    if (p) proc_ = std::move(*p);
    EXPECT_TRUE(waitForPort(port_));
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  platform::Process& process() { return proc_; }

 private:
  int port_ = 0;
  platform::Process proc_;
};

// A loopback stand-in for the shortener and the published sites.
class FakeWeb {
 public:
  FakeWeb()
      : server_([this](http::ResponseWriter& w, http::Request& r) {
          std::string path = r.url.path;
          if (path == "/create.php") {
            ++shortened;
            lastQuery = r.url.rawQuery;
            w.writeHeader(200);
            (void)w.write("http://short.localhost:" + std::to_string(server_.port()) + "/s" +
                          std::to_string(shortened.load()) + "\n");
            return;
          }
          w.writeHeader(path == "/missing" ? 404 : 200);
          (void)w.write("page");
        }) {
    EXPECT_TRUE(server_.listen("127.0.0.1:0"));
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  int port() const { return server_.port(); }
  std::atomic<int> shortened{0};
  std::string lastQuery;

 private:
  http::Server server_;
};

}  // namespace velunor::tools::testing
