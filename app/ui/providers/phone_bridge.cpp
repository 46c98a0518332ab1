/*
 * Works out where a paired phone's bridge can be reached, describes the phone's model as a list
 * entry, and shrinks chat requests to what the phone is sent. Addresses go through one chain:
 * blanks and brackets are stripped, a host naming this machine is swapped for the one the phone
 * connected from, and the URL is rebuilt from scheme, host and port alone. Label and image support
 * come from one fixed table with a fallback row. Nothing here keeps state; each result depends on
 * the configuration or request passed in.
 */
#include "app/ui/providers/phone_bridge.hpp"

#include <fmt/format.h>

#include <array>

#include "api/types.hpp"
#include "app/store/live_config.hpp"
#include "app/ui/providers/provider_addresses.hpp"
#include "app/ui/providers/providers.hpp"
#include "base/text.hpp"
#include "envconfig/netaddr.hpp"
#include "net/http/url.hpp"

namespace velunor::ui {

namespace {

namespace netaddr = envconfig::netaddr;

// Removes any run of either bracket from both ends without checking that they pair up, so "[]"
// becomes empty.
std::string_view trimBrackets(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  return s;
}

std::string trimBlanksAndBrackets(std::string_view s) { return std::string(trimBrackets(base::trimSpace(s))); }

// The host of "host:port" (brackets allowed), else the whole text.
std::string hostOfAddress(std::string_view address) {
  // Text that does not split, such as a bare "phone.lan" or "fe80::1", is taken as the host
  // itself.
  if (auto hp = netaddr::splitHostPort(address); hp && !hp->first.empty()) return hp->first;
  return std::string(address);
}

// A colon can only mean an IPv6 address at this point, which needs brackets before a port is
// added. Callers strip existing brackets first, or they would be doubled.
std::string bracketed(std::string_view host) {
  return host.find(':') != std::string_view::npos ? fmt::format("[{}]", host) : std::string(host);
}

struct MobileModel {
  std::string_view id;
  std::string_view label;
  bool vision;
};

// The ids must stay in lower case, because the lookup lower-cases its key and then compares
// exactly.
constexpr std::array<MobileModel, 6> kMobileModels = {{
    {"phi-4-mini", "Phi-4 Mini", false},
    {"gemma-4-e2b", "Gemma 4 E2B", true},
    {"gemma-4-e4b", "Gemma 4 E4B", true},
    {"gemma-4-12b", "Gemma 4 12B", true},
    {"qwen2.5-0.5b", "Qwen2.5 0.5B", false},
    {"qwen2.5-1.5b", "Qwen2.5 1.5B", false},
}};
// Used for an unknown id: it borrows the label of a real row but claims no image support, so
// pictures are not promised for a model the table does not know.
constexpr MobileModel kOtherMobileModel = {"", "Gemma 4 E2B", false};

const MobileModel& mobileModel(std::string_view id) {
  std::string key = base::toLowerUnicode(base::trimSpace(id));
  for (const auto& m : kMobileModels)
    if (m.id == key) return m;
  return kOtherMobileModel;
}

constexpr int kPhoneMessageBytes = 900;

}  // namespace

bool isLoopbackHost(std::string_view host) {
  std::string_view h = trimBrackets(base::trimSpace(host));
  return h.empty() || http::isLoopbackHost(h);
}

std::string velunorConnectRemoteHost(std::string_view address) {
  std::string_view a = base::trimSpace(address);
  if (a.empty()) return "";
  std::string host = trimBlanksAndBrackets(hostOfAddress(a));
  // Empty is the signal for "no remote host", which the URL normalisation relies on to give up
  // instead of pointing the desktop at itself.
  if (host.empty() || isLoopbackHost(host)) return "";
  return host;
}

std::string normalizeVelunorConnectDeviceBridgeURL(std::string_view reported, std::string_view deviceAddress) {
  std::string raw = base::trim(reported);
  if (raw.empty()) return "";
  if (!base::contains(raw, "://")) raw = "http://" + raw;
  auto u = http::parseURL(raw);
  if (!u) return "";
  std::string host = trimBlanksAndBrackets(u->hostname());
  if (host.empty()) return "";
  if (isLoopbackHost(host)) {
    host = velunorConnectRemoteHost(deviceAddress);
    if (host.empty()) return "";
  }
  std::string port = base::trim(u->port());
  if (port.empty()) port = std::string(kVelunorConnectBridgePort);
  std::string scheme = base::toLowerAscii(base::trimSpace(u->scheme));
  if (scheme != "http" && scheme != "https") scheme = "http";
  // Only these three parts are carried over, so user info, path and query of the reported URL are
  // dropped.
  return fmt::format("{}://{}:{}", scheme, bracketed(host), port);
}

// The stored bridge URL is tried first; if it is blank or normalises to nothing, the URL is built
// from the device address.
std::string velunorConnectBridgeURL(const store::VelunorConfig& cfg) {
  if (!base::isBlank(cfg.VelunorConnectDeviceBridgeURL)) {
    std::string u = normalizeVelunorConnectDeviceBridgeURL(cfg.VelunorConnectDeviceBridgeURL,
                                                           cfg.VelunorConnectDeviceAddress);
    while (base::endsWith(u, "/")) u.pop_back();
    if (!u.empty()) return u;
  }
  std::string_view address = base::trimSpace(cfg.VelunorConnectDeviceAddress);
  if (address.empty()) return "";
  std::string host = trimBlanksAndBrackets(hostOfAddress(address));
  if (host.empty()) return "";
  return fmt::format("http://{}:{}", bracketed(host), kVelunorConnectBridgePort);
}

std::string velunorConnectModelProfileLabel(std::string_view mobileModel_) {
  return std::string(mobileModel(mobileModel_).label);
}

bool velunorConnectModelVision(std::string_view mobileModel_) { return mobileModel(mobileModel_).vision; }

std::optional<responses::Model> velunorConnectConfiguredModel(const store::VelunorConfig& cfg) {
  if (!providerEnabled("velunorconnect", cfg)) return std::nullopt;
  // The folded id goes into the model name even when the table does not know it; only the label
  // and the vision flag fall back.
  std::string id = base::toLowerUnicode(base::trimSpace(cfg.VelunorConnectSelectedMobileModel));
  std::string device = base::trim(cfg.VelunorConnectDeviceName);
  if (device.empty()) device = "Paired Android phone";
  responses::Model m;
  m.Model = "velunor-connect/" + id;
  m.Provider = "velunorconnect";
  m.DisplayName = "Velunor Connect Mobile";
  m.Description = fmt::format(
      "Use {} through Velunor Connect on {}. The desktop only offers this mobile model while the paired bridge is "
      "connected.",
      velunorConnectModelProfileLabel(id), device);
  m.Vision = velunorConnectModelVision(id);
  return m;
}

std::string velunorConnectTrimText(std::string_view text, int maxBytes) {
  std::string_view t = base::trimSpace(text);
  // A limit of zero or less means no limit. Testing the sign first also keeps a negative value out
  // of the cast to size_t.
  if (maxBytes <= 0 || static_cast<size_t>(maxBytes) >= t.size()) return std::string(t);
  // Three bytes are set aside for the dots, and the cut is trimmed again before they are added.
  // "ab   cdef" at 7 keeps four bytes, "ab  ", and becomes "ab...".
  if (maxBytes > 3) return base::trim(base::utf8Prefix(t, static_cast<size_t>(maxBytes - 3))) + "...";
  return std::string(base::utf8Prefix(t, static_cast<size_t>(maxBytes)));
}

// Works on a copy, so the caller's request keeps its messages and tools. Settings other than those
// two lists pass through unchanged.
api::ChatRequest velunorConnectRequest(const api::ChatRequest& req) {
  api::ChatRequest out = req;
  out.messages.clear();
  out.tools.clear();
  std::optional<api::Message> system, user;
  for (const auto& m : req.messages) {
    api::Message c = m;
    c.thinking.clear();
    c.images.clear();
    c.toolCalls.clear();
    c.content = velunorConnectTrimText(m.content, kPhoneMessageBytes);
    // Folded only for the comparison; the message keeps its role as written. The first system
    // message with text wins, while each later user message with text replaces the one before.
    // Other roles, such as assistant and tool, are dropped.
    std::string role = base::toLowerUnicode(base::trimSpace(m.role));
    if (role == "system") {
      if (!system && !c.content.empty()) system = std::move(c);
    } else if (role == "user" && !base::isBlank(c.content)) {
      user = std::move(c);
    }
  }
  if (system) out.messages.push_back(std::move(*system));
  if (user) {
    user->content = velunorConnectTrimText(user->content, kPhoneMessageBytes);
    if (!user->content.empty()) out.messages.push_back(std::move(*user));
  }
  // Ensures the phone never gets an empty conversation. A system message alone is enough to
  // prevent this filler.
  if (out.messages.empty()) out.messages.push_back(api::Message{.role = "user", .content = "Continue with the last request."});
  return out;
}

}  // namespace velunor::ui
