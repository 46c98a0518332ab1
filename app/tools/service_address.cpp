/*
 * Turns service settings into checked URLs and decides which origins count as the user's own.
 * serviceOrigin picks the base text and serviceEndpoint joins and checks it, while the two origin
 * checks reduce both sides to urlOrigin's form and compare plain strings. Environment settings are
 * read afresh on each call; the list of allowed local services is shared state behind a mutex and
 * matches nothing until setAllowedLocalServices has filled it.
 */
#include "app/tools/service_address.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "base/text.hpp"
#include "platform/env.hpp"

namespace velunor::tools {

std::string serviceOrigin(std::string_view variable, std::string_view def) {
  std::string v = base::trim(platform::getEnv(variable));
  if (v.empty()) v = std::string(def);
  while (base::endsWith(v, "/")) v.pop_back();
  return v;
}

base::Result<http::URL> serviceEndpoint(std::string_view what, std::string_view origin, std::string_view pathAndQuery,
                                        bool secret) {
  std::string o(origin);
  while (base::endsWith(o, "/")) o.pop_back();
  auto u = http::parseURL(o + std::string(pathAndQuery));
  if (!u) return base::fail(u.error());
  if (u->scheme != "https" && u->scheme != "http") {
    return base::fail(fmt::format("{} {} must use https", what, base::quote(o)), base::ErrorKind::InvalidArgument);
  }
  if (u->hostname().empty()) {
    return base::fail(fmt::format("{} {} has no host", what, base::quote(o)), base::ErrorKind::InvalidArgument);
  }
  if (secret && u->scheme == "http" && !http::isLoopbackHost(u->hostname())) {
    return base::fail(
        fmt::format("{} {} must use https: plain http is allowed only for a loopback host", what, base::quote(o)),
        base::ErrorKind::InvalidArgument);
  }
  return u;
}

std::string urlOrigin(const http::URL& u) {
  if ((u.scheme != "http" && u.scheme != "https") || u.hostname().empty()) return "";
  std::string port = u.port().empty() ? (u.scheme == "https" ? "443" : "80") : u.port();
  std::string host = base::toLowerAscii(u.hostname());
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return u.scheme + "://" + host + ":" + port;
}

bool configuredServiceOrigin(const http::URL& u) {
  // The settings of services the program itself talks to; pages it only links to are left out.
  static constexpr std::string_view kServiceSettings[] = {
      "VELUNOR_HOSTED_SERVICE_URL",   "VELUNOR_OPENAI_URL",          "VELUNOR_GOOGLEAI_URL",
      "VELUNOR_ANTHROPIC_URL",        "VELUNOR_XAI_URL",             "VELUNOR_HUGGINGFACE_URL",
      "VELUNOR_PUTER_URL",            "VELUNOR_OPENROUTER_URL",      "VELUNOR_AIRLLM_BASE_URL",
      "VELUNOR_PEXELS_API_BASE",      "VELUNOR_FREESOUND_API_BASE",  "VELUNOR_OPENNEWS_API_BASE",
      "VELUNOR_WIKIPEDIA_API_BASE",   "VELUNOR_NOMINATIM_API_BASE",  "VELUNOR_OSRM_API_BASE",
      "VELUNOR_YAHOO_CHART_API_BASE", "VELUNOR_GOOGLE_AI_API_BASE",  "VELUNOR_OPENROUTER_API_BASE",
      "VELUNOR_TWILIO_API_BASE",      "VELUNOR_OPENVERSE_API_BASE",  "VELUNOR_WIKIMEDIA_API_BASE",
      "VELUNOR_DOT_COM_URL",          "VELUNOR_WEB_URL",             "VELUNOR_DESKTOP_SIGNIN_URL",
      "VELUNOR_DESKTOP_SIGNUP_URL",   "VELUNOR_DESKTOP_PROFILE_URL", "VELUNOR_DESKTOP_PROFILE_UPDATE_URL",
      "VELUNOR_DESKTOP_TASKS_URL",    "VELUNOR_DESKTOP_PASSWORD_URL", "VELUNOR_CONNECT_BROKER_URL",
      "VELUNOR_URL_SHORTENER",        "VELUNOR_KOKORO_MODEL_URL",    "VELUNOR_KOKORO_VOICES_URL",
      "VELUNOR_MANAGED_PYTHON_URL",   "VELUNOR_GET_PIP_URL",
  };
  std::string want = urlOrigin(u);
  // Without this return, a setting that parses but has no http(s) origin would also give "" and
  // count as a match.
  if (want.empty()) return false;
  for (std::string_view name : kServiceSettings) {
    std::string v = base::trim(platform::getEnv(name));
    if (v.empty()) continue;
    if (auto set = http::parseURL(v); set && urlOrigin(*set) == want) return true;
  }
  return false;
}

namespace {

std::mutex allowedMu;
std::vector<std::string> allowedOrigins;  // as urlOrigin writes them

// The origin as the user would write it: the default port left out.
std::string shownOrigin(const http::URL& u) {
  std::string host = base::toLowerAscii(u.hostname());
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return u.scheme + "://" + host + (u.port().empty() ? "" : ":" + u.port());
}

}  // namespace

void setAllowedLocalServices(std::vector<std::string> origins) {
  std::vector<std::string> parsed;
  for (const auto& o : origins) {
    auto u = http::parseURL(base::trim(o));
    if (!u) continue;
    if (std::string origin = urlOrigin(*u); !origin.empty()) parsed.push_back(std::move(origin));
  }
  // Parsing is finished before the lock is taken, so readers wait for no more than the swap. The
  // new list replaces the old one whole: an origin left out of it no longer matches.
  std::lock_guard lock(allowedMu);
  allowedOrigins = std::move(parsed);
}

bool allowedLocalService(const http::URL& u) {
  std::string want = urlOrigin(u);
  if (want.empty()) return false;
  std::lock_guard lock(allowedMu);
  return std::find(allowedOrigins.begin(), allowedOrigins.end(), want) != allowedOrigins.end();
}

std::string allowLocalServiceHint(const http::URL& u) {
  return fmt::format("to let the tools reach your own service there, add {} to Features → Allowed local services",
                     shownOrigin(u));
}

}  // namespace velunor::tools
