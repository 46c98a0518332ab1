/*
 * Picks the runner's port by binding it briefly, then publishes the address in our own
 * environment, from which the runner's environment is later copied.
 */
#include "app/server/endpoint.hpp"

#include "envconfig/envconfig.hpp"
#include "envconfig/netaddr.hpp"
#include "net/http/server.hpp"
#include "platform/env.hpp"

namespace velunor::server {

namespace {
constexpr const char* kUpstreamPort = "11434";
}  // namespace

std::string wantedPort(const envconfig::URL& runnerURL) {
  std::string port;
  if (auto hp = envconfig::netaddr::splitHostPort(runnerURL.Host)) port = hp->second;
  if (port.empty() || port == kUpstreamPort) return std::string(kRunnerPort);
  return port;
}

base::Result<std::string> configureEndpoint(bool expose) {
  std::string host = expose ? "0.0.0.0" : "127.0.0.1";
  auto listener = http::Listener::listen(host + ":" + wantedPort(envconfig::Host()));
  // Port 0 lets the system choose, which is why the number is read back from the listener before
  // it closes.
  if (!listener) listener = http::Listener::listen(host + ":0");
  if (!listener) return base::fail(listener.error());
  std::string port = std::to_string(listener->port());
  // Only probed: the runner binds it itself a moment later.
  listener->close();
  std::string address = "http://127.0.0.1:" + port;
  platform::setEnv("VELUNOR_HOST", address);
  platform::setEnv("TARNIK_HOST", address);
  return port;
}

}  // namespace velunor::server
