// The phone connect routes, the landing page and the package download.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "app/ui/account/account_routes.hpp"
#include "app/ui/account/embedded_text.hpp"
#include "app/ui/account/phone_connect.hpp"
#include "app/ui/cors.hpp"
#include "app/ui/file_server.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/providers/phone_bridge.hpp"
#include "app/ui/server.hpp"
#include "base/crypto.hpp"
#include "base/html.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;

namespace {

std::string trimmed(std::string_view s) { return std::string(base::trimSpace(s)); }

// What a phone sends when it pairs or reports in. Keys it leaves out keep these defaults, so a
// missing text can't be told from an empty one, nor a missing flag from false.
struct connectReport {
  std::string deviceName, deviceModel, devicePlatform, deviceBridgeURL, selectedMobileModel, pairingCode, deviceSecret;
  bool localLLMEnabled = false, runtimeReady = false;
};

// Stops at the first field of the wrong type and ignores keys it doesn't know. The body has to be
// a JSON object, even if an empty one.
base::Result<connectReport> readConnectReport(http::Request& r) {
  auto text = r.readBody();
  if (!text) return base::fail(text.error().wrap("invalid request body"));
  connectReport c;
  if (base::isBlank(*text)) return base::fail("invalid request body: EOF");
  auto j = base::json::parseOrdered(*text);
  if (!j) return base::fail(j.error().wrap("invalid request body"));
  if (!j->is_object()) return base::fail("invalid request body: not a JSON object");
  // A missing key and a null both leave the default. Another type is refused and not converted: a
  // deviceName of 5 fails with "deviceName is not a text".
  auto str = [&](const char* key, std::string& out) -> base::Result<> {
    auto it = j->find(key);
    if (it == j->end() || it->is_null()) return {};
    if (!it->is_string()) return base::fail(fmt::format("invalid request body: {} is not a text", key));
    out = it->get<std::string>();
    return {};
  };
  // Equally strict: 1 or "true" is refused where a boolean is expected.
  auto flag = [&](const char* key, bool& out) -> base::Result<> {
    auto it = j->find(key);
    if (it == j->end() || it->is_null()) return {};
    if (!it->is_boolean()) return base::fail(fmt::format("invalid request body: {} is not a boolean", key));
    out = it->get<bool>();
    return {};
  };
  for (auto [k, f] : {std::pair{"pairingCode", &c.pairingCode}, {"deviceName", &c.deviceName},
                      {"deviceModel", &c.deviceModel}, {"devicePlatform", &c.devicePlatform},
                      {"deviceBridgeUrl", &c.deviceBridgeURL}, {"selectedMobileModel", &c.selectedMobileModel},
                      {"deviceSecret", &c.deviceSecret}})
    if (auto ok = str(k, *f); !ok) return base::fail(ok.error());
  for (auto [k, f] : {std::pair{"localLlmEnabled", &c.localLLMEnabled}, {"runtimeReady", &c.runtimeReady}})
    if (auto ok = flag(k, *f); !ok) return base::fail(ok.error());
  return c;
}

// Load, check, change and save under the store's one lock, so a refused route writes nothing and
// a phone's update never reverts a setting saved meanwhile.
base::Result<store::VelunorConfig> updateConnect(store::Store& st,
                                                 const std::function<base::Result<>(store::VelunorConfig&)>& fn) {
  // These two tell the three kinds of failure apart: if the callback never ran, loading failed; if
  // it ran and refused, its own error counts; otherwise saving failed.
  bool ran = false;
  std::optional<base::Error> refused;
  auto r = st.UpdateVelunorConfig([&](store::VelunorConfig& cfg) -> base::Result<> {
    ran = true;
    if (auto ok = fn(cfg); !ok) {
      refused = ok.error();
      return ok;
    }
    return {};
  });
  if (r) return r;
  // Passed on without a prefix, so the phone reads "pairing code is invalid" and not a message
  // about saving.
  if (refused) return base::fail(*refused);
  if (!ran) return base::fail(r.error().wrap("failed to load Velunor config"));
  return base::fail(r.error().wrap("failed to save Velunor config"));
}

// A broker failure is only logged, so it can't fail the route. The call itself runs on the
// caller's thread and can hold it for the length of the broker timeout.
void registerLogged(const std::string& bridge, const store::VelunorConfig& cfg) {
  if (bridge.empty()) return;
  if (auto ok = velunorConnectRegisterBroker(bridge, cfg); !ok)
    base::log::debug("velunor connect broker register", {{"error", ok.error()}});
}

std::string nowSeen() { return base::formatRFC3339(base::Time::nowUtc()); }

// Forgets the phone but leaves the enabled switch, the pairing code and the selected model alone.
// Clearing the secret is what makes the old phone's heartbeats fail from then on.
void clearDevice(store::VelunorConfig& cfg) {
  cfg.VelunorConnectDeviceName.clear();
  cfg.VelunorConnectDeviceModel.clear();
  cfg.VelunorConnectDevicePlatform.clear();
  cfg.VelunorConnectDeviceAddress.clear();
  cfg.VelunorConnectDeviceBridgeURL.clear();
  cfg.VelunorConnectLastSeen.clear();
  cfg.VelunorConnectDeviceSecret.clear();
  cfg.VelunorConnectRuntimeReady = false;
}

// Wrong pairing codes: the first few are free (a mistyped code), then each one doubles the wait
// before the next attempt is even looked at. A new code or a pairing starts afresh.
class PairingAttempts {
 public:
  static constexpr int kFree = 5;
  static constexpr std::chrono::seconds kLongestWait{60};

  // The wait left before an attempt is heard; zero when it is heard now.
  std::chrono::seconds waitLeft() {
    std::lock_guard lock(mu_);
    // Rounded up, because callers take zero as permission to go ahead: 0.3 s left must count as 1.
    // After a reset the time point lies in the past and the result is zero.
    auto left = std::chrono::ceil<std::chrono::seconds>(next_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? left : std::chrono::seconds(0);
  }
  void failed() {
    std::lock_guard lock(mu_);
    if (++failures_ <= kFree) return;
    // The sixth failure gives 0 doublings and a wait of 1 s, the seventh 2 s, the eleventh 32 s.
    // From the twelfth on it is 64 s, cut to 60. The limit of 6 also keeps the shift in range
    // however many failures follow.
    int doublings = std::min(failures_ - kFree - 1, 6);
    next_ = std::chrono::steady_clock::now() +
            std::min<std::chrono::seconds>(std::chrono::seconds(1 << doublings), kLongestWait);
  }
  void reset() {
    std::lock_guard lock(mu_);
    failures_ = 0;
    next_ = {};
  }

 private:
  std::mutex mu_;
  int failures_ = 0;
  std::chrono::steady_clock::time_point next_{};
};

// One counter for the whole process, not one per phone or address. It lives in memory only, so a
// restart clears it.
PairingAttempts& pairingAttempts() {
  static PairingAttempts attempts;
  return attempts;
}

// Constant-time comparison: the code is the only thing between a LAN page and the pairing.
bool sameCode(std::string_view a, std::string_view b) {
  // Only a difference in length ends the comparison early, and the lengths are no secret:
  // generated codes have eight characters.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Collects the differences of all bytes, so the loop takes as many steps for a mismatch at the
  // start as for one at the end.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// When this returns true the 403 has already been written, and the caller must return without
// writing anything more.
bool refuseForeignHost(http::ResponseWriter& w, const http::Request& r) {
  if (isLocalPageHost(r.host)) return false;
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(403);
  (void)w.write("Velunor Connect pages are served to this computer only.");
  return true;
}

}  // namespace

base::Result<> getVelunorConnectStatus(Server& s, http::ResponseWriter& w, http::Request& r) {
  auto loaded = s.Store.VelunorConfig();
  if (loaded.Error) return base::fail(loaded.Error->wrap("failed to load Velunor config"));
  auto status = velunorConnectStatusPayload(r.host, loaded.Config, s.WorkingDir);
  // The thread may outlive this call, so it works on its own copies of the configuration and the
  // bridge address and touches neither the request nor the server.
  if (loaded.Config.VelunorConnectEnabled && !status.bridgeURL.empty()) {
    // Belongs to no request: the answer never waits for the broker.
    std::thread([cfg = loaded.Config, bridge = status.bridgeURL] { registerLogged(bridge, cfg); }).detach();
  }
  return writeJSON(w, status.json);
}

// Starts over: a new code replaces the old one, and a phone that was paired is forgotten in the
// same save. From then on its heartbeats are refused.
base::Result<> velunorConnectPairingNew(Server& s, http::ResponseWriter& w, http::Request& r) {
  // Worked out before the update begins, so the store's lock isn't held while network addresses
  // are looked up.
  std::string host = velunorConnectHostAddress(r.host);
  auto stored = updateConnect(s.Store, [&](store::VelunorConfig& cfg) -> base::Result<> {
    auto code = generateVelunorConnectCode();
    // Failing here abandons the whole update, so the earlier code and phone stay as they were.
    if (!code) return base::fail(code.error().wrap("failed to generate pairing code"));
    cfg.VelunorConnectEnabled = true;
    cfg.VelunorConnectStatus = "pairing";
    cfg.VelunorConnectPairingCode = *code;
    cfg.VelunorConnectPairingURL =
        host.empty() ? std::string() : fmt::format("http://{}/api/v1/velunor/connect/mobile/pair?code={}", host, *code);
    clearDevice(cfg);
    return {};
  });
  if (!stored) return base::fail(stored.error());
  // Reset only after the new code is saved; if saving fails, the old code is still in force and so
  // is its wait.
  pairingAttempts().reset();
  auto status = velunorConnectStatusPayload(r.host, *stored, s.WorkingDir);
  registerLogged(status.bridgeURL, *stored);
  return writeJSON(w, status.json);
}

// Trades a one-time code for a lasting secret. The waiting time is checked first, then a secret is
// prepared, and the code is checked and spent within one store update, so two phones can't both
// use the same code.
base::Result<> velunorConnectMobilePair(Server& s, http::ResponseWriter& w, http::Request& r) {
  // A bad body isn't reported yet: the callback first checks that the feature is on, so a desktop
  // with it turned off gives that answer whatever was sent.
  auto report = readConnectReport(r);
  std::string remote = trimmed(r.remoteAddr);
  // During a wait even the right code is turned away, and the attempt isn't counted as another
  // failure.
  if (auto wait = pairingAttempts().waitLeft(); wait.count() > 0)
    return base::fail(fmt::format("too many wrong pairing codes: try again in {} s", wait.count()));
  // Drawn before the update, so a failure here leaves the pairing code unspent.
  auto secret = base::crypto::randomBytes(32);
  if (!secret) return base::fail(secret.error().wrap("failed to make the device secret"));
  // Set only for a code that is missing or doesn't match. A disabled feature, a malformed body or
  // a failed save must not lengthen the wait.
  bool wrongCode = false;
  auto stored = updateConnect(s.Store, [&](store::VelunorConfig& cfg) -> base::Result<> {
    if (!cfg.VelunorConnectEnabled) return base::fail("Velunor Connect is turned off");
    if (!report) return base::fail(report.error());
    std::string code = base::toUpperAscii(base::trimSpace(report->pairingCode));
    // The code in the body wins; the one in the link's query serves when the body has none. The
    // body must still be a JSON object, so a phone relying on the link sends at least "{}".
    if (code.empty()) code = base::toUpperAscii(base::trimSpace(r.url.queryValue("code")));
    // A spent code is empty and matches nothing.
    if (code.empty() || !sameCode(code, cfg.VelunorConnectPairingCode)) {
      wrongCode = true;
      return base::fail("pairing code is invalid");
    }
    // The code is spent by this pairing; the phone's heartbeats carry the secret instead.
    cfg.VelunorConnectPairingCode.clear();
    cfg.VelunorConnectPairingURL.clear();
    // Kept as hex text, the same form in which the phone receives it and must send it back.
    cfg.VelunorConnectDeviceSecret = base::crypto::hex(*secret);
    cfg.VelunorConnectStatus = "connected";
    cfg.VelunorConnectDeviceName = trimmed(report->deviceName);
    cfg.VelunorConnectDeviceModel = trimmed(report->deviceModel);
    cfg.VelunorConnectDevicePlatform = trimmed(report->devicePlatform);
    cfg.VelunorConnectDeviceAddress = remote;
    cfg.VelunorConnectDeviceBridgeURL = normalizeVelunorConnectDeviceBridgeURL(report->deviceBridgeURL, remote);
    cfg.VelunorConnectLastSeen = nowSeen();
    // A blank model keeps the current selection, unlike the device name, model and platform above,
    // which are overwritten even by blanks so that nothing of an earlier phone remains.
    if (std::string m = base::toLowerAscii(base::trimSpace(report->selectedMobileModel)); !m.empty())
      cfg.VelunorConnectSelectedMobileModel = m;
    cfg.VelunorConnectLocalLLMEnabled = report->localLLMEnabled;
    cfg.VelunorConnectRuntimeReady = report->runtimeReady;
    return {};
  });
  if (!stored) {
    if (wrongCode) pairingAttempts().failed();
    return base::fail(stored.error());
  }
  pairingAttempts().reset();
  auto status = velunorConnectStatusPayload(r.host, *stored, s.WorkingDir);
  registerLogged(status.bridgeURL, *stored);
  // The status payload leaves the secret out, so it is added here. The phone has to keep it,
  // because its heartbeats are refused without it.
  status.json["deviceSecret"] = stored->VelunorConnectDeviceSecret;
  return writeJSON(w, status.json);
}

// Proves itself by the secret from pairing and not by a code, and then refreshes what is known
// about the phone. A refusal changes nothing, not even the last-seen time.
base::Result<> velunorConnectMobileHeartbeat(Server& s, http::ResponseWriter& w, http::Request& r) {
  auto report = readConnectReport(r);
  std::string remote = trimmed(r.remoteAddr);
  auto stored = updateConnect(s.Store, [&](store::VelunorConfig& cfg) -> base::Result<> {
    if (!cfg.VelunorConnectEnabled) return base::fail("Velunor Connect is turned off");
    if (!report) return base::fail(report.error());
    // Only the phone that paired last knows it; a disconnect or a new code forgets it.
    if (cfg.VelunorConnectDeviceSecret.empty() ||
        !sameCode(base::trimSpace(report->deviceSecret), cfg.VelunorConnectDeviceSecret))
      return base::fail("device secret is invalid");
    cfg.VelunorConnectStatus = "connected";
    // Blank values keep what is stored, so a short heartbeat doesn't wipe the name given at
    // pairing.
    for (auto [value, field] : {std::pair{&report->deviceName, &cfg.VelunorConnectDeviceName},
                                {&report->deviceModel, &cfg.VelunorConnectDeviceModel},
                                {&report->devicePlatform, &cfg.VelunorConnectDevicePlatform}}) {
      if (std::string v = trimmed(*value); !v.empty()) *field = v;
    }
    if (auto b = normalizeVelunorConnectDeviceBridgeURL(report->deviceBridgeURL, remote); !b.empty())
      cfg.VelunorConnectDeviceBridgeURL = b;
    if (std::string m = base::toLowerAscii(base::trimSpace(report->selectedMobileModel)); !m.empty())
      cfg.VelunorConnectSelectedMobileModel = m;
    // The two flags have no such fallback: a heartbeat that leaves them out sets both to false, so
    // the phone has to repeat them each time.
    cfg.VelunorConnectLocalLLMEnabled = report->localLLMEnabled;
    cfg.VelunorConnectRuntimeReady = report->runtimeReady;
    cfg.VelunorConnectDeviceAddress = remote;
    cfg.VelunorConnectLastSeen = nowSeen();
    return {};
  });
  if (!stored) return base::fail(stored.error());
  // Built only for its bridge address, which the broker call needs; the phone gets the short
  // answer below.
  auto status = velunorConnectStatusPayload(r.host, *stored, s.WorkingDir);
  registerLogged(status.bridgeURL, *stored);
  OJson answer = OJson::object();
  answer["lastSeen"] = stored->VelunorConnectLastSeen;
  answer["ok"] = true;
  answer["status"] = "connected";
  return writeJSON(w, answer);
}

// Goes back to waiting for a phone without touching the enabled switch.
base::Result<> velunorConnectMobileDisconnect(Server& s, http::ResponseWriter& w, http::Request& r) {
  auto stored = updateConnect(s.Store, [&](store::VelunorConfig& cfg) -> base::Result<> {
    cfg.VelunorConnectStatus = "pairing";
    clearDevice(cfg);
    // Pairing empties the code, so a disconnect after it makes a new one. A code that hasn't been
    // used yet is kept, and whatever already shows it stays valid.
    if (base::isBlank(cfg.VelunorConnectPairingCode)) {
      // A failure to make a code is passed over so that the disconnect still goes through. The
      // code then stays empty, which no pairing attempt can match.
      if (auto code = generateVelunorConnectCode()) cfg.VelunorConnectPairingCode = *code;
    }
    return {};
  });
  if (!stored) return base::fail(stored.error());
  auto status = velunorConnectStatusPayload(r.host, *stored, s.WorkingDir);
  registerLogged(status.bridgeURL, *stored);
  return writeJSON(w, status.json);
}

void velunorConnectLandingPage(Server& srv, http::ResponseWriter& w, http::Request& r) {
  if (refuseForeignHost(w, r)) return;
  auto cfg = srv.Store.VelunorConfig().Config;
  auto status = velunorConnectStatusPayload(r.host, cfg, srv.WorkingDir);
  const std::string code = cfg.VelunorConnectPairingCode;
  std::string deepLink;
  // The link needs both parts; without either, the page leaves the open button out.
  if (!status.bridgeURL.empty() && !code.empty())
    deepLink = fmt::format("velunorconnect://pair?bridge={}&code={}&model={}", urlQueryEscape(status.bridgeURL),
                           urlQueryEscape(code), urlQueryEscape(cfg.VelunorConnectSelectedMobileModel));
  // A second layer on top of the query escaping: that one keeps the link's parameters apart, this
  // one keeps the values from breaking the HTML around them.
  auto esc = [](std::string_view s) { return base::escapeHTML(s); };
  // Both package fields are read without a check, which relies on the status payload always
  // setting them with these types.
  std::string apk = status.json["apkUrl"].get<std::string>();
  std::string download = status.json["apkAvailable"].get<bool>() && !apk.empty()
                             ? fmt::format(R"(<a class="button" href="{}">Download Android APK</a>)", esc(apk))
                             : R"(<span class="button inert">Android APK not bundled yet</span>)";
  std::string open = deepLink.empty() ? std::string()
                                      : fmt::format(R"(<a class="button" href="{}">Open in Velunor Connect</a>)", esc(deepLink));
  // The template is text known only at run time, so the compiler can't check it. Its placeholders
  // must fit the order of these arguments, and literal braces in it must be doubled. The two
  // buttons are finished HTML with their addresses already escaped, so they go in as they are.
  std::string page = fmt::format(fmt::runtime(embedded::ui_account::phone_connect_html()),
                                 esc(code), esc(status.bridgeURL), download, open,
                                 esc(velunorConnectModelProfileLabel(cfg.VelunorConnectSelectedMobileModel)));
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(200);
  (void)w.write(page);
}

void velunorConnectAPKDownload(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (refuseForeignHost(w, r)) return;
  auto path = velunorConnectAPKPath(s.WorkingDir);
  std::shared_ptr<std::ifstream> in;
  // Opened at the end so that the position gives the file's size further down. The shared pointer
  // keeps the stream open for as long as the read callback exists.
  if (path) in = std::make_shared<std::ifstream>(*path, std::ios::binary | std::ios::ate);
  // A package that exists but can't be opened gets the same 404 as a missing one.
  if (!path || !*in) {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.writeHeader(404);
    (void)w.write("Velunor Connect APK is not bundled in this build yet.");
    return;
  }
  ContentSource src;
  src.size = static_cast<int64_t>(in->tellg());
  src.read = [in](int64_t offset, size_t n, std::string& out) -> base::Result<> {
    // Sized for the full request first and cut to what was really read afterwards: with 10 bytes
    // in the file, asking for 4 at offset 8 returns 2.
    out.resize(n);
    // A read that ran into the end leaves the stream in a failed state, and without this the next
    // seek would fail too.
    in->clear();
    in->seekg(offset);
    in->read(out.data(), static_cast<std::streamsize>(n));
    out.resize(static_cast<size_t>(in->gcount()));
    // Reaching the end early isn't an error here; only a real read failure sets this state.
    if (in->bad()) return base::fail("read Velunor Connect APK failed");
    return {};
  };
  w.header().set("Content-Type", "application/vnd.android.package-archive");
  w.header().set("Content-Disposition", R"(attachment; filename="VelunorConnect.apk")");
  serveContent(w, r, "VelunorConnect.apk", src);
}

}  // namespace velunor::ui
