/*
 * Registers handlers under method-and-path patterns and sends each request to the most specific
 * one that matches. handle parses a pattern, compares it with the routes already present and
 * records in moreSpecific_ which of two routes wins; find later needs just one pass over routes_
 * and that table. serve first redirects unclean paths, then calls find and runs the handler, or
 * answers 405 or 404. Matching works on the escaped path, split before it is decoded, so an
 * encoded slash stays inside its segment. Nothing here takes a lock, so registration has to be
 * finished before requests are served concurrently.
 */
#include "app/ui/router.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "base/html.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/status.hpp"
#include "net/http/url.hpp"

namespace velunor::ui {

namespace {

// Accepts ASCII letters, digits and "_", with no digit in front: "id2" passes, "2id" and the empty
// name do not.
bool validWildcardName(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// The raw segments of an escaped path without its leading "/"; "/" gives one empty segment.
std::vector<std::string_view> splitSegments(std::string_view p) {
  // The pieces are views into p, whose storage must outlive them; pathMatches also relies on this
  // to find a segment's offset. Empty pieces are kept, so "a/" gives "a" and "", and "a//b" gives
  // three pieces.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t slash = p.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(p.substr(start));
      return out;
    }
    out.push_back(p.substr(start, slash - start));
    start = slash + 1;
  }
}

// Decodes one piece after splitting, so "a%2Fb" becomes the single value "a/b". A malformed escape
// gives nullopt, which callers treat as no match.
std::optional<std::string> unescapeSegment(std::string_view raw) {
  if (raw.find('%') == std::string_view::npos) return std::string(raw);
  auto v = http::pathUnescape(raw);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// Keeps a Location header in ASCII by escaping bytes from 0x80 up: "é" in UTF-8 is C3 A9 and
// becomes "%C3%A9". The loop variable must be unsigned, since such bytes can be negative as plain
// char.
std::string hexEscapeNonASCII(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c >= 0x80) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string withSlash = p.front() == '/' ? std::string(p) : "/" + std::string(p);
  std::string np = base::path::clean(withSlash);
  // clean drops a trailing slash, which is put back because "/a" and "/a/" can lead to different
  // routes. The root already ends in one and would become "//".
  if (withSlash.back() == '/' && np != "/") np += "/";
  return np;
}

void redirect(http::ResponseWriter& w, const http::Request& r, std::string_view target, int code) {
  std::string url(target);
  auto parsed = http::parseURL(url);
  // A target with a scheme or host is left as it is, and so is one that does not parse; they get
  // only the byte escaping below.
  if (parsed && parsed->scheme.empty() && parsed->host.empty()) {
    if (url.empty() || url.front() != '/') {
      std::string old = r.url.path.empty() ? "/" : r.url.path;
      // Keeps the request path up to its last slash: from "/a/b", the target "c" becomes "/a/c".
      url = old.substr(0, old.rfind('/') + 1) + url;
    }
    std::string query;
    // The query is set aside while the path is cleaned, otherwise slashes and dots inside it would
    // be changed as well.
    if (auto q = url.find('?'); q != std::string::npos) {
      query = url.substr(q);
      url.resize(q);
    }
    bool trailing = base::endsWith(url, "/");
    url = base::path::clean(url);
    if (trailing && !base::endsWith(url, "/")) url += "/";
    url += query;
  }
  auto& h = w.header();
  // Read before the header is set below, because the body further down depends on whether the
  // caller had chosen a type. If so, neither the type nor the HTML body is added.
  bool hadType = h.has("Content-Type");
  h.set("Location", hexEscapeNonASCII(url));
  if (!hadType && (r.method == "GET" || r.method == "HEAD")) h.set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(code);
  // HEAD gets the same headers as GET but no body.
  if (!hadType && r.method == "GET")
    (void)w.write(fmt::format("<a href=\"{}\">{}</a>.\n\n", base::escapeHTML(url), http::statusText(code)));
}

// Splits a pattern into a method and segments: "GET /a/{id}/{rest...}" gives GET, the literal a,
// the wild id and the multi rest. A multi segment can only be the last one, and there is at least
// one segment; comparePaths and pathMatches build on both.
Router::Route Router::parse(std::string_view pattern) {
  Route route;
  route.pattern = std::string(pattern);
  std::string_view rest = pattern;
  // Without a blank the method stays empty, which stands for any method.
  if (auto blank = rest.find_first_of(" \t"); blank != std::string_view::npos) {
    route.method = std::string(rest.substr(0, blank));
    rest = base::trimSpace(rest.substr(blank));
  }
  if (rest.empty() || rest.front() != '/')
    throw std::invalid_argument(fmt::format("route pattern {}: path must begin with \"/\"", base::quote(pattern)));
  for (char c : route.method)
    if (c < 'A' || c > 'Z')
      throw std::invalid_argument(fmt::format("route pattern {}: bad method", base::quote(pattern)));
  // The leading slash is cut off here and in find alike, so that pattern and request segments line
  // up by index.
  auto parts = splitSegments(rest.substr(1));
  std::vector<std::string> names;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    bool last = i + 1 == parts.size();
    Segment seg;
    if (part.empty()) {
      if (!last)
        throw std::invalid_argument(fmt::format("route pattern {}: empty segment", base::quote(pattern)));
      seg.multi = true;  // a trailing slash: the rest of the path
    } else if (part.front() == '{') {
      // A lone "{" fails this test as well, so the part has at least two characters and size() - 2
      // cannot wrap around.
      if (part.back() != '}')
        throw std::invalid_argument(fmt::format("route pattern {}: bad wildcard", base::quote(pattern)));
      std::string_view name = part.substr(1, part.size() - 2);
      if (base::endsWith(name, "...")) {
        if (!last)
          throw std::invalid_argument(
              fmt::format("route pattern {}: {{...}} wildcard not at end", base::quote(pattern)));
        // "{...}" leaves an empty name, which the check below rejects.
        name.remove_suffix(3);
        seg.multi = true;
      } else {
        seg.wild = true;
      }
      if (!validWildcardName(name))
        throw std::invalid_argument(fmt::format("route pattern {}: bad wildcard name", base::quote(pattern)));
      // Values are stored on the request by name, so two wildcards with the same name could not be
      // told apart.
      if (std::find(names.begin(), names.end(), name) != names.end())
        throw std::invalid_argument(fmt::format("route pattern {}: duplicate wildcard name", base::quote(pattern)));
      names.emplace_back(name);
      seg.text = std::string(name);
    } else {
      if (part.find_first_of("{}") != std::string_view::npos)
        throw std::invalid_argument(
            fmt::format("route pattern {}: wildcard must be a whole segment", base::quote(pattern)));
      // Kept as written, while pathMatches decodes the request's segment before comparing, so a
      // literal has to be given in its decoded form.
      seg.text = std::string(part);
    }
    route.segments.push_back(std::move(seg));
  }
  return route;
}

// How the requests matched by a relate to those matched by b.
Router::Rel Router::comparePaths(const Route& a, const Route& b) {
  // Joins the relation found so far with that of the next segment. Opposite directions give
  // Overlaps: for "/a/{x}/b" against "/a/b/{y}" the second segment is MoreGeneral and the third
  // MoreSpecific. One Disjoint segment settles the whole comparison.
  auto combine = [](Rel r1, Rel r2) {
    switch (r1) {
      case Rel::Equivalent: return r2;
      case Rel::Disjoint: return Rel::Disjoint;
      case Rel::Overlaps: return r2 == Rel::Disjoint ? Rel::Disjoint : Rel::Overlaps;
      case Rel::MoreGeneral:
      case Rel::MoreSpecific:
        if (r2 == Rel::Equivalent) return r1;
        if ((r1 == Rel::MoreGeneral && r2 == Rel::MoreSpecific) || (r1 == Rel::MoreSpecific && r2 == Rel::MoreGeneral))
          return Rel::Overlaps;
        return r2;
    }
    return r2;
  };
  // The order of the tests ranks the kinds: multi is wider than a single wildcard, which is wider
  // than a literal.
  auto segRel = [](const Segment& s1, const Segment& s2) {
    if (s1.multi && s2.multi) return Rel::Equivalent;
    if (s1.multi) return Rel::MoreGeneral;
    if (s2.multi) return Rel::MoreSpecific;
    if (s1.wild && s2.wild) return Rel::Equivalent;
    if (s1.wild) return Rel::MoreGeneral;
    if (s2.wild) return Rel::MoreSpecific;
    return s1.text == s2.text ? Rel::Equivalent : Rel::Disjoint;
  };
  const auto& s1 = a.segments;
  const auto& s2 = b.segments;
  bool multi1 = s1.back().multi, multi2 = s2.back().multi;
  // Without a rest wildcard a route matches one fixed number of segments, so different lengths can
  // never meet.
  if (s1.size() != s2.size() && !multi1 && !multi2) return Rel::Disjoint;
  Rel rel = Rel::Equivalent;
  size_t i = 0;
  for (; i < s1.size() && i < s2.size(); ++i) {
    rel = combine(rel, segRel(s1[i], s2[i]));
    if (rel == Rel::Disjoint) return rel;
  }
  if (i == s1.size() && i == s2.size()) return rel;
  // One ran out: it must have ended in a rest wildcard that covers the other's remaining segments.
  if (s1.size() < s2.size() && multi1) return combine(rel, Rel::MoreGeneral);
  if (s2.size() < s1.size() && multi2) return combine(rel, Rel::MoreSpecific);
  // The shorter route has no rest wildcard here: "/a" does not meet "/a/{rest...}", which needs
  // the slash after "a".
  return Rel::Disjoint;
}

// Combines the relations of method and path. GET counts as more general than HEAD because it
// serves HEAD too. If the two point in opposite directions, as with "/a/b" against "GET /a/{x}",
// the result is Overlaps and handle refuses the pair.
Router::Rel Router::compare(const Route& a, const Route& b) {
  Rel methods;
  if (a.method == b.method) methods = Rel::Equivalent;
  else if (a.method.empty()) methods = Rel::MoreGeneral;
  else if (b.method.empty()) methods = Rel::MoreSpecific;
  else if (a.method == "GET" && b.method == "HEAD") methods = Rel::MoreGeneral;
  else if (a.method == "HEAD" && b.method == "GET") methods = Rel::MoreSpecific;
  else return Rel::Disjoint;
  Rel paths = comparePaths(a, b);
  if (paths == Rel::Disjoint) return Rel::Disjoint;
  if (methods == Rel::Equivalent) return paths;
  if (paths == Rel::Equivalent) return methods;
  if (paths == Rel::Overlaps) return Rel::Overlaps;
  return methods == paths ? methods : Rel::Overlaps;
}

void Router::handle(std::string_view pattern, http::Handler handler) {
  Route route = parse(pattern);
  route.handler = std::move(handler);
  size_t n = routes_.size();
  // Flags of the new route against the n earlier ones, plus one for itself that stays false.
  std::vector<bool> row(n + 1, false);
  for (size_t j = 0; j < n; ++j) {
    Rel rel = compare(route, routes_[j]);
    // Refusing these two leaves registered routes either disjoint or ordered, which is what lets
    // find choose a winner without ties.
    if (rel == Rel::Equivalent || rel == Rel::Overlaps)
      throw std::logic_error(fmt::format("route pattern {} conflicts with {}", base::quote(route.pattern),
                                         base::quote(routes_[j].pattern)));
    row[j] = rel == Rel::MoreSpecific;
    // Adds the new route's column to each older row while row collects its own flags, so the table
    // stays square. Disjoint routes get false both ways.
    moreSpecific_[j].push_back(rel == Rel::MoreGeneral);
  }
  moreSpecific_.push_back(std::move(row));
  routes_.push_back(std::move(route));
}

// A GET route also accepts HEAD. Where a HEAD route exists for the same path, find prefers it as
// the more specific one.
bool Router::methodMatches(const Route& route, std::string_view method) {
  if (route.method.empty() || route.method == method) return true;
  return route.method == "GET" && method == "HEAD";
}

// Without r this is a pure test; with r it also stores the wildcard values. The segs must be views
// into p, as splitSegments returns them.
bool Router::pathMatches(const Route& route, std::string_view p, const std::vector<std::string_view>& segs,
                         http::Request* r) {
  size_t i = 0;
  for (const Segment& seg : route.segments) {
    if (seg.multi) {
      if (i >= segs.size()) return false;  // "/a/{rest...}" needs the slash after "a"
      if (r && !seg.text.empty()) {
        // Takes the raw text from this segment to the end, slashes included, so "a%20x/b%2Fc" is
        // decoded as a whole to "a x/b/c". An unnamed trailing slash stores nothing.
        auto rest = p.substr(static_cast<size_t>(segs[i].data() - p.data()));
        auto value = unescapeSegment(rest);
        if (!value) return false;
        r->setPathValue(seg.text, std::move(*value));
      }
      return true;
    }
    if (i >= segs.size()) return false;
    std::string_view raw = segs[i++];
    if (seg.wild) {
      // A single wildcard needs some text: "/api/v1/chat/" does not match "/api/v1/chat/{id}".
      if (raw.empty()) return false;
      if (r) {
        auto value = unescapeSegment(raw);
        if (!value) return false;
        r->setPathValue(seg.text, std::move(*value));
      }
    } else {
      auto value = unescapeSegment(raw);
      if (!value || *value != seg.text) return false;
    }
  }
  // Segments left over mean that the request path is longer than the pattern.
  return i == segs.size();
}

const Router::Route* Router::find(http::Request& r, std::vector<std::string>* allowed) const {
  // The segments are views into this string, so it has to live until the function returns.
  std::string escaped = r.url.escapedPath();
  std::string_view p = escaped;
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  auto segs = splitSegments(p);
  long best = -1;
  for (size_t i = 0; i < routes_.size(); ++i) {
    const Route& route = routes_[i];
    if (!methodMatches(route, r.method)) continue;
    if (!pathMatches(route, p, segs, nullptr)) continue;
    // Two routes that match the same request are never unrelated, since handle refuses overlaps,
    // so keeping the more specific of each pair ends with the most specific match.
    if (best < 0 || moreSpecific_[i][static_cast<size_t>(best)]) best = static_cast<long>(i);
  }
  if (best >= 0) {
    const Route& route = routes_[static_cast<size_t>(best)];
    // Runs again for the winner alone, so that losing candidates leave no wildcard values on the
    // request.
    pathMatches(route, p, segs, &r);
    return &route;
  }
  if (allowed) {
    // Looks for routes that fit the path under another method. A route without a method cannot
    // turn up here, as it would have matched above.
    for (const Route& route : routes_) {
      if (!pathMatches(route, p, segs, nullptr)) continue;
      allowed->push_back(route.method);
      if (route.method == "GET") allowed->push_back("HEAD");
    }
    // Sorted first because unique removes only neighbouring duplicates, such as GET from two
    // routes that fit the same path.
    std::sort(allowed->begin(), allowed->end());
    allowed->erase(std::unique(allowed->begin(), allowed->end()), allowed->end());
  }
  return nullptr;
}

// Does no cleaning and no redirect, so an unclean path is matched as it stands, unlike in serve.
std::string Router::match(http::Request& r) const {
  const Route* route = find(r, nullptr);
  return route ? route->pattern : std::string();
}

void Router::serve(http::ResponseWriter& w, http::Request& r) const {
  if (r.requestURI == "*") {
    w.header().set("Connection", "close");
    w.writeHeader(400);
    return;
  }
  if (r.method != "CONNECT") {
    // Works on the decoded path, so encoded dots count too: "/a/%2e%2e/b" arrives as "/a/../b" and
    // is redirected to "/b".
    std::string clean = cleanPath(r.url.path);
    if (clean != r.url.path) {
      http::URL target;
      target.path = clean;
      // The query is carried over: "//api//v1/chats?x=1" leads to "/api/v1/chats?x=1".
      target.rawQuery = r.url.rawQuery;
      redirect(w, r, target.requestURI(), 301);
      return;
    }
  }
  std::vector<std::string> allowed;
  const Route* route = find(r, &allowed);
  if (!route) {
    if (!allowed.empty()) {
      w.header().set("Allow", base::join(allowed, ", "));
      http::error(w, "Method Not Allowed", 405);
    } else {
      http::error(w, "404 page not found", 404);
    }
    return;
  }
  // Set before the handler runs, which may read it from the request.
  r.pattern = route->pattern;
  route->handler(w, r);
}

}  // namespace velunor::ui
