#pragma once
// How the UI server reaches the built-in runner and other services: its User-Agent, the transport
// that stamps it on every request, and the wait for the runner to answer.
#include <chrono>
#include <memory>
#include <string>

#include "api/client.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::ui {

// "tarnik/<version> (amd64 linux) app/<version> g++/<compiler version>".
std::string userAgent();

// Sends each request as a copy whose User-Agent is userAgent(), replacing the caller's.
class userAgentTransport final : public api::Transport {
 public:
  explicit userAgentTransport(std::shared_ptr<const api::Transport> base) : base(std::move(base)) {}

  base::Result<> RoundTrip(const base::Context& ctx, const http::ClientRequest& req,
                           const http::Client::HeadCallback& onHead,
                           const http::Client::ChunkCallback& onChunk) const override;

  std::shared_ptr<const api::Transport> base;
};

// Asks the runner for its version every 10 ms until it answers or `timeout` has passed; each
// probe is bounded by one second or the time left, so a runner that accepts but never answers
// cannot hold the wait beyond it, and one that answers later is still seen. Ends with the
// context's error when the context ends first.
base::Result<> WaitForServer(const base::Context& ctx, std::chrono::milliseconds timeout);

}  // namespace velunor::ui
