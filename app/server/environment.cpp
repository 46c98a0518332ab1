/*
 * Builds the runner's variables by copying the parent's and then overwriting entries in the same
 * map. The host and the search path are therefore read from the copy before they are replaced.
 * Where a setting is off or unusable, a copied VELUNOR_ value stays in force, while its TARNIK_
 * twin is absent because that prefix is dropped during the copy.
 */
#include "app/server/environment.hpp"

#include "app/server/endpoint.hpp"
#include "app/server/locate.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/http/url.hpp"
#include "platform/fs.hpp"

namespace velunor::server {

namespace {

std::string exposedHost(const std::string& address) {
  std::string port;
  if (auto u = http::parseURL(address)) port = u->port();
  return "http://0.0.0.0:" + (port.empty() ? std::string(kRunnerPort) : port);
}

}  // namespace

std::map<std::string, std::string> runnerEnvironment(const EnvEntries& parent, const store::Settings& settings,
                                                     bool cloudDisabled, const std::string& programDir) {
  std::map<std::string, std::string> env;
  for (const auto& [name, value] : parent) {
    // The user's own upstream variables must not reach the runner; ours are mirrored below.
    if (base::startsWith(base::toUpperAscii(name), "TARNIK_")) continue;
    // Assignment rather than insertion, so the last of several equal names wins.
    env[name] = value;
  }
  auto copied = [&](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  auto both = [&](const std::string& suffix, const std::string& value) {
    env["VELUNOR_" + suffix] = value;
    env["TARNIK_" + suffix] = value;
  };

  std::string host = base::trim(copied("VELUNOR_HOST"));
  if (host.empty()) host = "http://127.0.0.1:" + std::string(kRunnerPort);
  both("HOST", settings.Expose ? exposedHost(host) : host);

  std::string libraryDir = resolveRunnerDir(programDir);
  both("LIBRARY_PATH", libraryDir);

  if (settings.Browser) both("ORIGINS", "*");

  if (!settings.Models.empty()) {
    if (isUsableServerModelsPath(settings.Models)) {
      both("MODELS", settings.Models);
    } else {
      base::log::warn("models path not accessible, using default", {{"path", settings.Models}});
    }
  }

  if (settings.ContextLength > 0) both("CONTEXT_LENGTH", std::to_string(settings.ContextLength));

  // Written in both states, so a value copied from the parent cannot decide whether it is on.
  env["VELUNOR_MEMPALACE_ENABLED"] = settings.MemPalaceEnabled ? "1" : "0";
  if (settings.MemPalaceEnabled) {
    if (auto v = base::trim(settings.MemPalacePalacePath); !v.empty()) env["VELUNOR_MEMPALACE_PALACE_PATH"] = v;
    if (auto v = base::trim(settings.MemPalaceWing); !v.empty()) env["VELUNOR_MEMPALACE_WING"] = v;
  }

  both("NO_CLOUD", cloudDisabled ? "1" : "0");

  if (!libraryDir.empty()) {
    // LIBRARY_PATH above names the folder even when it is missing; the runners folder and the
    // search path take it only if it exists.
    bool libraryExists = platform::isDirectory(libraryDir);
    if (libraryExists) env["TARNIK_RUNNERS_DIR"] = libraryDir;
    // Our folders come before the inherited ones, as in
    // /opt/a:/opt/a/lib/velunor-runtime:/usr/bin. Without a library folder name this block is
    // skipped and PATH stays exactly as copied, surrounding spaces included.
    std::vector<std::string> path = {programDir};
    if (libraryExists) path.push_back(libraryDir);
    if (auto inherited = base::trim(copied("PATH")); !inherited.empty()) path.push_back(inherited);
    env["PATH"] = base::join(path, ":");
  }
  return env;
}

}  // namespace velunor::server
