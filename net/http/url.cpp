/*
 * Parses, escapes, resolves and prints URLs and query strings. Parsing cuts the raw text at its
 * delimiters first and decodes host, path and fragment afterwards, so an escaped delimiter cannot
 * move a boundary. A URL holds the decoded path beside its escaped spelling; escapedPath chooses
 * between them and feeds requestURI, toString and resolveReference. shouldEscape decides for each
 * Mode which bytes are escaped, and also which plain ASCII characters unescape refuses in a host.
 * Errors within parse give a bare reason, to which parseURL and parseRequestURI add the raw text.
 */
#include "net/http/url.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"

namespace velunor::http {

namespace {

// The part of a URL a text belongs to. The same byte can be plain in one and escaped in another:
// "/" stays in Path but becomes "%2F" in PathSegment.
enum class Mode { Path, PathSegment, Host, UserPassword, QueryComponent, Fragment };

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  // Decided first because a host keeps characters such as ":" and "[" for ports and IPv6 literals;
  // those not listed here fall through to the rules below, where "/", "?" and "@" are escaped.
  if (mode == Mode::Host) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default: break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        // Of these characters only "?" would end a path; "/" stays, as it separates the segments.
        case Mode::Path: return c == '?';
        case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::QueryComponent: return true;
        case Mode::Fragment: return false;
        case Mode::Host: return true;
      }
      break;
    default: break;
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*': return false;
      default: break;
    }
  }
  // What is left is escaped, including space, "%" itself and bytes from 0x80 up, so "50%" becomes
  // "50%25".
  return true;
}

// Works byte by byte, so a UTF-8 character of two bytes becomes two escapes: "é" gives "%C3%A9". A
// space turns into "+" only in a query component and into "%20" elsewhere.
std::string escape(std::string_view s, Mode mode) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c == ' ' && mode == Mode::QueryComponent) {
      out.push_back('+');
    } else if (shouldEscape(c, mode)) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Gives -1 for a character that is no hex digit, which unescape relies on to refuse the escape.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

base::Result<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      // The length is tested before the digits are read: "%4" has i + 2 equal to its size and
      // fails here, while "%41" passes. The message quotes at most three characters.
      if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0) {
        std::string_view bad = s.substr(i, std::min<size_t>(3, s.size() - i));
        return base::fail(fmt::format("invalid URL escape {}", base::quote(bad)), base::ErrorKind::Parse);
      }
      // The two digits make one byte: "%41" gives 4 << 4 | 1, which is 0x41, "A". The loop's own
      // step then moves past the second digit.
      out.push_back(static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2])));
      i += 2;
    } else if (c == '+' && mode == Mode::QueryComponent) {
      out.push_back(' ');
    } else {
      // Checks only characters written plainly in ASCII; bytes from 0x80 up pass, so a UTF-8 host
      // name is accepted as it is.
      if (mode == Mode::Host && static_cast<unsigned char>(c) < 0x80 && shouldEscape(c, mode))
        return base::fail(fmt::format("invalid character {} in host name", base::quote(std::string_view(&c, 1))),
                          base::ErrorKind::Parse);
      out.push_back(c);
    }
  }
  return out;
}

bool hasCtlByte(std::string_view s) {
  // The bytes are taken as unsigned; as signed chars, UTF-8 bytes would be negative and count as
  // control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// True for an empty text too, which lets a host end in a bare ":" with no port after it.
bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

base::Result<std::string> parseHost(std::string_view host) {
  // Colons inside the brackets belong to the address, so only what follows the last "]" is checked
  // as a port: ":80" in "[::1]:80".
  if (!host.empty() && host[0] == '[') {
    auto close = host.rfind(']');
    if (close == std::string_view::npos) return base::fail("missing ']' in host", base::ErrorKind::Parse);
    auto rest = host.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !allDigits(rest.substr(1))))
      return base::fail(fmt::format("invalid port {} after host", base::quote(rest)), base::ErrorKind::Parse);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    auto port = host.substr(colon);
    if (!allDigits(port.substr(1)))
      return base::fail(fmt::format("invalid port {} after host", base::quote(port)), base::ErrorKind::Parse);
  }
  // The port has only been checked, not removed; the result still carries it.
  return unescape(host, Mode::Host);
}

// The scheme before ':' when the text starts with one.
base::Result<std::pair<std::string, std::string_view>> getScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair<std::string, std::string_view>{"", raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return base::fail("missing protocol scheme", base::ErrorKind::Parse);
      return std::pair<std::string, std::string_view>{base::toLowerAscii(raw.substr(0, i)), raw.substr(i + 1)};
    }
    break;
  }
  return std::pair<std::string, std::string_view>{"", raw};
}

// With viaRequest the text is a request's target: it may not be empty, and without a scheme it
// must start with "/" or be "*". Otherwise relative references are allowed as well.
base::Result<URL> parse(std::string_view raw, bool viaRequest) {
  if (hasCtlByte(raw)) return base::fail("net/url: invalid control character in URL", base::ErrorKind::Parse);
  if (raw.empty() && viaRequest) return base::fail("empty url", base::ErrorKind::Parse);
  URL u;
  if (raw == "*") {
    u.path = u.rawPath = "*";
    return u;
  }
  auto scheme = getScheme(raw);
  if (!scheme) return std::unexpected(scheme.error());
  u.scheme = scheme->first;
  std::string_view rest = scheme->second;
  // The query goes first, so that a "/", "@" or ":" in it is not taken for part of the host or
  // path.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!base::startsWith(rest, "/")) {
    // A scheme with no slash after it leaves the rest undivided: "mailto:a@b" gets the opaque text
    // "a@b", and "localhost:80" reads as scheme "localhost" with "80".
    if (!u.scheme.empty()) {
      u.opaque.assign(rest);
      return u;
    }
    if (viaRequest) return base::fail("invalid URI for request", base::ErrorKind::Parse);
    // Reached by texts such as "1a:b", where getScheme found no scheme; a colon this early would
    // be confused with one.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
      return base::fail("first path segment in URL cannot contain colon", base::ErrorKind::Parse);
  }
  // "//" opens an authority after a scheme, or in a reference such as "//host/x". In a request
  // target without a scheme it is just part of the path, and so is "///" in a reference.
  if ((!u.scheme.empty() || (!viaRequest && !base::startsWith(rest, "///"))) && base::startsWith(rest, "//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    // The last "@" divides, so an earlier one stays in the userinfo, which is kept as written,
    // without decoding.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo.assign(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    auto host = parseHost(authority);
    if (!host) return std::unexpected(host.error());
    u.host = std::move(*host);
  }
  auto path = unescape(rest, Mode::Path);
  if (!path) return std::unexpected(path.error());
  u.path = std::move(*path);
  u.rawPath.assign(rest);
  return u;
}

base::Error parseError(std::string_view raw, const base::Error& e) {
  return e.wrap(fmt::format("parse {}", base::quote(raw)));
}

// The escaped path of a reference merged with its base's and freed of "." and ".." segments; it
// always starts with "/" unless empty.
std::string resolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    // A relative reference replaces what follows the base's last slash: "c" against "/a/b" gives
    // "/a/c".
    auto slash = base.rfind('/');
    full = std::string(slash == std::string_view::npos ? std::string_view{} : base.substr(0, slash + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return {};
  // Starts with a slash of its own, so a path that begins with "/" builds up a doubled one, which
  // the last step removes: "/a/../b" goes through "/", "//a", "/" and "//b" to end as "/b".
  std::string dst = "/";
  bool first = true;
  std::string_view rest = full, elem;
  bool more = true;
  while (more) {
    auto slash = rest.find('/');
    more = slash != std::string_view::npos;
    elem = rest.substr(0, slash);
    rest = more ? rest.substr(slash + 1) : std::string_view{};
    if (elem == ".") {
      first = false;
    } else if (elem == "..") {
      // The search skips the leading slash, so cut is one less than the position in dst, and
      // resizing to cut + 1 drops the segment together with its slash: "//a/b" becomes "//a".
      auto cut = std::string_view(dst).substr(1).rfind('/');
      // Nothing is left to remove, so ".." at the root stays at the root.
      if (cut == std::string_view::npos) {
        dst = "/";
        first = true;
      } else {
        dst.resize(cut + 1);
      }
    } else {
      if (!first) dst.push_back('/');
      dst += elem;
      first = false;
    }
  }
  // A final "." or ".." names a directory and keeps its slash: "/a/b/.." gives "/a/".
  if (elem == "." || elem == "..") dst.push_back('/');
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

// Sets both spellings together, so that escapedPath finds them in agreement. A text that does not
// decode serves as the path unchanged.
void setEscapedPath(URL& u, const std::string& escaped) {
  auto decoded = unescape(escaped, Mode::Path);
  u.path = decoded ? std::move(*decoded) : escaped;
  u.rawPath = escaped;
}

}  // namespace

// Gives the first value, and an empty string both for a missing key and for an empty value; has or
// find tells these apart.
std::string Values::get(std::string_view key) const {
  auto it = m_.find(key);
  return it == m_.end() || it->second.empty() ? std::string{} : it->second.front();
}

// The pointer leads into this object's own storage, so it must not be used after the key is
// deleted.
const std::vector<std::string>* Values::find(std::string_view key) const {
  auto it = m_.find(key);
  return it == m_.end() ? nullptr : &it->second;
}

bool Values::has(std::string_view key) const { return m_.find(key) != m_.end(); }

// Drops the values the key had before, whereas add puts one more behind them.
void Values::set(std::string_view key, std::string_view value) {
  m_[std::string(key)] = {std::string(value)};
}

void Values::add(std::string_view key, std::string_view value) { m_[std::string(key)].emplace_back(value); }

void Values::del(std::string_view key) {
  if (auto it = m_.find(key); it != m_.end()) m_.erase(it);
}

std::string Values::encode() const {
  std::string out;
  for (const auto& [k, vs] : m_) {
    std::string key = queryEscape(k);
    for (const auto& v : vs) {
      // Each pair writes at least "=", so out is empty only before the first one, even when key
      // and value are both empty.
      if (!out.empty()) out.push_back('&');
      out += key;
      out.push_back('=');
      out += queryEscape(v);
    }
  }
  return out;
}

// Does not fail as a whole: a pair with a ";" or a broken escape is left out and the others are
// kept. "a=1&b=%zz&c" gives a as "1" and c as an empty value.
Values parseQuery(std::string_view raw) {
  Values out;
  for (const auto& pair : base::split(raw, "&")) {
    if (pair.empty() || pair.find(';') != std::string::npos) continue;
    std::string_view p = pair;
    auto eq = p.find('=');
    auto key = queryUnescape(p.substr(0, eq));
    auto value = queryUnescape(eq == std::string_view::npos ? std::string_view{} : p.substr(eq + 1));
    if (!key || !value) continue;
    out.add(*key, *value);
  }
  return out;
}

std::string URL::hostname() const {
  std::string_view h = host;
  if (base::startsWith(h, "[")) {
    auto close = h.find(']');
    // In "[::1]:80" the bracket closes at 4, so three characters from position 1 are taken: "::1".
    return std::string(h.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(h.substr(0, h.rfind(':')));
}

std::string URL::port() const {
  std::string_view h = host;
  auto colon = h.rfind(':');
  if (colon == std::string_view::npos) return {};
  // In "[::1]" the last colon lies inside the brackets and starts no port.
  if (base::startsWith(h, "[") && h.find(']') > colon) return {};
  auto p = h.substr(colon + 1);
  return allDigits(p) ? std::string(p) : std::string{};
}

// Prefers the spelling the URL came with, because decoding loses detail: "/a%2Fb" has the path
// "/a/b", and escaping that again would name another resource. It is used only while it still
// decodes to path, so a change to path alone takes effect.
std::string URL::escapedPath() const {
  if (!rawPath.empty()) {
    auto decoded = unescape(rawPath, Mode::Path);
    bool clean = decoded && *decoded == path;
    // Also turns down a spelling with characters that need escaping, such as a plain space. The
    // punctuation listed here would be escaped by escape but is accepted when already written
    // plainly.
    for (unsigned char c : rawPath)
      if (c != '%' && shouldEscape(c, Mode::Path) && !(c == '!' || c == '\'' || c == '(' || c == ')' || c == '*' ||
                                                        c == '[' || c == ']'))
        clean = false;
    if (clean) return rawPath;
  }
  // Without this, escape would turn the "*" target into "%2A".
  if (path == "*") return "*";
  return escape(path, Mode::Path);
}

std::string URL::requestURI() const {
  std::string out;
  if (!opaque.empty()) {
    out = opaque;
    if (base::startsWith(out, "//")) out = scheme + ":" + out;
  } else {
    out = escapedPath();
    if (out.empty()) out = "/";
  }
  if (!rawQuery.empty()) out += "?" + rawQuery;
  return out;
}

std::string URL::toString() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || !userinfo.empty()) {
      if (!host.empty() || !path.empty() || !userinfo.empty()) out += "//";
      if (!userinfo.empty()) out += userinfo + "@";
      out += escape(host, Mode::Host);
    }
    std::string p = escapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out += "/";
    // With nothing before it, a first segment such as "a:b" would be read back as a scheme;
    // "./a:b" keeps it a path.
    if (out.empty() && p.substr(0, p.find('/')).find(':') != std::string::npos) out += "./";
    out += p;
  }
  if (!rawQuery.empty()) out += "?" + rawQuery;
  if (!fragment.empty()) out += "#" + escape(fragment, Mode::Fragment);
  return out;
}

std::string URL::queryValue(std::string_view name) const { return query().get(name); }

URL URL::resolveReference(const URL& ref) const {
  URL out = ref;
  if (ref.scheme.empty()) out.scheme = scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || !ref.userinfo.empty()) {
    // An absolute reference or a network path: only its own dot segments go.
    setEscapedPath(out, resolvePath(ref.escapedPath(), ""));
    return out;
  }
  if (!ref.opaque.empty()) {
    out.userinfo.clear();
    out.host.clear();
    out.path.clear();
    out.rawPath.clear();
    return out;
  }
  // A reference with neither path nor query stays on the same resource: "#top" against "/a?x=1"
  // gives "/a?x=1#top", while "?y=2" replaces the query.
  if (ref.path.empty() && ref.rawQuery.empty()) {
    out.rawQuery = rawQuery;
    if (ref.fragment.empty()) out.fragment = fragment;
  }
  out.host = host;
  out.userinfo = userinfo;
  setEscapedPath(out, resolvePath(escapedPath(), ref.escapedPath()));
  return out;
}

base::Result<URL> URL::parseReference(std::string_view ref) const {
  auto parsed = parseURL(ref);
  if (!parsed) return std::unexpected(parsed.error());
  return resolveReference(*parsed);
}

bool isLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string h = base::toLowerAscii(host);
  // ".localhost" alone has 10 characters, so the size test demands a name in front of it.
  if (h == "localhost" || (h.size() > 10 && base::endsWith(h, ".localhost"))) return true;
  unsigned char a[16];
  if (inet_pton(AF_INET, h.c_str(), a) == 1) return a[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), a) == 1) {
    static constexpr unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(a, a + 16, one) || (std::equal(a, a + 12, mapped) && a[12] == 127);
  }
  return false;
}

base::Result<URL> parseURL(std::string_view raw) {
  std::string_view main = raw, frag;
  // Cut off before parse runs, so a "?" or "/" in the fragment does not divide the URL.
  if (auto hash = raw.find('#'); hash != std::string_view::npos) {
    main = raw.substr(0, hash);
    frag = raw.substr(hash + 1);
  }
  auto u = parse(main, false);
  if (!u) return std::unexpected(parseError(raw, u.error()));
  auto f = unescape(frag, Mode::Fragment);
  if (!f) return std::unexpected(parseError(raw, f.error()));
  u->fragment = std::move(*f);
  return u;
}

// A "#" is not treated as the start of a fragment here, and the fragment stays empty.
base::Result<URL> parseRequestURI(std::string_view raw) {
  auto u = parse(raw, true);
  if (!u) return std::unexpected(parseError(raw, u.error()));
  return u;
}

// The path forms leave "+" alone, while the query forms trade it for a space: "a+b" unescapes to
// "a+b" here and to "a b" in queryUnescape.
base::Result<std::string> pathUnescape(std::string_view s) { return unescape(s, Mode::PathSegment); }
std::string pathEscape(std::string_view s) { return escape(s, Mode::PathSegment); }
base::Result<std::string> queryUnescape(std::string_view s) { return unescape(s, Mode::QueryComponent); }
std::string queryEscape(std::string_view s) { return escape(s, Mode::QueryComponent); }

}  // namespace velunor::http
