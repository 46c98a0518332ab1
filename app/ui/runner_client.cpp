/*
 * Builds the clients that talk to the built-in runner. A request from inferenceClient first passes
 * through userAgentTransport, which stamps a copy, and then through the transport that
 * runnerTransport picks for the address. WaitForServer uses the same choice of transport without
 * the stamp, so for a plain-http runner its probes and later requests go through one shared
 * upstream. The state they share is the per-host map, guarded by a mutex.
 */
#include "app/ui/runner_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "app/ui/server.hpp"
#include "app/ui/version.hpp"
#include "base/log.hpp"
#include "envconfig/envconfig.hpp"
#include "net/http/upstream.hpp"

namespace velunor::ui {

std::string userAgent() {
  return fmt::format("tarnik/{} ({} {}) app/{} g++/{}.{}.{}", kVersion, "amd64", "linux", kVersion, __GNUC__,
                     __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
}

base::Result<> userAgentTransport::RoundTrip(const base::Context& ctx, const http::ClientRequest& req,
                                             const http::Client::HeadCallback& onHead,
                                             const http::Client::ChunkCallback& onChunk) const {
  http::ClientRequest copy = req;
  copy.header.set("User-Agent", userAgent());
  return base->RoundTrip(ctx, copy, onHead, onChunk);
}

namespace {

class upstreamTransport final : public api::Transport {
 public:
  explicit upstreamTransport(std::string host) : upstream_(std::move(host)) {}
  base::Result<> RoundTrip(const base::Context& ctx, const http::ClientRequest& req, const http::Client::HeadCallback& onHead,
                           const http::Client::ChunkCallback& onChunk) const override {
    return upstream_.stream(ctx, req, onHead, onChunk);
  }

 private:
  http::Upstream upstream_;
};

}  // namespace

std::shared_ptr<const api::Transport> runnerTransport(const envconfig::URL& host) {
  if (host.Scheme != "http") return api::DefaultTransport();
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const api::Transport>> byHost;
  // Covers both lookup and creation, so two first callers for one address cannot each make a
  // transport. Entries stay for the life of the process.
  std::lock_guard lock(mu);
  auto& t = byHost[host.Host];
  if (!t) t = std::make_shared<const upstreamTransport>(host.Host);
  return t;
}

api::Client Server::inferenceClient() const {
  auto host = envconfig::Host();
  auto transport = runnerTransport(host);
  // The transport is chosen before this line because `host` is moved from here.
  return api::Client{std::move(host), std::make_shared<const userAgentTransport>(std::move(transport))};
}

base::Result<> WaitForServer(const base::Context& ctx, std::chrono::milliseconds timeout) {
  constexpr auto kProbeLimit = std::chrono::seconds(1);
  // The address is read once: it is settled before anything waits for the runner.
  const auto host = envconfig::Host();
  const api::Client client{host, runnerTransport(host)};
  auto deadline = base::Context::Clock::now() + timeout;
  // The deadline is tested before the first probe, so a zero time-out sends nothing. With 10 s
  // left a probe gets one second; with 300 ms left it gets 300 ms.
  for (auto now = base::Context::Clock::now(); now < deadline; now = base::Context::Clock::now()) {
    // Nobody waits any more: a shutdown must not wait for the rest of the time-out.
    if (auto e = ctx.err()) return std::unexpected(*e);
    // A runner that takes the connection but does not answer costs one probe, not the whole wait.
    auto [probeCtx, cancel] = ctx.withDeadline(std::min(deadline, now + kProbeLimit));
    // An error of whatever kind, such as a 503 while the runner starts, just leads to the next
    // round.
    bool ready = client.Version(probeCtx).has_value();
    cancel();
    if (ready) {
      base::log::debug("tarnik server is ready");
      return {};
    }
    ctx.waitFor(std::chrono::milliseconds(10));
  }
  return base::fail("timeout waiting for the Velunor model engine to be ready", base::ErrorKind::DeadlineExceeded);
}

}  // namespace velunor::ui
