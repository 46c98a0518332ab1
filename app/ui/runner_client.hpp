#pragma once
// How the UI server reaches the built-in runner and other services: its User-Agent, the transport
// that stamps it on every request, and the wait for the runner to answer.
#include <chrono>
#include <memory>
#include <string>

#include "api/client.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "envconfig/url.hpp"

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

// How the built-in runner at `host` is reached: a plain-http runner (the usual, on this machine)
// through the lean upstream client, whose kept connections every request of the process shares;
// any other scheme through the general client. One transport per address, made on first use.
std::shared_ptr<const api::Transport> runnerTransport(const envconfig::URL& host);

// Asks the runner for its version every 10 ms until it answers or `timeout` has passed; each
// probe is bounded by one second or the time left, so a runner that accepts but never answers
// cannot hold the wait beyond it, and one that answers later is still seen. Ends with the
// context's error when the context ends first.
base::Result<> WaitForServer(const base::Context& ctx, std::chrono::milliseconds timeout);

}  // namespace velunor::ui
