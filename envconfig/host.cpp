/*
 * Turns the address variables into URL records along two separate paths. ParseHost, behind Host
 * and ConnectableHost, is lenient: it fills in or replaces missing parts and always returns an
 * address. ExternalTarnikHost instead uses the stricter parseURL, and one refused part gives up
 * the whole value for a fixed fallback. Both paths read the environment anew on each call.
 */
#include <cctype>
#include <optional>
#include <string>
#include <tuple>

#include "base/log.hpp"
#include "base/text.hpp"
#include "envconfig/envconfig.hpp"
#include "envconfig/netaddr.hpp"
#include "platform/env.hpp"

namespace velunor::envconfig {

namespace {

constexpr std::string_view kUpstreamPort = "11434";

// A port in 0..65535. A sign is accepted by the number syntax; the result is written as plain
// digits so that the address stays a valid URL.
std::optional<std::string> validPort(std::string_view p) {
  bool negative = false;
  if (!p.empty() && (p.front() == '+' || p.front() == '-')) {
    negative = p.front() == '-';
    p.remove_prefix(1);
  }
  // Ten digits are at most 9999999999, so the sum below cannot overflow before the range check.
  // Leading zeros count towards the ten.
  if (p.empty() || p.size() > 10 || p.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t n = 0;
  for (char c : p) n = n * 10 + static_cast<uint64_t>(c - '0');
  // "-0" passes and becomes "0", while "-1" and "65536" are refused.
  if (n > 65535 || (negative && n != 0)) return std::nullopt;
  return std::to_string(n);
}

// --- URL parsing, as far as an address of a separately installed runner needs it. ---

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Percent escapes are well formed (and, in a host, stand only for non-ASCII bytes or "%").
bool validEscapes(std::string_view s, bool host) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      // A first hex digit of 0 to 7 means a byte below 0x80. In a host "%41" is therefore refused,
      // while "%C3" and "%25" pass.
      if (host && s.substr(i, 3) != "%25" && std::string_view("01234567").find(s[i + 1]) != std::string_view::npos)
        return false;
      i += 2;
      continue;
    }
    if (host && c < 0x80 && !std::isalnum(c) && std::string_view("!$&'()*+,;=:[]<>\"-_.~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  }
  return true;
}

// "" or ":" followed by digits only.
bool validOptionalPort(std::string_view p) {
  if (p.empty()) return true;
  if (p.front() != ':') return false;
  // A lone ":" passes as an empty port. Only digits are checked here, not the range.
  return p.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

struct ParsedURL {
  std::string scheme;  // lower case
  std::string host;    // as written, with port when present
  std::string path;
  std::string query;
};

std::optional<ParsedURL> parseURL(std::string_view v) {
  for (char c : v)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  // The fragment goes first, so a "?" or "/" behind the "#" cannot be taken for a query or path.
  v = v.substr(0, v.find('#'));

  size_t i = 0;
  while (i < v.size() && (std::isalpha(static_cast<unsigned char>(v[i])) ||
                          (i > 0 && (std::isdigit(static_cast<unsigned char>(v[i])) || v[i] == '+' || v[i] == '-' ||
                                     v[i] == '.'))))
    ++i;
  // The scheme must start with a letter and end at a colon; "1http:" stops at index 0 and is
  // refused.
  if (i == 0 || i >= v.size() || v[i] != ':') return std::nullopt;
  ParsedURL u;
  u.scheme = base::toLowerAscii(v.substr(0, i));
  std::string_view rest = v.substr(i + 1);

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!base::startsWith(rest, "//")) return std::nullopt;  // no authority, so no host
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (!validEscapes(path, false)) return std::nullopt;

  // User information is accepted and not kept: the record has no place for it.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // Splitting at the last "@" leaves earlier ones in the user part: "a@b@box" gives user "a@b"
    // and host "box".
    std::string_view user = authority.substr(0, at);
    for (char c : user) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos)
        return std::nullopt;
    }
    if (!validEscapes(user, false)) return std::nullopt;
    authority = authority.substr(at + 1);
  }
  if (base::startsWith(authority, "[")) {
    // Colons inside brackets belong to the address, so only the text after the last "]" is checked
    // as a port.
    size_t close = authority.rfind(']');
    if (close == std::string_view::npos || !validOptionalPort(authority.substr(close + 1))) return std::nullopt;
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(authority.substr(colon))) return std::nullopt;
  }
  if (!validEscapes(authority, true)) return std::nullopt;
  u.host = std::string(authority);
  u.path = std::string(path);
  return u;
}

// Host name and port of a URL host; the port is empty when absent.
std::pair<std::string, std::string> urlHostPort(std::string_view host) {
  std::string_view port;
  // "[::1]:80" gives "::1" and "80". In "[::1]" the last colon is followed by "1]", which is no
  // port, so just the brackets go. "box:" gives "box" and an empty port.
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (base::startsWith(host, "[") && base::endsWith(host, "]")) host = host.substr(1, host.size() - 2);
  return {std::string(host), std::string(port)};
}

}  // namespace

URL Host() { return ParseHost(Var("TARNIK_HOST")); }

URL ParseHost(std::string_view value) {
  std::string defaultPort(kUpstreamPort);
  std::string s = base::trim(value);
  std::string scheme, rest;
  if (size_t sep = s.find("://"); sep != std::string::npos) {
    scheme = s.substr(0, sep);
    rest = s.substr(sep + 3);
    if (scheme == "http") defaultPort = "80";
    if (scheme == "https") defaultPort = "443";
  } else {
    scheme = "http";
    rest = s;
    // Matches the bare domain only; with a port or path added, the value keeps the http scheme
    // chosen above.
    if (s == kHostedServiceDomain) {
      scheme = "https";
      rest = std::string(kHostedServiceDomain) + ":443";
    }
  }

  std::string hostport = rest, path;
  if (size_t slash = rest.find('/'); slash != std::string::npos) {
    hostport = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  }

  std::string host, port;
  if (auto hp = netaddr::splitHostPort(hostport)) {
    std::tie(host, port) = *hp;
  } else {
    // Reached when the text does not split into host and port. Setting the default now means the
    // port check below passes without a warning.
    port = defaultPort;
    size_t b = hostport.find_first_not_of("[]");
    size_t e = hostport.find_last_not_of("[]");
    std::string bare = b == std::string::npos ? "" : hostport.substr(b, e - b + 1);
    if (auto ip = netaddr::parseIP(bare)) {
      host = netaddr::ipString(*ip);
    } else if (!hostport.empty()) {
      host = hostport;
    } else {
      host = "127.0.0.1";
    }
  }

  if (auto valid = validPort(port)) {
    port = *valid;
  } else {
    // Only the port is replaced, the host stays: "box:99999" becomes box with port 11434.
    base::log::warn("invalid port, using default", {{"port", port}, {"default", defaultPort}});
    port = defaultPort;
  }
  return URL{scheme, netaddr::joinHostPort(host, port), path, ""};
}

URL ConnectableHost() {
  URL u = Host();
  auto hp = netaddr::splitHostPort(u.Host);
  if (!hp) return u;
  auto ip = netaddr::parseIP(hp->first);
  // Host names and specific addresses are returned unchanged; nothing is resolved here.
  if (!ip || !netaddr::isUnspecified(*ip)) return u;
  u.Host = netaddr::joinHostPort(netaddr::isIPv4(*ip) ? "127.0.0.1" : "::1", hp->second);
  return u;
}

URL ExternalTarnikHost() {
  static const URL fallback{"http", "127.0.0.1:11434", "", ""};
  std::string v = base::trim(platform::getEnv("VELUNOR_EXTERNAL_TARNIK_HOST"));
  if (v.empty()) return fallback;
  // Without this, "box:5000" would be read as scheme "box" and refused for lacking "//".
  if (v.find("://") == std::string::npos) v = "http://" + v;
  auto u = parseURL(v);
  if (!u || (u->scheme != "http" && u->scheme != "https")) return fallback;
  auto [name, port] = urlHostPort(u->host);
  if (name.empty()) return fallback;
  URL out{u->scheme, u->host, u->path, u->query};
  // The added port is 11434 for https as well, unlike in ParseHost. The name comes without
  // brackets, so the host is joined anew and not just extended; a host that has a port stays as
  // written.
  if (port.empty()) out.Host = netaddr::joinHostPort(name, kUpstreamPort);
  return out;
}

}  // namespace velunor::envconfig
