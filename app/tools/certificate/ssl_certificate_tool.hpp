#pragma once
// "generate_ssl_certificate": probes a website's DNS, plain HTTP and any certificate it already
// serves, picks an ACME challenge, and writes the Certbot or win-acme commands; optionally runs
// the first one with the client found on PATH.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {

// The probes' ports; tests point them at servers of their own.
struct CertificateProbePorts {
  int http = 80;
  int tls = 443;
  // Tests: their stand-in public site is a peer on this machine, so loopback names get the
  // Let's Encrypt plan.
  bool loopbackIsPublic = false;
};

struct SslDNSInfo {
  bool hasAOrAAAA = false;
  std::vector<std::string> addresses;
  bool lookupOk = false;
};

struct SslHTTPInfo {
  bool reachable = false;
  int statusCode = 0;
  std::string finalUrl;
  std::string error;
};

struct SslTLSInfo {
  bool hasCertificate = false;
  std::string issuer;
  std::string expiresAt;
  int64_t daysRemaining = 0;
  std::string error;
};

struct AcmeClientInfo {
  std::string name;  // "certbot", "win-acme" or empty
  std::string path;
  bool detected = false;
};

// One planned command: its text as the user would type it, and the same words unquoted, as the
// local run hands them to the client.
struct PlannedCommand {
  std::string title;
  std::string command;
  std::string notes;
  std::vector<std::string> words;
};

OJson toJson(const SslDNSInfo& v);
OJson toJson(const SslHTTPInfo& v);
OJson toJson(const SslTLSInfo& v);
OJson toJson(const AcmeClientInfo& v);

struct NormalizedDomain {
  std::string domain;  // international names in their xn-- (IDNA) form
  std::string canonicalUrl;
  std::string unicodeName;  // the name as written when it differs from `domain`
};
base::Result<NormalizedDomain> normalizeWebsiteDomain(std::string_view raw);

SslDNSInfo inspectDomainDNS(const std::string& domain);
SslHTTPInfo inspectHTTPReachability(const base::Context& ctx, const std::string& canonicalUrl, int port = 80);
SslTLSInfo inspectExistingTLS(const std::string& domain, int port = 443);
AcmeClientInfo detectACMEClient();

// A value from the arguments as one literal word: bare when it holds only letters, digits and
// ". - _ @", else single-quoted with inner quotes doubled.
std::string quoteArgumentWord(std::string_view v);
// The client's path, double-quoted when it holds a blank or a tab.
std::string quoteForCommand(std::string_view path);

// Why no public certificate authority can issue for this name (empty when one can): an IP address,
// a name reserved for local networks, or a name that resolves only to private addresses.
std::string localOnlyReason(const std::string& domain, const SslDNSInfo& dns);
// Whether an address (IPv4 or IPv6 text) is loopback, private, link-local or otherwise not on the
// public internet.
bool isNonPublicAddress(const std::string& address);
// The openssl commands that make a local certificate authority and a certificate for `domain`
// signed by it (trusted once the authority is).
std::vector<PlannedCommand> buildLocalCertificateCommands(const std::string& domain, const std::string& installPathHint);

// Whole days from `now` to `expiry`, rounded toward zero (negative once it has passed).
int64_t wholeDaysRemaining(std::chrono::system_clock::time_point expiry, std::chrono::system_clock::time_point now);

std::vector<PlannedCommand> buildLetsEncryptCommands(const std::string& domain, const std::string& email,
                                                     const std::string& challenge, const std::string& webroot,
                                                     bool wildcard, const std::string& installPathHint,
                                                     const AcmeClientInfo& client);

std::string challengeReasoning(const std::string& challenge, bool wildcard, bool httpReachable);
std::string renewalNote(const std::string& challenge);
// attempted: whether a local run was asked; attemptOk: how it went.
std::string certificatePlanSummary(const std::string& domain, const std::string& challenge, bool attempted,
                                   bool attemptOk);

struct LocalGeneration {
  OJson result;
  std::string message;
  std::string error;  // empty on success
};
LocalGeneration tryLocalCertificateGeneration(const base::Context& ctx, const AcmeClientInfo& client,
                                              const std::vector<PlannedCommand>& commands);

std::shared_ptr<Tool> NewSslCertificateGeneratorTool(const FileAccessPolicy& policy,
                                                     CertificateProbePorts ports = {});

}  // namespace velunor::tools
