#pragma once
// URLs as requests and clients use them: parsing (absolute URLs and request targets), the
// percent-escapes of paths and queries, and query values.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velunor::http {

// Query parameters: each key with its values in the order given; keys sorted.
class Values {
 public:
  std::string get(std::string_view key) const;  // first value, empty when absent
  const std::vector<std::string>* find(std::string_view key) const;
  bool has(std::string_view key) const;
  void set(std::string_view key, std::string_view value);
  void add(std::string_view key, std::string_view value);
  void del(std::string_view key);
  bool empty() const { return m_.empty(); }
  auto begin() const { return m_.begin(); }
  auto end() const { return m_.end(); }
  // "a=1&b=x+y", keys in sorted order, values query-escaped.
  std::string encode() const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> m_;
};

// Parses "a=1&b=2"; pairs with a bad escape or a semicolon are skipped.
Values parseQuery(std::string_view raw);

struct URL {
  std::string scheme;    // lower case, without ':'
  std::string opaque;    // the rest of "scheme:rest" when it does not start with '/'
  std::string userinfo;  // as written (escaped), without '@'
  std::string host;      // "host" or "host:port" ("[::1]:80" for IPv6)
  std::string path;      // decoded
  std::string rawPath;   // as written; ignored when it no longer encodes `path`
  std::string rawQuery;  // without '?'
  std::string fragment;  // decoded, without '#'

  std::string hostname() const;  // host without port and brackets
  std::string port() const;      // empty when absent
  // The path as sent: rawPath when it still encodes `path`, else `path` escaped.
  std::string escapedPath() const;
  // Path and query as a request line carries them ("/" for an empty path).
  std::string requestURI() const;
  std::string toString() const;
  bool isAbs() const { return !scheme.empty(); }

  Values query() const { return parseQuery(rawQuery); }
  std::string queryValue(std::string_view name) const;

  // `ref` resolved against this URL as its base (RFC 3986, section 5.2).
  URL resolveReference(const URL& ref) const;
  // The reference text parsed and resolved against this URL.
  base::Result<URL> parseReference(std::string_view ref) const;
};

// A URL reference, absolute or relative, with an optional fragment.
base::Result<URL> parseURL(std::string_view raw);
// A request target: an absolute path ("/a?b"), an absolute URL or "*"; no fragment.
base::Result<URL> parseRequestURI(std::string_view raw);

// Whether a URL host (with or without brackets and port-free) surely names this machine's loopback
// interface: "localhost" and names under ".localhost" (the client resolves them itself), any
// four-part dotted address in 127.0.0.0/8, and ::1 (also IPv4-mapped loopback). Shorthand numbers
// ("127.1"), the unspecified address, and "localhost." (the system resolver, maybe DNS, answers
// for it) are not.
bool isLoopbackHost(std::string_view host);

// "%41+b" -> "A+b" (plus kept); errors on a bad escape.
base::Result<std::string> pathUnescape(std::string_view s);
// Escapes for one path segment ('/' becomes "%2F").
std::string pathEscape(std::string_view s);
// "%41+b" -> "A b"; errors on a bad escape.
base::Result<std::string> queryUnescape(std::string_view s);
// For one query key or value: blank becomes '+', everything but letters, digits and "-_.~" escaped.
std::string queryEscape(std::string_view s);

}  // namespace velunor::http
