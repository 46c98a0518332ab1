#pragma once
// The runner's own API passed through to it: a single-target reverse proxy, built once the
// runner first answers.
#include <chrono>

#include "net/http/response_writer.hpp"

namespace velunor::ui {

class Server;

// How long a proxy's readiness attempt waits for the runner before it is built. One attempt runs
// at a time for all the requests waiting.
struct ProxyWaits {
  std::chrono::milliseconds attempt{10'000};  // each of the attempt's two waits
  std::chrono::milliseconds pause{1'000};     // between them
};

// A proxy instance like Server::tarnikProxy, with waits of its own (tests).
http::Handler newTarnikProxy(const Server& s, ProxyWaits waits);

// The route table's proxied runner routes admit a request as the route wrapper does (its Origin
// check, and its desktop token outside development mode), with nothing else of the wrapper:
// the runner must not be reachable by any page or local process through the UI port.
http::Handler requireDesktopToken(const Server& s, http::Handler next);

}  // namespace velunor::ui
