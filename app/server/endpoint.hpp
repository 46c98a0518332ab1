#pragma once
// Choosing the runner's loopback port and publishing its address in our own environment.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "envconfig/url.hpp"

namespace velunor::server {

// The runner's port when nothing else is asked for (the upstream runner's 11434 stays free).
inline constexpr std::string_view kRunnerPort = "11435";

// The port asked of the runner: the runner URL's own, except that none or the upstream runner's
// default becomes ours.
std::string wantedPort(const envconfig::URL& runnerURL);

// Probes the wanted port on the bind address (0.0.0.0 when exposed, else 127.0.0.1), falls back to
// a free port, and sets VELUNOR_HOST and TARNIK_HOST to http://127.0.0.1:<port>. Returns the port.
base::Result<std::string> configureEndpoint(bool expose);

}  // namespace velunor::server
