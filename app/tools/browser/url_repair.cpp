// Repair of the URLs a model hands the browser: quotes, trailing punctuation, missing schemes.
#include <fmt/format.h>

#include <clocale>
#include <cwctype>

#include "app/tools/browser/session.hpp"
#include "app/tools/service_address.hpp"
#include "base/text.hpp"
#include "envconfig/netaddr.hpp"
#include "net/http/address_policy.hpp"
#include "net/http/url.hpp"

namespace velunor::tools {

namespace netaddr = envconfig::netaddr;

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// Each end is stripped on its own, so the quotes need not pair up. The result is a view into the
// caller's text, which `normalizeHiddenBrowserURL` copies before changing it.
std::string_view trimQuotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return s;
}

// One pass of the trailing clean-up: punctuation that ends a sentence around a URL, and quotes.
std::string stripTrailing(std::string s) {
  // Every cut starts the checks again, so a mixed tail such as ".…)" goes completely, in whatever
  // order its marks come.
  for (;;) {
    if (base::endsWith(s, kEllipsis)) {
      // The ellipsis takes several bytes in UTF-8 and must go as a whole; the one-byte cut below
      // matches ASCII only.
      s.resize(s.size() - kEllipsis.size());
      continue;
    }
    if (!s.empty() && std::string_view(" \t\r\n,;.)]>\"'").find(s.back()) != std::string_view::npos) {
      s.pop_back();
      continue;
    }
    return base::trim(s);
  }
}

// Unicode letters and digits, as the C.UTF-8 locale classifies them.
bool isLetterOrDigit(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  // Made once, on the first non-ASCII character. If the locale cannot be made, the handle stays
  // null and every non-ASCII character counts as neither letter nor digit.
  static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return utf8 && ::iswalnum_l(static_cast<wint_t>(r), utf8);
}

// Looks only at the characters before the first colon. "example.com:8443/x" passes, since letters
// and dots may stand in a scheme, while "intranet/page:1" fails at the slash.
bool beginsWithScheme(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon;) {
    auto [r, n] = base::decodeRune(s, i);
    if (!isLetterOrDigit(r) && r != '+' && r != '-' && r != '.') return false;
    // `n` is the byte length of the decoded character, so the index stays on character boundaries.
    i += n;
  }
  return true;
}

bool isLoopbackOrAddress(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || netaddr::parseIP(host).has_value();
}

}  // namespace

std::string normalizeHiddenBrowserURL(std::string_view raw) {
  std::string s(trimQuotes(base::trimSpace(raw)));
  // Repeats until a pass changes nothing. Text made only of marks, such as ". . ", ends empty and
  // is returned as such below.
  for (std::string prev; prev != s;) {
    prev = s;
    s = stripTrailing(s);
  }
  if (s.empty()) return s;
  if (!base::contains(s, "://")) {
    if (auto hp = netaddr::splitHostPort(s)) {
      // "localhost:3000/app" splits at the colon, and joining puts port and path back together; an
      // IPv6 host gets its brackets again.
      if (isLoopbackOrAddress(hp->first)) s = "http://" + netaddr::joinHostPort(hp->first, hp->second);
    } else {
      std::string lower = base::toLowerAscii(s);
      if (lower == "localhost" || base::startsWith(lower, "localhost/")) s = "http://" + s;
    }
  }
  // Must follow the local cases, which would otherwise get https.
  if (!base::contains(s, "://") && !beginsWithScheme(s)) s = "https://" + s;
  auto u = http::parseURL(s);
  // Text that does not parse goes back with the repairs made so far.
  if (!u) return s;
  u->fragment.clear();
  return u->toString();
}

base::Result<> hiddenBrowserURLInScope(const FileAccessPolicy& policy, std::string_view url) {
  if (policy.FullAccess || url == "about:blank") return {};
  auto u = http::parseURL(url);
  if (!u) return base::fail(u.error());
  std::string scheme = base::toLowerAscii(u->scheme);
  if (scheme == "file") {
    std::string host = base::toLowerAscii(u->hostname());
    if (!host.empty() && host != "localhost")
      return base::fail(fmt::format("file URL {} names another machine", base::quote(url)),
                        base::ErrorKind::PermissionDenied);
    auto inside = resolvePath(policy, u->path);
    // Only the success of the lookup counts here; the resolved path is not passed on.
    if (!inside) return base::fail(inside.error());
    return {};
  }
  if (scheme == "http" || scheme == "https") {
    // These two exceptions come before the public address check, which a local service would not
    // pass.
    if (configuredServiceOrigin(*u) || allowedLocalService(*u)) return {};
    auto address = http::publicAddress(u->hostname(), allowLocalServiceHint(*u));
    if (!address) return base::fail(address.error());
    return {};
  }
  return base::fail(fmt::format("the hidden browser opens only http, https and workspace file addresses without full "
                                "access, not {}",
                                base::quote(url)),
                    base::ErrorKind::PermissionDenied);
}

}  // namespace velunor::tools
