/*
 * Plays both ends of a connection over blocking loopback sockets. RawConn is the client: fill
 * appends received bytes to pending_, and readResponse cuts one reply from its front, keeping what
 * follows for the next call. ScriptedPeer serves one connection on its own thread and shares two
 * events with the test: received when the request is in, release when a held connection may go.
 * RawConn's reads are bounded, so a silent peer ends them instead of hanging the test.
 */
#pragma once
// Test support: a raw TCP client that speaks HTTP/1.1 by hand (pipelining, half-closes, exact
// bytes), a scripted peer that answers with canned bytes, and a one-shot event.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "base/context.hpp"
#include "base/text.hpp"
#include "net/http/header.hpp"

namespace velunor::http::testing {

using namespace std::chrono_literals;

// Fires once; waiters give up after their bound.
class Event {
 public:
  Event() {
    auto [ctx, fire] = base::Context::background().withCancel();
    ctx_ = ctx;
    fire_ = fire;
  }
  void fire() { fire_(); }
  bool wait(std::chrono::milliseconds bound = 10s) const { return ctx_.waitFor(bound); }
  bool fired() const { return ctx_.done(); }

 private:
  base::Context ctx_ = base::Context::background();
  std::function<void()> fire_;
};

struct RawResponse {
  std::string statusLine;
  Header header;
  std::string body;
  std::string rawHead;
};

class RawConn {
 public:
  explicit RawConn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect leaves fd_ at -1, which is how ok reports it.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
  }
  ~RawConn() { close(); }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool ok() const { return fd_ >= 0; }
  void send(std::string_view data) {
    while (!data.empty() && fd_ >= 0) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the test process. One call may take only part of the data.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Ends only the sending side: the peer reads end of stream while replies can still be read here.
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Reads one response; for a HEAD request there is no body whatever the head says. An empty
  // status line means the connection ended (or the bound passed) first.
  RawResponse readResponse(bool head = false, std::chrono::milliseconds bound = 10s) {
    RawResponse r;
    auto deadline = std::chrono::steady_clock::now() + bound;
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(deadline)) return r;
    // end is where the four closing bytes start: for a bare "HTTP/1.1 200 OK" it is 15, so 19
    // bytes leave pending_.
    r.rawHead = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    auto lines = base::split(r.rawHead.substr(0, end), "\r\n");
    r.statusLine = lines.at(0);
    for (size_t i = 1; i < lines.size(); i++) {
      auto colon = lines[i].find(':');
      r.header.add(lines[i].substr(0, colon), base::trim(lines[i].substr(colon + 1)));
    }
    if (head || r.statusLine.find(" 204 ") != std::string::npos || r.statusLine.find(" 304 ") != std::string::npos)
      return r;
    if (base::equalFoldAscii(r.header.get("Transfer-Encoding"), "chunked")) {
      for (;;) {
        size_t le;
        while ((le = pending_.find("\r\n")) == std::string::npos)
          if (!fill(deadline)) return r;
        size_t n = std::strtoul(pending_.substr(0, le).c_str(), nullptr, 16);
        // With "5\r\nhello\r\n", le is 1 and n is 5: 1 + 2 + 5 + 2 = 10 bytes must be in, and the
        // data starts at offset 3.
        while (pending_.size() < le + 2 + n + 2)
          if (!fill(deadline)) return r;
        r.body += pending_.substr(le + 2, n);
        pending_.erase(0, le + 2 + n + 2);
        if (n == 0) return r;
      }
    }
    if (r.header.has("Content-Length")) {
      size_t n = std::stoul(r.header.get("Content-Length"));
      // If the bound passes here, the body stays empty and what arrived stays in pending_.
      while (pending_.size() < n)
        if (!fill(deadline)) return r;
      r.body = pending_.substr(0, n);
      pending_.erase(0, n);
      return r;
    }
    // With neither chunks nor a length, the body runs until the peer closes or the bound passes.
    while (fill(deadline)) {
    }
    r.body = std::move(pending_);
    pending_.clear();
    return r;
  }

  // True when the peer closes the connection within the bound (bytes that arrive are dropped).
  bool waitClosed(std::chrono::milliseconds bound = 10s) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // An orderly end (0) and an error such as a reset (-1) both count as closed.
      if (n <= 0) return true;
    }
  }

 private:
  // Adds what one recv yields to pending_; false means closed, failed or out of time. The time
  // left is worked out anew on each call, so many small reads share one deadline.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (fd_ < 0 || left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string pending_;
};

// Accepts one connection on 127.0.0.1, reads the request head (and a Content-Length body), and
// writes `reply`; then holds the connection until `release` fires, or closes it at once (with a
// reset when `reset` is set).
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::string reply, bool hold = false, bool reset = false)
      : reply_(std::move(reply)), hold_(hold), reset_(reset) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd_, 4);
    // sin_port was left 0, so the system picked a free port; it is read back here.
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedPeer() {
    // The order matters: release frees a held run, shutdown wakes one still blocked in accept, and
    // lfd_ is closed only after the join, when the thread no longer uses it.
    release.fire();
    ::shutdown(lfd_, SHUT_RDWR);
    thread_.join();
    ::close(lfd_);
  }
  int port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // The request as received, once `received` has fired.
  std::string request;
  Event received;
  Event release;

 private:
  void run() {
    int fd = ::accept(lfd_, nullptr, nullptr);
    if (fd < 0) return;
    std::string in;
    char buf[4096];
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    if (end != std::string::npos) {
      auto lower = base::toLowerAscii(in.substr(0, end));
      auto cl = lower.find("\r\ncontent-length:");
      if (cl != std::string::npos) {
        // 17 is the length of the search text, line break and colon included; stoul skips the
        // space and stops at the line's end. For "Content-Length: 5" the total is end + 4 + 5.
        size_t want = end + 4 + std::stoul(lower.substr(cl + 17));
        while (in.size() < want) {
          ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          if (n <= 0) break;
          in.append(buf, static_cast<size_t>(n));
        }
      }
    }
    // Set before received fires, so a waiter finds it finished. If input ended early, it holds
    // what came.
    request = in;
    received.fire();
    std::string_view out = reply_;
    while (!out.empty()) {
      ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      out.remove_prefix(static_cast<size_t>(n));
    }
    if (hold_) release.wait(30s);
    if (reset_) {
      // Lingering on with a zero timeout makes close drop the connection with a reset instead of
      // an orderly end.
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
  }

  std::string reply_;
  bool hold_;
  bool reset_;
  int lfd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velunor::http::testing
