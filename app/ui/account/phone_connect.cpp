/*
 * Works out under which address a phone on the local network can find this desktop, and builds
 * what the page, the phone and the broker are told about the pairing. A request's Host header
 * becomes an address, with loopback names replaced by the machine's own IPv4. The status payload
 * keeps that host, puts the bridge port on it and derives the pairing, landing and package links.
 * The broker registration then posts the resulting bridge URL together with values from the same
 * configuration. Nothing is remembered between calls, and the configuration is only read.
 */
#include "app/ui/account/phone_connect.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/store/live_config.hpp"
#include "app/ui/account/velunor_account.hpp"
#include "app/ui/file_server.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/providers/phone_bridge.hpp"
#include "app/ui/request_body.hpp"
#include "app/ui/server.hpp"
#include "base/crypto.hpp"
#include "base/html.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "net/http/client.hpp"
#include "net/http/url.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/lan.hpp"
#include "platform/paths.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;

namespace {

std::string trimmed(std::string_view s) { return std::string(base::trimSpace(s)); }

std::optional<uint32_t> parseIPv4(std::string_view text) {
  in_addr a{};
  if (inet_pton(AF_INET, std::string(text).c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

bool isIPv6(std::string_view text) {
  in6_addr a{};
  return inet_pton(AF_INET6, std::string(text).c_str(), &a) == 1;
}

// "host:port", "[v6]:port", "host" → host (brackets removed) and port (empty when absent).
std::pair<std::string, std::string> splitHostPort(std::string_view hp) {
  if (!hp.empty() && hp.front() == '[') {
    size_t end = hp.find(']');
    // An unclosed bracket can't be split, so the whole text is returned as the host.
    if (end == std::string_view::npos) return {std::string(hp), ""};
    std::string_view rest = hp.substr(end + 1);
    // "[::1]:80" gives "::1" and "80"; a colon with nothing after it gives an empty port.
    return {std::string(hp.substr(1, end - 1)), rest.size() > 1 && rest[0] == ':' ? std::string(rest.substr(1)) : ""};
  }
  size_t colon = hp.rfind(':');
  // Several colons without brackets mean a bare IPv6 address. Cutting at the last one would turn
  // "fe80::1" into host "fe80:" and port "1".
  if (colon == std::string_view::npos || hp.find(':') != colon) return {std::string(hp), ""};
  return {std::string(hp.substr(0, colon)), std::string(hp.substr(colon + 1))};
}

// The reverse of splitHostPort: a host with a colon in it gets its brackets back, so its own
// colons can't be mistaken for the one before the port.
std::string joinHostPort(std::string_view host, std::string_view port) {
  std::string h = host.find(':') != std::string_view::npos ? fmt::format("[{}]", host) : std::string(host);
  return port.empty() ? h : h + ":" + std::string(port);
}

int64_t bridgePort(const store::VelunorConfig& cfg) {
  return cfg.VelunorConnectBridgePort < 1 ? kVelunorConnectDefaultBridgePort : cfg.VelunorConnectBridgePort;
}

}  // namespace

// Four random bytes become eight characters, with leading zeros kept: 0x0A gives "0A". The digits
// must stay upper case, because the pairing route raises the phone's input to upper case before
// comparing.
base::Result<std::string> generateVelunorConnectCode() {
  auto bytes = base::crypto::randomBytes(4);
  if (!bytes) return base::fail(bytes.error());
  std::string out;
  for (unsigned char c : *bytes) out += fmt::format("{:02X}", c);
  return out;
}

// Lower is better. The private ranges come first, then other IPv4 addresses, then link-local ones,
// then IPv6 and finally text that is no address at all.
int localIPv4Priority(std::string_view address) {
  if (auto v4 = parseIPv4(address)) {
    uint32_t a = *v4;
    if ((a >> 16) == 0xC0A8) return 0;
    if ((a >> 24) == 10) return 1;
    if ((a >> 20) == (0xAC10 >> 4)) return 2;
    // Link-local addresses are self-assigned, usually when no address was handed out, so they rank
    // behind other IPv4 addresses.
    if ((a >> 16) == 0xA9FE) return 50;
    return 10;
  }
  if (isIPv6(address)) return 98;
  return 99;
}

std::vector<std::string> localIPv4Addrs() {
  auto src = platform::localAddressSource();
  return src.interfaceIPv4s ? src.interfaceIPv4s() : std::vector<std::string>{};
}

// The address the system would route from wins without being ranked; the interface list is only
// the fallback. The result is empty when neither yields one, and callers must handle that.
std::string preferredLocalIPv4() {
  auto src = platform::localAddressSource();
  if (src.routedIPv4) {
    // A loopback address is rejected because on the phone it would mean the phone itself.
    if (auto routed = src.routedIPv4(); routed && parseIPv4(*routed) && (*parseIPv4(*routed) >> 24) != 127)
      return *routed;
  }
  auto list = localIPv4Addrs();
  // The stable sort keeps the interface order among equals: of two 192.168 addresses, the one
  // listed first is chosen.
  std::stable_sort(list.begin(), list.end(),
                   [](const std::string& a, const std::string& b) { return localIPv4Priority(a) < localIPv4Priority(b); });
  return list.empty() ? std::string() : list.front();
}

std::string velunorConnectPreferredHost(std::string_view port) {
  std::string ip = preferredLocalIPv4();
  if (ip.empty()) return {};
  return joinHostPort(ip, port);
}

std::string velunorConnectHostAddress(std::string_view hostHeader) {
  std::string_view h = base::trimSpace(hostHeader);
  if (h.empty()) return velunorConnectPreferredHost("");
  auto [host, port] = splitHostPort(h);
  if (!port.empty()) {
    if (host.empty() || isLoopbackHost(host)) return velunorConnectPreferredHost(port);
    return joinHostPort(host, port);
  }
  // Returns the header text and not the split host, so a bracketed IPv6 address keeps its
  // brackets.
  if (!isLoopbackHost(host)) return std::string(h);
  return velunorConnectPreferredHost("");
}

std::string urlQueryEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '%': out += "%25"; break;
      case ' ': out += "%20"; break;
      case ':': out += "%3A"; break;
      case '/': out += "%2F"; break;
      case '?': out += "%3F"; break;
      case '&': out += "%26"; break;
      case '=': out += "%3D"; break;
      case '#': out += "%23"; break;
      case '+': out += "%2B"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> velunorConnectAPKPath(std::string_view workingDir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  std::string exe = platform::executablePath();
  // An empty program path is skipped, since its parent would make these candidates relative to the
  // current directory; the blank working folder below is skipped for the same reason.
  if (!exe.empty()) {
    fs::path dir = fs::path(exe).parent_path();
    candidates.push_back(dir / "assets" / "mobile" / "velunor-connect.apk");
    candidates.push_back(dir / ".." / "assets" / "mobile" / "velunor-connect.apk");
    candidates.push_back(dir / ".." / ".." / "app" / "assets" / "mobile" / "velunor-connect.apk");
  }
  std::string wd = trimmed(workingDir);
  if (!wd.empty()) {
    fs::path w(wd);
    candidates.push_back(w / "app" / "assets" / "mobile" / "velunor-connect.apk");
    candidates.push_back(w / "mobile" / "velunor-connect-android" / "app" / "build" / "outputs" / "apk" / "debug" /
                         "app-debug.apk");
    candidates.push_back(w / "dist" / "velunor-connect.apk");
  }
  for (const auto& p : candidates) {
    // The order of the list is the order of preference. A directory with a matching name is passed
    // over and the search goes on.
    if (auto st = platform::fileStatus(p.string()); st && !st->isDir) return p.string();
  }
  return std::nullopt;
}

velunorConnectStatus velunorConnectStatusPayload(std::string_view hostHeader, const store::VelunorConfig& cfg,
                                                 std::string_view workingDir) {
  int64_t port = bridgePort(cfg);
  std::string bridge;
  if (std::string addr = velunorConnectHostAddress(hostHeader); !addr.empty()) {
    auto [host, hostPort] = splitHostPort(addr);
    bridge = "http://" + joinHostPort(host, std::to_string(port));
  }
  const std::string& code = cfg.VelunorConnectPairingCode;
  // A fresh pairing link needs both the address and the code. If either is missing, the stored
  // link is shown instead and the payload text is empty.
  bool both = !bridge.empty() && !code.empty();
  std::string publicAPK = trimmed(cfg.VelunorConnectPublicAPKURL);
  OJson j = OJson::object();
  j["enabled"] = cfg.VelunorConnectEnabled;
  j["status"] = cfg.VelunorConnectStatus;
  j["pairingCode"] = code;
  j["pairingUrl"] = both ? bridge + "/api/v1/velunor/connect/mobile/pair?code=" + code : trimmed(cfg.VelunorConnectPairingURL);
  j["pairingPayload"] = both ? fmt::format("VELUNOR_CONNECT|bridge={}|code={}|model={}", bridge, code,
                                           cfg.VelunorConnectSelectedMobileModel)
                             : std::string();
  j["bridgeUrl"] = bridge;
  j["bridgePort"] = port;
  j["deviceName"] = cfg.VelunorConnectDeviceName;
  j["deviceModel"] = cfg.VelunorConnectDeviceModel;
  j["devicePlatform"] = cfg.VelunorConnectDevicePlatform;
  j["deviceAddress"] = cfg.VelunorConnectDeviceAddress;
  j["deviceBridgeUrl"] = cfg.VelunorConnectDeviceBridgeURL;
  j["lastSeen"] = cfg.VelunorConnectLastSeen;
  j["selectedMobileModel"] = cfg.VelunorConnectSelectedMobileModel;
  j["localLlmEnabled"] = cfg.VelunorConnectLocalLLMEnabled;
  j["runtimeReady"] = cfg.VelunorConnectRuntimeReady;
  j["companionProject"] = "mobile/velunor-connect-android";
  j["landingUrl"] = bridge.empty() ? std::string() : bridge + "/velunor/connect";
  j["apkUrl"] = !publicAPK.empty() ? publicAPK : (bridge.empty() ? std::string() : bridge + "/velunor/connect/android/app");
  // A public link counts as available without a look at the disk. A local package counts only if
  // there is also a bridge address to link to.
  j["apkAvailable"] = !publicAPK.empty() || (!bridge.empty() && velunorConnectAPKPath(workingDir).has_value());
  return {std::move(j), bridge};
}

base::Result<> velunorConnectRegisterBroker(std::string_view bridgeURL, const store::VelunorConfig& cfg) {
  // Trailing slashes are removed so that the path added below doesn't begin with a double one.
  std::string_view base = base::trimSpace(cfg.VelunorConnectBrokerBaseURL);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string code = trimmed(cfg.VelunorConnectPairingCode), bridge = trimmed(bridgeURL);
  if (base.empty() || code.empty() || bridge.empty()) return {};
  std::string url = std::string(base) + "/register.php";
  // Checked before the request is built, so an address that is refused receives neither the
  // pairing code nor the API key.
  if (auto ok = checkVelunorServiceURL(url); !ok) return ok;
  OJson body = OJson::object();
  body["pairingCode"] = code;
  body["bridgeUrl"] = bridge;
  body["status"] = trimmed(cfg.VelunorConnectStatus);
  body["selectedMobileModel"] = trimmed(cfg.VelunorConnectSelectedMobileModel);
  body["localLlmEnabled"] = cfg.VelunorConnectLocalLLMEnabled;
  body["runtimeReady"] = cfg.VelunorConnectRuntimeReady;
  for (auto [key, value] : {std::pair{"deviceName", &cfg.VelunorConnectDeviceName},
                            {"deviceModel", &cfg.VelunorConnectDeviceModel},
                            {"devicePlatform", &cfg.VelunorConnectDevicePlatform},
                            {"deviceBridgeUrl", &cfg.VelunorConnectDeviceBridgeURL}}) {
    // Device fields that are blank after trimming are left out of the body instead of being sent
    // as empty strings.
    if (std::string v = trimmed(*value); !v.empty()) body[key] = v;
  }
  http::ClientRequest req;
  req.method = "POST";
  req.url = url;
  req.body = base::json::write(body);
  req.header.set("Content-Type", "application/json");
  req.header.set("Accept", "application/json");
  if (std::string key = velunorDesktopAPIKey(cfg); !key.empty()) req.header.set("X-Velunor-API-Key", key);
  http::ClientOptions opts;
  opts.timeout = std::chrono::seconds(5);
  http::Client client(opts);
  int status = 0;
  std::string reply;
  auto r = client.stream(
      base::Context::background(), req,
      [&](const http::ResponseHead& head) {
        status = head.statusCode;
        // The body is wanted only for a refusal, where it becomes the error text.
        return status < 200 || status > 299;
      },
      [&](std::string_view chunk) {
        // Each chunk is cut to the room left, so the size can't pass the limit and the subtraction
        // can't wrap. With 4000 bytes held, a chunk of 200 adds 96, and the next line then ends
        // the reading.
        reply.append(chunk.substr(0, kBrokerRefusalLimit - reply.size()));
        return reply.size() < kBrokerRefusalLimit;
      });
  if (!r) return base::fail(r.error());
  if (status >= 200 && status <= 299) return {};
  return base::fail(fmt::format("broker register failed: {}", base::trimSpace(reply)));
}

}  // namespace velunor::ui
