/*
 * Builds the links under which a hosted project can be opened, and drops those that do not answer.
 * Local and network links lead to a small redirect page written under the web root. The public
 * link comes from an ssh reverse tunnel: its output goes to a log, the URL is picked out of that
 * log, shortened, and requested once before it is reported. Log, pid and short link are kept as
 * files in the project folder, so detecting or stopping a tunnel needs no memory of the start.
 */
#include "app/tools/devhost/share_links.hpp"

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <re2/re2.h>
#include <thread>

#include "app/store/live_config.hpp"
#include "app/tools/devhost/admin_pages.hpp"
#include "app/tools/devhost/process_table.hpp"
#include "app/tools/devhost/started_here.hpp"
#include "base/text.hpp"
#include "net/http/client.hpp"
#include "net/http/url.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogName = ".velunor-worldshare.log";
constexpr std::string_view kPidName = ".velunor-worldshare.pid";
constexpr std::string_view kShortName = ".velunor-worldshare-short.txt";
// At one look every 450 ms, 18 seconds allow at most 40 looks at the log.
constexpr auto kTunnelWait = std::chrono::seconds(18);
constexpr auto kTunnelPoll = std::chrono::milliseconds(450);

std::string inProject(const std::string& projectDir, std::string_view name) {
  return projectDir + "/" + std::string(name);
}

std::string joinNotes(const std::vector<std::string>& notes) { return base::join(notes, " | "); }

// Only a pid file whose process is our tunnel is acted on: "-R" then "80:127.0.0.1:<port>".
bool isTunnelProcess(pid_t pid) {
  auto args = processArguments(pid);
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "-R") continue;
    std::string_view spec = args[i + 1];
    constexpr std::string_view prefix = "80:127.0.0.1:";
    if (!base::startsWith(spec, prefix)) continue;
    auto port = spec.substr(prefix.size());
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos) return true;
  }
  return false;
}

std::string hostOfOrigin(std::string_view origin) {
  auto u = http::parseURL(origin);
  return u ? u->hostname() : std::string();
}

}  // namespace

// Reads the environment on every call, so a changed variable counts from the next call on. A blank
// variable is treated like an unset one.
WorldwideShareSettings worldwideShareSettings() {
  WorldwideShareSettings s;
  s.provider = std::string(store::kWorldwideShareProvider);
  s.login = base::trim(platform::getEnv("VELUNOR_WORLDSHARE_LOGIN"));
  if (s.login.empty()) s.login = "nokey@" + s.provider;
  std::string domains = platform::getEnv("VELUNOR_WORLDSHARE_DOMAINS");
  if (base::isBlank(domains)) domains = "lhr.life,lhr.rocks";
  for (const auto& d : base::split(domains, ",")) {
    // Lower case, because the hosts found in the log are lowered before they are compared. Blank
    // entries are left out: "LHR.life, ,lhr.rocks" gives two domains.
    std::string t = base::toLowerAscii(base::trim(d));
    if (!t.empty()) s.domains.push_back(t);
  }
  // Trailing slashes are cut after the default is filled in, since the request path that is
  // appended later brings its own.
  s.shortenerOrigin = base::trim(platform::getEnv("VELUNOR_URL_SHORTENER"));
  if (s.shortenerOrigin.empty()) s.shortenerOrigin = "https://is.gd";
  while (!s.shortenerOrigin.empty() && s.shortenerOrigin.back() == '/') s.shortenerOrigin.pop_back();
  return s;
}

// Reads an optional sign and the leading digits, and ignores what follows them: "8080/x" gives
// 8080. Text without a digit at the start is a parse error, while "0" and "-5" are read and then
// refused as ports.
base::Result<int> parsePositiveInt(std::string_view text) {
  std::string t = base::trim(text);
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i])))
    return base::fail(fmt::format("expected integer in {}", base::quote(t)), base::ErrorKind::Parse);
  long long v = 0;
  for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) {
    v = v * 10 + (t[i] - '0');
    // Checked after each digit, so the value can neither overflow here nor be too large for the
    // int returned at the end.
    if (v > 1'000'000'000) return base::fail("invalid port");
  }
  if (neg) v = -v;
  if (v <= 0) return base::fail("invalid port");
  return static_cast<int>(v);
}

int extractPort(std::string_view url) {
  auto u = http::parseURL(base::trim(url));
  if (!u) return 8088;
  auto p = parsePositiveInt(u->port());
  return p ? *p : 8088;
}

// Makes a readable code from the folder and the port: "/w/My_Site/" with 8088 gives
// "my-site-8088". A root of "/" or a name made only of blanks and underscores leaves nothing, and
// "site" is used instead.
std::string shortShareCode(std::string_view webRoot, int port) {
  std::string root = base::trim(webRoot);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string name = base::toLowerAscii(fs::path(root).filename().string());
  for (char& c : name)
    if (c == ' ' || c == '_') c = '-';
  size_t a = name.find_first_not_of('-');
  name = a == std::string::npos ? std::string() : name.substr(a, name.find_last_not_of('-') - a + 1);
  if (name.empty()) name = "site";
  return fmt::format("{}-{}", name, port);
}

base::Result<> ensureVelunorShortShareRoute(const std::string& webRoot, const std::string& code) {
  std::string dir = webRoot + "/s/" + code;
  if (auto r = platform::makeDirs(dir, 0755); !r) return r;
  // The target has no host, so the same page works for the local, the network and the host name
  // link. The redirect is a temporary one, and writing the file again on each call does no harm.
  return platform::writeFileAtomic(dir + "/index.php", "<?php\nheader('Location: /', true, 302);\nexit;\n", 0644);
}

velunorShareDetails buildVelunorShareDetails(const std::string& webRoot, const std::string& localURL,
                                             const std::string& networkURL, bool shareOverNetwork) {
  return buildVelunorShareDetails(webRoot, localURL, networkURL, shareOverNetwork, platform::hostName());
}

// Only puts the URLs together and writes the redirect page. Whether they answer is decided later
// by verifyVelunorShareDetails, and a page that could not be written is not reported here.
velunorShareDetails buildVelunorShareDetails(const std::string& webRoot, const std::string& localURL,
                                             const std::string& networkURL, bool shareOverNetwork,
                                             const std::string& hostName) {
  velunorShareDetails d;
  d.Code = shortShareCode(webRoot, extractPort(localURL));
  d.Alias = "/s/" + d.Code + "/";
  (void)ensureVelunorShortShareRoute(webRoot, d.Code);
  d.ShareURL = joinURLPath(localURL, d.Alias);
  // Without network sharing these two links stay empty, and the verification skips empty ones
  // without a note.
  if (shareOverNetwork && !base::isBlank(networkURL)) {
    d.NetworkShareURL = joinURLPath(networkURL, d.Alias);
    std::string host = base::trim(hostName);
    if (!host.empty()) {
      std::string port;
      if (auto u = http::parseURL(base::trim(networkURL))) port = u->port();
      // A colon in the host means an IPv6 address, which needs brackets to keep it apart from the
      // port: "fe80::1" with port 8088 gives "[fe80::1]:8088".
      if (host.find(':') != std::string::npos) host = "[" + host + "]";
      if (!port.empty()) host += ":" + port;
      d.HostShareURL = fmt::format("{}://{}{}", "http", host, d.Alias);
    }
  }
  return d;
}

base::Result<> velunorVerifyURL(const base::Context& ctx, std::string_view urlIn) {
  std::string url = base::trim(urlIn);
  if (url.empty()) return base::fail("missing URL");
  http::ClientOptions o;
  o.timeout = std::chrono::seconds(6);
  o.connectTimeout = std::chrono::seconds(6);
  // The short link answers with a redirect, so following it makes the status below that of the
  // site's start page.
  o.followRedirects = true;
  http::Client client(o);
  http::ClientRequest req;
  req.url = url;
  auto resp = client.send(ctx, req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->statusCode < 200 || resp->statusCode > 399) return base::fail(fmt::format("returned HTTP {}", resp->statusCode));
  return {};
}

std::pair<std::string, bool> verifiedVelunorURL(const base::Context& ctx, std::string_view url) {
  if (base::isBlank(url)) return {"", false};
  if (velunorVerifyURL(ctx, url)) return {std::string(url), true};
  return {"", false};
}

velunorShareDetails verifyVelunorShareDetails(const base::Context& ctx, velunorShareDetails d) {
  std::vector<std::string> notes;
  // A link that answers gets its ready flag; one that fails is emptied, so that it is not handed
  // on, and leaves a note such as "network short URL unavailable: returned HTTP 404".
  auto check = [&](std::string& url, bool& ready, std::string_view label) {
    if (url.empty()) return;
    if (auto r = velunorVerifyURL(ctx, url)) {
      ready = true;
    } else {
      url.clear();
      notes.push_back(fmt::format("{} unavailable: {}", label, r.error().message()));
    }
  };
  check(d.ShareURL, d.ShareURLReady, "local short URL");
  check(d.NetworkShareURL, d.NetworkShareURLReady, "network short URL");
  check(d.HostShareURL, d.HostShareURLReady, "hostname share URL");
  d.VerificationNote = joinNotes(notes);
  return d;
}

// Gives the first URL in the log that belongs to the service. A log without one yields an empty
// string, not an error, so the caller can look again; an error means that the log could not be
// read.
base::Result<std::string> extractWorldwideShareURL(const std::string& logPath, const WorldwideShareSettings& s) {
  auto text = platform::readFile(logPath);
  if (!text) return std::unexpected(text.error());
  static const re2::RE2 pattern(R"((https?://[^\s"']+))");
  // This is a view into text that moves forward with each match, so text has to live until the
  // loop ends.
  re2::StringPiece rest(text->data(), text->size());
  std::string url;
  while (re2::RE2::FindAndConsume(&rest, pattern, &url)) {
    while (!url.empty() && url.back() == '.') url.pop_back();
    auto u = http::parseURL(url);
    std::string host = u ? base::toLowerAscii(u->hostname()) : std::string();
    if (host.empty()) continue;
    // The dot in front keeps lookalikes out: "abc.lhr.life" belongs to "lhr.life", but
    // "notlhr.life" does not.
    bool ours = host == s.provider || base::endsWith(host, "." + s.provider);
    for (const auto& d : s.domains) ours = ours || host == d || base::endsWith(host, "." + d);
    // Only the service's own URLs: a log line naming some other site is not the share.
    if (ours) return url;
  }
  return std::string();
}

// True only when a tunnel was really ended. A missing pid file, a process that is gone or is
// something else, and a refused kill all give false.
bool stopVelunorWorldwideShare(const std::string& projectDir) {
  std::string pidPath = inProject(projectDir, kPidName);
  auto text = platform::readFile(pidPath);
  if (!text) return false;
  pid_t pid = parsePidText(*text);
  bool stopped = false;
  // A pid can be given to another program after the tunnel has ended, so the command line has to
  // match before anything is killed.
  if (pid > 0 && processAlive(pid) && isTunnelProcess(pid)) stopped = killProcessTree(pid);
  std::error_code ec;
  // The file goes whatever happened above, so a stale number is not looked at again.
  fs::remove(pidPath, ec);
  return stopped;
}

base::Result<ShortenedURL> shortenPublicURL(const base::Context& ctx, std::string_view urlIn) {
  std::string url = base::trim(urlIn);
  if (url.empty()) return base::fail("missing long URL");
  auto s = worldwideShareSettings();
  auto origin = http::parseURL(s.shortenerOrigin);
  // The address goes out in the query, so https is required. Plain http is accepted only for a
  // loopback host.
  if (!origin || (origin->scheme != "https" && !(origin->scheme == "http" && http::isLoopbackHost(origin->hostname()))))
    return base::fail(fmt::format("URL shortener {} must be an https origin", base::quote(s.shortenerOrigin)));
  http::ClientOptions o;
  o.timeout = std::chrono::seconds(8);
  http::Client client(o);
  http::ClientRequest req;
  req.url = s.shortenerOrigin + "/create.php?format=simple&url=" + http::queryEscape(url);
  auto resp = client.send(ctx, req);
  if (!resp) return std::unexpected(resp.error());
  // Capped at 1024 bytes because the body can end up in an error message.
  std::string body = base::trim(std::string_view(resp->body).substr(0, 1024));
  if (resp->statusCode < 200 || resp->statusCode > 299)
    return base::fail(fmt::format("shortener returned status {}: {}", resp->statusCode, body));
  std::string lower = base::toLowerAscii(body);
  // A success status alone is not enough: the answer must itself be a URL, otherwise its text is
  // reported as the error.
  if (!base::startsWith(lower, "http://") && !base::startsWith(lower, "https://"))
    return base::fail(fmt::format("shortener returned unexpected response: {}", body));
  return ShortenedURL{body, origin->hostname()};
}

std::pair<std::string, std::string> cachedOrCreateWorldwideTinyURL(const base::Context& ctx,
                                                                   const std::string& projectDir,
                                                                   const std::string& publicURL) {
  std::string cachePath = inProject(projectDir, kShortName);
  // The cache holds the public URL and its short form; another public URL is shortened anew.
  if (auto text = platform::readFile(cachePath)) {
    auto lines = base::split(*text, "\n");
    // Line one must be the current public URL and line two its short form. A new tunnel with
    // another URL therefore misses the cache. The service name comes from the present settings,
    // not from the file.
    if (lines.size() >= 2 && base::trim(lines[0]) == base::trim(publicURL) && !base::isBlank(lines[1]))
      return {base::trim(lines[1]), hostOfOrigin(worldwideShareSettings().shortenerOrigin)};
  }
  auto r = shortenPublicURL(ctx, publicURL);
  // A failure is not cached, so the next call tries again. The caller gets two empty strings and
  // can still use the long URL.
  if (!r || base::isBlank(r->url)) return {"", ""};
  (void)platform::writeFileAtomic(cachePath, base::trim(publicURL) + "\n" + r->url + "\n", 0644);
  return {r->url, r->via};
}

velunorWorldwideShare verifyVelunorWorldwideShare(const base::Context& ctx, velunorWorldwideShare w) {
  std::vector<std::string> notes;
  // A public URL that does not answer also takes Ready back, while a failing short link below
  // costs only the short link.
  if (!w.PublicURL.empty()) {
    if (auto r = velunorVerifyURL(ctx, w.PublicURL)) {
      w.Verified = true;
    } else {
      w.PublicURL.clear();
      w.Ready = false;
      notes.push_back("public share URL unavailable: " + r.error().message());
    }
  }
  if (!w.TinyURL.empty()) {
    if (auto r = velunorVerifyURL(ctx, w.TinyURL)) {
      w.TinyURLVerified = true;
    } else {
      w.TinyURL.clear();
      w.TinyURLVia.clear();
      notes.push_back("tiny share URL unavailable: " + r.error().message());
    }
  }
  w.Note = joinNotes(notes);
  // Notes are added after an earlier error rather than replacing it, in the form "error | note".
  if (!w.Note.empty()) w.Error = base::isBlank(w.Error) ? w.Note : base::trim(w.Error + " | " + w.Note);
  return w;
}

namespace {

// The last step shared by starting and detecting. Ready is set first, and the verification takes
// it back if the URL does not answer.
velunorWorldwideShare withPublicURL(const base::Context& ctx, const std::string& projectDir, velunorWorldwideShare w,
                                    const std::string& url) {
  w.PublicURL = url;
  w.Ready = true;
  auto [tiny, via] = cachedOrCreateWorldwideTinyURL(ctx, projectDir, url);
  w.TinyURL = tiny;
  w.TinyURLVia = via;
  return verifyVelunorWorldwideShare(ctx, std::move(w));
}

}  // namespace

// Failures are told through Error in the returned record. On success the tunnel keeps running
// after the return, and its pid file stays behind for a later stop.
velunorWorldwideShare startVelunorWorldwideShare(const base::Context& ctx, const std::string& projectDir,
                                                 const std::string& localURL) {
  auto s = worldwideShareSettings();
  velunorWorldwideShare w;
  w.Enabled = true;
  w.Provider = s.provider;
  auto ssh = platform::lookPath("ssh", platform::getEnv("PATH"));
  if (!ssh) {
    w.Error = "OpenSSH client was not found on this machine, so Velunor could not create a public share tunnel.";
    return w;
  }
  int port = extractPort(localURL);
  // Must come before the log is emptied and the pid file overwritten, otherwise an earlier tunnel
  // would run on with nothing left to find it by.
  stopVelunorWorldwideShare(projectDir);
  std::string logPath = inProject(projectDir, kLogName);
  {
    // Emptied (and made) before the tunnel writes into it.
    auto f = platform::writeFileAtomic(logPath, "", 0644);
    // No tunnel is started without an emptied log: a URL left from an earlier run would be taken
    // for the new one.
    if (!f) {
      w.Error = "Velunor could not open the worldwide-share log file: " + f.error().message();
      return w;
    }
  }
  platform::ProcessOptions o;
  // Nobody can answer a prompt here, so a new host key is accepted, while a changed one is still
  // refused. ExitOnForwardFailure ends ssh when the forward is rejected, which the wait loop
  // notices. The -R value must keep the form that isTunnelProcess looks for, or the tunnel could
  // not be stopped later.
  o.argv = {*ssh, "-o", "StrictHostKeyChecking=accept-new", "-o", "ServerAliveInterval=30", "-o",
            "ExitOnForwardFailure=yes", "-R", fmt::format("80:127.0.0.1:{}", port), s.login};
  o.dir = projectDir;
  o.out = platform::Output::file(logPath, true);
  // Both streams go into the one log, so the URL is found whichever of them it is printed on.
  o.err = platform::Output::sameAsStdout();
  auto pid = platform::startDetached(std::move(o));
  if (!pid) {
    w.Error = "Velunor could not start the public share tunnel: " + pid.error().message();
    return w;
  }
  w.LogPath = logPath;
  std::string pidPath = inProject(projectDir, kPidName);
  rememberDevHostServerStartedHere(*pid, pidPath);
  // Without the pid file no later call could find the tunnel, so it is ended at once.
  if (auto r = platform::writeFileAtomic(pidPath, std::to_string(*pid), 0644); !r) {
    killProcessTree(*pid);
    w.Error = "Velunor could not write the worldwide-share PID file: " + r.error().message();
    return w;
  }
  auto deadline = std::chrono::steady_clock::now() + kTunnelWait;
  // Ends early when ssh has exited, rather than waiting out the full time. The steady clock keeps
  // the limit right when the system time changes.
  while (std::chrono::steady_clock::now() < deadline && processAlive(*pid)) {
    std::this_thread::sleep_for(kTunnelPoll);
    auto url = extractWorldwideShareURL(logPath, s);
    if (url && !url->empty()) return withPublicURL(ctx, projectDir, std::move(w), *url);
  }
  killProcessTree(*pid);
  std::error_code ec;
  fs::remove(pidPath, ec);
  // One more look, for a URL written after the last poll. The request made in withPublicURL then
  // decides whether it is reported.
  auto url = extractWorldwideShareURL(logPath, s);
  if (url && !url->empty()) return withPublicURL(ctx, projectDir, std::move(w), *url);
  w.Error = fmt::format(
      "Velunor could not confirm a public tunnel URL yet. The {} tunnel service may be blocked on this network or "
      "temporarily unavailable.",
      s.provider);
  return w;
}

// Rebuilds the share's state from the files in the project folder, without starting anything. It
// can still take a while, since a URL found in the log is shortened if need be and then requested.
velunorWorldwideShare detectVelunorWorldwideShare(const std::string& projectDir) {
  auto s = worldwideShareSettings();
  velunorWorldwideShare w;
  w.Provider = s.provider;
  w.LogPath = inProject(projectDir, kLogName);
  auto url = extractWorldwideShareURL(w.LogPath, s);
  // Stopping a tunnel leaves its log in place, so a URL found here may be an old one. The
  // verification empties it when it no longer answers.
  if (url && !url->empty()) {
    w.Enabled = true;
    return withPublicURL(base::Context::background(), projectDir, std::move(w), *url);
  }
  // A pid file with no URL in the log means a start that has not come up with a link, which is
  // reported as an error text.
  if (platform::fileExists(inProject(projectDir, kPidName))) {
    w.Enabled = true;
    w.Error = "A worldwide share tunnel was requested, but Velunor has not confirmed the public URL yet.";
  }
  return w;
}

// A link that failed its check appears as an empty string, not as a missing key. The flags add the
// code, the alias and the reason why a link is empty.
void addShareDetails(OJson& r, const velunorShareDetails& d, bool withFlags) {
  if (withFlags) {
    r["shareCode"] = d.Code;
    r["shareAlias"] = d.Alias;
  }
  r["shareURL"] = d.ShareURL;
  r["networkShareURL"] = d.NetworkShareURL;
  r["hostShareURL"] = d.HostShareURL;
  if (withFlags) {
    r["shareURLReady"] = d.ShareURLReady;
    r["networkShareURLReady"] = d.NetworkShareURLReady;
    r["hostShareURLReady"] = d.HostShareURLReady;
    r["shareVerificationNote"] = d.VerificationNote;
  }
}

// Enabled and Ready are written in both forms. The verification flags and the separate note come
// only with withFlags, but the note's text is also part of the error after a failed check.
void addWorldwideShare(OJson& r, const velunorWorldwideShare& w, bool withFlags) {
  r["worldwideShareURL"] = w.PublicURL;
  r["worldwideTinyURL"] = w.TinyURL;
  r["worldwideTinyURLVia"] = w.TinyURLVia;
  r["worldwideShareProvider"] = w.Provider;
  r["worldwideShareLogPath"] = w.LogPath;
  r["worldwideShareEnabled"] = w.Enabled;
  r["worldwideShareReady"] = w.Ready;
  if (withFlags) {
    r["worldwideShareVerified"] = w.Verified;
    r["worldwideTinyURLVerified"] = w.TinyURLVerified;
  }
  r["worldwideShareError"] = w.Error;
  if (withFlags) r["worldwideShareNote"] = w.Note;
}

}  // namespace velunor::tools
