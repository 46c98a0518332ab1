/*
 * Turns raw mail into readable UTF-8 text and prepares addresses, headers and bodies for sending.
 * On reading, a message is split into headers and body, its nested parts are walked for the first
 * plain text or HTML, and each candidate passes through transfer decoding and then charset
 * conversion. That side is lenient: damaged or cut input yields what can be recovered. Address
 * parsing is strict instead, and one bad address fails the whole list. Split parts are views into
 * the source text, which must outlive the walk.
 */
#include "app/tools/mail/mime.hpp"

#include <fmt/format.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "base/base64.hpp"
#include "base/html.hpp"
#include "base/text.hpp"

namespace velunor::tools::mime {

namespace {

// Gives nullopt only when iconv can't open the charset. Bad bytes become replacement characters,
// and a character cut off at the end is dropped.
std::optional<std::string> iconvToUtf8(const std::string& charset, std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Copied because iconv() takes a pointer to non-const input.
  std::string in(bytes), out;
  char* ip = in.data();
  size_t il = in.size();
  char chunk[4096];
  while (il > 0) {
    char* op = chunk;
    size_t ol = sizeof chunk;
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    // Saved at once, since the append below may allocate and change errno.
    int err = errno;
    out.append(chunk, sizeof chunk - ol);
    if (rc != static_cast<size_t>(-1)) break;
    // The chunk is full, but iconv has already moved ip and il past what it converted, so the next
    // round continues with an empty chunk.
    if (err == E2BIG) continue;
    if (err == EILSEQ) {
      // U+FFFD in UTF-8. Skipping exactly one input byte guarantees progress and lets conversion
      // pick up at the next valid character.
      out += "\xEF\xBF\xBD";
      ++ip;
      --il;
      continue;
    }
    break;  // EINVAL: a character cut at the end
  }
  iconv_close(cd);
  return out;
}

}  // namespace

// Tries the declared charset first and falls back step by step, so text with a missing, wrong or
// unknown label still gives a result.
std::string toUtf8(std::string_view charset, std::string_view bytes) {
  std::string cs = base::toLowerAscii(base::trim(charset));
  bool ascii = true;
  // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and pass
  // as ASCII.
  for (unsigned char c : bytes) ascii = ascii && c < 0x80;
  // 7-bit text reads the same in every ASCII-based charset; the stateful 7-bit ones need iconv.
  bool stateful = base::startsWith(cs, "iso-2022") || base::startsWith(cs, "utf-7") || base::startsWith(cs, "hz") ||
                  base::startsWith(cs, "utf-16") || base::startsWith(cs, "utf-32");
  // ISO-2022-JP, for one, writes Japanese entirely in bytes below 0x80, so without the stateful
  // test its escape sequences would come out as text.
  if (ascii && !stateful) return std::string(bytes);
  if (cs.empty() || cs == "us-ascii" || cs == "ascii") {
    // Mislabelled 8-bit text: UTF-8 when it is valid, else the usual Western code page.
    if (base::validUtf8(bytes)) return std::string(bytes);
    cs = "windows-1252";
  }
  // Empty only for a charset iconv doesn't know. Then valid UTF-8 is taken as such, and otherwise
  // ISO-8859-1, which assigns a character to every byte value.
  if (auto out = iconvToUtf8(cs, bytes)) return *out;
  if (base::validUtf8(bytes)) return std::string(bytes);
  return iconvToUtf8("ISO-8859-1", bytes).value_or(base::toValidUtf8(bytes));
}

std::string decodeQuotedPrintable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '=') {
      out.push_back(s[i]);
      continue;
    }
    // An "=" at the end of a line is a soft break: both vanish and the line continues. A bare LF
    // is accepted as well as CR LF.
    if (i + 1 < s.size() && s[i + 1] == '\n') {
      i += 1;
    } else if (i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
      i += 2;
    } else if (i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      // "=C3" gives 12 * 16 + 3 = 195, one byte. Characters of several bytes are put together
      // later by the charset conversion.
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else if (i + 1 < s.size()) {
      // An "=" that starts no escape is kept, so "1=x2" survives unchanged. One at the very end of
      // the input is dropped, like a soft break cut short.
      out.push_back('=');
    }
  }
  return out;
}

std::string decodeBase64Lenient(std::string_view s) {
  std::string clean;
  // Line breaks and stray characters are skipped, and padding ends the data.
  for (char c : s) {
    if (c == '=') break;
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') clean.push_back(c);
  }
  // A single leftover character carries 6 bits, less than a byte. Input cut to 9 characters is
  // thus decoded as 8, giving 6 bytes.
  if (clean.size() % 4 == 1) clean.pop_back();
  auto d = base::base64::decode(clean, base::base64::RawStdEncoding);
  return d ? *d : std::string();
}

// Drops the tags and keeps the text, with line breaks for block elements. Input cut inside a tag
// or a script keeps the text found before it.
std::string htmlToText(std::string_view html) {
  static const char* const blocks[] = {"br", "p", "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6",
                                       "table", "ul", "ol", "blockquote", "hr", "pre", "section", "article",
                                       "header", "footer", "title"};
  std::string text;
  for (size_t i = 0; i < html.size();) {
    if (html[i] != '<') {
      text.push_back(html[i++]);
      continue;
    }
    if (html.substr(i, 4) == "<!--") {
      size_t end = html.find("-->", i + 4);
      // A comment that isn't closed swallows the rest of the input.
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    size_t close = html.find('>', i);
    if (close == std::string_view::npos) break;
    std::string_view tag = html.substr(i + 1, close - i - 1);
    bool ending = !tag.empty() && tag[0] == '/';
    if (ending) tag.remove_prefix(1);
    size_t n = 0;
    while (n < tag.size() && std::isalnum(static_cast<unsigned char>(tag[n]))) ++n;
    // Only the leading letters and digits count, so "br/" and "p class=x" give "br" and "p".
    std::string name = base::toLowerAscii(tag.substr(0, n));
    i = close + 1;
    if (!ending && (name == "script" || name == "style" || name == "head")) {
      // Lowering ASCII letters keeps the length, so an offset found in the lowered copy also holds
      // in html.
      size_t end = base::toLowerAscii(html.substr(i)).find("</" + name);
      if (end == std::string::npos) break;
      size_t gt = html.find('>', i + end);
      i = gt == std::string_view::npos ? html.size() : gt + 1;
      continue;
    }
    if (name == "td" || name == "th") {
      // Keeps the texts of neighbouring table cells from running together.
      text.push_back(' ');
    } else {
      for (const char* b : blocks) {
        // Opening and closing tags both count: "<p>Hi</p>" becomes "\nHi\n". Tags outside the list
        // vanish without a trace.
        if (name == b) {
          text.push_back('\n');
          break;
        }
      }
    }
  }
  // Entities come last: decoded earlier, "&lt;b&gt;" would turn into a tag and be removed instead
  // of showing as "<b>".
  return base::unescapeHTML(text);
}

namespace {

struct Entity {
  std::map<std::string, std::string> headers;  // lower-case names, unfolded values
  // A view into the text given to splitEntity(), valid only as long as that text.
  std::string_view body;
};

bool headerName(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (size_t k = 0; k < colon; ++k) {
    unsigned char c = static_cast<unsigned char>(line[k]);
    // Names are printable ASCII without spaces, so a sentence such as "Hello there: x" isn't taken
    // for a header.
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

// Headers up to the first empty line. A text whose first line is no header has none.
std::optional<Entity> splitEntity(std::string_view s) {
  Entity e;
  size_t at = 0;
  // The header that a following folded line belongs to.
  std::string name;
  bool first = true;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    std::string_view line = s.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    size_t next = nl == std::string_view::npos ? s.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      // If the very first line is empty, there are no headers and everything after it is body.
      e.body = s.substr(next);
      return e;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !name.empty()) {
      // A folded line joins its header with one space: "Subject: a" followed by " b" gives "a b".
      e.headers[name] += " " + base::trim(line);
    } else if (headerName(line)) {
      size_t colon = line.find(':');
      // A repeated header switches name to "\x01", a key headerName() can't let through. Its
      // folded lines gather there instead of being added to the first value.
      name = base::toLowerAscii(line.substr(0, colon));
      // The first of a repeated header counts.
      if (!e.headers.contains(name)) e.headers[name] = base::trim(line.substr(colon + 1));
      else name = "\x01";
    } else if (first) {
      // Only the first line decides this; a later line that is no header is skipped.
      return std::nullopt;
    }
    first = false;
    at = next;
  }
  // The input ended inside the headers, so there is no body.
  e.body = {};
  return e;
}

struct ContentType {
  // The type used when the header is missing or names none.
  std::string type = "text/plain";
  std::map<std::string, std::string> params;
};

// Splits at semicolons outside quotes and removes the quotes on the way: name="a;b" stays one
// parameter with the value a;b.
ContentType parseContentType(const std::string& value) {
  ContentType ct;
  std::vector<std::string> pieces;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted && c == '\\' && i + 1 < value.size()) {
      cur.push_back(value[++i]);
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      pieces.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  pieces.push_back(cur);
  std::string type = base::toLowerAscii(base::trim(pieces[0]));
  if (!type.empty()) ct.type = type;
  for (size_t k = 1; k < pieces.size(); ++k) {
    size_t eq = pieces[k].find('=');
    if (eq == std::string::npos) continue;
    // Names are lowered for lookup, but values keep their case because a multipart boundary must
    // match exactly. The split is at the first "=", so a value may contain more of them.
    ct.params[base::toLowerAscii(base::trim(pieces[k].substr(0, eq)))] = base::trim(pieces[k].substr(eq + 1));
  }
  return ct;
}

std::string header(const Entity& e, const std::string& name) {
  auto it = e.headers.find(name);
  return it == e.headers.end() ? std::string() : it->second;
}

std::string decodedText(const Entity& e, const ContentType& ct) {
  // The transfer encoding is undone first, because the charset describes the decoded bytes. Any
  // other encoding, such as 7bit or 8bit, leaves the body as it is.
  std::string cte = base::toLowerAscii(base::trim(header(e, "content-transfer-encoding")));
  std::string bytes;
  if (cte == "base64") {
    bytes = decodeBase64Lenient(e.body);
  } else if (cte == "quoted-printable") {
    bytes = decodeQuotedPrintable(e.body);
  } else {
    bytes = std::string(e.body);
  }
  auto cs = ct.params.find("charset");
  return toUtf8(cs == ct.params.end() ? "" : cs->second, bytes);
}

// The parts between "--boundary" lines; the last may be cut short.
std::vector<std::string_view> multipartParts(std::string_view body, const std::string& boundary) {
  std::vector<std::string_view> parts;
  std::string delim = "--" + boundary;
  size_t at = 0;
  // Unset until the first delimiter, so introductory text before it is not returned as a part.
  std::optional<size_t> start;
  while (at <= body.size()) {
    size_t nl = body.find('\n', at);
    size_t end = nl == std::string_view::npos ? body.size() : nl;
    std::string_view line = body.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (base::startsWith(line, delim)) {
      std::string_view rest = base::trimSpace(line.substr(delim.size()));
      // With boundary "b1" the line "--b12" also has the prefix, but leaves "2" and is passed
      // over. Trailing white space is allowed.
      if (rest.empty() || rest == "--") {
        if (start) {
          // In "--b\r\nHi\r\n--b--" the part starts at 5 and the closing delimiter at 9. Taking
          // off LF and CR moves stop to 7, which leaves "Hi".
          size_t stop = at;
          // The line break before a delimiter belongs to it.
          if (stop > *start && body[stop - 1] == '\n') --stop;
          if (stop > *start && body[stop - 1] == '\r') --stop;
          parts.push_back(body.substr(*start, stop - *start));
        }
        // Text after the closing delimiter is ignored.
        if (rest == "--") return parts;
        start = nl == std::string_view::npos ? body.size() : nl + 1;
      }
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  if (start && *start < body.size()) parts.push_back(body.substr(*start));
  return parts;
}

// Visits parts depth first and fills plain and html with the first of each kind. The search ends
// at a plain text, while after HTML it goes on in case a plain text follows.
void walk(const Entity& e, int depth, std::optional<std::string>& plain, std::optional<std::string>& html) {
  ContentType ct = parseContentType(header(e, "content-type"));
  bool attachment = base::startsWith(base::toLowerAscii(base::trim(header(e, "content-disposition"))), "attachment");
  if (base::startsWith(ct.type, "multipart/")) {
    auto b = ct.params.find("boundary");
    // Without a boundary the parts can't be told apart. The depth limit bounds the recursion on
    // deeply nested messages.
    if (b == ct.params.end() || b->second.empty() || depth > 8) return;
    for (auto part : multipartParts(e.body, b->second)) {
      if (plain) return;
      auto sub = splitEntity(part);
      if (!sub) {
        // A part with no headers is plain text (RFC 2046 defaults).
        sub = Entity{};
        sub->body = part;
        if (!part.empty() && (part[0] == '\n' || part[0] == '\r')) sub->body = base::trimSpace(part);
      }
      walk(*sub, depth + 1, plain, html);
    }
    return;
  }
  // Keeps an attached text file from being shown as the message itself.
  if (attachment) return;
  if (ct.type == "text/plain" && !plain) {
    plain = decodedText(e, ct);
  } else if (ct.type == "text/html" && !html) {
    html = htmlToText(decodedText(e, ct));
  }
}

}  // namespace

std::string messageText(std::string_view source) {
  auto top = splitEntity(source);
  // A source that doesn't begin with a header is treated as bare text with no declared charset.
  if (!top) return toUtf8("", source);
  std::optional<std::string> plain, html;
  walk(*top, 0, plain, html);
  // Plain text wins over HTML wherever it stands in the message, even when it is empty. A message
  // with neither gives an empty string.
  if (plain) return *plain;
  if (html) return *html;
  return "";
}

// --- addresses ---

namespace {

bool validAddress(std::string_view a) {
  size_t at = a.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= a.size()) return false;
  // The first and last @ must be the same one.
  if (a.find('@') != at) return false;
  for (unsigned char c : a) {
    if (c <= ' ' || c == 0x7f || std::strchr("<>()[]\\,;:\"", c)) return false;
  }
  std::string_view domain = a.substr(at + 1);
  return domain.front() != '.' && domain.back() != '.' && domain.find("..") == std::string_view::npos;
}

std::string unquote(std::string_view s) {
  std::string t = base::trim(s);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < t.size(); ++i) {
      // The bound keeps a backslash right before the closing quote from skipping over that quote;
      // it is copied as an ordinary character.
      if (t[i] == '\\' && i + 2 < t.size()) ++i;
      out.push_back(t[i]);
    }
    return out;
  }
  return t;
}

}  // namespace

// Works in two passes: split the text into items, then take each item apart into name and address.
// Blank items are skipped, so a trailing comma does no harm and an empty text gives an empty list.
base::Result<std::vector<Mailbox>> parseAddressList(std::string_view text) {
  std::vector<std::string> items;
  std::string cur;
  bool quoted = false;
  int angle = 0, paren = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted && c == '\\' && i + 1 < text.size()) {
      // The backslash stays in the item, since unquote() resolves it later.
      cur.push_back(c);
      cur.push_back(text[++i]);
      continue;
    }
    if (c == '"' && angle == 0 && paren == 0) quoted = !quoted;
    if (!quoted) {
      if (c == '<') ++angle;
      if (c == '>' && angle > 0) --angle;
      if (c == '(' && angle == 0) ++paren;
      if (c == ')' && paren > 0) --paren;
    }
    // Separators count only outside quotes, angle brackets and comments, so "Doe, Jane" in quotes
    // remains one name.
    if ((c == ',' || c == ';') && !quoted && angle == 0 && paren == 0) {
      items.push_back(cur);
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  items.push_back(cur);
  std::vector<Mailbox> out;
  for (const auto& raw : items) {
    std::string item = base::trim(raw);
    if (item.empty()) continue;
    Mailbox m;
    size_t lt = std::string::npos;
    bool q = false;
    for (size_t i = 0; i < item.size(); ++i) {
      if (item[i] == '\\' && q) {
        ++i;
      } else if (item[i] == '"') {
        q = !q;
      } else if (item[i] == '<' && !q) {
        // The last unquoted "<" wins, and everything before it becomes the name.
        lt = i;
      }
    }
    if (lt != std::string::npos) {
      size_t gt = item.find('>', lt);
      if (gt == std::string::npos) return base::fail(fmt::format("invalid email address {}", base::quote(item)));
      m.address = base::trim(item.substr(lt + 1, gt - lt - 1));
      m.name = unquote(item.substr(0, lt));
    } else {
      m.address = item;
      // A trailing comment names the person: bob@x (Bob).
      if (size_t open = item.find('('); open != std::string::npos && item.back() == ')') {
        // In "bob@x (Bob)" open is 6 and the length 11, so the name is 3 characters from index 7.
        m.address = base::trim(item.substr(0, open));
        m.name = base::trim(item.substr(open + 1, item.size() - open - 2));
      }
    }
    if (base::startsWith(m.address, "mailto:")) m.address.erase(0, 7);
    if (!validAddress(m.address)) return base::fail(fmt::format("invalid email address {}", base::quote(item)));
    out.push_back(std::move(m));
  }
  return out;
}

std::string formatMailbox(const Mailbox& m) {
  if (m.name.empty()) return m.address;
  // Checked before quoting, because encoded words aren't recognized inside a quoted string.
  if (needsEncoding(m.name)) return qEncode(m.name) + " <" + m.address + ">";
  bool special = false;
  for (char c : m.name) special = special || std::strchr("()<>[]:;@\\,.\"", c) != nullptr;
  if (!special) return m.name + " <" + m.address + ">";
  std::string q = "\"";
  for (char c : m.name) {
    // Quotes and backslashes are escaped so that unquote() gets the same name back.
    if (c == '"' || c == '\\') q.push_back('\\');
    q.push_back(c);
  }
  return q + "\" <" + m.address + ">";
}

// --- encodings for sending ---

bool needsEncoding(std::string_view s) {
  for (unsigned char c : s) {
    // CR and LF count as well, so a line break in a name is encoded and can't begin a new header
    // line.
    if ((c < ' ' || c > '~') && c != '\t') return true;
  }
  return false;
}

std::string qEncode(std::string_view s) {
  // 75 less "=?utf-8?q?" and "?=".
  constexpr size_t kMaxContent = 75 - 10 - 2;
  std::vector<std::string> words;
  std::string cur;
  // Goes by whole characters, since RFC 2047 forbids splitting one between two encoded words.
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = base::decodeRune(s, i);
    (void)r;
    std::string enc;
    for (size_t k = 0; k < n; ++k) {
      unsigned char b = static_cast<unsigned char>(s[i + k]);
      if (b == ' ') {
        // In this encoding an underscore stands for a space; a real underscore is written as
        // "=5F".
        enc += '_';
      } else if (std::isalnum(b) || std::strchr("!*+-/", b)) {
        // Only what RFC 2047 allows inside a display name as well as in a subject.
        enc += static_cast<char>(b);
      } else {
        enc += fmt::format("={:02X}", b);
      }
    }
    // The limit is 63. With 58 characters collected, "=C3=A9" for é would make 64, so it opens the
    // next word.
    if (!cur.empty() && cur.size() + enc.size() > kMaxContent) {
      words.push_back("=?utf-8?q?" + cur + "?=");
      cur.clear();
    }
    cur += enc;
    i += n;
  }
  // Readers drop the white space between neighbouring encoded words, so folding adds no space to
  // the text.
  if (!cur.empty()) words.push_back("=?utf-8?q?" + cur + "?=");
  // Folded between words, so no header line grows past the limit.
  return base::join(words, "\r\n ");
}

std::string encodeQuotedPrintable(std::string_view text) {
  // Every kind of line end is reduced to LF first, so the output has CR LF throughout.
  std::string t = base::replaceAll(base::replaceAll(text, "\r\n", "\n"), "\r", "\n");
  std::string out;
  auto lines = base::split(t, "\n");
  for (size_t li = 0; li < lines.size(); ++li) {
    const std::string& line = lines[li];
    std::string cur;
    for (size_t i = 0; i < line.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      bool last = i + 1 == line.size();
      std::string enc;
      // A space or tab ending a line is escaped, because mail transport may strip it: "a " becomes
      // "a=20".
      if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
        enc = std::string(1, static_cast<char>(c));
      } else {
        enc = fmt::format("={:02X}", c);
      }
      // 75 characters and the "=" of a soft break.
      if (cur.size() + enc.size() > 75) {
        // Breaking before the whole escape keeps it in one piece: at 73 characters, "=3D" would
        // reach 76 and moves to the next line.
        out += cur + "=\r\n";
        cur.clear();
      }
      cur += enc;
    }
    out += cur;
    // Breaks go between lines only, so a text without a final line end doesn't gain one.
    if (li + 1 < lines.size()) out += "\r\n";
  }
  return out;
}

}  // namespace velunor::tools::mime
