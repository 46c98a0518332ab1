/*
 * Checks the certificate tool's helpers one by one, then the whole tool through Execute, against
 * servers started in this same process. WebPeer and SelfSignedPeer listen on loopback ports the
 * kernel picks, and those numbers reach the tool as CertificateProbePorts, so ports 80 and 443
 * stay out of it. plan() makes localhost count as a public site and so gets the Let's Encrypt
 * plan, while planAsUsed() keeps the defaults and can end at the local-authority plan. FakePath
 * decides which ACME client is found; it changes the environment of the whole process, so it has
 * to exist before the tool runs. Two tests also run the real openssl command, and several depend
 * on the machine's name lookup.
 */
#include "app/tools/certificate/ssl_certificate_tool.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "net/http/response_writer.hpp"
#include "net/http/request.hpp"
#include "net/http/server.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "base/time.hpp"
#include <sys/stat.h>

namespace velunor::tools {
namespace {

// A TLS listener on 127.0.0.1 serving a self-signed certificate that ends `validFor` seconds from now.
class SelfSignedPeer {
 public:
  // The context, the listening socket and the port are all ready before the accept thread starts,
  // so a test may connect as soon as the constructor returns. A null issuerCN leaves the common
  // name out, and a negative validFor makes a certificate that has already expired.
  SelfSignedPeer(const char* issuerCN, long validFor) {
    // The setting is process-wide and outlives this peer. With the default one, a write to a
    // connection the client has closed would end the whole test program.
    std::signal(SIGPIPE, SIG_IGN);  // a client may leave before our close_notify
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    cert_ = X509_new();
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    // Both offsets are seconds from now: the start lies an hour back, the end validFor seconds
    // ahead, or behind when it is negative.
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), validFor);
    X509_NAME* name = X509_get_subject_name(cert_);
    // Without a common name the subject is just "O=Velunor Tests", which the TLS probe test
    // expects back as the issuer.
    if (issuerCN)
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(issuerCN), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Velunor Tests"), -1, -1, 0);
    // Issuer and subject are the same name and the key signs its own certificate, so what a probe
    // reads as the issuer is the name built here.
    X509_set_issuer_name(cert_, name);
    X509_set_pubkey(cert_, key_);
    // The signature covers the fields set above, so signing has to come after them; a later change
    // would leave it invalid.
    X509_sign(cert_, key_, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    // The context takes its own references to the certificate and the key, so the destructor still
    // has to free the ones held here.
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, which asks the kernel for a free one; getsockname then overwrites
    // this address with the port it chose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Serves one connection at a time: handshake, close_notify, close. No application data is
    // exchanged, since a probe needs no more than the certificate sent in the handshake.
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // This is the way out of the loop: the destructor shuts the listening socket down, the
        // blocked accept4 fails, and the thread ends.
        if (c < 0) return;
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        // A client that breaks off the handshake gets no close_notify; its connection is dropped
        // and the loop goes on to the next one.
        if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
        // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and the
        // close that follows is needed.
        SSL_free(ssl);
        ::close(c);
      }
    });
  }
  // The order matters. Shutting the socket down wakes the thread out of accept4, and join waits
  // for a connection still being served. Only then can the descriptor and the context go, because
  // the thread uses both; closing the descriptor first could let its number be reused while
  // accept4 still waits on it.
  ~SelfSignedPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  int port() const { return port_; }

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  // Destroying a std::thread that is still joinable ends the program, so the join in the
  // destructor must stay.
  std::thread thread_;
};

// A plain-HTTP server: "/hop/N" redirects to "/hop/N+1" (relative), anything else answers 200.
struct WebPeer {
  http::Server server{[](http::ResponseWriter& w, http::Request& r) {
    std::string p = r.url.path;
    if (p.rfind("/hop/", 0) == 0) {
      // Dropping the five characters of "/hop/" leaves the number: "/hop/3" gives 3 and a Location
      // of "/hop/4".
      int n = std::stoi(p.substr(5));
      w.header().set("Location", "/hop/" + std::to_string(n + 1));
      w.writeHeader(302);
      return;
    }
    w.writeHeader(200);
    (void)w.write("ok");
  }};
  // Port 0 lets the system pick, and port() reports the choice afterwards. A fatal ASSERT cannot
  // be used in a constructor, so a failed listen is recorded and the test runs on.
  WebPeer() { EXPECT_TRUE(server.listen("127.0.0.1:0")); }
  int port() const { return server.port(); }
};

// A closed port: bound, never listened on, so connections are refused.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Goes in as the buffer's size and comes back as the address's length. The port has to be read
  // back before the socket is closed, since the kernel chose it in bind.
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A folder put alone on PATH, holding the fake clients a test writes.
struct FakePath {
  platform::TempDir dir;
  // Members are built in the order they are declared, so dir has to stay above path, whose
  // initializer reads it. They are destroyed in reverse, the PATH guard before the folder.
  platform::ScopedEnv path{"PATH", dir.path()};
  void script(const std::string& name, const std::string& body) {
    // The shell is named by its full path because PATH holds nothing but this folder; for the same
    // reason a body should keep to shell built-ins such as echo, printf and exit. A failed ASSERT
    // here returns from script() alone, and the calling test goes on.
    ASSERT_TRUE(platform::writeFileAtomic(dir.file(name), "#!/bin/sh\n" + body, 0755));
  }
};

// The Let's Encrypt plan for a stand-in site on this machine.
base::Result<ToolResult> plan(const OJson& args, CertificateProbePorts ports) {
  // Ports came in by value, so only this copy changes. Without the flag localhost would get the
  // "local-ca" plan that the private-names test expects.
  ports.loopbackIsPublic = true;
  return NewSslCertificateGeneratorTool({}, ports)->Execute(base::Context::background(), args);
}

// What a user gets for a name of their own.
base::Result<ToolResult> planAsUsed(const OJson& args, CertificateProbePorts ports) {
  return NewSslCertificateGeneratorTool({}, ports)->Execute(base::Context::background(), args);
}

// Returns standard output and standard error merged in one string, or the error's message when the
// run itself gave no result. The words go straight to the program with no shell between, so they
// must be unquoted.
std::string runQuiet(const std::vector<std::string>& argv, const std::string& dir, bool* ok = nullptr) {
  auto r = platform::run(base::Context::background(), {.argv = argv, .dir = dir, .out = platform::Output::capture(),
                                                        .err = platform::Output::sameAsStdout()});
  // Success needs both a run that took place and a successful exit; the status is read only when
  // there is a result.
  if (ok) *ok = r && r->status.success();
  return r ? r->out : r.error().message();
}

TEST(SslCertificate, NormalizeWebsiteDomain) {
  struct Case {
    const char* in;
    const char* domain;
  };
  // Scheme, port, path, query and fragment fall away, outer blanks are trimmed, letters are
  // lowered and the brackets of an IPv6 address are removed. A bare "example.org/path" with no
  // scheme is accepted too.
  for (const Case& c : std::vector<Case>{{"HTTP://LocalHost:8443/x?y=1", "localhost"},
                                         {"  www.Example.com  ", "www.example.com"},
                                         {"example.org/path#frag", "example.org"},
                                         {"https://[::1]:443/", "::1"},
                                         {"ftp://Files.Example.net", "files.example.net"}}) {
    auto n = normalizeWebsiteDomain(c.in);
    ASSERT_TRUE(n) << c.in;
    EXPECT_EQ(n->domain, c.domain) << c.in;
    EXPECT_EQ(n->canonicalUrl, std::string("https://") + c.domain) << c.in;
  }
  // Three different failures follow: nothing but blanks, a URL that parses but has no host, and
  // one that does not parse.
  EXPECT_EQ(normalizeWebsiteDomain("   ").error().message(), "websiteUrl is required");
  EXPECT_EQ(normalizeWebsiteDomain("https:///only-path").error().message(),
            "could not resolve a hostname from \"https:///only-path\"");
  auto bad = normalizeWebsiteDomain("https://bad host%zz");
  ASSERT_FALSE(bad);
  // rfind with position 0 is a starts-with test. Just the prefix is pinned, as the rest is the
  // parser's own wording.
  EXPECT_EQ(bad.error().message().rfind("parse websiteUrl: ", 0), 0u) << bad.error().message();
}

TEST(SslCertificate, WordQuoting) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{"example.com", "example.com"},
                                         {"a_b-c@d.e", "a_b-c@d.e"},
                                         {"*.example.com", "'*.example.com'"},
                                         {"o'brien+x@b.co", "'o''brien+x@b.co'"},
                                         {"/var/www/my site", "'/var/www/my site'"},
                                         {"$(reboot)", "'$(reboot)'"},
                                         {"", "''"}})
    EXPECT_EQ(quoteArgumentWord(c.in), c.want) << c.in;
  EXPECT_EQ(quoteForCommand("/opt/win acme/wacs.exe"), "\"/opt/win acme/wacs.exe\"");
  EXPECT_EQ(quoteForCommand("/opt/a\tb"), "\"/opt/a\tb\"");
  EXPECT_EQ(quoteForCommand("/usr/bin/certbot"), "/usr/bin/certbot");
}

TEST(SslCertificate, CertbotCommands) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* challenge;
    const char* email;
    const char* webroot;
    bool wildcard;
    const char* text;
    Words words;
  };
  // The rows cover each choice. An empty email turns into --register-unsafely-without-email. With
  // http-01 an empty webroot means --standalone and a given one means --webroot -w. With dns-01
  // and tls-alpn-01 the given "/srv/www" is left out. In each row the text carries the quotes and
  // the words do not.
  const std::vector<Case> cases = {
      {"http-01", "", "", false,
       "certbot certonly --agree-tos --non-interactive --register-unsafely-without-email --standalone -d example.com",
       {"certbot", "certonly", "--agree-tos", "--non-interactive", "--register-unsafely-without-email", "--standalone",
        "-d", "example.com"}},
      {"http-01", "o'brien+x@b.co", "/var/www/my site", false,
       "certbot certonly --agree-tos --non-interactive --email 'o''brien+x@b.co' --webroot -w '/var/www/my site' -d "
       "example.com",
       {"certbot", "certonly", "--agree-tos", "--non-interactive", "--email", "o'brien+x@b.co", "--webroot", "-w",
        "/var/www/my site", "-d", "example.com"}},
      {"dns-01", "me@example.com", "/srv/www", true,
       "certbot certonly --agree-tos --non-interactive --email me@example.com --manual --preferred-challenges dns -d "
       "example.com -d '*.example.com'",
       {"certbot", "certonly", "--agree-tos", "--non-interactive", "--email", "me@example.com", "--manual",
        "--preferred-challenges", "dns", "-d", "example.com", "-d", "*.example.com"}},
      {"tls-alpn-01", "", "/srv/www", false,
       "certbot certonly --agree-tos --non-interactive --register-unsafely-without-email --preferred-challenges "
       "tls-alpn-01 --standalone -d example.com",
       {"certbot", "certonly", "--agree-tos", "--non-interactive", "--register-unsafely-without-email",
        "--preferred-challenges", "tls-alpn-01", "--standalone", "-d", "example.com"}},
  };
  for (const auto& c : cases) {
    // The empty client stands for nothing detected; the plan then falls back to Certbot under its
    // plain name, so a user without a client still gets commands.
    auto cmds = buildLetsEncryptCommands("example.com", c.email, c.challenge, c.webroot, c.wildcard, "", {});
    // Fatal on purpose: the checks below index both commands, which would be out of bounds on a
    // shorter list.
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].title, "Issue certificate with Certbot");
    EXPECT_EQ(cmds[0].command, c.text);
    EXPECT_EQ(cmds[0].words, c.words) << c.text;
    EXPECT_EQ(cmds[0].notes, "HTTP-01 uses port 80. DNS-01 uses TXT records at _acme-challenge.<domain>.");
    EXPECT_EQ(cmds[1].title, "Test renewal");
    EXPECT_EQ(cmds[1].command, "certbot renew --dry-run");
    EXPECT_EQ(cmds[1].notes, "Run this after the first certificate is issued to verify automatic renewal.");
  }
  // A non-empty hint is added at the end of the first command's notes; the loop above passed an
  // empty one and expects no such sentence.
  auto hinted = buildLetsEncryptCommands("example.com", "", "http-01", "", false, "/etc/nginx/sites",
                                         {"certbot", "/usr/bin/certbot", true});
  EXPECT_EQ(hinted[0].notes,
            "HTTP-01 uses port 80. DNS-01 uses TXT records at _acme-challenge.<domain>. Install path hint: "
            "/etc/nginx/sites");
}

TEST(SslCertificate, WinAcmeCommand) {
  struct Case {
    const char* path;
    const char* challenge;
    const char* text;
    const char* validation;
  };
  // http-01 and tls-alpn-01 both come out as "selfhosting", while dns-01 is passed on under its
  // own name. The path with a blank gets double quotes in the text but stays bare as the first
  // word.
  for (const Case& c : std::vector<Case>{
           {"/opt/wacs/wacs.exe", "http-01",
            "/opt/wacs/wacs.exe --target manual --host example.com --validation selfhosting --store pemfiles",
            "selfhosting"},
           {"/opt/win acme/wacs.exe", "dns-01",
            "\"/opt/win acme/wacs.exe\" --target manual --host example.com --validation dns-01 --store pemfiles",
            "dns-01"},
           {"/opt/wacs/wacs.exe", "tls-alpn-01",
            "/opt/wacs/wacs.exe --target manual --host example.com --validation selfhosting --store pemfiles",
            "selfhosting"}}) {
    // Email, webroot, wildcard and hint are all filled in, and the expected command and notes show
    // none of them.
    auto cmds = buildLetsEncryptCommands("example.com", "me@example.com", c.challenge, "/srv/www", true, "hint",
                                         {"win-acme", c.path, true});
    // win-acme gets a single command, with no renewal test after it as Certbot has.
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].title, "Issue certificate with win-acme");
    EXPECT_EQ(cmds[0].command, c.text);
    EXPECT_EQ(cmds[0].notes, "Run this on the server or workstation that controls the domain validation path.");
    EXPECT_EQ(cmds[0].words, (std::vector<std::string>{c.path, "--target", "manual", "--host", "example.com",
                                                        "--validation", c.validation, "--store", "pemfiles"}));
  }
}

TEST(SslCertificate, ReasoningRenewalAndSummaries) {
  struct Case {
    const char* challenge;
    bool wildcard;
    bool reachable;
    const char* reasoning;
  };
  for (const Case& c : std::vector<Case>{
           {"dns-01", true, true, "Wildcard certificates require DNS-01 with a TXT record at _acme-challenge.<domain>."},
           {"dns-01", false, false,
            "DNS-01 is the safer fallback when the website is not clearly reachable on port 80 or when DNS automation "
            "is easier than webroot validation."},
           {"tls-alpn-01", false, true,
            "TLS-ALPN-01 works on port 443 but is more specialized and usually best for reverse proxy setups."},
           {"http-01", false, true,
            "HTTP-01 is the normal default for standard websites because it is the most common and easiest automated "
            "Let\u2019s Encrypt path."},
           {"http-01", false, false,
            "HTTP-01 is the usual default, but you may need DNS-01 instead if port 80 is not reachable."}})
    EXPECT_EQ(challengeReasoning(c.challenge, c.wildcard, c.reachable), c.reasoning) << c.challenge;

  const std::string dnsNote =
      "For automatic renewals, use a DNS provider API plugin or delegated _acme-challenge flow. Manual DNS entry "
      "changes do not renew cleanly by themselves.";
  const std::string dryRun =
      "After issuance, test renewal with a dry run such as certbot renew --dry-run or the equivalent command for your "
      "ACME client.";
  EXPECT_EQ(renewalNote("dns-01"), dnsNote);
  EXPECT_EQ(renewalNote("http-01"), dryRun);
  EXPECT_EQ(renewalNote("tls-alpn-01"), dryRun);

  // The challenge is named, in capitals, in the form for a plan with no local run. Once a run was
  // attempted, attemptOk picks between the two other sentences.
  EXPECT_EQ(certificatePlanSummary("a.b", "tls-alpn-01", false, false),
            "Prepared a Let's Encrypt SSL plan for a.b using TLS-ALPN-01.");
  EXPECT_EQ(certificatePlanSummary("a.b", "http-01", true, true),
            "Prepared and attempted a local Let's Encrypt SSL setup for a.b.");
  EXPECT_EQ(certificatePlanSummary("a.b", "http-01", true, false),
            "Prepared a Let's Encrypt SSL plan for a.b, but the local issuance attempt could not complete.");
}

TEST(SslCertificate, PlanAgainstLoopbackPeers) {
  WebPeer web;
  // Ten and a half days, 907200 seconds. The spare half day keeps the whole-day count at 10
  // however long the test takes to reach the probe.
  SelfSignedPeer tls("Velunor Test CA", 10 * 86400 + 43200);
  // Hides any client installed on the machine, so "detected" is false everywhere this test runs.
  FakePath none;
  auto r = plan({{"websiteUrl", " HTTP://LocalHost:8443/x?y=1 "}}, {web.port(), tls.port()});
  ASSERT_TRUE(r) << r.error().message();
  const OJson& o = r->result;
  EXPECT_EQ(o["ok"], true);
  // The input is trimmed but otherwise kept as written; the domain derived from it is lowered and
  // loses its port.
  EXPECT_EQ(o["target"], OJson({{"input", "HTTP://LocalHost:8443/x?y=1"},
                                {"domain", "localhost"},
                                {"canonicalUrl", "https://localhost"},
                                {"wildcard", false}}));
  EXPECT_EQ(o["preflight"]["dns"]["lookupOk"], true);
  EXPECT_EQ(o["preflight"]["dns"]["hasAOrAAAA"], true);
  const OJson& h = o["preflight"]["http"];
  EXPECT_EQ(h["reachable"], true);
  EXPECT_EQ(h["port80Ready"], true);
  EXPECT_EQ(h["statusCode"], 200);
  // The probe speaks plain HTTP to the probe port: neither the 8443 in the input nor the https of
  // the canonical URL is used.
  EXPECT_EQ(h["finalUrl"], "http://localhost:" + std::to_string(web.port()));
  const OJson& t = o["preflight"]["tls"];
  EXPECT_EQ(t["hasCertificate"], true);
  EXPECT_EQ(t["issuer"], "Velunor Test CA");
  EXPECT_EQ(t["daysRemaining"], 10);
  ASSERT_TRUE(t["expiresAt"].is_string());
  EXPECT_TRUE(base::parseRFC3339(t["expiresAt"].get<std::string>())) << t["expiresAt"];
  // The trailing Z means the expiry is given in UTC.
  EXPECT_EQ(t["expiresAt"].get<std::string>().back(), 'Z');
  EXPECT_EQ(o["recommendation"]["challengeType"], "http-01");
  // An empty name and path are left out of the JSON, not written as empty strings.
  EXPECT_EQ(o["recommendation"]["client"], OJson({{"detected", false}}));
  EXPECT_EQ(o["localAttempt"], OJson({{"attempted", false}}));
  EXPECT_EQ(o["commands"].size(), 2u);
  EXPECT_EQ(o["sources"][0]["url"], "https://letsencrypt.org/docs/challenge-types/");
  EXPECT_EQ(o["sources"][1]["url"], "https://certbot.eff.org/instructions");
  EXPECT_EQ(r->summary, "Prepared a Let's Encrypt SSL plan for localhost using HTTP-01.");
}

TEST(SslCertificate, ChallengeChoice) {
  WebPeer web;
  FakePath none;
  int closed = closedPort();
  struct Case {
    const char* url;
    const char* challengeType;
    bool wildcard;
    bool webUp;
    const char* want;
  };
  // An explicit choice is trimmed and lowered first, so " HTTP-01 " stands even with port 80
  // closed, where "auto" on the same host gives dns-01. A name the tool does not know is no error
  // and ends as http-01 here. The .invalid ending is reserved so that it does not resolve.
  for (const Case& c : std::vector<Case>{
           {"localhost", "http-01", true, true, "dns-01"},        // a wildcard needs DNS whatever was asked
           {"localhost", "auto", false, false, "dns-01"},         // an address but no reply on port 80
           {"nothing.invalid", "auto", false, false, "http-01"},  // neither
           {"localhost", " HTTP-01 ", false, false, "http-01"},
           {"localhost", "tls-alpn-01", false, true, "tls-alpn-01"},
           {"localhost", "carrier-pigeon", false, true, "http-01"}}) {
    auto r = plan({{"websiteUrl", c.url}, {"challengeType", c.challengeType}, {"wildcard", c.wildcard}},
                  {c.webUp ? web.port() : closed, closed});
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->result["recommendation"]["challengeType"], c.want) << c.url << " " << c.challengeType;
  }

  auto wild = plan({{"websiteUrl", "localhost"}, {"challengeType", "http-01"}, {"wildcard", true}}, {web.port(), closed});
  ASSERT_TRUE(wild);
  EXPECT_EQ(wild->result["recommendation"]["challengeReasoning"],
            "Wildcard certificates require DNS-01 with a TXT record at _acme-challenge.<domain>.");
  // Both names are requested because "*.localhost" does not cover "localhost" itself. The star is
  // quoted so that a shell does not expand it.
  EXPECT_EQ(wild->result["commands"][0]["command"],
            "certbot certonly --agree-tos --non-interactive --register-unsafely-without-email --manual "
            "--preferred-challenges dns -d localhost -d '*.localhost'");

  auto lost = plan({{"websiteUrl", "https://nothing.invalid"}}, {closed, closed});
  ASSERT_TRUE(lost);
  const OJson& o = lost->result;
  // The whole object is compared, so this also shows that an empty address list is left out.
  EXPECT_EQ(o["preflight"]["dns"], OJson({{"hasAOrAAAA", false}, {"lookupOk", false}}));
  EXPECT_EQ(o["preflight"]["http"]["reachable"], false);
  // The wording depends on the system, so the test asks just for some text.
  EXPECT_FALSE(o["preflight"]["http"]["error"].get<std::string>().empty());
  EXPECT_EQ(o["preflight"]["tls"]["hasCertificate"], false);
  EXPECT_FALSE(o["preflight"]["tls"]["error"].get<std::string>().empty());
  EXPECT_EQ(o["recommendation"]["challengeReasoning"],
            "HTTP-01 is the usual default, but you may need DNS-01 instead if port 80 is not reachable.");

  // A number is not turned into text; it counts as missing. This makes Execute itself fail,
  // whereas the failed probes above are reported inside a successful result.
  auto missing = plan({{"websiteUrl", 42}}, {closed, closed});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "websiteUrl is required");
}

TEST(SslCertificate, HTTPRedirects) {
  WebPeer web;
  // The scheme is https, yet the probe asks over plain HTTP on the port it is given, as the final
  // URL below shows.
  std::string base = "https://127.0.0.1";
  // Nine hops end on a 200 at the tenth request.
  auto followed = inspectHTTPReachability(base::Context::background(), base, web.port());
  EXPECT_EQ(followed.statusCode, 200);
  // A redirect chain that never ends: the tenth reply, a redirect itself, is the final one.
  http::Server endless{[](http::ResponseWriter& w, http::Request& r) {
    // The start page counts as 0, and "/4" sends the client on to "/5", so the path tells how many
    // redirects were followed.
    int n = r.url.path == "/" ? 0 : std::stoi(r.url.path.substr(1));
    w.header().set("Location", "/" + std::to_string(n + 1));
    w.writeHeader(301);
  }};
  ASSERT_TRUE(endless.listen("127.0.0.1:0"));
  auto capped = inspectHTTPReachability(base::Context::background(), base, endless.port());
  EXPECT_TRUE(capped.reachable);
  EXPECT_EQ(capped.statusCode, 301);
  // The first request is "/" and each redirect adds one, so the tenth asks for "/9". Its 301 is
  // returned as the answer and not followed.
  EXPECT_EQ(capped.finalUrl, "http://127.0.0.1:" + std::to_string(endless.port()) + "/9");
  // A redirect is still a reply from the web server, so the port counts as ready.
  EXPECT_EQ(toJson(capped)["port80Ready"], true);
}

TEST(SslCertificate, TLSProbe) {
  // Under a day left: "daysRemaining" is left out.
  SelfSignedPeer soon("Short Lived CA", 5 * 3600);
  auto s = inspectExistingTLS("127.0.0.1", soon.port());
  EXPECT_TRUE(s.hasCertificate) << s.error;
  EXPECT_EQ(s.daysRemaining, 0);
  // The struct holds the 0 and the JSON drops the key, so a reader of the result must look at
  // "expiresAt" when the day count is absent.
  EXPECT_FALSE(toJson(s).contains("daysRemaining"));
  // Expired two and a half days ago: cut toward zero.
  SelfSignedPeer gone("Old CA", -(2 * 86400 + 43200));
  // The offset is 216000 seconds, or -2.5 days, which gives -2 where rounding down would give -3.
  // The probe also has to hand back details of a certificate that is both expired and self-signed.
  EXPECT_EQ(inspectExistingTLS("127.0.0.1", gone.port()).daysRemaining, -2);
  // No common name: the whole distinguished name.
  SelfSignedPeer anonymous(nullptr, 86400 * 3);
  // The peer listens on IPv4 alone, so where localhost also resolves to ::1 the probe has to get
  // past that address.
  EXPECT_EQ(inspectExistingTLS("localhost", anonymous.port()).issuer, "O=Velunor Tests");
  auto refused = inspectExistingTLS("127.0.0.1", closedPort());
  EXPECT_FALSE(refused.hasCertificate);
  EXPECT_NE(refused.error.find("refused"), std::string::npos) << refused.error;
}

// No public authority certifies an address or a private name: the plan is a local authority and a
// certificate it signs, and those commands make a certificate that verifies.
TEST(SslCertificate, PrivateNamesGetALocalCertificatePlan) {
  int closed = closedPort();
  struct Case {
    const char* input;
    const char* domain;
    const char* why;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1", "127.0.0.1", "is an IP address"},
                                         {"https://[::1]:8443/app", "::1", "is an IP address"},
                                         {"203.0.113.9", "203.0.113.9", "is an IP address"},
                                         {"printer.local", "printer.local", "for local networks only"},
                                         {"intranet", "intranet", "single-label name"},
                                         {"shop.home.arpa", "shop.home.arpa", "for local networks only"}}) {
    auto r = planAsUsed({{"websiteUrl", c.input}, {"attemptLocalGeneration", true}}, {closed, closed});
    ASSERT_TRUE(r) << c.input;
    const OJson& o = r->result;
    EXPECT_EQ(o["target"]["domain"], c.domain);
    EXPECT_EQ(o["recommendation"]["certificateType"], "local-ca") << c.input;
    EXPECT_EQ(o["recommendation"]["challengeType"], "none");
    std::string reasoning = o["recommendation"]["challengeReasoning"];
    EXPECT_NE(reasoning.find("Public certificates such as Let's Encrypt need a public domain name"), std::string::npos);
    EXPECT_NE(reasoning.find(c.why), std::string::npos) << reasoning;
    // Searching the dumped JSON covers titles, notes and words as well as the command text.
    EXPECT_EQ(o["commands"].dump().find("certbot"), std::string::npos) << c.input;
    // The request asked for a local run, and in this plan it is answered with a failure instead of
    // being left out.
    EXPECT_EQ(o["localAttempt"]["ok"], false);
    EXPECT_EQ(r->summary, std::string("Prepared a local certificate plan for ") + c.domain +
                              ": public certificates need a public domain name.");
  }
  // A name that resolves only to this machine.
  auto named = planAsUsed({{"websiteUrl", "localhost"}}, {closed, closed});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->result["recommendation"]["certificateType"], "local-ca");
  // A public name keeps the Let's Encrypt plan (unresolvable here, so nothing says it is private).
  auto pub = planAsUsed({{"websiteUrl", "shop.velunor-example.com"}}, {closed, closed});
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->result["recommendation"]["certificateType"], "lets-encrypt");
  EXPECT_EQ(pub->result["commands"][0]["title"], "Issue certificate with Certbot");

  // The planned commands, run as written, give a certificate for the address that the local
  // authority verifies.
  platform::TempDir dir;
  auto cmds = buildLocalCertificateCommands("127.0.0.1", "");
  // Three commands that make the files come first, then three that install trust in the authority.
  ASSERT_EQ(cmds.size(), 6u);
  // An address is written as an IP entry, while names go in as DNS entries; clients match an
  // address against IP entries. -nodes leaves the key without a passphrase, so the command runs
  // without a prompt.
  EXPECT_EQ(cmds[1].command,
            "openssl req -new -newkey rsa:2048 -sha256 -nodes -keyout 127.0.0.1.key -out 127.0.0.1.csr -subj "
            "'/CN=127.0.0.1' -addext 'subjectAltName=IP:127.0.0.1' -addext extendedKeyUsage=serverAuth");
  // Stops before the trust steps, which would change the machine through sudo. The three share one
  // folder and run in order because later ones read files that earlier ones wrote.
  for (size_t i = 0; i < 3; ++i) {
    bool ok = false;
    std::string out = runQuiet(cmds[i].words, dir.path(), &ok);
    ASSERT_TRUE(ok) << cmds[i].command << "\n" << out;
  }
  bool ok = false;
  std::string verified = runQuiet({"openssl", "verify", "-CAfile", "velunor-local-ca.crt", "127.0.0.1.crt"}, dir.path(), &ok);
  EXPECT_TRUE(ok) << verified;
  // openssl verify, called this way, checks the chain and not the name, so the address is looked
  // up separately.
  std::string san = runQuiet({"openssl", "x509", "-in", "127.0.0.1.crt", "-noout", "-ext", "subjectAltName"}, dir.path());
  EXPECT_NE(san.find("IP Address:127.0.0.1"), std::string::npos) << san;
}

// A name with letters beyond ASCII goes into the certificate in the xn-- form browsers compare,
// and the plan trusts the authority the way this system does.
TEST(SslCertificate, InternationalNamesAndThisSystemsTrustStep) {
  auto n = normalizeWebsiteDomain("https://Café-Müller.local/menu");
  ASSERT_TRUE(n) << n.error().message();
  // Each label is lowered and converted on its own: "Café-Müller" becomes "xn--caf-mller-d4a5s",
  // and the ASCII "local" stays as it is.
  EXPECT_EQ(n->domain, "xn--caf-mller-d4a5s.local");
  EXPECT_EQ(n->canonicalUrl, "https://xn--caf-mller-d4a5s.local");
  // Keeps the capitals as typed, unlike the domain.
  EXPECT_EQ(n->unicodeName, "Café-Müller.local");
  EXPECT_EQ(normalizeWebsiteDomain("żółw.pl")->domain, "xn--w-uga1v8h.pl");
  EXPECT_EQ(normalizeWebsiteDomain("example.com")->unicodeName, "");

  auto r = planAsUsed({{"websiteUrl", "café-müller.local"}}, {closedPort(), closedPort()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result["target"]["domain"], "xn--caf-mller-d4a5s.local");
  EXPECT_EQ(r->result["target"]["unicodeName"], "café-müller.local");

  platform::TempDir dir;
  auto cmds = buildLocalCertificateCommands(n->domain, "");
  for (size_t i = 0; i < 3; ++i) {
    bool ok = false;
    std::string out = runQuiet(cmds[i].words, dir.path(), &ok);
    ASSERT_TRUE(ok) << cmds[i].command << "\n" << out;
  }
  std::string text = runQuiet({"openssl", "x509", "-in", "xn--caf-mller-d4a5s.local.crt", "-noout", "-text"}, dir.path());
  EXPECT_NE(text.find("DNS:xn--caf-mller-d4a5s.local"), std::string::npos) << text;
  EXPECT_NE(text.find("Subject: CN = xn--caf-mller-d4a5s.local"), std::string::npos) << text;
  EXPECT_EQ(text.find("\\x"), std::string::npos) << text;  // no escaped bytes of a re-encoded name

  // The trust steps are Debian's: the system store, then the browsers' NSS database.
  std::vector<std::vector<std::string>> trust;
  // Skips the three commands that make the files, leaving the trust steps.
  for (size_t i = 3; i < cmds.size(); ++i) trust.push_back(cmds[i].words);
  ASSERT_EQ(trust.size(), 3u);
  // The copy has to come first: update-ca-certificates builds the system store from the .crt files
  // it finds in that folder.
  EXPECT_EQ(trust[0], (std::vector<std::string>{"sudo", "cp", "velunor-local-ca.crt",
                                                "/usr/local/share/ca-certificates/velunor-local-ca.crt"}));
  EXPECT_EQ(trust[1], (std::vector<std::string>{"sudo", "update-ca-certificates"}));
  EXPECT_EQ(trust[2][0], "certutil");
  EXPECT_EQ(trust[2][1], "-d");
  // The middle part is the user's home folder, which differs between machines, so just the two
  // ends are checked.
  EXPECT_TRUE(trust[2][2].starts_with("sql:") && trust[2][2].ends_with("/.pki/nssdb")) << trust[2][2];
  // Windows has a certutil of its own, and -addstore is its option; the NSS tool used here shares
  // nothing but the name.
  for (const auto& c : cmds) EXPECT_EQ(c.command.find("-addstore"), std::string::npos) << c.command;
}

TEST(SslCertificate, AddressKinds) {
  for (const char* a : {"127.0.0.1", "10.2.3.4", "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.9.9",
                        "100.64.0.1", "0.0.0.0", "::1", "::", "fd00::1", "fe80::1%eth0", "::ffff:192.168.0.1"})
    EXPECT_TRUE(isNonPublicAddress(a)) << a;
  // Text that is no address gives false as well, so false alone does not prove a public address.
  for (const char* a : {"8.8.8.8", "172.32.0.1", "100.128.0.1", "2001:db8::1", "::ffff:8.8.8.8", "not an address"})
    EXPECT_FALSE(isNonPublicAddress(a)) << a;
}

// Whole days from the exact expiry instant, rounded toward zero.
TEST(SslCertificate, DaysRemaining) {
  using namespace std::chrono;
  // A fixed instant, so the rows do not depend on the clock.
  const auto expiry = system_clock::from_time_t(2000000000);
  const auto day = hours(24);
  struct Case {
    // How long before the expiry the reading is taken; a negative value puts it after.
    system_clock::duration before;
    int64_t days;
  };
  // One millisecond short of ten days counts as 9. On the far side, 25 hours past gives -1, and
  // anything less than a full day past still gives 0, so 0 alone does not tell whether the
  // certificate has expired.
  for (const Case& c : std::vector<Case>{{10 * day - milliseconds(1), 9},
                                         {10 * day, 10},
                                         {day - seconds(1), 0},
                                         {seconds(0), 0},
                                         {-(day - seconds(1)), 0},
                                         {-(day + hours(1)), -1},
                                         {-(2 * day + seconds(1)), -2}})
    EXPECT_EQ(wholeDaysRemaining(expiry, expiry - c.before), c.days) << duration_cast<milliseconds>(c.before).count();
  // A 10-day certificate read the moment it is served.
  SelfSignedPeer fresh("Fresh CA", 10 * 86400);
  // Some time has passed since the certificate was made, so slightly less than ten days remain and
  // the count is 9.
  EXPECT_EQ(inspectExistingTLS("127.0.0.1", fresh.port()).daysRemaining, 9);
}

TEST(SslCertificate, LocalAttempt) {
  int closed = closedPort();
  // http-01 is asked for by name because the ports are closed: "auto" would pick dns-01 and change
  // the expected arguments. The quote in the email shows whether the client receives the plain
  // word or the quoted text.
  const OJson ask = {{"websiteUrl", "localhost"},
                     {"email", "o'brien+x@b.co"},
                     {"challengeType", "http-01"},
                     {"attemptLocalGeneration", true}};
  {
    // Each block has its own PATH guard, so one case's fake client is out of the way before the
    // next begins.
    FakePath none;
    auto r = plan(ask, {closed, closed});
    ASSERT_TRUE(r);
    // A missing client does not fail the call: the plan is still returned, and the failure is told
    // in "localAttempt" and the summary.
    EXPECT_EQ(r->result["localAttempt"],
              OJson({{"attempted", true},
                     {"ok", false},
                     {"message", "No supported ACME client was found locally. Install Certbot or win-acme and try again."}}));
    EXPECT_EQ(r->summary,
              "Prepared a Let's Encrypt SSL plan for localhost, but the local issuance attempt could not complete.");
  }
  {
    FakePath fake;
    std::string log = fake.dir.file("argv.log");
    // Writes each argument on a line of its own, so a split or still-quoted one would show. The
    // log is appended to, so a second run of the client would show up too.
    fake.script("certbot", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log +
                               "'; done\necho issued on stdout\necho warned on stderr >&2\n");
    auto r = plan(ask, {closed, closed});
    ASSERT_TRUE(r);
    const OJson& l = r->result["localAttempt"];
    EXPECT_EQ(l["ok"], true) << l.dump();
    EXPECT_EQ(l["message"], "The local Let's Encrypt client completed successfully.");
    EXPECT_EQ(l["result"], OJson({{"client", "certbot"}, {"output", "issued on stdout\nwarned on stderr\n"}}));
    EXPECT_EQ(r->result["recommendation"]["client"],
              OJson({{"name", "certbot"}, {"path", fake.dir.file("certbot")}, {"detected", true}}));
    // The email arrives with its single quote not doubled, because the words are run and not the
    // printed command. No "renew" line follows, so just the first planned command was run.
    EXPECT_EQ(*platform::readFile(log),
              "certonly\n--agree-tos\n--non-interactive\n--email\no'brien+x@b.co\n--standalone\n-d\nlocalhost\n");
    EXPECT_EQ(r->summary, "Prepared and attempted a local Let's Encrypt SSL setup for localhost.");

    fake.script("certbot", "echo rate limited\nexit 1\n");
    auto failed = plan(ask, {closed, closed});
    ASSERT_TRUE(failed);
    // A failed run reports the exit status; what the client printed is not part of the result.
    EXPECT_EQ(failed->result["localAttempt"],
              OJson({{"attempted", true},
                     {"ok", false},
                     {"message", "The local Let's Encrypt client ran but did not finish successfully."},
                     {"error", "exit status 1"}}));
  }
  {
    // win-acme in a folder with a blank: found, quoted in the text, started by its path.
    platform::TempDir root;
    std::string dir = root.file("win acme");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    std::string exe = dir + "/wacs.exe";
    ASSERT_TRUE(platform::writeFileAtomic(exe, "#!/bin/sh\necho \"$# words: $*\"\n", 0755));
    platform::ScopedEnv path("PATH", dir);
    auto r = plan(ask, {closed, closed});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->result["commands"].size(), 1u);
    EXPECT_EQ(r->result["commands"][0]["command"],
              "\"" + exe + "\" --target manual --host localhost --validation selfhosting --store pemfiles");
    // The fake prints its argument count first. Four options with a value each make 8, so the
    // blank in the program's path did not split it into extra words.
    EXPECT_EQ(r->result["localAttempt"]["result"]["output"],
              "8 words: --target manual --host localhost --validation selfhosting --store pemfiles\n");
  }
  {
    // The run follows the request: an ended request leaves no client running and reports it.
    FakePath fake;
    fake.script("certbot", "echo started\n");
    auto [ended, cancel] = base::Context::background().withCancel();
    // Cancelled before the call, so the outcome does not depend on how fast the script runs.
    cancel();
    auto cmds = buildLetsEncryptCommands("localhost", "", "http-01", "", false, "", {"certbot", "x", true});
    auto r = tryLocalCertificateGeneration(ended, {"certbot", fake.dir.file("certbot"), true}, cmds);
    // The message is the same as for a client that exits with an error; the error text tells the
    // two apart.
    EXPECT_EQ(r.message, "The local Let's Encrypt client ran but did not finish successfully.");
    EXPECT_EQ(r.error, "context canceled");
  }
  // Direct calls with nothing to run.
  auto noClient = tryLocalCertificateGeneration(base::Context::background(), {}, {});
  // This wording differs from what the tool gives for a missing client earlier in this test.
  EXPECT_EQ(noClient.message, "No supported local ACME client was found.");
  EXPECT_EQ(noClient.error, "no supported local ACME client available");
  auto blank = tryLocalCertificateGeneration(base::Context::background(), {"certbot", "/bin/true", true},
                                             {{"t", "  ", "n", {}}});
  // A command of nothing but blanks counts as none, and it is refused although a client is given.
  EXPECT_EQ(blank.message, "No local ACME command was generated.");
  EXPECT_EQ(blank.error, "no ACME command generated");
}

}  // namespace
}  // namespace velunor::tools
