// "generate_ssl_certificate": a Let's Encrypt plan for a website, from what its DNS, port 80 and
// port 443 answer. The probes never fail the tool; they report what they found.
#include "app/tools/certificate/ssl_certificate_tool.hpp"

#include <arpa/inet.h>
#include <idn2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/command.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "net/http/client.hpp"
#include "net/http/url.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/tcp_connect.hpp"

namespace velunor::tools {

namespace {

// Applies to the HTTP probe and the TLS probe separately. They run one after the other, so a
// silent host can hold the tool for about 24 seconds, besides the name lookups.
constexpr auto kProbeLimit = std::chrono::seconds(12);
// Counts requests and not redirects: the first request plus at most nine followed redirects.
constexpr int kMaxHTTPRequests = 10;

// Takes the oldest entry of the thread's OpenSSL error queue and drops the rest, so that leftovers
// do not show up as the cause of a later, unrelated failure. With an empty queue, as when the peer
// just closes the connection, the text is what alone.
std::string openSSLError(std::string_view what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return fmt::format("{}: {}", what, buf);
}

// Owns a socket and closes it when the scope ends, on early returns too. It can still be copied
// implicitly, and a copy would close the same descriptor a second time, so keep it in one place.
struct Fd {
  int fd = -1;
  ~Fd() {
    platform::closeSocket(fd);
  }
};

using Deadline = std::chrono::steady_clock::time_point;

// Time left in whole milliseconds, cut off at 0 once the deadline has passed, so a wait never gets
// a negative limit. With 1.5 ms left it gives 1.
int msLeft(Deadline d) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until fd is readable (else writable) or the deadline passes; false on time-out.
bool waitFor(int fd, bool readable, Deadline d) {
  // An interrupted wait starts again with the time still left, because msLeft is worked out anew
  // in each round. Signals therefore cannot stretch the total past the deadline.
  for (;;) {
    auto r = readable ? platform::waitReadable(fd, msLeft(d)) : platform::waitWritable(fd, msLeft(d));
    if (r == platform::WaitResult::ready) return true;
    if (r != platform::WaitResult::interrupted) return false;
  }
}

// A non-blocking TCP connection to the first address of host:port that answers before the deadline.
base::Result<int> dialTCP(const std::string& host, int port, Deadline d) {
  // On success the caller owns the returned socket, and it is still non-blocking. The deadline
  // covers the connection attempts together and not one by one; the lookup itself is not measured
  // against it.
  auto addresses = platform::resolveTcp(host, std::to_string(port));
  if (!addresses) return base::fail(fmt::format("lookup {}: {}", host, addresses.error().message()));
  std::string lastError = "no addresses";
  for (const auto& a : *addresses) {
    int fd = platform::openTcpSocket(a);
    if (fd < 0) continue;
    int err = platform::startConnect(fd, a);
    // A non-blocking connect that is under way reports its end by making the socket writable. That
    // holds for failure as well, so the socket's pending error has to be read to learn which it
    // was.
    if (err == EINPROGRESS) {
      if (!waitFor(fd, false, d)) {
        platform::closeSocket(fd);
        lastError = "i/o timeout";
        // The shared deadline is used up, so trying the remaining addresses would be pointless. A
        // refused connection, in contrast, moves on to the next address.
        break;
      }
      err = platform::connectError(fd);
    }
    if (err == 0) return fd;
    lastError = std::strerror(err);
    platform::closeSocket(fd);
  }
  return base::fail(fmt::format("dial tcp {}:{}: {}", host, port, lastError));
}

// Prefers the issuer's common name and falls back to the whole distinguished name when there is
// none or it is empty. The name belongs to the certificate and must not be freed here.
std::string issuerText(X509* cert) {
  X509_NAME* name = X509_get_issuer_name(cert);
  int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (i >= 0) {
    ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    unsigned char* utf8 = nullptr;
    // The conversion allocates the buffer, which has to go back through OPENSSL_free on each path,
    // hence the second branch for an allocated but empty result.
    int n = ASN1_STRING_to_UTF8(&utf8, s);
    if (n > 0) {
      std::string cn(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
      OPENSSL_free(utf8);
      if (!cn.empty()) return cn;
    } else if (utf8) {
      OPENSSL_free(utf8);
    }
  }
  BIO* bio = BIO_new(BIO_s_mem());
  // Without the ESC_MSB flag, letters beyond ASCII stay readable UTF-8 and are not written as
  // backslash escapes.
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // The data still belongs to the BIO, so it is copied before the BIO is freed.
  std::string dn(data, static_cast<size_t>(len));
  BIO_free(bio);
  return dn;
}

// True for an empty word as well, so quoteArgumentWord tests for that separately. A slash, a colon
// or an equals sign is not a word character, so paths and "/CN=..." words end up quoted.
bool isOnlyWordChars(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '@';
  });
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string upperChallenge(const std::string& c) { return base::toUpperAscii(c); }

// Execute works in one pass: it reads the arguments, runs the three probes, picks a challenge,
// builds the commands and, if asked, runs the first of them. Once the domain is accepted, later
// failures are recorded inside the result and "ok" stays true, so a caller has to look at
// "preflight" and "localAttempt" to see what went wrong.
class sslCertificateGeneratorTool : public Tool {
 public:
  sslCertificateGeneratorTool(FileAccessPolicy policy, CertificateProbePorts ports)
      : policy(std::move(policy)), ports(ports) {}

  std::string Name() const override { return "generate_ssl_certificate"; }
  std::string Description() const override {
    return "Plan, preflight, and optionally run a Let's Encrypt SSL certificate setup for a website domain. Best for "
           "websites Velunor builds, hosting handoff, renewal guidance, and exact certificate commands.";
  }
  OJson Schema() const override {
    return objectSchema(
        {{"websiteUrl", "string",
          "The website URL or bare domain that needs HTTPS, such as https://www.example.com or www.example.com."},
         {"email", "string", "Optional Let's Encrypt contact email."},
         {"challengeType", "string",
          "Optional preferred challenge type: auto, http-01, dns-01, or tls-alpn-01. Defaults to auto."},
         {"webrootPath", "string", "Optional webroot folder for HTTP-01 validation when the site serves files from disk."},
         {"wildcard", "boolean",
          "Set true if a wildcard certificate like *.example.com is needed. This requires DNS validation."},
         {"attemptLocalGeneration", "boolean",
          "Set true to attempt local certificate issuance if a supported ACME client like certbot or win-acme is "
          "already installed on this machine."},
         {"installPathHint", "string", "Optional hosting or deploy path hint, such as a site root or server config folder."}},
        {"websiteUrl"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string input = base::trim(textArg(args, "websiteUrl"));
    if (input.empty()) return base::fail("websiteUrl is required", base::ErrorKind::InvalidArgument);
    // Of the arguments, only the website can make the call fail. The others fall back to a default
    // or are passed on as given.
    auto target = normalizeWebsiteDomain(input);
    if (!target) return std::unexpected(target.error());

    std::string email = base::trim(textArg(args, "email"));
    std::string webroot = base::trim(textArg(args, "webrootPath"));
    std::string hint = base::trim(textArg(args, "installPathHint"));
    std::string requested = base::toLowerAscii(base::trim(textArg(args, "challengeType")));
    const OJson& wv = argValue(args, "wildcard");
    // Only a real JSON boolean counts; the string "true" leaves the option off.
    bool wildcard = wv.is_boolean() && wv.get<bool>();
    const OJson& av = argValue(args, "attemptLocalGeneration");
    bool attempt = av.is_boolean() && av.get<bool>();

    // A wildcard overrides whatever challenge was requested, because Let's Encrypt validates
    // wildcard names through DNS alone.
    if (wildcard) requested = "dns-01";
    else if (requested.empty()) requested = "auto";

    SslDNSInfo dns = inspectDomainDNS(target->domain);
    SslHTTPInfo web = inspectHTTPReachability(ctx, target->canonicalUrl, ports.http);
    SslTLSInfo tls = inspectExistingTLS(target->domain, ports.tls);

    // "auto" and any unknown word are settled by the probes. A name that resolves but does not
    // answer over HTTP gets dns-01. A name that answers, or one that does not resolve at all, gets
    // http-01. The three known words are kept even when the probes speak against them.
    std::string challenge = requested;
    if (challenge != "dns-01" && challenge != "http-01" && challenge != "tls-alpn-01")
      challenge = (!web.reachable && dns.hasAOrAAAA) ? "dns-01" : "http-01";

    AcmeClientInfo client = detectACMEClient();
    std::string localOnly = ports.loopbackIsPublic ? std::string() : localOnlyReason(target->domain, dns);
    if (!localOnly.empty()) return localPlan(input, *target, wildcard, hint, attempt, client, dns, web, tls, localOnly);
    auto commands = buildLetsEncryptCommands(target->domain, email, challenge, webroot, wildcard, hint, client);

    OJson local = {{"attempted", false}};
    bool attemptOk = false;
    if (attempt) {
      local["attempted"] = true;
      if (!client.detected) {
        local["ok"] = false;
        local["message"] = "No supported ACME client was found locally. Install Certbot or win-acme and try again.";
      } else {
        LocalGeneration run = tryLocalCertificateGeneration(ctx, client, commands);
        // An empty error is the sign of success; the message is filled in either way.
        attemptOk = run.error.empty();
        local["ok"] = attemptOk;
        local["message"] = run.message;
        if (attemptOk) local["result"] = std::move(run.result);
        else local["error"] = run.error;
      }
    }

    OJson cmds = OJson::array();
    // The structured word list stays behind, and the result carries the quoted text meant for a
    // person to run.
    for (const auto& c : commands) cmds.push_back({{"title", c.title}, {"command", c.command}, {"notes", c.notes}});

    OJson result = {
        {"ok", true},
        {"target", targetJson(input, *target, wildcard)},
        {"preflight", {{"dns", toJson(dns)}, {"http", toJson(web)}, {"tls", toJson(tls)}}},
        {"recommendation",
         {{"client", toJson(client)},
          {"certificateType", "lets-encrypt"},
          {"challengeType", challenge},
          {"challengeReasoning", challengeReasoning(challenge, wildcard, web.reachable)},
          {"renewalNote", renewalNote(challenge)}}},
        {"commands", std::move(cmds)},
        {"localAttempt", std::move(local)},
        {"installPathHint", hint},
        {"sources", sources()}};
    return ToolResult{std::move(result), certificatePlanSummary(target->domain, challenge, attempt, attemptOk)};
  }

 private:
  static OJson sources() {
    return OJson::array(
             {{{"title", "Let's Encrypt challenge types"},
               {"url", "https://letsencrypt.org/docs/challenge-types/"},
               {"notes",
                "HTTP-01 is the usual default, DNS-01 is needed for wildcard certificates, and HTTP-01 uses port 80."}},
              {{"title", "Certbot instructions"},
               {"url", "https://certbot.eff.org/instructions"},
               {"notes", "Certbot webroot/manual guidance and renewal steps."}}});
  }

  static OJson targetJson(const std::string& input, const NormalizedDomain& target, bool wildcard) {
    OJson o = {{"input", input}, {"domain", target.domain}, {"canonicalUrl", target.canonicalUrl}, {"wildcard", wildcard}};
    if (!target.unicodeName.empty()) o["unicodeName"] = target.unicodeName;
    return o;
  }

  // A name no public authority will certify: a local authority and a certificate it signs.
  static ToolResult localPlan(const std::string& input, const NormalizedDomain& target, bool wildcard,
                              const std::string& hint, bool attempt, const AcmeClientInfo& client, const SslDNSInfo& dns,
                              const SslHTTPInfo& web, const SslTLSInfo& tls, const std::string& why) {
    // Nothing is run on this path. If an attempt was asked for, it is answered with "ok" false and
    // a pointer to the commands, in the same result layout as the public plan, so a reader of the
    // result needs no second format.
    OJson cmds = OJson::array();
    for (const auto& c : buildLocalCertificateCommands(target.domain, hint))
      cmds.push_back({{"title", c.title}, {"command", c.command}, {"notes", c.notes}});
    OJson local = {{"attempted", attempt}};
    if (attempt) {
      local["ok"] = false;
      local["message"] = fmt::format(
          "Let's Encrypt cannot issue a certificate for {}; run the local certificate commands instead.", target.domain);
    }
    // The 825 days and ten years in the renewal note repeat the -days values 825 and 3650 in
    // buildLocalCertificateCommands, so change them together.
    OJson result = {
        {"ok", true},
        {"target", targetJson(input, target, wildcard)},
        {"preflight", {{"dns", toJson(dns)}, {"http", toJson(web)}, {"tls", toJson(tls)}}},
        {"recommendation",
         {{"client", toJson(client)},
          {"certificateType", "local-ca"},
          {"challengeType", "none"},
          {"challengeReasoning",
           fmt::format("Public certificates such as Let's Encrypt need a public domain name, and {}. A certificate "
                       "from a local certificate authority that this machine's browsers trust serves it over HTTPS instead.",
                       why)},
          {"renewalNote",
           "The local certificate is valid for 825 days; run the signing commands again before then. The local "
           "authority stays valid for ten years and is trusted once."}}},
        {"commands", std::move(cmds)},
        {"localAttempt", std::move(local)},
        {"installPathHint", hint},
        {"sources", sources()}};
    std::string shown = target.unicodeName.empty() ? target.domain : fmt::format("{} ({})", target.domain, target.unicodeName);
    return ToolResult{std::move(result),
                      fmt::format("Prepared a local certificate plan for {}: public certificates need a public domain name.",
                                  shown)};
  }

  FileAccessPolicy policy;  // held like every workspace tool's; nothing here touches files
  CertificateProbePorts ports;
};

}  // namespace

OJson toJson(const SslDNSInfo& v) {
  OJson o = {{"hasAOrAAAA", v.hasAOrAAAA}};
  if (!v.addresses.empty()) o["addresses"] = v.addresses;
  o["lookupOk"] = v.lookupOk;
  return o;
}

// Empty fields are left out, and a status code of 0 means that no response arrived. "port80Ready"
// repeats reachable, whichever port was probed.
OJson toJson(const SslHTTPInfo& v) {
  OJson o = {{"reachable", v.reachable}};
  if (v.statusCode != 0) o["statusCode"] = v.statusCode;
  if (!v.finalUrl.empty()) o["finalUrl"] = v.finalUrl;
  if (!v.error.empty()) o["error"] = v.error;
  o["port80Ready"] = v.reachable;
  return o;
}

OJson toJson(const SslTLSInfo& v) {
  OJson o = {{"hasCertificate", v.hasCertificate}};
  if (!v.issuer.empty()) o["issuer"] = v.issuer;
  if (!v.expiresAt.empty()) o["expiresAt"] = v.expiresAt;
  // A value of 0 is left out and a negative one, for an expired certificate, is kept. A
  // certificate in its last 24 hours therefore shows expiresAt without daysRemaining.
  if (v.daysRemaining != 0) o["daysRemaining"] = v.daysRemaining;
  if (!v.error.empty()) o["error"] = v.error;
  return o;
}

OJson toJson(const AcmeClientInfo& v) {
  OJson o = OJson::object();
  if (!v.name.empty()) o["name"] = v.name;
  if (!v.path.empty()) o["path"] = v.path;
  o["detected"] = v.detected;
  return o;
}

base::Result<NormalizedDomain> normalizeWebsiteDomain(std::string_view raw) {
  std::string text = base::trim(raw);
  if (text.empty()) return base::fail("websiteUrl is required", base::ErrorKind::InvalidArgument);
  std::string full = text.find("://") == std::string::npos ? "https://" + text : text;
  auto u = http::parseURL(full);
  if (!u) return base::fail(u.error().wrap("parse websiteUrl"));
  std::string host = base::trim(u->hostname());
  if (host.empty())
    return base::fail(fmt::format("could not resolve a hostname from {}", base::quote(text)),
                      base::ErrorKind::InvalidArgument);
  std::string domain = base::toLowerAscii(host);
  // The cast matters where char is signed: there the bytes from 0x80 up are negative and the
  // comparison would never hold.
  if (std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    // Certificates and browsers compare a name with letters beyond ASCII in its xn-- form.
    char* ascii = nullptr;
    // Non-transitional processing keeps letters such as the German sharp s distinct, where the
    // older rules turn it into "ss" and so into another domain. The NFC flag makes composed and
    // decomposed spellings of a letter give the same name.
    int rc = idn2_to_ascii_8z(domain.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) {
      return base::fail(fmt::format("{} is not a valid international domain name: {}", base::quote(host), idn2_strerror(rc)),
                        base::ErrorKind::InvalidArgument);
    }
    // The name as typed is kept for display, while the probes and commands use the xn-- form. The
    // ASCII buffer is copied here and then released.
    NormalizedDomain out{base::toLowerAscii(ascii), "", host};
    idn2_free(ascii);
    out.canonicalUrl = "https://" + out.domain;
    return out;
  }
  return NormalizedDomain{domain, "https://" + domain, {}};
}

SslDNSInfo inspectDomainDNS(const std::string& domain) {
  SslDNSInfo info;
  auto addresses = platform::numericAddresses(domain);
  // A failed lookup leaves lookupOk false and the list empty. localOnlyReason relies on this to
  // tell "unknown" from "resolves only to private addresses".
  if (!addresses) return info;
  info.addresses = std::move(*addresses);
  info.lookupOk = true;
  info.hasAOrAAAA = !info.addresses.empty();
  return info;
}

SslHTTPInfo inspectHTTPReachability(const base::Context& ctx, const std::string& canonicalUrl, int port) {
  SslHTTPInfo info;
  std::string url = canonicalUrl;
  // The canonical URL begins with https, but the question is whether plain HTTP answers, so the
  // eight characters of the scheme are swapped before the first request.
  if (auto at = url.find("https://"); at != std::string::npos) url.replace(at, 8, "http://");
  auto parsed = http::parseURL(url);
  if (!parsed || parsed->hostname().empty()) {
    info.error = parsed ? "http: no Host in request URL" : parsed.error().message();
    return info;
  }
  if (port != 80) {
    std::string h = parsed->hostname();
    // A host that contains a colon is an IPv6 address and needs brackets, so that the port stays
    // apart from it: "::1" with port 8080 becomes "[::1]:8080".
    parsed->host = (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + std::to_string(port);
  }
  // A fresh client: no connection of another request is reused, and the limit covers every hop.
  http::ClientOptions opts;
  opts.timeout = kProbeLimit;
  opts.connectTimeout = kProbeLimit;
  http::Client client(opts);
  auto [probeCtx, cancel] = ctx.withTimeout(kProbeLimit);
  http::URL current = *parsed;
  // Each round sends one request and either follows a redirect or returns. The time limit set
  // above spans the rounds together, and an error at any hop ends the probe with reachable still
  // false. The cancel function is called on every way out to release the timer of the context.
  for (int made = 1;; ++made) {
    http::ClientRequest req;
    req.url = current.toString();
    http::ResponseHead head;
    // The body is never read: the head is all the probe needs.
    auto sent = client.stream(
        probeCtx, req, [&](const http::ResponseHead& h) { head = h; return false; },
        [](std::string_view) { return false; });
    if (!sent) {
      cancel();
      info.error = sent.error().message();
      return info;
    }
    bool redirect = head.statusCode == 301 || head.statusCode == 302 || head.statusCode == 303 ||
                    head.statusCode == 307 || head.statusCode == 308;
    std::string location = head.header.get("Location");
    // A redirect without a Location, or the tenth response even if it redirects again, is taken as
    // the final answer and reported with its 3xx status.
    if (redirect && !location.empty() && made < kMaxHTTPRequests) {
      auto next = current.parseReference(location);
      if (!next) {
        cancel();
        info.error = next.error().wrap("redirect").message();
        return info;
      }
      current = *next;
      continue;
    }
    cancel();
    // Any status counts as reachable, 404 and 500 included, because the point is that a web server
    // answered.
    info.reachable = true;
    info.statusCode = head.statusCode;
    info.finalUrl = req.url;
    return info;
  }
}

SslTLSInfo inspectExistingTLS(const std::string& domain, int port) {
  SslTLSInfo info;
  // Connecting and the handshake share this one deadline, so a slow connect leaves less time for
  // the handshake.
  Deadline deadline = std::chrono::steady_clock::now() + kProbeLimit;
  auto fd = dialTCP(domain, port, deadline);
  if (!fd) {
    info.error = fd.error().message();
    return info;
  }
  // SSL_set_fd does not pass on ownership of the socket, so SSL_free leaves it open and this
  // holder closes it at the end, after the SSL objects are gone.
  Fd sock{*fd};
  SSL_CTX* sslCtx = SSL_CTX_new(TLS_client_method());
  if (!sslCtx) {
    info.error = openSSLError("tls");
    return info;
  }
  // Inspection only: the chain is not checked.
  SSL_CTX_set_verify(sslCtx, SSL_VERIFY_NONE, nullptr);
  SSL* ssl = SSL_new(sslCtx);
  SSL_set_fd(ssl, sock.fd);
  // The server name lets a host with several sites choose the right certificate. It must be a DNS
  // name, so an IPv6 address, recognised by its colon, is not sent.
  if (domain.find(':') == std::string::npos) SSL_set_tlsext_host_name(ssl, domain.c_str());
  std::string failure;
  for (;;) {
    // On a non-blocking socket the handshake stops whenever it must wait for the peer. The error
    // code says in which direction, and the same call is repeated once the socket is ready.
    // Anything else ends the attempt.
    int rc = SSL_connect(ssl);
    if (rc == 1) break;
    int e = SSL_get_error(ssl, rc);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (!waitFor(sock.fd, e == SSL_ERROR_WANT_READ, deadline)) {
        failure = "tls: handshake timed out";
        break;
      }
      continue;
    }
    failure = openSSLError("tls: handshake failed");
    break;
  }
  if (failure.empty()) {
    // This call returns a counted reference, which is why the certificate is freed below.
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert) {
      info.error = "no peer certificate returned";
    } else {
      info.hasCertificate = true;
      info.issuer = issuerText(cert);
      std::tm tm{};
      if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) == 1) {
        // Certificate times are in UTC, so timegm is needed; mktime would shift the result by the
        // local zone. If the time cannot be read, the expiry fields stay unset while the issuer is
        // still reported.
        int64_t end = ::timegm(&tm);
        info.expiresAt = base::formatRFC3339(base::Time::fromUnix(end));
        info.daysRemaining = wholeDaysRemaining(std::chrono::system_clock::from_time_t(end), std::chrono::system_clock::now());
      }
      X509_free(cert);
    }
    // No close_notify: a write to a peer that already left would raise SIGPIPE.
  } else {
    info.error = failure;
  }
  SSL_free(ssl);
  SSL_CTX_free(sslCtx);
  return info;
}

int64_t wholeDaysRemaining(std::chrono::system_clock::time_point expiry, std::chrono::system_clock::time_point now) {
  // Whole hours first, both rounded toward zero, from the exact instant: a 10-day certificate
  // has 9 whole days left a moment after it starts.
  auto hours = std::chrono::duration_cast<std::chrono::hours>(expiry - now).count();
  // With 9 days, 23 hours and 59 minutes left there are 239 whole hours, and 239 / 24 is 9. Thirty
  // hours after expiry the result is -1, and within 24 hours on either side of it 0.
  return hours / 24;
}

// Returns false for text that is no address at all, so a caller cannot read false as "public"
// without knowing that it passed an address.
bool isNonPublicAddress(const std::string& address) {
  std::string a = address;
  if (auto pct = a.find('%'); pct != std::string::npos) a.resize(pct);  // fe80::1%eth0
  unsigned char b[16];
  if (::inet_pton(AF_INET, a.c_str(), b) == 1) {
    return b[0] == 0 || b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
           (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 100 && (b[1] & 0xc0) == 64) || b[0] >= 224;  // CGNAT, multicast, reserved
  }
  if (::inet_pton(AF_INET6, a.c_str(), b) != 1) return false;
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, mapped, 12) == 0) {
    return isNonPublicAddress(fmt::format("{}.{}.{}.{}", b[12], b[13], b[14], b[15]));
  }
  bool zeroHead = std::all_of(b, b + 15, [](unsigned char c) { return c == 0; });
  if (zeroHead && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  return (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || b[0] == 0xff;  // ULA, link-local, multicast
}

// Gives the reason why no public authority would certify the name, or an empty string when nothing
// speaks against it. The checks on the name itself come first and work without DNS; the addresses
// are looked at last.
std::string localOnlyReason(const std::string& domain, const SslDNSInfo& dns) {
  unsigned char b[16];
  if (::inet_pton(AF_INET, domain.c_str(), b) == 1 || ::inet_pton(AF_INET6, domain.c_str(), b) == 1)
    return fmt::format("{} is an IP address, not a domain name", domain);
  std::string name = domain;
  while (!name.empty() && name.back() == '.') name.pop_back();
  // Names reserved for local networks and testing never get a public certificate.
  static const char* const reserved[] = {"localhost", "local", "internal", "lan", "home.arpa", "test", "invalid", "example"};
  for (const char* r : reserved) {
    // The dot in the suffix keeps whole labels apart, so "shop.test" matches "test" and
    // "contest.com" or "mytest.com" does not.
    std::string suffix = std::string(".") + r;
    if (name == r || base::endsWith(name, suffix)) return fmt::format("{} is a name for local networks only", domain);
  }
  if (name.find('.') == std::string::npos) return fmt::format("{} is a single-label name for local networks only", domain);
  // One public address is enough to keep the Let's Encrypt plan. The test for an empty list is
  // needed because all_of is true for no elements.
  if (dns.lookupOk && !dns.addresses.empty() &&
      std::all_of(dns.addresses.begin(), dns.addresses.end(), isNonPublicAddress)) {
    std::string list;
    for (const auto& a : dns.addresses) list += (list.empty() ? "" : ", ") + a;
    return fmt::format("{} resolves only to private addresses ({})", domain, list);
  }
  return {};
}

std::vector<PlannedCommand> buildLocalCertificateCommands(const std::string& domain, const std::string& installPathHint) {
  unsigned char b[16];
  bool ip = ::inet_pton(AF_INET, domain.c_str(), b) == 1 || ::inet_pton(AF_INET6, domain.c_str(), b) == 1;
  // File names from the domain: letters, digits, dots and hyphens (an IPv6 address's colons are not
  // allowed in Windows file names).
  std::string stem;
  // For example "::1" gives "__1", while "shop.test" stays as it is.
  for (char c : domain) stem += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
  const std::string ca = "velunor-local-ca";
  // Browsers compare an address with an IP entry and a name with a DNS entry, so the type has to
  // match what the user typed.
  std::string san = ip ? "subjectAltName=IP:" + domain : "subjectAltName=DNS:" + domain;
  // Keeps two forms of a command: the raw words and the text to show. The flag marks words that
  // come from the user's input and always pass through quoting. So '/CN=shop.test' is shown
  // quoted, while -newkey is not.
  auto make = [](std::string title, std::vector<std::pair<std::string, bool>> parts, std::string notes) {
    std::vector<std::string> words, shown;
    for (auto& [w, fromArgs] : parts) {
      // Fixed words with a blank or a comma (an array in PowerShell) are quoted too.
      bool plain = !fromArgs && w.find_first_of(" ,") == std::string::npos;
      shown.push_back(plain ? w : quoteArgumentWord(w));
      words.push_back(w);
    }
    return PlannedCommand{std::move(title), joinWords(shown), std::move(notes), std::move(words)};
  };
  std::string where = installPathHint.empty() ? "" : " Install path hint: " + installPathHint;
  auto home = platform::homeDir();
  // Without a known home directory the text keeps $HOME for the shell to expand. It is marked as a
  // fixed word for that reason, since single quotes would make it literal.
  std::string nssdb = (home && !home->empty() ? *home : std::string("$HOME")) + "/.pki/nssdb";
  // The order matters: the authority must exist before it can sign, and the signing step reads the
  // request from the step before it. Copying the extensions carries subjectAltName and the server
  // usage from the request into the certificate; openssl would otherwise leave them out and
  // browsers would reject the name. The last three steps just spread trust in the authority's
  // certificate and do not touch the site's files.
  return {
      make("Create a local certificate authority",
           {{"openssl", false}, {"req", false}, {"-x509", false}, {"-newkey", false}, {"rsa:2048", false},
            {"-sha256", false}, {"-days", false}, {"3650", false}, {"-nodes", false}, {"-keyout", false},
            {ca + ".key", false}, {"-out", false}, {ca + ".crt", false}, {"-subj", false},
            {"/CN=Velunor Local Development CA", false}, {"-addext", false}, {"basicConstraints=critical,CA:TRUE", false},
            {"-addext", false}, {"keyUsage=critical,keyCertSign,cRLSign", false}},
           "Run once and keep velunor-local-ca.key private; skip this when the authority already exists."),
      make("Create the site key and certificate request",
           {{"openssl", false}, {"req", false}, {"-new", false}, {"-newkey", false}, {"rsa:2048", false},
            {"-sha256", false}, {"-nodes", false}, {"-keyout", false}, {stem + ".key", true}, {"-out", false},
            {stem + ".csr", true}, {"-subj", false}, {"/CN=" + domain, true}, {"-addext", false}, {san, true},
            {"-addext", false}, {"extendedKeyUsage=serverAuth", false}},
           "Browsers match the name in subjectAltName, not the common name."),
      make("Sign the site certificate with the local authority",
           {{"openssl", false}, {"x509", false}, {"-req", false}, {"-in", false}, {stem + ".csr", true},
            {"-CA", false}, {ca + ".crt", false}, {"-CAkey", false}, {ca + ".key", false}, {"-CAcreateserial", false},
            {"-days", false}, {"825", false}, {"-sha256", false}, {"-copy_extensions", false}, {"copyall", false},
            {"-out", false}, {stem + ".crt", true}},
           "Configure the web server with " + stem + ".crt and " + stem + ".key." + where),
      make("Add the local authority to this system's trusted certificates",
           {{"sudo", false}, {"cp", false}, {ca + ".crt", false}, {"/usr/local/share/ca-certificates/" + ca + ".crt", false}},
           "The system's store takes .crt files from /usr/local/share/ca-certificates; this needs administrator rights."),
      make("Rebuild the system's trusted certificates",
           {{"sudo", false}, {"update-ca-certificates", false}},
           "Programs that read the system's store (curl, wget, Python) then trust the site."),
      make("Trust the local authority in Chromium and Firefox",
           {{"certutil", false}, {"-d", false}, {"sql:" + nssdb, false}, {"-A", false}, {"-t", false}, {"C,,", false},
            {"-n", false}, {"Velunor Local Development CA", false}, {"-i", false}, {ca + ".crt", false}},
           "Browsers keep their own store in an NSS database: this certutil comes with libnss3-tools. Chromium reads "
           "~/.pki/nssdb; Firefox keeps one per profile (run it again with -d sql:<profile folder>). Other devices "
           "trust the authority the same way."),
  };
}

AcmeClientInfo detectACMEClient() {
  std::string path = platform::getEnv("PATH");
  const std::pair<const char*, const char*> names[] = {
      {"certbot", "certbot"}, {"certbot.exe", "certbot"}, {"wacs.exe", "win-acme"}, {"win-acme.exe", "win-acme"}};
  // The first match in this order wins, so with both clients installed Certbot is chosen. The
  // found path is kept because the process is started from it later.
  for (auto [exe, client] : names) {
    if (auto found = platform::lookPath(exe, path)) return {client, *found, true};
  }
  return {};
}

// An empty word becomes '' so that it still counts as an argument. Words made of letters, digits
// and . - _ @ stay bare, which leaves ordinary domains and e-mail addresses readable.
std::string quoteArgumentWord(std::string_view v) {
  if (!v.empty() && isOnlyWordChars(v)) return std::string(v);
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string quoteForCommand(std::string_view path) {
  if (path.find(' ') != std::string_view::npos || path.find('\t') != std::string_view::npos)
    return fmt::format("\"{}\"", path);
  return std::string(path);
}

std::vector<PlannedCommand> buildLetsEncryptCommands(const std::string& domain, const std::string& email,
                                                     const std::string& challenge, const std::string& webroot,
                                                     bool wildcard, const std::string& installPathHint,
                                                     const AcmeClientInfo& client) {
  if (client.name == "win-acme") {
    // The order of this list is relied on below: index 4 is the domain, the one word from the
    // user, and is the one that gets quoted. Move it and the index must follow.
    std::vector<std::string> words = {client.path, "--target",   "manual",
                                      "--host",    domain,       "--validation",
                                      challenge == "dns-01" ? "dns-01" : "selfhosting", "--store", "pemfiles"};
    std::string text = quoteForCommand(client.path);
    // The text is finished before words is moved into the result.
    for (size_t i = 1; i < words.size(); ++i) text += " " + (i == 4 ? quoteArgumentWord(words[i]) : words[i]);
    return {{"Issue certificate with win-acme", text,
             "Run this on the server or workstation that controls the domain validation path.", std::move(words)}};
  }
  // Words as given, and whether each came from the arguments (those are quoted in the text).
  std::vector<std::pair<std::string, bool>> parts = {
      {"certbot", false}, {"certonly", false}, {"--agree-tos", false}, {"--non-interactive", false}};
  if (!email.empty()) {
    parts.push_back({"--email", false});
    parts.push_back({email, true});
  } else {
    parts.push_back({"--register-unsafely-without-email", false});
  }
  // The webroot is used for HTTP-01 only. Without one, Certbot answers the challenge with its own
  // temporary server, which needs the port to be free.
  if (challenge == "dns-01") {
    for (const char* w : {"--manual", "--preferred-challenges", "dns"}) parts.push_back({w, false});
  } else if (challenge == "tls-alpn-01") {
    for (const char* w : {"--preferred-challenges", "tls-alpn-01", "--standalone"}) parts.push_back({w, false});
  } else if (!webroot.empty()) {
    parts.push_back({"--webroot", false});
    parts.push_back({"-w", false});
    parts.push_back({webroot, true});
  } else {
    parts.push_back({"--standalone", false});
  }
  parts.push_back({"-d", false});
  parts.push_back({domain, true});
  // A wildcard does not cover the bare domain, so both names are requested: example.com and
  // *.example.com.
  if (wildcard) {
    parts.push_back({"-d", false});
    parts.push_back({"*." + domain, true});
  }
  std::vector<std::string> words, shown;
  for (auto& [w, fromArgs] : parts) {
    shown.push_back(fromArgs ? quoteArgumentWord(w) : w);
    // words keeps the value unquoted, since it goes straight to a process; quotes in it would
    // become part of the argument.
    words.push_back(w);
  }
  std::string notes = "HTTP-01 uses port 80. DNS-01 uses TXT records at _acme-challenge.<domain>.";
  if (!installPathHint.empty()) notes += " Install path hint: " + installPathHint;
  // The issuing command has to stay first, because tryLocalCertificateGeneration runs the front of
  // this list and nothing after it.
  return {{"Issue certificate with Certbot", joinWords(shown), notes, std::move(words)},
          {"Test renewal", "certbot renew --dry-run",
           "Run this after the first certificate is issued to verify automatic renewal.",
           {"certbot", "renew", "--dry-run"}}};
}

// Reachability changes the text for HTTP-01 alone; for DNS-01 the wildcard flag decides between a
// requirement and a recommendation.
std::string challengeReasoning(const std::string& challenge, bool wildcard, bool httpReachable) {
  if (challenge == "dns-01") {
    if (wildcard) return "Wildcard certificates require DNS-01 with a TXT record at _acme-challenge.<domain>.";
    return "DNS-01 is the safer fallback when the website is not clearly reachable on port 80 or when DNS automation "
           "is easier than webroot validation.";
  }
  if (challenge == "tls-alpn-01")
    return "TLS-ALPN-01 works on port 443 but is more specialized and usually best for reverse proxy setups.";
  if (httpReachable)
    return "HTTP-01 is the normal default for standard websites because it is the most common and easiest automated "
           "Let\u2019s Encrypt path.";
  return "HTTP-01 is the usual default, but you may need DNS-01 instead if port 80 is not reachable.";
}

std::string renewalNote(const std::string& challenge) {
  if (challenge == "dns-01")
    return "For automatic renewals, use a DNS provider API plugin or delegated _acme-challenge flow. Manual DNS entry "
           "changes do not renew cleanly by themselves.";
  return "After issuance, test renewal with a dry run such as certbot renew --dry-run or the equivalent command for "
         "your ACME client.";
}

std::string certificatePlanSummary(const std::string& domain, const std::string& challenge, bool attempted,
                                   bool attemptOk) {
  // attemptOk has no meaning unless an attempt was made, so that case is settled first.
  if (!attempted) return fmt::format("Prepared a Let's Encrypt SSL plan for {} using {}.", domain, upperChallenge(challenge));
  if (attemptOk) return fmt::format("Prepared and attempted a local Let's Encrypt SSL setup for {}.", domain);
  return fmt::format("Prepared a Let's Encrypt SSL plan for {}, but the local issuance attempt could not complete.",
                     domain);
}

// Each return fills in result, message and error in that order. Whatever goes wrong is told
// through error, so the caller has no exception or separate status to handle.
LocalGeneration tryLocalCertificateGeneration(const base::Context& ctx, const AcmeClientInfo& client,
                                              const std::vector<PlannedCommand>& commands) {
  if (client.name.empty() || commands.empty())
    return {nullptr, "No supported local ACME client was found.", "no supported local ACME client available"};
  if (base::isBlank(commands.front().command) || commands.front().words.empty())
    return {nullptr, "No local ACME command was generated.", "no ACME command generated"};
  // The words go to the client as they are, with no shell in between: nothing in the model's
  // arguments can change what runs.
  platform::ProcessOptions opts;
  opts.argv = commands.front().words;
  // The list starts with the plain program name for Certbot, so the detected path replaces it.
  // This runs exactly the program that detectACMEClient found.
  opts.argv.front() = client.path;
  opts.out = platform::Output::capture();
  // Both streams end up in one text, so the client's error messages appear in "output" in their
  // place among the rest.
  opts.err = platform::Output::sameAsStdout();
  opts.endGroupAtExit = kCommandLeftoverGrace;
  constexpr const char* kFailed = "The local Let's Encrypt client ran but did not finish successfully.";
  auto ran = platform::run(ctx, std::move(opts));
  if (!ran) return {nullptr, kFailed, ran.error().message()};
  OJson result = {{"client", client.name}, {"output", ran->out}};
  // A stopped run is checked before the exit status, so that the context's reason is reported and
  // not the status of a process that was ended from outside.
  if (ran->cancelled || ran->timedOut) return {std::move(result), kFailed, ctx.err() ? ctx.err()->message() : "stopped"};
  if (!ran->status.success()) return {std::move(result), kFailed, ran->status.text()};
  return {std::move(result), "The local Let's Encrypt client completed successfully.", ""};
}

std::shared_ptr<Tool> NewSslCertificateGeneratorTool(const FileAccessPolicy& policy, CertificateProbePorts ports) {
  return std::make_shared<sslCertificateGeneratorTool>(policy, ports);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The entry name is the same text that Name() returns. The probe ports are not given here, so
  // the default from the declaration applies.
  catalogue.add({"generate_ssl_certificate", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewSslCertificateGeneratorTool(s.Policy); }});
}

}  // namespace velunor::tools
