/*
 * Answers a request with a file's bytes, settling in turn the preconditions, the content type, the
 * ranges and then the body. The in-memory overload wraps its text in a ContentSource and calls the
 * other, so both share one path. The caller puts Etag, and any Content-Type or Content-Encoding,
 * into the response headers beforehand, because the conditions and the type are judged from them.
 * Choosing a coding from Accept-Encoding is a separate step that touches no reply.
 */
#include "app/ui/file_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "net/http/mime.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"

namespace velunor::ui {

namespace {

enum class Cond { None, True, False };

// The most that is read from the start of the content to detect its type when the name gives none.
constexpr int64_t kSniffLen = 512;
// The largest piece read and written at a time, which bounds the memory a big file takes.
constexpr int64_t kCopyChunk = 256 * 1024;

// Strips only spaces and tabs. The result points into the caller's text.
std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One entity tag at the start of s ("x" or W/"x"), and the rest after it; empty when there is none.
std::pair<std::string_view, std::string_view> scanETag(std::string_view s) {
  s = trimOWS(s);
  // The opening quote of W/"x" is at index 2. The returned tag keeps its prefix and quotes, so
  // callers can still tell weak from strong.
  size_t start = base::startsWith(s, "W/") ? 2 : 0;
  // start is never beyond the end of s, so the subtraction cannot wrap around.
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    // Spaces, control characters and 0x7F are not allowed inside a tag and make it unreadable.
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
  }
  return {};
}

// Demanding a leading quote rules out weak tags, even two identical ones, and the empty tag of
// content that has none.
bool strongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a.front() == '"'; }

// For the weak comparison, where W/"x" and "x" count as the same.
std::string_view withoutWeak(std::string_view s) { return base::startsWith(s, "W/") ? s.substr(2) : s; }

// Walks a list of entity tags; "*" answers `star`, a tag `match` says matches answers `hit`.
template <class Match>
Cond scanList(std::string_view list, Cond star, Cond hit, Cond otherwise, Match match) {
  while (true) {
    list = trimOWS(list);
    if (list.empty()) break;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return star;
    auto [tag, rest] = scanETag(list);
    // An unreadable tag ends the walk. The tags before it have already been tried, so the answer
    // is `otherwise`.
    if (tag.empty()) break;
    if (match(tag)) return hit;
    list = rest;
  }
  return otherwise;
}

// A start and a length, while the header names the last byte inclusively: start 0 and length 100
// of 500 bytes gives "bytes 0-99/500".
struct Range {
  int64_t start = 0;
  int64_t length = 0;
  std::string contentRange(int64_t size) const {
    return fmt::format("bytes {}-{}/{}", start, start + length - 1, size);
  }
};

std::optional<int64_t> parseNumber(std::string_view s) {
  // Eighteen digits always fit in int64_t, so the loop cannot overflow. Longer numbers are
  // refused.
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// At most one flag is set, and then `ranges` is empty. No flag and no ranges means the whole
// content.
struct RangeResult {
  std::vector<Range> ranges;
  bool invalid = false;
  bool noOverlap = false;
};

// One malformed piece rejects the header, while a piece outside the content is dropped as long as
// another remains. With 1000 bytes, "bytes=0-99,900-" gives start 0 length 100 and start 900
// length 100.
RangeResult parseRange(std::string_view s, int64_t size) {
  RangeResult out;
  if (s.empty()) return out;
  if (!base::startsWith(s, "bytes=")) return {.invalid = true};
  bool noOverlap = false;
  for (const auto& piece : base::split(s.substr(6), ",")) {
    std::string_view ra = trimOWS(piece);
    if (ra.empty()) continue;
    size_t dash = ra.find('-');
    if (dash == std::string_view::npos) return {.invalid = true};
    std::string_view first = trimOWS(ra.substr(0, dash)), last = trimOWS(ra.substr(dash + 1));
    Range r;
    if (first.empty()) {
      auto n = parseNumber(last);
      if (!n) return {.invalid = true};
      // A suffix longer than the content means all of it. With 1000 bytes, "-200" starts at 800
      // and "-2000" at 0.
      int64_t i = std::min(*n, size);
      r.start = size - i;
      r.length = size - r.start;
    } else {
      auto a = parseNumber(first);
      if (!a) return {.invalid = true};
      if (*a >= size) {
        noOverlap = true;
        continue;
      }
      r.start = *a;
      if (last.empty()) {
        r.length = size - r.start;
      } else {
        auto b = parseNumber(last);
        if (!b || r.start > *b) return {.invalid = true};
        // The end is clipped to the last byte: "900-5000" of 1000 bytes gives 999 - 900 + 1 = 100.
        r.length = std::min(*b, size - 1) - r.start + 1;
      }
    }
    // A suffix of zero bytes selects nothing.
    if (r.length == 0) {
      noOverlap = true;
      continue;
    }
    out.ranges.push_back(r);
  }
  if (noOverlap && out.ranges.empty()) out.noOverlap = true;
  return out;
}

// A 304 has no body, so the headers describing one are removed, and this must happen before the
// status goes out. With an Etag present, Last-Modified adds nothing.
void writeNotModified(http::ResponseWriter& w) {
  auto& h = w.header();
  h.del("Content-Type");
  h.del("Content-Length");
  h.del("Content-Encoding");
  if (!h.get("Etag").empty()) h.del("Last-Modified");
  w.writeHeader(304);
}

// A q-value: 0 to 1 with up to three decimals; nullopt for anything else.
std::optional<int> parseQuality(std::string_view s) {
  if (s.empty() || s.size() > 5 || (s[0] != '0' && s[0] != '1')) return std::nullopt;
  int thousandths = (s[0] - '0') * 1000;
  if (s.size() > 1) {
    if (s[1] != '.') return std::nullopt;
    // Each decimal counts a tenth of the one before: "0.25" is 200 + 50 = 250.
    int scale = 100;
    for (char c : s.substr(2)) {
      if (c < '0' || c > '9') return std::nullopt;
      thousandths += (c - '0') * scale;
      scale /= 10;
    }
  }
  // Catches values such as "1.5", which pass the digit checks but exceed 1.
  if (thousandths > 1000) return std::nullopt;
  return thousandths;
}

}  // namespace

// Weighs the forms that exist against the header. "gzip;q=0.5, br;q=0.8" gives 500 and 800, so
// brotli is chosen if the file has it, else gzip. An empty header names nothing, all weights are 0
// and the plain form is sent.
Coding chooseCoding(std::string_view acceptEncoding, bool haveGzip, bool haveBrotli) {
  // Weights in thousandths; -1 where the header does not name the coding.
  int gzip = -1, brotli = -1, identity = -1, any = -1;
  for (const auto& element : base::split(acceptEncoding, ",")) {
    auto params = base::split(element, ";");
    std::string coding = base::toLowerAscii(trimOWS(params[0]));
    if (coding.empty()) continue;
    // A coding without a q-value has full weight.
    std::optional<int> q = 1000;
    for (size_t i = 1; i < params.size(); ++i) {
      std::string_view p = trimOWS(params[i]);
      if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') q = parseQuality(trimOWS(p.substr(2)));
    }
    if (!q) continue;  // a weight that cannot be read says nothing
    int* slot = coding == "gzip" || coding == "x-gzip" ? &gzip
                : coding == "br"                       ? &brotli
                : coding == "identity"                 ? &identity
                : coding == "*"                        ? &any
                                                       : nullptr;
    // A coding named twice keeps its higher weight.
    if (slot) *slot = std::max(*slot, *q);
  }
  // A coding's own weight beats "*", even when it is 0: "gzip;q=0, *" rules gzip out and gives
  // brotli 1000. A form the file lacks weighs 0.
  auto weight = [&](int named, bool have) { return !have ? 0 : named >= 0 ? named : std::max(any, 0); };
  int br = weight(brotli, haveBrotli), gz = weight(gzip, haveGzip);
  int best = std::max(br, gz);
  // The plain form competes only when the request names it (or "*"); otherwise any acceptable
  // compressed form is preferred, and the plain one is what is left.
  int plain = identity >= 0 ? identity : any >= 0 ? any : 0;
  // The comparison is strict, so for "*" alone, where all weigh 1000, a compressed form still
  // wins.
  if (best == 0 || plain > best) return Coding::Identity;
  return br >= gz ? Coding::Brotli : Coding::Gzip;
}

void serveContent(http::ResponseWriter& w, const http::Request& r, std::string_view name, std::string_view content) {
  ContentSource memory{static_cast<int64_t>(content.size()),
                       [content](int64_t offset, size_t n, std::string& out) -> base::Result<> {
                         // substr shortens n at the end of the content, as a ContentSource may.
                         // The offset must not lie beyond the end.
                         out.assign(content.substr(static_cast<size_t>(offset), n));
                         return {};
                       }};
  serveContent(w, r, name, memory);
}

void serveContent(http::ResponseWriter& w, const http::Request& r, std::string_view name, const ContentSource& content) {
  auto& h = w.header();
  // Empty when the caller set none. No listed tag can match then, only "*".
  const std::string etag = h.get("Etag");
  bool getOrHead = r.method == "GET" || r.method == "HEAD";

  // Preconditions. Without a modification time the date headers never decide anything.
  if (std::string im = r.header.get("If-Match"); !im.empty()) {
    Cond c = scanList(im, Cond::True, Cond::True, Cond::False, [&](std::string_view t) { return strongMatch(t, etag); });
    if (c == Cond::False) {
      w.writeHeader(412);
      return;
    }
  }
  if (std::string inm = r.header.get("If-None-Match"); !inm.empty()) {
    // False means a listed tag matches, so the client already holds this content. The weak
    // comparison is enough for that.
    Cond c = scanList(inm, Cond::False, Cond::False, Cond::True,
                      [&](std::string_view t) { return withoutWeak(t) == withoutWeak(etag); });
    if (c == Cond::False) {
      if (getOrHead) writeNotModified(w);
      else w.writeHeader(412);
      return;
    }
  }
  std::string rangeHeader = r.header.get("Range");
  if (!rangeHeader.empty() && getOrHead) {
    // If-Range guards a resumed download: when its tag is not the current one, the range is
    // dropped and the whole content is sent instead of a piece of a different version.
    if (std::string ir = r.header.get("If-Range"); !ir.empty()) {
      auto [tag, rest] = scanETag(ir);
      // A date cannot match content without a modification time.
      if (tag.empty() || !strongMatch(tag, etag)) rangeHeader.clear();
    }
  }

  const int64_t size = content.size;
  std::string ctype;
  if (!h.has("Content-Type")) {
    ctype = http::typeByExtension(http::extensionOf(name));
    if (ctype.empty()) {
      std::string head;
      // Read before any status is sent, so a failure here can still become a 500.
      if (auto ok = content.read(0, static_cast<size_t>(std::min<int64_t>(size, kSniffLen)), head); !ok) {
        http::error(w, "500 Internal Server Error", 500);
        return;
      }
      ctype = http::detectContentType(head);
    }
    h.set("Content-Type", ctype);
  } else {
    // Kept in a variable because a multipart reply repeats it in each part and replaces the header
    // itself.
    ctype = h.get("Content-Type");
  }

  int code = 200;
  auto parsed = parseRange(rangeHeader, size);
  // Some clients send a range with every request; an empty file cannot satisfy one, so it is
  // sent whole instead of refused.
  if (parsed.noOverlap && size == 0) parsed = {};
  if (parsed.invalid || parsed.noOverlap) {
    if (parsed.noOverlap) h.set("Content-Range", fmt::format("bytes */{}", size));
    h.del("Content-Encoding");  // the error text goes out plain, whatever form was chosen
    h.del("Etag");
    http::error(w, parsed.noOverlap ? "invalid range: failed to overlap" : "invalid range", 416);
    return;
  }
  auto& ranges = parsed.ranges;
  int64_t sum = 0;
  for (const auto& rg : ranges) sum += rg.length;
  // Overlapping ranges can add up to more than the file: "0-999,0-999" of 1000 bytes sums to 2000
  // and is answered with a plain 200.
  if (sum > size) ranges.clear();  // asking for more than the whole: send the whole

  // The body as literal parts and ranges of the content, in order.
  struct Part {
    // A part is either text with a zero-length range or a range without text, so the two lengths
    // can simply be added.
    std::string text;
    Range range;
  };
  std::vector<Part> parts;
  if (ranges.empty()) {
    parts.push_back({{}, {0, size}});
  } else if (ranges.size() == 1) {
    code = 206;
    h.set("Content-Range", ranges[0].contentRange(size));
    parts.push_back({{}, ranges[0]});
  } else {
    code = 206;
    // The fallback text goes through hex as well, so the boundary consists of hex digits either
    // way.
    std::string boundary = base::crypto::hex(base::crypto::randomBytes(16).value_or("velunor-boundary"));
    for (size_t i = 0; i < ranges.size(); ++i) {
      // The line break before a boundary belongs to the separator, not to the preceding range, so
      // the first part has none.
      parts.push_back({fmt::format("{}--{}\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n", i > 0 ? "\r\n" : "",
                                   boundary, ranges[i].contentRange(size), ctype),
                       {}});
      parts.push_back({{}, ranges[i]});
    }
    parts.push_back({fmt::format("\r\n--{}--\r\n", boundary), {}});
    h.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  int64_t length = 0;
  // Summed over the same list that is sent below, so Content-Length also covers the multipart
  // separators.
  for (const auto& p : parts) length += static_cast<int64_t>(p.text.size()) + p.range.length;
  h.set("Accept-Ranges", "bytes");
  h.set("Content-Length", std::to_string(length));
  w.writeHeader(code);
  // HEAD gets the status and headers a GET would get, including the length.
  if (r.method == "HEAD") return;
  std::string chunk;
  for (const auto& p : parts) {
    if (!p.text.empty() && !w.write(p.text)) return;
    for (int64_t at = p.range.start, end = p.range.start + p.range.length; at < end;) {
      size_t n = static_cast<size_t>(std::min<int64_t>(end - at, kCopyChunk));
      // An empty piece would never move `at` forward, so it counts as a failure instead of looping
      // forever.
      if (auto ok = content.read(at, n, chunk); !ok || chunk.empty()) {
        w.abort();  // the status has gone out: only a broken transfer can tell the client
        return;
      }
      if (!w.write(chunk)) return;
      // Advances by what was really read, so a short read is simply continued.
      at += static_cast<int64_t>(chunk.size());
    }
  }
}

}  // namespace velunor::ui
