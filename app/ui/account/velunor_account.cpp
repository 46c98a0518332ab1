/*
 * Talks to the Velunor web service for the desktop account: it picks the URL of each operation,
 * sends a JSON request, reads the account out of the reply, and checks an email address before it
 * is used. A URL comes from the config, then the environment, then the site address plus a fixed
 * path. Whatever its source, velunorRemoteJSONCall checks it before sending the API key, session
 * token or body. A reply outside 2xx becomes an error that still carries its status, which
 * velunorRemoteStatus reads back. Nothing here keeps state between calls.
 */
#include "app/ui/account/velunor_account.hpp"

#include <fmt/format.h>

#include <chrono>

#include "api/errors.hpp"
#include "app/store/live_config.hpp"
#include "app/ui/error_message.hpp"
#include "app/ui/tables.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "net/http/client.hpp"
#include "net/http/url.hpp"
#include "platform/env.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;

// Needs both the switch and a WebURL that is not blank. The URL functions below do not look at the
// switch, and they fall back to a default site, so a usable URL from them does not mean that live
// services are on.
bool velunorLiveServicesEnabled(const store::VelunorConfig& cfg) {
  return cfg.LiveServicesEnabled && !base::isBlank(cfg.WebURL);
}

std::string velunorDesktopAPIKey(const store::VelunorConfig& cfg) { return std::string(base::trimSpace(cfg.DesktopAPIKey)); }

std::string velunorURLOrDefault(std::string_view envName, std::string_view fallback) {
  std::string v(base::trimSpace(platform::getEnv(envName)));
  return v.empty() ? std::string(fallback) : v;
}

// The environment variable replaces the whole URL, not just the host. Trailing slashes are removed
// first because path starts with one. A WebURL made only of slashes ends up empty and so takes the
// default site.
std::string velunorAPIURL(std::string_view envName, std::string_view path, const store::VelunorConfig& cfg) {
  // The variable may share its name with the namespace: a name before "::" is looked up only among
  // namespaces and types.
  std::string_view base = base::trimSpace(cfg.WebURL);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) base = store::kVelunorSiteURL;
  return velunorURLOrDefault(envName, std::string(base) + std::string(path));
}

// A value set in the config wins over the environment variable, which in turn wins over WebURL.
std::string velunorDesktopAPIURL(std::string_view configured, std::string_view envName, std::string_view path,
                                 const store::VelunorConfig& cfg) {
  std::string_view c = base::trimSpace(configured);
  return c.empty() ? velunorAPIURL(envName, path, cfg) : std::string(c);
}

std::string velunorAccountURL(velunorAccountOperation op, const store::VelunorConfig& cfg) {
  switch (op) {
    case velunorAccountOperation::SignIn:
      return velunorDesktopAPIURL(cfg.DesktopSigninURL, "VELUNOR_DESKTOP_SIGNIN_URL", "/api/desktop/login.php", cfg);
    case velunorAccountOperation::SignUp:
      return velunorDesktopAPIURL(cfg.DesktopSignupURL, "VELUNOR_DESKTOP_SIGNUP_URL", "/api/desktop/signup.php", cfg);
    case velunorAccountOperation::ProfileRead:
      return velunorDesktopAPIURL(cfg.DesktopProfileURL, "VELUNOR_DESKTOP_PROFILE_URL", "/api/desktop/profile.php", cfg);
    case velunorAccountOperation::ProfileUpdate:
      return velunorDesktopAPIURL(cfg.DesktopProfileUpdateURL, "VELUNOR_DESKTOP_PROFILE_UPDATE_URL",
                                  "/api/desktop/profile-update.php", cfg);
    case velunorAccountOperation::TaskUpload:
      return velunorDesktopAPIURL(cfg.DesktopTasksURL, "VELUNOR_DESKTOP_TASKS_URL", "/api/desktop/tasks.php", cfg);
    case velunorAccountOperation::PasswordChange:
      return velunorDesktopAPIURL(cfg.DesktopPasswordURL, "VELUNOR_DESKTOP_PASSWORD_URL", "/api/desktop/password.php",
                                  cfg);
  }
  // Reached only by a value without a case above. The empty URL it yields is turned down by
  // checkVelunorServiceURL, so no request goes out.
  return {};
}

// Requests can carry a password and keys, so https is required. Plain http is let through for
// loopback, where the traffic stays on the machine. A URL that does not parse or has no host gets
// the same error.
base::Result<> checkVelunorServiceURL(std::string_view url) {
  auto u = http::parseURL(base::trimSpace(url));
  if (u && u->scheme == "https" && !u->hostname().empty()) return {};
  if (u && u->scheme == "http" && !u->hostname().empty() && http::isLoopbackHost(u->hostname())) return {};
  return base::fail(fmt::format(
      "Velunor web service URL {} must use https: plain http is allowed only for a loopback host",
      base::quote(url)), base::ErrorKind::InvalidArgument);
}

// Returns the raw body on any 2xx status and leaves parsing to the caller. A null body sends
// neither content nor a Content-Type, and a blank key or token leaves its header out instead of
// sending it empty.
base::Result<std::string> velunorRemoteJSONCall(const base::Context& ctx, std::string_view method,
                                                std::string_view url, const OJson* body, std::string_view apiKey,
                                                std::string_view sessionToken) {
  if (auto ok = checkVelunorServiceURL(url); !ok) return base::fail(ok.error());
  http::ClientRequest req;
  req.method = std::string(method);
  req.url = std::string(base::trimSpace(url));
  if (body) {
    req.body = base::json::write(*body);
    req.header.set("Content-Type", "application/json");
  }
  if (auto k = base::trimSpace(apiKey); !k.empty()) req.header.set("X-Velunor-API-Key", std::string(k));
  if (auto t = base::trimSpace(sessionToken); !t.empty()) req.header.set("X-Velunor-Session-Token", std::string(t));
  http::ClientOptions opts;
  opts.timeout = std::chrono::seconds(15);
  http::Client client(opts);
  http::Response resp;
  auto r = client.stream(
      ctx, req,
      [&](const http::ResponseHead& head) {
        static_cast<http::ResponseHead&>(resp) = head;
        return true;
      },
      [&](std::string_view chunk) {
        // Takes only what still fits, then asks for the stream to stop once the limit is reached.
        // The subtraction cannot wrap below zero, because the body never grows past the limit.
        resp.body.append(chunk.substr(0, kVelunorRemoteReplyLimit - resp.body.size()));
        return resp.body.size() < kVelunorRemoteReplyLimit;
      });
  if (!r) return base::fail(r.error());
  if (resp.statusCode >= 200 && resp.statusCode <= 299) return std::move(resp.body);
  // The message is meant for people, while the attached StatusError keeps the numeric status for
  // code that must branch on it.
  base::Error why = velunorErrorMessage(resp.statusCode, resp.body);
  return base::fail(base::Error::withDetail(
      why.message(), std::make_shared<const api::StatusError>(resp.statusCode, resp.status, why.message())));
}

// Gives nullopt when the error carries no StatusError, as with a URL refused before sending.
std::optional<int> velunorRemoteStatus(const base::Error& err) {
  if (auto* s = err.as<api::StatusError>()) return s->statusCode;
  return std::nullopt;
}

namespace {

// The order of keys is the order of preference. Missing, non-string and blank values are passed
// over: with name set to a space and username to "ann", the result is "ann".
std::string firstText(const OJson& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it != obj.end() && it->is_string() && !base::isBlank(it->get_ref<const std::string&>()))
      return std::string(base::trimSpace(it->get_ref<const std::string&>()));
  }
  return {};
}

}  // namespace

// Accepts several reply shapes. Each field is sought at the top level first and then in a nested
// object, so name and token may come from different levels. A reply that is not a JSON object
// gives an account with empty fields, not an error, so callers must check the fields they need.
velunorRemoteAccount decodeVelunorRemoteResult(std::string_view reply) {
  auto j = base::json::parseOrdered(reply);
  if (!j || !j->is_object()) return {};
  const OJson* nested = nullptr;
  if (auto it = j->find("user"); it != j->end() && it->is_object()) nested = &*it;
  else if (auto a = j->find("account"); a != j->end() && a->is_object()) nested = &*a;
  auto pick = [&](std::initializer_list<const char*> top, std::initializer_list<const char*> inner) {
    std::string v = firstText(*j, top);
    if (v.empty() && nested) v = firstText(*nested, inner);
    return v;
  };
  velunorRemoteAccount a;
  a.Name = pick({"name", "username", "full_name"}, {"name", "username", "full_name"});
  a.Email = pick({"email"}, {"email"});
  a.Avatar = pick({"avatar", "avatarUrl", "avatar_url"}, {"avatar", "avatarUrl", "avatar_url"});
  a.Token = pick({"token", "desktop_token", "access_token", "accessToken"}, {"token"});
  return a;
}

OJson velunorRemoteSigninPayload(std::string_view email, std::string_view password) {
  OJson o = OJson::object();
  o["email"] = std::string(base::trimSpace(email));
  // Sent exactly as typed, unlike the email, because spaces can be part of a password.
  o["password"] = std::string(password);
  return o;
}

OJson velunorRemoteSignupPayload(std::string_view name, std::string_view email, std::string_view password,
                                 const store::VelunorConfig& cfg) {
  OJson o = OJson::object();
  o["full_name"] = std::string(base::trimSpace(name));
  // The key is sent even when the business profile is off, with an empty value.
  o["company_name"] = cfg.BusinessProfileEnabled ? std::string(base::trimSpace(cfg.BusinessProfile.Name)) : "";
  o["email"] = std::string(base::trimSpace(email));
  o["password"] = std::string(password);
  return o;
}

// The email goes in through the query encoder, so characters such as '+' or '&' in it cannot be
// mistaken for query syntax. It fails if the configured URL does not parse.
base::Result<std::string> velunorProfileReadURL(std::string_view email, const store::VelunorConfig& cfg) {
  auto u = http::parseURL(velunorAccountURL(velunorAccountOperation::ProfileRead, cfg));
  if (!u) return base::fail(u.error());
  auto q = u->query();
  q.set("email", base::trimSpace(email));
  u->rawQuery = q.encode();
  return u->toString();
}

// ---- e-mail addresses (RFC 5322 mailbox: addr-spec or display name with angle-addr) ----

namespace {

bool isAtext(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos ||
         static_cast<unsigned char>(c) >= 0x80;  // UTF-8 text (RFC 6532)
}

// A single forward pass over the text, with i_ as the shared position. A helper that fails may
// leave i_ part-way, so a caller that wants to try another form must put it back itself. The text
// is only viewed and must outlive the parser.
class AddressParser {
 public:
  explicit AddressParser(std::string_view s) : s_(s) {}

  // The address part of the one mailbox the text holds.
  std::optional<std::string> mailbox() {
    skipSpace();
    size_t start = i_;
    if (auto a = addrSpec(); a && atEnd()) return a;
    i_ = start;
    // display-name angle-addr; the name is a phrase of atoms, quoted strings and dots
    while (i_ < s_.size() && s_[i_] != '<') {
      char c = s_[i_];
      if (c == '"') {
        // Skipped as one unit, so a '<' inside a quoted name does not start the address.
        if (!quotedString()) return std::nullopt;
      } else if (isAtext(c) || c == '.' || c == ' ' || c == '\t') {
        ++i_;
      } else {
        return std::nullopt;
      }
    }
    if (i_ >= s_.size()) return std::nullopt;
    ++i_;
    skipSpace();
    auto a = addrSpec();
    if (!a) return std::nullopt;
    skipSpace();
    if (i_ >= s_.size() || s_[i_] != '>') return std::nullopt;
    ++i_;
    if (!atEnd()) return std::nullopt;
    return a;
  }

 private:
  bool atEnd() {
    skipSpace();
    return i_ == s_.size();
  }
  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  bool dotAtom(std::string& out) {
    size_t start = i_;
    for (;;) {
      size_t atom = i_;
      while (i_ < s_.size() && isAtext(s_[i_])) ++i_;
      // An empty atom is an error, which rules out a leading, trailing or doubled dot: in "a..b"
      // the second round stops where it began.
      if (i_ == atom) return false;
      if (i_ < s_.size() && s_[i_] == '.') {
        ++i_;
        continue;
      }
      break;
    }
    out = std::string(s_.substr(start, i_ - start));
    return true;
  }
  bool quotedString(std::string* out = nullptr) {
    size_t start = i_++;
    while (i_ < s_.size() && s_[i_] != '"') {
      // Steps over the escaped character so that \" does not end the string. A backslash at the
      // very end pushes i_ past the text, which is why the check below uses >= and not ==.
      if (s_[i_] == '\\') ++i_;
      ++i_;
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    if (out) *out = std::string(s_.substr(start, i_ - start));
    return true;
  }
  std::optional<std::string> addrSpec() {
    std::string local, domain;
    if (i_ < s_.size() && s_[i_] == '"') {
      if (!quotedString(&local)) return std::nullopt;
    } else if (!dotAtom(local)) {
      return std::nullopt;
    }
    if (i_ >= s_.size() || s_[i_] != '@') return std::nullopt;
    ++i_;
    if (i_ < s_.size() && s_[i_] == '[') {
      // A bracketed domain is taken whole, brackets included, and what is inside is not checked.
      size_t end = s_.find(']', i_);
      if (end == std::string_view::npos) return std::nullopt;
      domain = std::string(s_.substr(i_, end + 1 - i_));
      i_ = end + 1;
    } else if (!dotAtom(domain)) {
      return std::nullopt;
    }
    return local + "@" + domain;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// Only gives a verdict; the cleaned address is not returned. Lower-casing comes first so that the
// way the domain was typed does not affect the blocked-domain lookup.
base::Result<> validateVelunorEmail(std::string_view email) {
  std::string text = base::toLowerUnicode(base::trimSpace(email));
  if (text.empty()) return base::fail("email is required", base::ErrorKind::InvalidArgument);
  const std::string badFormat = "enter a real email address in a valid format";
  auto addr = AddressParser(text).mailbox();
  if (!addr || base::isBlank(*addr)) return base::fail(badFormat, base::ErrorKind::InvalidArgument);
  auto parts = base::split(*addr, "@");
  // A quoted local part may itself hold an '@', as in "a@b"@c.org. That splits into three parts
  // and is refused, which also ensures that parts[1] is really the domain.
  if (parts.size() != 2) return base::fail(badFormat, base::ErrorKind::InvalidArgument);
  if (blockedSignupEmailDomains.contains(std::string(parts[1])))
    return base::fail("use a real email address you can access; disposable or placeholder inboxes are not allowed",
                      base::ErrorKind::InvalidArgument);
  return {};
}

}  // namespace velunor::ui
