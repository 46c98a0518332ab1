/*
 * Speaks IMAP over TLS: logs in to an account, searches one folder and returns the matching
 * messages with the highest sequence numbers. A loggedIn object connects a tlsStream, checks the
 * greeting and sends LOGIN through a session, which tags commands and collects untagged replies.
 * parseResponse turns those replies into Value trees, and fetchedMessage builds messages from
 * them, with header words decoded and dates in RFC 3339. The folder must be opened before SEARCH,
 * and FETCH must use that search's numbers on the same connection. A failed TLS read or write
 * marks the stream broken, which suppresses the closing LOGOUT.
 */
#include "app/tools/mail/imap_client.hpp"

#include <fmt/format.h>
#include <iconv.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "platform/env.hpp"
#include "platform/tcp_connect.hpp"

namespace velunor::tools::imap {

using Clock = std::chrono::steady_clock;

// NIL and lists read as an empty string, so callers can take an optional field's text without
// checking its kind first. The reference for an atom or string points into this Value and lives no
// longer than it.
const std::string& Value::str() const {
  static const std::string empty;
  return kind == Kind::Atom || kind == Kind::String ? text : empty;
}

// --- parsing ---

namespace {

// A cursor over one complete reply, literals included. Each call of value() reads one item at `i`
// and leaves `i` just behind it; lists are read by recursion.
struct parser {
  std::string_view s;
  size_t i = 0;

  void spaces() {
    while (i < s.size() && s[i] == ' ') ++i;
  }
  base::Result<Value> value() {
    spaces();
    if (i >= s.size()) return base::fail("unexpected end of response");
    char c = s[i];
    Value v;
    if (c == '(') {
      ++i;
      v.kind = Value::Kind::List;
      while (true) {
        spaces();
        if (i >= s.size()) return base::fail("unterminated list");
        if (s[i] == ')') {
          ++i;
          return v;
        }
        auto item = value();
        if (!item) return item;
        v.items.push_back(std::move(*item));
      }
    }
    if (c == '"') {
      ++i;
      v.kind = Value::Kind::String;
      while (i < s.size() && s[i] != '"') {
        // A backslash is dropped and the character after it taken as it is, so an escaped quote
        // does not end the string.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        v.text.push_back(s[i++]);
      }
      if (i >= s.size()) return base::fail("unterminated quoted string");
      ++i;
      return v;
    }
    // A literal is a byte count in braces, CR LF, then that many raw bytes; "~{" opens the binary
    // form. For "{5}\r\nhello" `close` is 2, the text starts at close + 3 = 5, and `i` ends at 10.
    if (c == '{' || (c == '~' && i + 1 < s.size() && s[i + 1] == '{')) {
      if (c == '~') ++i;
      size_t close = s.find('}', i);
      if (close == std::string_view::npos) return base::fail("bad literal");
      std::string digits(s.substr(i + 1, close - i - 1));
      // The "+" of a non-synchronizing literal, as in {5+}, is not part of the count.
      if (!digits.empty() && digits.back() == '+') digits.pop_back();
      char* end = nullptr;
      unsigned long long n = std::strtoull(digits.c_str(), &end, 10);
      if (digits.empty() || *end || s.substr(close + 1, 2) != "\r\n" || close + 3 + n > s.size()) {
        return base::fail("bad literal");
      }
      v.kind = Value::Kind::String;
      v.text = std::string(s.substr(close + 3, n));
      i = close + 3 + n;
      return v;
    }
    size_t start = i;
    // Spaces and parentheses inside square brackets belong to the atom, so a name such as
    // BODY[HEADER.FIELDS (SUBJECT)] stays in one piece.
    int depth = 0;
    while (i < s.size()) {
      char d = s[i];
      if (d == '[') ++depth;
      if (d == ']') --depth;
      if (depth <= 0 && (d == ' ' || d == '(' || d == ')' || d == '\r' || d == '\n')) break;
      ++i;
    }
    v.text = std::string(s.substr(start, i - start));
    // Only the bare word is NIL; a quoted "NIL" took the string branch above and keeps its text.
    v.kind = base::equalFoldAscii(v.text, "NIL") ? Value::Kind::Nil : Value::Kind::Atom;
    if (v.kind == Value::Kind::Nil) v.text.clear();
    // A line end outside a literal closes the reply, so the cursor jumps to the end and
    // parseResponse stops.
    if (i < s.size() && (s[i] == '\r' || s[i] == '\n')) i = s.size();
    return v;
  }
};

}  // namespace

// Splits a reply into its top-level values: "* 23 EXISTS" gives three atoms. One malformed value
// fails the whole reply.
base::Result<std::vector<Value>> parseResponse(std::string_view response) {
  parser p{response};
  std::vector<Value> out;
  while (true) {
    p.spaces();
    if (p.i >= response.size() || response.substr(p.i, 2) == "\r\n") break;
    auto v = p.value();
    if (!v) return base::fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

// An IMAP quoted string cannot carry NUL, CR, LF or 8-bit bytes. An empty text needs no literal
// and goes out as two quotes.
bool needsLiteral(std::string_view s) {
  for (unsigned char c : s) {
    if (c == 0 || c == '\r' || c == '\n' || c > 0x7f) return true;
  }
  return false;
}

// Writes a folder name in IMAP's modified UTF-7. Printable ASCII stays as it is, and runs of other
// characters are gathered as UTF-16 and written as base64 between "&" and "-". For example ü is
// U+00FC, the bytes 00 FC, which become "&APw-".
std::string encodeMailboxName(std::string_view utf8) {
  std::string out;
  std::u16string pending;
  auto flush = [&] {
    // An empty run must write nothing, because "&-" is the encoding of a real ampersand.
    if (pending.empty()) return;
    std::string bytes;
    for (char16_t u : pending) {
      bytes.push_back(static_cast<char>(u >> 8));
      bytes.push_back(static_cast<char>(u & 0xff));
    }
    std::string b = base::base64::encode(bytes, base::base64::RawStdEncoding);
    // Modified UTF-7 uses a comma here because "/" is a common separator of folder levels.
    std::replace(b.begin(), b.end(), '/', ',');
    out += "&" + b + "-";
    pending.clear();
  };
  for (size_t i = 0; i < utf8.size();) {
    auto [r, n] = base::decodeRune(utf8, i);
    i += n;
    if (r >= 0x20 && r <= 0x7e) {
      // The pending run has to be written before the plain character to keep the order of the
      // name.
      flush();
      out += r == '&' ? std::string("&-") : std::string(1, static_cast<char>(r));
    } else if (r >= 0x10000) {
      // Characters beyond U+FFFF take two UTF-16 units. For U+1F600 `v` is 0xF600, which gives
      // 0xD83D and 0xDE00.
      char32_t v = r - 0x10000;
      pending.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      pending.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3ff)));
    } else {
      pending.push_back(static_cast<char16_t>(r));
    }
  }
  flush();
  return out;
}

namespace {

// Converts to UTF-8, or gives nothing when iconv doesn't know the charset or rejects the bytes.
// The buffer has four bytes of room for each input byte plus 16; running out of it also counts as
// a failure.
std::optional<std::string> convert(const std::string& charset, std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(bytes), out(bytes.size() * 4 + 16, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return std::nullopt;
  // `ol` is the room left over, so the difference is what iconv wrote.
  out.resize(out.size() - ol);
  return out;
}

std::optional<std::string> decodeWord(std::string_view w) {
  // =?charset?enc?text?=
  if (!base::startsWith(w, "=?") || !base::endsWith(w, "?=")) return std::nullopt;
  std::string_view inner = w.substr(2, w.size() - 4);
  size_t q1 = inner.find('?');
  // The encoding is exactly one letter, so the next question mark must stand two places after the
  // first.
  if (q1 == std::string_view::npos || q1 + 2 >= inner.size() || inner[q1 + 2] != '?') return std::nullopt;
  std::string charset(inner.substr(0, q1));
  if (size_t star = charset.find('*'); star != std::string::npos) charset.resize(star);  // RFC 2231 language
  char enc = static_cast<char>(std::toupper(static_cast<unsigned char>(inner[q1 + 1])));
  std::string_view text = inner.substr(q1 + 3);
  std::string bytes;
  if (enc == 'B') {
    auto d = base::base64::decode(text);
    // Some mailers leave out the "=" padding, so a failed decode is tried again without it.
    if (!d) d = base::base64::decode(text, base::base64::RawStdEncoding);
    if (!d) return std::nullopt;
    bytes = *d;
  } else if (enc == 'Q') {
    for (size_t i = 0; i < text.size(); ++i) {
      // In Q encoding an underscore stands for a space, whatever the charset.
      if (text[i] == '_') {
        bytes.push_back(' ');
      } else if (text[i] == '=' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        // Works on bytes, not characters: "=C3=A9" gives C3 A9, which only the charset conversion
        // below turns into é. An "=" without two hex digits behind it is kept as text.
        bytes.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        bytes.push_back(text[i]);
      }
    }
  } else {
    return std::nullopt;
  }
  return convert(charset, bytes);
}

}  // namespace

// Decodes the encoded words of a header and copies the text around them. If a single word can't be
// decoded, the whole header comes back unchanged instead of half decoded.
std::string decodeHeaderWords(std::string_view s) {
  std::string out;
  size_t i = 0;
  bool lastWasWord = false;
  std::string gap;
  while (i < s.size()) {
    size_t start = s.find("=?", i);
    if (start == std::string_view::npos) break;
    // The word ends at the "?=" after its charset and encoding parts.
    size_t q1 = s.find('?', start + 2);
    size_t q2 = q1 == std::string_view::npos ? q1 : s.find('?', q1 + 1);
    // The search starts behind the second question mark, so that Q text beginning with "=", as in
    // "?Q?=41?=", is not taken for the end of the word.
    size_t end = q2 == std::string_view::npos ? q2 : s.find("?=", q2 + 1);
    if (end == std::string_view::npos) break;
    auto word = decodeWord(s.substr(start, end + 2 - start));
    if (!word) return std::string(s);
    std::string_view between = s.substr(i, start - i);
    // White space between two encoded words is dropped.
    if (!(lastWasWord && base::isBlank(between))) out += between;
    out += *word;
    lastWasWord = true;
    i = end + 2;
  }
  // Adds what follows the last complete word, or the whole text when there was none.
  out += s.substr(i);
  return out;
}

namespace {

int monthIndex(std::string_view m) {
  static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int k = 0; k < 12; ++k) {
    if (base::equalFoldAscii(m, names[k])) return k + 1;
  }
  return 0;
}

// Seconds east of UTC: "-0530" gives -(5 * 3600 + 30 * 60) = -19800. An unknown zone name gives
// nothing, and the caller then rejects the date.
std::optional<int> zoneOffset(std::string_view z) {
  if (z.size() == 5 && (z[0] == '+' || z[0] == '-') &&
      std::all_of(z.begin() + 1, z.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int v = ((z[1] - '0') * 10 + (z[2] - '0')) * 3600 + ((z[3] - '0') * 10 + (z[4] - '0')) * 60;
    return z[0] == '-' ? -v : v;
  }
  std::string u = base::toUpperAscii(z);
  static const std::pair<const char*, int> names[] = {{"UT", 0},       {"UTC", 0},      {"GMT", 0},
                                                      {"Z", 0},        {"EST", -5 * 3600}, {"EDT", -4 * 3600},
                                                      {"CST", -6 * 3600}, {"CDT", -5 * 3600}, {"MST", -7 * 3600},
                                                      {"MDT", -6 * 3600}, {"PST", -8 * 3600}, {"PDT", -7 * 3600}};
  for (const auto& [n, v] : names) {
    if (u == n) return v;
  }
  return std::nullopt;
}

}  // namespace

// Reads both the Date header's form and INTERNALDATE's. "Mon, 02 Jan 2006 15:04:05 -0700 (MST)"
// loses its comment and weekday, then splits into day, month, year, time and zone. Whatever can't
// be read gives the zero time in RFC 3339, so the result is a well-formed date in either case.
std::string mailDateRFC3339(std::string_view raw) {
  std::string s(base::trim(raw));
  if (size_t paren = s.find('('); paren != std::string::npos) s = base::trim(s.substr(0, paren));
  if (size_t comma = s.find(','); comma != std::string::npos) s = base::trim(s.substr(comma + 1));
  // INTERNALDATE writes the date part with dashes ("02-Jan-2006").
  for (size_t k = 0; k < s.size() && s[k] != ' '; ++k) {
    // The loop ends at the first space, so the minus sign of a zone such as "-0700" survives.
    if (s[k] == '-') s[k] = ' ';
  }
  auto parts = base::fields(s);
  base::Time zero;
  if (parts.size() < 4) return base::formatRFC3339(zero);
  int day = std::atoi(std::string(parts[0]).c_str());
  int month = monthIndex(parts[1]);
  int year = std::atoi(std::string(parts[2]).c_str());
  // Two-digit years turn at 50: 49 becomes 2049 and 50 becomes 1950.
  if (parts[2].size() == 2) year += year < 50 ? 2000 : 1900;
  int h = 0, m = 0, sec = 0;
  std::string t(parts[3]);
  int got = std::sscanf(t.c_str(), "%d:%d:%d", &h, &m, &sec);
  // A date without a zone counts as UTC.
  std::optional<int> off = parts.size() >= 5 ? zoneOffset(parts[4]) : std::optional<int>(0);
  // `got` may be 2 because the seconds are optional, and second 60 is let through for leap
  // seconds.
  if (day < 1 || day > 31 || month == 0 || year < 1 || got < 2 || h > 23 || m > 59 || sec > 60 || !off) {
    return base::formatRFC3339(zero);
  }
  base::CivilTime c{year, month, day, h, m, sec, 0};
  return base::formatRFC3339(base::fromCivil(c, *off));
}

// --- the connection ---

namespace {

// A TLS connection on a non-blocking socket, with timeouts and cancellation handled in wait(). It
// owns the socket and both OpenSSL objects. Received bytes collect in buf_, from which lines and
// literals are cut, so a TLS record may end anywhere in a reply.
class tlsStream {
 public:
  ~tlsStream() {
    // The session goes first, since it uses both the context and the socket; SSL_set_fd leaves
    // closing the socket to this class.
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    platform::closeSocket(fd_);
  }

  base::Result<> connect(const base::Context& ctx, const std::string& host, const std::string& port,
                         const MailTimeouts& t) {
    timeouts_ = t;
    ctxp_ = &ctx;
    auto addresses = platform::resolveTcp(host, port);
    if (!addresses) {
      return base::fail(fmt::format("resolve {}: {}", host, addresses.error().message()));
    }
    // One deadline covers all addresses together, so a slow first address leaves less time for the
    // others.
    auto deadline = Clock::now() + t.connect;
    std::string last = "no address";
    for (const auto& a : *addresses) {
      int fd = platform::openTcpSocket(a);
      if (fd < 0) continue;
      if (int started = platform::startConnect(fd, a); started == 0 || started == EINPROGRESS) {
        if (wait(fd, false, deadline)) {
          // A writable socket only says that the attempt is over; the socket's own error tells
          // whether it succeeded.
          int err = platform::connectError(fd);
          if (err == 0) {
            fd_ = fd;
            break;
          }
          last = std::strerror(err);
        } else {
          last = ctx.err() ? ctx.err()->message() : "connection timed out";
        }
      } else {
        last = std::strerror(started);
      }
      platform::closeSocket(fd);
    }
    if (fd_ < 0) return base::fail(last);

    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    // A configured CA file takes the place of the system's certificates and is not added to them.
    std::string ca = base::trim(platform::getEnv(kMailCAFileVariable));
    if (!ca.empty() ? SSL_CTX_load_verify_locations(ctx_, ca.c_str(), nullptr) != 1
                    : SSL_CTX_set_default_verify_paths(ctx_) != 1) {
      return base::fail("cannot load the trusted certificates");
    }
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    // Sent in the handshake so that a server with several names picks the right certificate. The
    // next call makes verification compare the certificate with the host, which a valid chain
    // alone would not do; both must precede SSL_connect.
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
    while (true) {
      int rc = SSL_connect(ssl_);
      if (rc == 1) break;
      int e = SSL_get_error(ssl_, rc);
      if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) &&
          wait(fd_, e == SSL_ERROR_WANT_READ, Clock::now() + t.idle)) {
        continue;
      }
      // A rejected certificate is reported by its own reason, which says more than the general
      // handshake error.
      long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK) return base::fail(fmt::format("tls: {}", X509_verify_cert_error_string(verify)));
      char buf[256];
      ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
      return base::fail(fmt::format("tls handshake: {}", buf));
    }
    return {};
  }

  base::Result<> write(std::string_view data) {
    size_t at = 0;
    while (at < data.size()) {
      // OpenSSL expects a write that had to wait to be repeated with the same data. This holds
      // because `at` moves only after a success.
      int rc = SSL_write(ssl_, data.data() + at, static_cast<int>(data.size() - at));
      if (rc > 0) {
        at += static_cast<size_t>(rc);
        continue;
      }
      int e = SSL_get_error(ssl_, rc);
      if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) &&
          wait(fd_, e == SSL_ERROR_WANT_READ, Clock::now() + timeouts_.idle)) {
        continue;
      }
      return base::fail(stopped("write"));
    }
    return {};
  }

  // One line with CR LF, and any literals it announces, read whole.
  base::Result<std::string> readResponse() {
    // A reply may hold several literals, so the loop goes on after each. With "* 1 FETCH (BODY[]
    // {5}", the first pass takes the line and 5 bytes, and the second takes the closing ")" line.
    std::string out;
    while (true) {
      auto line = readLine();
      if (!line) return line;
      out += *line;
      // A line ending in {n} announces n bytes that follow.
      std::string_view l(*line);
      // readLine returns its lines with CR LF, so there are always two bytes to remove.
      l.remove_suffix(2);
      if (l.empty() || l.back() != '}') return out;
      size_t open = l.rfind('{');
      if (open == std::string_view::npos) return out;
      std::string digits(l.substr(open + 1, l.size() - open - 2));
      char* end = nullptr;
      unsigned long long n = std::strtoull(digits.c_str(), &end, 10);
      // Braces that don't hold a plain number are ordinary text, and the reply ends with this
      // line.
      if (digits.empty() || *end) return out;
      auto bytes = readExact(n);
      if (!bytes) return bytes;
      out += *bytes;
    }
  }

 // A write or read that failed or timed out leaves the stream unusable (a LOGOUT would only wait).
  bool broken() const { return broken_; }

 private:
  // Waits in short slices so that a cancelled context stops the wait soon.
  bool wait(int fd, bool readable, Clock::time_point deadline) {
    while (true) {
      if (ctxp_ && ctxp_->err()) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      // At most 200 ms pass before the context is looked at again.
      int ms = static_cast<int>(std::min<long long>(left, 200));
      auto r = readable ? platform::waitReadable(fd, ms) : platform::waitWritable(fd, ms);
      if (r == platform::WaitResult::ready) return true;
      if (r == platform::WaitResult::failed) return false;
    }
  }
  std::string stopped(const char* what) {
    // Set for a cancelled context too: the reply may still be on its way, and a later command
    // would read it as its own.
    broken_ = true;
    if (ctxp_ && ctxp_->err()) return ctxp_->err()->message();
    return fmt::format("{}: connection closed or no reply within {} ms", what, timeouts_.idle.count());
  }
  // Adds one batch of decrypted bytes to buf_. The idle time starts afresh with each wait, so it
  // limits the server's silence and not the length of the whole transfer.
  base::Result<> fill() {
    char buf[16384];
    while (true) {
      int rc = SSL_read(ssl_, buf, sizeof buf);
      if (rc > 0) {
        buf_.append(buf, static_cast<size_t>(rc));
        return {};
      }
      int e = SSL_get_error(ssl_, rc);
      if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) &&
          wait(fd_, e == SSL_ERROR_WANT_READ, Clock::now() + timeouts_.idle)) {
        continue;
      }
      return base::fail(stopped("read"));
    }
  }
  base::Result<std::string> readLine() {
    while (true) {
      size_t end = buf_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buf_.substr(0, end + 2);
        buf_.erase(0, end + 2);
        return line;
      }
      // Without a limit, a server that never sends CR LF would grow the buffer without end; 1 MiB
      // is the most an unfinished line may reach before the next read.
      if (buf_.size() > (size_t{1} << 20)) return base::fail("response line too long");
      if (auto f = fill(); !f) return base::fail(f.error());
    }
  }
  base::Result<std::string> readExact(unsigned long long n) {
    // The count comes from the server, so it is limited to 64 MiB before anything is read for it.
    if (n > (uint64_t{64} << 20)) return base::fail("literal too large");
    while (buf_.size() < n) {
      if (auto f = fill(); !f) return base::fail(f.error());
    }
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool broken_ = false;
  std::string buf_;
  MailTimeouts timeouts_;
  // Borrowed, not owned: the context must outlive the stream, because the closing LOGOUT still
  // waits through it.
  const base::Context* ctxp_ = nullptr;
};

// An argument of a command: an atom written as it is, or a string to quote or send as a literal.
struct Arg {
  std::string text;
  bool atom = false;
};

// Runs commands one at a time on a stream it doesn't own. Each gets a new tag, A1, A2 and so on,
// by which its final reply is told from the untagged ones before it.
class session {
 public:
  explicit session(tlsStream& s) : s_(s) {}

  // Sends one command and reads to its tagged reply; the untagged replies are returned.
  base::Result<std::vector<std::string>> command(const std::vector<Arg>& args) {
    std::string tag = fmt::format("A{}", ++n_);
    std::string line = tag;
    for (const auto& a : args) {
      line += ' ';
      if (a.atom) {
        line += a.text;
      } else if (needsLiteral(a.text)) {
        // The literal's bytes go only after the server's go-ahead.
        line += fmt::format("{{{}}}\r\n", a.text.size());
        if (auto w = s_.write(line); !w) return base::fail(w.error());
        line.clear();
        auto cont = s_.readResponse();
        if (!cont) return base::fail(cont.error());
        if (!base::startsWith(*cont, "+")) return base::fail(base::trim(*cont));
        // The literal's bytes follow unescaped, and the remaining arguments continue on the same
        // command line.
        line = a.text;
      } else {
        line += '"';
        for (char c : a.text) {
          // Quotes and backslashes are the two characters that a quoted string has to escape.
          if (c == '"' || c == '\\') line += '\\';
          line += c;
        }
        line += '"';
      }
    }
    line += "\r\n";
    if (auto w = s_.write(line); !w) return base::fail(w.error());
    std::vector<std::string> untagged;
    while (true) {
      auto resp = s_.readResponse();
      if (!resp) return base::fail(resp.error());
      // The space keeps tag A1 from matching a reply to A10.
      if (base::startsWith(*resp, tag + " ")) {
        std::string rest = base::trim(resp->substr(tag.size() + 1));
        if (base::startsWith(base::toUpperAscii(rest), "OK")) return untagged;
        // The server's own words become the error; the search for messages looks for BADCHARSET in
        // them.
        return base::fail(rest);
      }
      if (base::startsWith(*resp, "*")) untagged.push_back(std::move(*resp));
    }
  }

 private:
  tlsStream& s_;
  int n_ = 0;
};

// An envelope address is a list of name, route, mailbox and host. Only the first address of the
// field is used, its route is ignored, and a missing or short entry gives an empty string.
std::string formatAddress(const Value& list) {
  if (!list.isList() || list.items.empty() || !list.items[0].isList() || list.items[0].items.size() < 4) return "";
  const auto& a = list.items[0].items;
  std::string addr = base::trim(a[2].str() + "@" + a[3].str());
  std::string name = base::trim(decodeHeaderWords(a[0].str()));
  return name.empty() ? addr : fmt::format("{} <{}>", name, addr);
}

base::Result<Message> fetchedMessage(std::string_view response) {
  auto values = parseResponse(response);
  if (!values) return base::fail(values.error());
  // "*" n "FETCH" (...)
  const auto& v = *values;
  Message m;
  if (v.size() < 4 || !base::equalFoldAscii(v[2].str(), "FETCH") || !v[3].isList()) return base::fail("not a FETCH reply");
  m.sequence = static_cast<uint32_t>(std::strtoul(v[1].str().c_str(), nullptr, 10));
  const auto& items = v[3].items;
  // The list alternates names and values, so it is read in pairs whatever their order; a name
  // without a value at the end is ignored.
  for (size_t k = 0; k + 1 < items.size(); k += 2) {
    std::string name = base::toUpperAscii(items[k].str());
    const Value& val = items[k + 1];
    if (name == "UID") {
      m.uid = static_cast<uint32_t>(std::strtoul(val.str().c_str(), nullptr, 10));
    } else if (name == "FLAGS" && val.isList()) {
      for (const auto& f : val.items) m.flags.push_back(f.str());
    } else if (name == "INTERNALDATE") {
      m.receivedAt = mailDateRFC3339(val.str());
    } else if (name == "ENVELOPE" && val.isList() && val.items.size() >= 5) {
      m.hasEnvelope = true;
      m.date = mailDateRFC3339(val.items[0].str());
      std::string subject = val.items[1].str();
      m.subject = base::trim(decodeHeaderWords(subject));
      m.from = formatAddress(val.items[2]);
      m.replyTo = formatAddress(val.items[4]);
    } else if (base::startsWith(name, "BODY[]")) {
      m.body = val.str();
    }
  }
  // Without an INTERNALDATE the field gets the zero time, so readers still find a well-formed
  // date.
  if (m.receivedAt.empty()) m.receivedAt = mailDateRFC3339("");
  return m;
}

}  // namespace

namespace {

// The connection, the greeting and LOGIN, as every exchange begins; LOGOUT when it ends.
class loggedIn {
 public:
  base::Result<> open(const base::Context& ctx, const imapProviderConfig& account, const MailTimeouts& timeouts) {
    if (auto c = stream_.connect(ctx, account.host, account.port, timeouts); !c) {
      return base::fail(c.error().wrap("connect IMAP"));
    }
    auto greeting = stream_.readResponse();
    if (!greeting) return base::fail(greeting.error().wrap("connect IMAP"));
    std::string upper = base::toUpperAscii(*greeting);
    if (!base::startsWith(upper, "* OK") && !base::startsWith(upper, "* PREAUTH")) {
      return base::fail(base::Error(base::trim(*greeting)).wrap("connect IMAP"));
    }
    // Set before LOGIN, so that a refused login also ends with LOGOUT.
    connected_ = true;
    if (auto r = s_.command({{"LOGIN", true}, {account.username}, {account.password}}); !r) {
      std::string why = r.error().message();
      // A server may repeat the command in its refusal, so the password is masked before the text
      // becomes an error message.
      if (!account.password.empty()) why = base::replaceAll(why, account.password, "********");
      return base::fail(base::Error(why).wrap("login IMAP"));
    }
    return {};
  }
  ~loggedIn() {
    // Runs while both members still exist. Its result is ignored, since the exchange's outcome is
    // already settled.
    if (connected_ && !stream_.broken()) (void)s_.command({{"LOGOUT", true}});
  }
  session& s() { return s_; }

 private:
  tlsStream stream_;
  // Holds a reference to stream_, which must therefore be declared before it.
  session s_{stream_};
  bool connected_ = false;
};

}  // namespace

// The greeting and LOGIN are the whole check; no folder is opened, and the destructor logs out.
base::Result<> checkLogin(const base::Context& ctx, const imapProviderConfig& account, const MailTimeouts& timeouts) {
  loggedIn conn;
  return conn.open(ctx, account, timeouts);
}

base::Result<std::vector<Message>> readMailboxMessages(const base::Context& ctx, const imapProviderConfig& account,
                                                        const ReadRequest& req, const MailTimeouts& timeouts) {
  loggedIn conn;
  if (auto opened = conn.open(ctx, account, timeouts); !opened) return base::fail(opened.error());
  session& s = conn.s();
  // EXAMINE opens the folder read-only, so fetching bodies leaves the messages unread; SELECT lets
  // the server mark them as seen.
  auto opened = s.command({{req.markSeen ? "SELECT" : "EXAMINE", true}, {encodeMailboxName(req.folder)}});
  if (!opened) return base::fail(opened.error().wrap(fmt::format("select mailbox {}", req.folder)));
  uint64_t exists = 0;
  for (const auto& u : *opened) {
    auto v = parseResponse(u);
    // The count stands before the word, as in "* 23 EXISTS", so it is the second value and the
    // word the third.
    if (v && v->size() >= 3 && base::equalFoldAscii((*v)[2].str(), "EXISTS")) {
      exists = std::strtoull((*v)[1].str().c_str(), nullptr, 10);
    }
  }
  if (exists == 0) return std::vector<Message>{};

  auto search = [&](const char* charset) {
    std::vector<Arg> args = {{"SEARCH", true}, {"CHARSET", true}, {charset, true}};
    if (!req.query.empty()) {
      args.push_back({"TEXT", true});
      args.push_back({req.query});
    }
    if (req.unreadOnly) args.push_back({"UNSEEN", true});
    // SEARCH needs at least one criterion, so ALL stands in when there is neither a query nor the
    // unread filter.
    if (req.query.empty() && !req.unreadOnly) args.push_back({"ALL", true});
    return s.command(args);
  };
  auto found = search("UTF-8");
  // A server without UTF-8 search refuses with BADCHARSET; only then is the search repeated, and
  // other errors are final.
  if (!found && base::contains(base::toUpperAscii(found.error().message()), "BADCHARSET")) found = search("US-ASCII");
  if (!found) return base::fail(found.error().wrap("search mailbox"));
  std::vector<uint32_t> seqs;
  for (const auto& u : *found) {
    auto v = parseResponse(u);
    if (!v || v->size() < 2 || !base::equalFoldAscii((*v)[1].str(), "SEARCH")) continue;
    // The numbers follow the word: "* SEARCH 2 5 9" has them from the third value on. Text that
    // isn't a number reads as 0 and is skipped, as sequence numbers start at 1.
    for (size_t k = 2; k < v->size(); ++k) {
      unsigned long n = std::strtoul((*v)[k].str().c_str(), nullptr, 10);
      if (n > 0) seqs.push_back(static_cast<uint32_t>(n));
    }
  }
  if (seqs.empty()) return std::vector<Message>{};
  // Higher numbers are later additions to the folder, so sorting downwards before the cut keeps
  // the latest. With 2 5 9 5 and a limit of 2, this gives 9 5 5 2, then 9 5 2, then 9 5.
  std::sort(seqs.begin(), seqs.end(), std::greater<>());
  seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
  if (seqs.size() > static_cast<size_t>(req.limit)) seqs.resize(static_cast<size_t>(req.limit));
  std::vector<std::string> set;
  for (auto n : seqs) set.push_back(std::to_string(n));
  // BODY[] (not BODY.PEEK[]): a folder opened read-write marks what it hands out as seen.
  auto fetched = s.command({{"FETCH", true},
                            {base::join(set, ","), true},
                            {"(ENVELOPE FLAGS INTERNALDATE UID BODY[]<0.32768>)", true}});
  if (!fetched) return base::fail(fetched.error().wrap("fetch messages"));
  std::vector<Message> out;
  for (const auto& u : *fetched) {
    auto m = fetchedMessage(u);
    // A server may send FETCH replies nobody asked for, such as a change of flags; having no
    // envelope, they are dropped here, as are replies that can't be parsed.
    if (m && m->hasEnvelope) out.push_back(std::move(*m));
  }
  // Servers need not answer in the order of the requested set, so the order is restored here.
  std::sort(out.begin(), out.end(), [](const Message& a, const Message& b) { return a.sequence > b.sequence; });
  return out;
}

}  // namespace velunor::tools::imap
