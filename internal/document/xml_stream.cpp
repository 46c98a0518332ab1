/*
 * Reads XML as a stream of events, so a large part never has to be held whole. feed() appends a
 * piece to a buffer, and step() takes one complete token at a time from it, passing tags to tag();
 * an unfinished token waits for the next piece. A callback that returns false stops the reading,
 * as an error does, and only error_ tells the two apart. finish() must follow the last piece to
 * catch a document cut short. streamXmlEntry() drives all this from a zip entry.
 */
#include "internal/document/xml_stream.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "internal/document/zip.hpp"

namespace velunor::document {

namespace {

// A tag, comment or entity longer than this is not a spreadsheet's: the part is refused rather than
// held whole.
constexpr size_t kMaxToken = 1 << 20;
// Elements open at once; deeper is a bomb, not a document.
constexpr size_t kMaxDepth = 256;

// Drops the namespace prefix, so callbacks see "row" for both "row" and "x:row". The result is a
// view into the argument.
std::string_view localOf(std::string_view name) {
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool nameChar(char c) {
  return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>' || c == '=');
}

// Decodes the five named entities and character references; anything else stays as written.
std::string decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      size_t amp = s.find('&', i);
      if (amp == std::string_view::npos) amp = s.size();
      out.append(s.substr(i, amp - i));
      i = amp;
      continue;
    }
    size_t semi = s.find(';', i);
    // The longest reference without leading zeros, such as &#x10FFFF;, has its semicolon 9
    // characters on. Farther than 12, the ampersand is taken as plain text and reading goes on
    // right after it.
    if (semi == std::string_view::npos || semi - i > 12) {
      out.push_back('&');
      ++i;
      continue;
    }
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    if (ent == "lt") out.push_back('<');
    else if (ent == "gt") out.push_back('>');
    else if (ent == "amp") out.push_back('&');
    else if (ent == "quot") out.push_back('"');
    else if (ent == "apos") out.push_back('\'');
    else if (ent.size() > 1 && ent[0] == '#') {
      bool hex = ent[1] == 'x' || ent[1] == 'X';
      std::string digits(ent.substr(hex ? 2 : 1));
      char* end = nullptr;
      unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      // Zero, surrogates, values past the last code point and digits with a stray character are
      // not characters: &#x41; gives A, but &#xD800; stays as written.
      if (digits.empty() || *end || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out.append(s.substr(i, semi + 1 - i));
      } else {
        base::appendRune(out, static_cast<char32_t>(cp));
      }
    } else {
      out.append(s.substr(i, semi + 1 - i));
    }
    i = semi + 1;
  }
  return out;
}

}  // namespace

// Returns false so that callers can record the reason and leave in one statement.
bool XmlStream::fail(std::string why) {
  error_ = std::move(why);
  stopped_ = true;
  return false;
}

bool XmlStream::feed(std::string_view piece) {
  if (stopped_) return false;
  buf_.append(piece);
  while (step()) {
  }
  if (stopped_) return false;
  // Erased only after the loop, because step() and tag() work on views into buf_.
  buf_.erase(0, pos_);
  pos_ = 0;
  // Complete tokens are gone by now, so the limit measures just the unfinished one, not the size
  // of the piece.
  if (buf_.size() > kMaxToken) return fail("parse XML: a token longer than 1 MiB");
  return true;
}

// True means a token was consumed and another may follow. On an incomplete token pos_ stays put,
// so the next feed() scans it again from its start.
bool XmlStream::step() {
  if (stopped_ || pos_ >= buf_.size()) return false;
  std::string_view rest = std::string_view(buf_).substr(pos_);
  if (rest[0] != '<') {
    size_t lt = rest.find('<');
    std::string_view run = rest.substr(0, lt);
    if (lt == std::string_view::npos) {
      // Hand over all but a possibly cut entity, so a long run never piles up.
      size_t amp = run.rfind('&');
      // With "a &am" at the end of a piece, "a " is handed over and "&am" waits. One text may
      // therefore reach the callback in several calls, which it has to join.
      if (amp != std::string_view::npos && run.find(';', amp) == std::string_view::npos) run = run.substr(0, amp);
      if (run.empty()) return false;
    }
    pos_ += run.size();
    if (events_.text && !events_.text(decode(run))) stopped_ = true;
    return !stopped_;
  }
  auto until = [&](std::string_view close, size_t from) -> size_t {
    size_t at = rest.find(close, from);
    return at == std::string_view::npos ? at : at + close.size();
  };
  size_t len;
  // An opening cut short, such as "<!-", falls through to the DOCTYPE branch, finds no '>' there
  // and waits for more. The search starts after the opening, whose own dashes must not count as
  // the end.
  if (rest.starts_with("<!--")) {
    if ((len = until("-->", 4)) == std::string_view::npos) return false;
  } else if (rest.starts_with("<![CDATA[")) {
    if ((len = until("]]>", 9)) == std::string_view::npos) return false;
    // Passed on undecoded, since references have no meaning in CDATA. The 12 is the opening's 9
    // characters plus the closing 3.
    if (events_.text && !events_.text(rest.substr(9, len - 12))) stopped_ = true;
  } else if (rest.starts_with("<?")) {
    if ((len = until("?>", 2)) == std::string_view::npos) return false;
  } else if (rest.starts_with("<!")) {
    // A DOCTYPE, its internal subset in brackets included.
    size_t bracket = rest.find('[');
    size_t gt = rest.find('>');
    if (gt == std::string_view::npos) return false;
    // Declarations in the subset have their own '>', so the one that counts comes after the
    // closing bracket. The content is skipped: entities declared there stay as written in the
    // text.
    if (bracket != std::string_view::npos && bracket < gt) {
      size_t close = rest.find("]", bracket);
      if (close == std::string_view::npos || (gt = rest.find('>', close)) == std::string_view::npos) return false;
    }
    len = gt + 1;
  } else {
    // A tag: up to the first '>' outside quotes.
    char quote = 0;
    len = std::string_view::npos;
    for (size_t i = 1; i < rest.size(); ++i) {
      char c = rest[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        len = i + 1;
        break;
      }
    }
    if (len == std::string_view::npos) return false;
    pos_ += len;
    return tag(rest.substr(1, len - 2)) && !stopped_;
  }
  pos_ += len;
  return !stopped_;
}

// Gets the tag without its angle brackets. False is a syntax error; a callback's stop still
// returns true and shows in stopped_.
bool XmlStream::tag(std::string_view body) {
  if (body.starts_with("/")) {
    std::string_view name = base::trimSpace(body.substr(1));
    // Names are compared with their prefix, so "x:row" is not closed by "row".
    if (open_.empty() || open_.back() != name) return fail("parse XML: mismatched end tag");
    open_.pop_back();
    if (events_.end && !events_.end(localOf(name))) stopped_ = true;
    return true;
  }
  bool empty = body.ends_with("/");
  if (empty) body.remove_suffix(1);
  size_t i = 0;
  while (i < body.size() && nameChar(body[i])) ++i;
  std::string_view qualified = body.substr(0, i);
  std::string_view name = localOf(qualified);
  if (name.empty()) return fail("parse XML: a tag without a name");
  if (open_.empty() && rootSeen_) return fail("parse XML: more than one root element");
  if (open_.size() >= kMaxDepth) return fail("parse XML: elements nested too deep");
  rootSeen_ = true;
  // An empty element gets no end tag, so it is not put on the stack; its end event is sent below,
  // right after the start.
  if (!empty) open_.emplace_back(qualified);
  XmlEvents::Attributes attrs;
  while (i < body.size()) {
    while (i < body.size() && !nameChar(body[i])) ++i;
    size_t start = i;
    while (i < body.size() && nameChar(body[i])) ++i;
    std::string_view attr = body.substr(start, i - start);
    if (attr.empty()) break;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r' || body[i] == '=')) ++i;
    if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) return fail("parse XML: an attribute without a quoted value");
    char q = body[i++];
    size_t close = body.find(q, i);
    if (close == std::string_view::npos) return fail("parse XML: an attribute without a quoted value");
    // Attribute names lose their prefix as well: r:id arrives as "id".
    attrs.emplace_back(localOf(attr), decode(body.substr(i, close - i)));
    i = close + 1;
  }
  if (events_.start && !events_.start(name, attrs)) {
    stopped_ = true;
    return true;
  }
  if (empty && events_.end && !events_.end(name)) stopped_ = true;
  return true;
}

bool XmlStream::finish() {
  // After a callback's stop the rest was never read, so open elements are no error.
  if (stopped_) return error_.empty();
  if (!open_.empty() || !rootSeen_ || !base::isBlank(std::string_view(buf_).substr(pos_)))
    return fail("parse XML: the document ends early");
  return true;
}

base::Result<> streamXmlEntry(ZipReader& zip, const ZipEntry& entry, XmlEvents events) {
  XmlStream stream(std::move(events));
  // An error is how the callback ends zip.read() early, so a wanted stop travels as this sentinel
  // and is turned back into success below.
  static const base::Error enough = base::Error::sentinel("xml-stream-enough", "enough read");
  auto read = zip.read(entry, [&](std::string_view piece) -> base::Result<> {
    if (stream.feed(piece)) return {};
    if (!stream.error().empty()) return base::fail(stream.error(), base::ErrorKind::Parse);
    return std::unexpected(enough);
  });
  if (!read && read.error().is(enough)) return {};
  // Checked only when the entry was read to its end; a failed read keeps its own error.
  if (read && !stream.finish()) return base::fail(stream.error(), base::ErrorKind::Parse);
  return read;
}

}  // namespace velunor::document
