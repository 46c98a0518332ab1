/*
 * Serves HTTP on a free loopback port and points TARNIK_HOST at it, so code that reads that
 * variable talks to the test. A test installs answers keyed by "METHOD /path", runs the launcher,
 * then looks at the recorded requests. A second helper sends the launcher's error output to a file
 * and its questions to /dev/null for as long as it exists.
 */
#pragma once
// A loopback runner whose answers each test sets, and the launcher's standard error in a file.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cmd/launch/client.hpp"
#include "net/http/request.hpp"
#include "net/http/server.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::launch::testing {

struct Reply {
  int status = 200;
  std::string body;
};

class FakeRunner {
 public:
  FakeRunner()
      : server_([this](http::ResponseWriter& w, http::Request& r) {
          std::string body = r.readBody().value_or("");
          // A route nobody has set answers 404 with a JSON error.
          Reply reply{404, R"({"error":"not found"})"};
          {
            // The lock stays held while the route's function runs, so that function must not call
            // set, handle, requests or count: the mutex is not recursive.
            std::lock_guard lock(mu_);
            requests_.push_back(r.method + " " + r.url.path + " " + body);
            auto it = routes_.find(r.method + " " + r.url.path);
            if (it != routes_.end()) reply = it->second(body);
          }
          w.header().set("Content-Type", "application/json");
          w.writeHeader(reply.status);
          (void)w.write(reply.body);
        }) {
    (void)server_.listen("127.0.0.1:0");
    env_.set("TARNIK_HOST", "http://127.0.0.1:" + std::to_string(server_.port()));
    // Defaults: nothing listed, cloud enabled, nobody signed in.
    set("GET /api/tags", {200, R"({"models":[]})"});
    set("GET /api/status", {200, R"({"cloud":{"disabled":false}})"});
  }
  void set(const std::string& route, Reply r) {
    std::lock_guard lock(mu_);
    routes_[route] = [r](const std::string&) { return r; };
  }
  void handle(const std::string& route, std::function<Reply(const std::string&)> fn) {
    std::lock_guard lock(mu_);
    routes_[route] = std::move(fn);
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // The prefix is matched against "METHOD /path body", so "GET /api/" counts the tags and the
  // status requests together.
  int count(const std::string& prefix) {
    int n = 0;
    for (auto& r : requests()) n += r.starts_with(prefix);
    return n;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

 private:
  // Declared before server_, so the lock, routes and log exist before a request can arrive and
  // outlive the server at destruction.
  std::mutex mu_;
  std::map<std::string, std::function<Reply(const std::string&)>> routes_;
  std::vector<std::string> requests_;
  http::Server server_;
  platform::ScopedEnv env_;
};

// The launcher's standard error, captured in a file for the test's life.
class CapturedErr {
 public:
  CapturedErr() {
    fd_ = ::open(tmp_.file("err").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    detail::setErrFdForTest(fd_);
    // Questions never reach the terminal the tests run on.
    in_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    detail::setInFdForTest(in_);
  }
  ~CapturedErr() {
    // The launcher lets go of both descriptors before they are closed, since a closed number may
    // be reused for another file.
    detail::setErrFdForTest(-1);
    detail::setInFdForTest(-1);
    ::close(fd_);
    ::close(in_);
  }
  std::string text() const { return platform::readFile(tmp_.file("err")).value_or(""); }

 private:
  platform::TempDir tmp_;
  int fd_ = -1;
  int in_ = -1;
};

}  // namespace velunor::launch::testing
