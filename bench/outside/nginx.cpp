/*
 * Runs an nginx of the bench's own that serves one JSON body on a loopback port for as long as a
 * StaticServer lives. start() writes the body once, then for each attempt picks a port, writes a
 * configuration around it, launches nginx and polls until the body comes back. Only then does the
 * State, holding folder, process and port, pass to a StaticServer, whose destructor stops the
 * process.
 */
#include "bench/outside/nginx.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "bench/outside/loopback.hpp"
#include "net/http/server.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace velunor::bench {

namespace {
using namespace std::chrono_literals;
}

// Members are destroyed in reverse order, so the process handle goes before the folder nginx works
// in.
struct StaticServer::State {
  platform::TempDir dir{"velunor-bench-nginx-"};
  platform::Process proc;
  int port = 0;
};

base::Result<std::unique_ptr<StaticServer>> StaticServer::start(const std::string& body, int workers) {
  auto s = std::make_unique<State>();
  if (auto made = platform::makeDirs(s->dir.file("www")); !made) return std::unexpected(made.error());
  if (auto w = platform::writeFileAtomic(s->dir.file("www/file.json"), body); !w) return std::unexpected(w.error());
  // The port is taken again by nginx a moment after we let it go; a start that loses it is retried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    {
      // Port 0 lets the kernel choose a free port; the listener's scope ends before nginx starts,
      // since nginx could not bind a port still held here.
      auto l = http::Listener::listen("127.0.0.1:0");
      if (!l) return std::unexpected(l.error());
      s->port = l->port();
    }
    // As root, nginx's workers would run as nobody, who cannot read our private folder.
    std::string user = platform::runningAsRoot() ? "user root;\n" : "";
    // Doubled braces are fmt's escape for nginx's own. "daemon off" keeps the master as the
    // process started here, so pid() and stop() reach it.
    std::string conf = fmt::format(
        "{}worker_processes {};\ndaemon off;\nmaster_process on;\npid {}/nginx.pid;\nerror_log {}/error.log warn;\n"
        "events {{ worker_connections 1024; }}\n"
        "http {{\n  access_log off;\n  types {{ application/json json; }}\n  keepalive_requests 100000;\n"
        "  client_body_temp_path {}/body;\n  proxy_temp_path {}/proxy;\n  fastcgi_temp_path {}/fastcgi;\n"
        "  uwsgi_temp_path {}/uwsgi;\n  scgi_temp_path {}/scgi;\n"
        "  server {{\n    listen 127.0.0.1:{};\n    root {}/www;\n  }}\n}}\n",
        user, workers, s->dir.path(), s->dir.path(), s->dir.path(), s->dir.path(), s->dir.path(), s->dir.path(),
        s->dir.path(), s->port, s->dir.path());
    if (auto w = platform::writeFileAtomic(s->dir.file("nginx.conf"), conf); !w) return std::unexpected(w.error());
    platform::ProcessOptions opts;
    // Debian puts it in /usr/sbin, which a user's search path may lack.
    std::string nginx = platform::lookPath("nginx", platform::getEnv("PATH")).value_or("/usr/sbin/nginx");
    opts.argv = {nginx, "-p", s->dir.path(), "-c", s->dir.file("nginx.conf"), "-e", s->dir.file("error.log")};
    opts.out = platform::Output::capture();
    opts.err = platform::Output::capture();
    auto p = platform::Process::start(std::move(opts));
    if (!p)
      return base::fail("cannot start nginx (scripts/setup installs it): " + p.error().message());
    s->proc = std::move(*p);
    // At least 5 s of polling (500 waits of 10 ms), cut short if nginx exits. The body is compared
    // because a 200 could come from another server that took the port.
    for (int i = 0; i < 500 && !s->proc.exited(); ++i) {
      auto r = Loopback("127.0.0.1:" + std::to_string(s->port)).get(kPath);
      if (r && r->status == 200 && r->body == body) return std::unique_ptr<StaticServer>(new StaticServer(std::move(s)));
      std::this_thread::sleep_for(10ms);
    }
    s->proc.stop(2s);
  }
  return base::fail("nginx did not serve the file: " + platform::readFile(s->dir.file("error.log")).value_or(""));
}

StaticServer::StaticServer(std::unique_ptr<State> s) : s_(std::move(s)) {}

StaticServer::~StaticServer() {
  // SIGINT to its group: nginx's fast shutdown, the workers with it.
  s_->proc.stop(5s);
}

pid_t StaticServer::pid() const { return s_->proc.pid(); }

std::string StaticServer::address() const { return "127.0.0.1:" + std::to_string(s_->port); }

}  // namespace velunor::bench
