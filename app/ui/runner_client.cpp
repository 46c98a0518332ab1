#include "app/ui/runner_client.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/ui/server.hpp"
#include "app/ui/version.hpp"
#include "base/log.hpp"
#include "envconfig/envconfig.hpp"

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

api::Client Server::inferenceClient() const {
  return api::Client{envconfig::Host(), std::make_shared<const userAgentTransport>(api::DefaultTransport())};
}

base::Result<> WaitForServer(const base::Context& ctx, std::chrono::milliseconds timeout) {
  constexpr auto kProbeLimit = std::chrono::seconds(1);
  // The address is read once: it is settled before anything waits for the runner.
  const api::Client client{envconfig::Host(), nullptr};
  auto deadline = base::Context::Clock::now() + timeout;
  for (auto now = base::Context::Clock::now(); now < deadline; now = base::Context::Clock::now()) {
    // Nobody waits any more: a shutdown must not wait for the rest of the time-out.
    if (auto e = ctx.err()) return std::unexpected(*e);
    // A runner that takes the connection but does not answer costs one probe, not the whole wait.
    auto [probeCtx, cancel] = ctx.withDeadline(std::min(deadline, now + kProbeLimit));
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
