/*
 * Reads JSON text into sorted or insertion-ordered values and writes values back as compact,
 * indented or Go-style text. Parsing first cleans the UTF-8, then refuses blank or too deeply
 * nested text, and only then runs the nlohmann parser. Ordered parsing builds its value from
 * parser events with an index over the keys, so large objects do not slow it down. Normalising
 * writes straight from those events and builds a value only when a key repeats. Shared float and
 * string writers keep the output paths consistent, and small readers at the end turn members into
 * typed results or errors.
 */
#include "base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace velunor::base::json {

// Appends s as a quoted JSON string after whatever out already holds. Bytes that are not valid
// UTF-8 become an escape, so the output is valid text for any input.
void appendString(std::string& out, std::string_view s, bool escapeHtml) {
  static const char hex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  // Bytes that go out as they are are copied in runs; only the ones that need an escape (and
  // every non-ASCII sequence, to check it) stop the run.
  struct Table {
    // One row for each setting of escapeHtml, indexed by byte value; true means the byte cannot
    // simply be passed over.
    bool stop[2][256];
    constexpr Table() : stop() {
      for (int html = 0; html < 2; ++html) {
        for (int c = 0; c < 256; ++c) stop[html][c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
        if (html) stop[html]['<'] = stop[html]['>'] = stop[html]['&'] = true;
      }
    }
  };
  // Built at compile time, so a call pays only for choosing its row.
  static constexpr Table table;
  const bool* stop = table.stop[escapeHtml ? 1 : 0];
  // The bytes from run up to i are accepted but not yet copied. A flush must therefore come before
  // an escape is appended, or the output would be out of order.
  size_t run = 0;
  size_t i = 0;
  auto flush = [&] {
    out.append(s.data() + run, i - run);
  };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!stop[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush();
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default:
          out.append("\\u00");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
      }
      // Starts the next run behind the escaped byte, so the byte itself is not copied as well.
      run = ++i;
      continue;
    }
    auto [r, n] = decodeRune(s, i);
    // The width tells a decoding failure from a real U+FFFD in the text: the real one takes three
    // bytes and is copied as it is, while a single bad byte is replaced.
    if (r == 0xFFFD && n == 1) {
      flush();
      out.append("\\ufffd");
    } else if (r == 0x2028 || r == 0x2029) {
      flush();
      out.append(r == 0x2028 ? "\\u2028" : "\\u2029");
    } else {
      // A valid sequence joins the current run; run is left alone so that the next flush copies
      // it.
      i += n;
      continue;
    }
    i += n;
    run = i;
  }
  flush();
  out.push_back('"');
}

std::string writeString(std::string_view s, bool escapeHtml) {
  std::string out;
  out.reserve(s.size() + 2);
  appendString(out, s, escapeHtml);
  return out;
}

namespace {

// A float's shortest digits that read back to it, and the decimal exponent of the first digit.
struct Shortest {
  // Set for negative zero too, since to_chars prints its sign; it is written as "-0".
  bool neg = false;
  std::string digits;
  // For 1234.5 the digits are "12345" and this is 3.
  int exp10 = 0;
};

// Expects a finite number: infinities and NaN print without an exponent and could not be split
// below. Both callers deal with them first.
Shortest shortest(double d) {
  char buf[64];
  // Fixed notation is built from these digits, because a fixed to_chars prints every exact digit
  // of large values (12345678901234567168, not ...567000).
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  Shortest out;
  out.neg = !sci.empty() && sci[0] == '-';
  if (out.neg) sci.remove_prefix(1);
  size_t e = sci.find('e');
  // Drops the decimal point, whose place is already given by the exponent: "1.2345e+03" leaves
  // "12345".
  for (char c : sci.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  // The copy gives atoi a terminated string, which the view is not; atoi reads the leading sign
  // itself, so "-07" is -7.
  out.exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  return out;
}

// d.ddde+X, the exponent with at least `expDigits` digits.
std::string exponentForm(const Shortest& f, size_t expDigits) {
  std::string s = f.neg ? "-" : "";
  s.push_back(f.digits[0]);
  // A single digit gets no point, so the result is "1e-7" and not "1.e-7".
  if (f.digits.size() > 1) s.append(".").append(f.digits.substr(1));
  std::string e = std::to_string(f.exp10 < 0 ? -f.exp10 : f.exp10);
  // Pads on the left: exponent 7 is "07" when two digits are asked for and "7" when one is.
  if (e.size() < expDigits) e.insert(0, expDigits - e.size(), '0');
  return s.append(f.exp10 < 0 ? "e-" : "e+").append(e);
}

// Places the point among the digits in one of three ways, padding with zeros where the digits do
// not reach it.
std::string fixedForm(const Shortest& f) {
  std::string s = f.neg ? "-" : "";
  int point = f.exp10 + 1;  // digits before the decimal point
  int n = static_cast<int>(f.digits.size());
  // For 0.00125 the digits are "125" and the exponent is -3, so point is -2 and two zeros go
  // between "0." and the digits.
  if (point <= 0) {
    s.append("0.").append(static_cast<size_t>(-point), '0').append(f.digits);
  } else if (point >= n) {
    // For 1200 the digits are "12" and point is 4, so two zeros are appended.
    s.append(f.digits).append(static_cast<size_t>(point - n), '0');
  } else {
    // For 12.345 the exponent is 1 and point is 2, which splits "12345" into "12" and "345".
    s.append(f.digits.substr(0, static_cast<size_t>(point))).append(".").append(f.digits.substr(static_cast<size_t>(point)));
  }
  return s;
}

// Go's "%v" of a float64 (strconv 'g' with the shortest digits): exponent form below 1e-4 and
// from 1e+06 up.
std::string goFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  Shortest f = shortest(d);
  // 123456 has exponent 5 and stays fixed; 1234567 has exponent 6 and becomes "1.234567e+06".
  if (d != 0 && (f.exp10 < -4 || f.exp10 >= 6)) return exponentForm(f, 2);
  return fixedForm(f);
}

template <class J>
void appendValueText(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out.append("<nil>");
      break;
    case nlohmann::json::value_t::boolean:
      out.append(v.template get<bool>() ? "true" : "false");
      break;
    // Integers share the float path, so 1000000 comes out as "1e+06", unlike in the JSON writer,
    // which prints integers exactly.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Decoded JSON numbers are float64 values there.
      out.append(goFloat(v.template get<double>()));
      break;
    case nlohmann::json::value_t::string:
      out.append(v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::binary:
      out.append("[]");
      break;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(' ');
        first = false;
        appendValueText(out, e);
      }
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      // Holds views and pointers into v instead of copies; v does not change while this runs.
      std::vector<std::pair<std::string_view, const J*>> members;
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
      // Sorting makes the text independent of insertion order, which the ordered type would
      // otherwise expose. {"b":1,"a":[true,null]} gives "map[a:[true <nil>] b:1]".
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out.append("map[");
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) out.push_back(' ');
        first = false;
        out.append(key).push_back(':');
        appendValueText(out, *value);
      }
      out.push_back(']');
      break;
    }
  }
}

}  // namespace

std::string writeDouble(double d) {
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(d)) return "null";
  double a = std::fabs(d);
  Shortest f = shortest(d);
  // Exponent form without leading exponent zeros: 1e-7, 1.5e+21.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) return exponentForm(f, 1);
  return fixedForm(f);
}

std::string valueText(const Json& v) {
  std::string out;
  appendValueText(out, v);
  return out;
}

std::string valueText(const OJson& v) {
  std::string out;
  appendValueText(out, v);
  return out;
}

namespace {

template <class J>
void writeValue(std::string& out, const J& v, const WriteOptions& o, int depth) {
  // Used only when an indent is set, so a prefix alone has no effect on compact output.
  auto newline = [&](int d) {
    out.push_back('\n');
    out.append(o.prefix);
    for (int k = 0; k < d; ++k) out.append(o.indent);
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out.append("null");
      break;
    case nlohmann::json::value_t::boolean:
      out.append(v.template get<bool>() ? "true" : "false");
      break;
    // Signed and unsigned integers are printed by their own types and keep each digit. Going
    // through double would round large ones, and a signed type could not hold the upper half of
    // the unsigned range.
    case nlohmann::json::value_t::number_integer:
      out.append(std::to_string(v.template get<int64_t>()));
      break;
    case nlohmann::json::value_t::number_unsigned:
      out.append(std::to_string(v.template get<uint64_t>()));
      break;
    case nlohmann::json::value_t::number_float:
      out.append(writeDouble(v.template get<double>()));
      break;
    case nlohmann::json::value_t::string:
      appendString(out, v.template get_ref<const std::string&>(), o.escapeHtml);
      break;
    case nlohmann::json::value_t::binary:
      out.append("null");
      break;
    case nlohmann::json::value_t::array: {
      // Empty containers stay on one line even in indented output; without this, the closing
      // bracket would land on a line of its own.
      if (v.empty()) {
        out.append("[]");
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (!o.indent.empty()) newline(depth + 1);
        writeValue(out, e, o, depth + 1);
      }
      // Uses the container's own depth, one less than its elements, so the bracket lines up with
      // the line that opened it.
      if (!o.indent.empty()) newline(depth);
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out.append("{}");
        break;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (!o.indent.empty()) newline(depth + 1);
        appendString(out, it.key(), o.escapeHtml);
        out.push_back(':');
        if (!o.indent.empty()) out.push_back(' ');
        writeValue(out, it.value(), o, depth + 1);
      }
      if (!o.indent.empty()) newline(depth);
      out.push_back('}');
      break;
    }
  }
}

// The parser and every reader and writer of values recurse once per level; a document nested
// deeper than this would overflow the stack instead of failing.
constexpr size_t kMaxDepth = 1000;

// Counts open brackets outside strings without checking that their kinds match; that is left to
// the parser. A thousand levels pass and the next opening bracket fails.
bool tooDeep(std::string_view s) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string and brackets behind it
        // are not counted.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string parseErrorText(const nlohmann::json::exception& e) {
  std::string what = e.what();
  // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> the part after the tag.
  if (auto p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
  return "invalid JSON: " + what;
}

template <class J>
Result<J> parseImpl(std::string_view text) {
  // Cleaned first, so that the blank test, the depth scan and the parser look at the same bytes.
  std::string clean = toValidUtf8(text);
  if (trimSpace(clean).empty()) return fail("unexpected end of JSON input", ErrorKind::Parse);
  // Must come before the parse, because running out of stack cannot be caught like an exception.
  if (tooDeep(clean)) return fail("invalid JSON: exceeded max depth", ErrorKind::Parse);
  try {
    return J::parse(clean);
  } catch (const nlohmann::json::exception& e) {
    return fail(parseErrorText(e), ErrorKind::Parse);
  }
}

}  // namespace

// Member positions, hashed and compared by the keys they hold; looked up by a key's text.
struct OrderedKeys::Index {
  // The set stores positions, not keys, and its hasher and comparer carry the object to read the
  // keys from. Positions stay right when the member list grows and moves, where pointers to
  // members would dangle.
  explicit Index(OJson* object) : set(16, Hash{object}, Equal{object}) {}
  static std::string_view keyAt(const OJson* object, size_t i) {
    return (object->get_ref<const OJson::object_t&>().begin() + static_cast<std::ptrdiff_t>(i))->first;
  }
  struct Hash {
    using is_transparent = void;
    const OJson* object;
    size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
    // A position must hash like the key text it stands for, or a lookup by text would search the
    // wrong bucket.
    size_t operator()(size_t i) const { return (*this)(keyAt(object, i)); }
  };
  // With the transparent marker here and in the hasher, a lookup can use a string_view directly,
  // without first creating a position for it.
  struct Equal {
    using is_transparent = void;
    const OJson* object;
    std::string_view text(std::string_view k) const { return k; }
    std::string_view text(size_t i) const { return keyAt(object, i); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const { return text(a) == text(b); }
  };
  std::unordered_set<size_t, Hash, Equal> set;
};

// Small objects are scanned: cheaper than an index at their size.
constexpr size_t kScannedMembers = 16;

// Keeps a pointer, so the object must outlive this helper. Once an index exists, members must be
// added through add, or find will not see them.
OrderedKeys::OrderedKeys(OJson& object) : object_(&object) {}
// Defined here, where Index is a complete type, as deleting it through its smart pointer requires.
OrderedKeys::~OrderedKeys() = default;

// The returned pointer lasts only until the next add, since growing the member list may move its
// elements.
OJson* OrderedKeys::find(std::string_view key) {
  auto& members = object_->get_ref<OJson::object_t&>();
  if (!index_) {
    for (auto& m : members) {
      if (m.first == key) return &m.second;
    }
    return nullptr;
  }
  auto it = index_->set.find(key);
  return it == index_->set.end() ? nullptr : &(members.begin() + static_cast<std::ptrdiff_t>(*it))->second;
}

// Appends without looking for the key, so callers must know it is new; at checks this first. The
// new member starts as null and the caller fills it through the returned reference.
OJson& OrderedKeys::add(std::string key) {
  auto& members = object_->get_ref<OJson::object_t&>();
  // emplace_back appends to the underlying list directly and so avoids the scan for an equal key
  // that the ordered map's own insertion makes.
  members.emplace_back(std::move(key), nullptr);
  if (index_) {
    index_->set.insert(members.size() - 1);
  } else if (members.size() > kScannedMembers) {
    // The 17th member brings the index into being, and the loop then enters the earlier positions
    // together with the new one.
    index_ = std::make_unique<Index>(object_);
    for (size_t i = 0; i < members.size(); ++i) index_->set.insert(i);
  }
  return members.back().second;
}

OJson& OrderedKeys::at(std::string key) {
  // find only views the key, so it is still intact when it has to be moved into add.
  if (OJson* v = find(key)) return *v;
  return add(std::move(key));
}

namespace {

// Builds an ordered value from the parser's events in time linear in its size (the library's own
// builder looks each key up by scanning its object). A repeated key keeps its first place and takes
// the later value, as that builder does. Stops when the context ends.
class OrderedBuilder {
 public:
  using number_integer_t = OJson::number_integer_t;
  using number_unsigned_t = OJson::number_unsigned_t;
  using number_float_t = OJson::number_float_t;
  using string_t = OJson::string_t;
  using binary_t = OJson::binary_t;

  // A null context means that the build cannot be cancelled.
  OrderedBuilder(OJson& root, const Context* ctx) : root_(root), ctx_(ctx) {}

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(number_integer_t v) { return value(v); }
  bool number_unsigned(number_unsigned_t v) { return value(v); }
  bool number_float(number_float_t v, const string_t&) { return value(v); }
  // Moves the text out of the parser's buffer, which saves copying long strings.
  bool string(string_t& v) { return value(std::move(v)); }
  bool binary(binary_t& v) { return value(std::move(v)); }
  bool start_object(std::size_t) {
    // The empty container is put in place first and then filled through this pointer. The pointer
    // stays valid because the parent gains no member until this level is closed.
    OJson* v = place(OJson::value_t::object);
    if (!v) return false;
    levels_.push_back(Level{v, std::make_unique<OrderedKeys>(*v)});
    return true;
  }
  bool key(string_t& k) {
    // Remembers where the coming value goes. For a repeated key this is the existing member, which
    // is why it keeps its place and takes the later value.
    slot_ = &levels_.back().keys->at(std::move(k));
    return true;
  }
  bool end_object() {
    levels_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    OJson* v = place(OJson::value_t::array);
    if (!v) return false;
    levels_.push_back(Level{v, nullptr});
    return true;
  }
  bool end_array() {
    levels_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    error = parseErrorText(e);
    return false;
  }

  // Filled only by a syntax error; together with cancelled it tells the caller why the parser
  // stopped.
  std::string error;
  bool cancelled = false;

 private:
  struct Level {
    OJson* value;
    std::unique_ptr<OrderedKeys> keys;  // objects only
  };

  template <class V>
  bool value(V&& v) {
    return place(std::forward<V>(v)) != nullptr;
  }

  template <class V>
  OJson* place(V&& v) {
    // The context is asked once per 4096 placed values, as the mask is zero only then, so the
    // check costs little. Without a context nothing is counted.
    if (ctx_ && (++events_ & 0xFFF) == 0 && ctx_->done()) {
      cancelled = true;
      return nullptr;
    }
    if (levels_.empty()) {
      root_ = OJson(std::forward<V>(v));
      return &root_;
    }
    Level& l = levels_.back();
    // A level without keys is an array, so the value goes at its end; otherwise it goes to the
    // slot that the last key event chose.
    if (!l.keys) {
      l.value->get_ref<OJson::array_t&>().emplace_back(std::forward<V>(v));
      return &l.value->get_ref<OJson::array_t&>().back();
    }
    *slot_ = OJson(std::forward<V>(v));
    return slot_;
  }

  OJson& root_;
  const Context* ctx_;
  std::vector<Level> levels_;
  OJson* slot_ = nullptr;
  size_t events_ = 0;
};

Result<OJson> parseOrderedImpl(std::string_view text, const Context* ctx) {
  std::string clean = toValidUtf8(text);
  if (trimSpace(clean).empty()) return fail("unexpected end of JSON input", ErrorKind::Parse);
  if (tooDeep(clean)) return fail("invalid JSON: exceeded max depth", ErrorKind::Parse);
  OJson out;
  OrderedBuilder builder(out, ctx);
  try {
    // False means that the builder stopped the parser, either for a syntax error or because the
    // context ended; the lines below tell the two apart.
    if (OJson::sax_parse(clean, &builder)) return out;
  } catch (const nlohmann::json::exception& e) {
    return fail(parseErrorText(e), ErrorKind::Parse);
  }
  // cancelled is set only when a context was given, so ctx is not null here. The fallback covers a
  // context that is done but carries no error.
  if (builder.cancelled) return std::unexpected(ctx->err().value_or(Context::canceledError()));
  return fail(builder.error, ErrorKind::Parse);
}

template <class J>
const J* findImpl(const J& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  // An exact match wins wherever it stands: in {"Name":1,"name":2}, "name" finds 2. Only without
  // one does the first member equal apart from letter case count.
  auto it = v.find(std::string(key));
  if (it != v.end()) return &*it;
  for (auto i = v.begin(); i != v.end(); ++i) {
    if (equalFold(i.key(), key)) return &i.value();
  }
  return nullptr;
}

template <class J>
std::string typeNameImpl(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    default: return "unknown";
  }
}

}  // namespace

namespace {

// Writes the parser's events as write() would write the value they build. An object that repeats
// a key is the one thing a value does not keep as read (the later member replaces the earlier in
// place), so such a text stops the walk and takes the slow way.
class NormalizingWriter : public nlohmann::json_sax<OJson> {
 public:
  // Appends to out while the parser runs, so a walk that stops early leaves partial text behind,
  // which the caller has to cut off.
  explicit NormalizingWriter(std::string& out) : out_(out) {}

  bool null() override { return value("null"); }
  bool boolean(bool v) override { return value(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return value(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(std::to_string(v)); }
  // The number is rewritten from its value, not copied: 1.50 becomes 1.5 and 1e2 becomes 100.
  bool number_float(number_float_t v, const string_t&) override { return value(writeDouble(v)); }
  bool string(string_t& v) override {
    before();
    appendString(out_, v);
    return true;
  }
  bool binary(binary_t&) override { return value("null"); }
  bool start_object(std::size_t) override {
    before();
    out_.push_back('{');
    levels_.push_back(Level{true, true, {}});
    return true;
  }
  bool key(string_t& k) override {
    Level& l = levels_.back();
    // Checked before anything is written for the member. Returning false stops the parser, and the
    // flag tells this case from a syntax error.
    if (!l.fresh(k)) {
      repeatedKey = true;
      return false;
    }
    if (!l.first) out_.push_back(',');
    l.first = false;
    appendString(out_, k);
    out_.push_back(':');
    return true;
  }
  bool end_object() override {
    levels_.pop_back();
    out_.push_back('}');
    return true;
  }
  bool start_array(std::size_t) override {
    before();
    out_.push_back('[');
    levels_.push_back(Level{false, true, {}});
    return true;
  }
  bool end_array() override {
    levels_.pop_back();
    out_.push_back(']');
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool repeatedKey = false;

 private:
  struct Level {
    bool object;
    // True until the container has its first element or member; decides whether a comma is due.
    bool first;
    std::vector<std::string> keys;
    std::unordered_set<std::string> index;  // the keys, once there are more than a few
    // False for a key seen before.
    bool fresh(const std::string& k) {
      // Once the set is in use the list stays empty. Insertion does the lookup and the recording
      // in one step.
      if (!index.empty()) return index.insert(k).second;
      if (std::find(keys.begin(), keys.end(), k) != keys.end()) return false;
      keys.push_back(k);
      if (keys.size() > kScannedMembers) {
        // Moves the strings at the 17th key, so small objects avoid hashing and large ones avoid a
        // long scan per key.
        index.insert(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
        keys.clear();
      }
      return true;
    }
  };
  void before() {
    if (levels_.empty() || levels_.back().object) return;  // a member's key wrote its comma
    // Only array elements get here: the top-level value needs no comma.
    if (!levels_.back().first) out_.push_back(',');
    levels_.back().first = false;
  }
  bool value(std::string_view text) {
    before();
    out_.append(text);
    return true;
  }

  std::string& out_;
  std::vector<Level> levels_;
};

}  // namespace

void appendNormalized(std::string& out, std::string_view text) {
  // Text already in out belongs to the caller; a failed attempt is cut back to this point and no
  // further.
  const size_t start = out.size();
  std::string clean = toValidUtf8(text);
  if (trimSpace(clean).empty() || tooDeep(clean)) {
    out.append("null");
    return;
  }
  NormalizingWriter writer(out);
  if (OJson::sax_parse(clean, &writer)) return;
  out.resize(start);
  // Stopping without a repeated key means that the text is not valid JSON, so null stands in for
  // it.
  if (!writer.repeatedKey) {
    out.append("null");
    return;
  }
  try {
    // The slow way: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}. The parse finishes before writing
    // starts, so a syntax error behind the repeated key appends nothing but the null below.
    writeValue(out, OJson::parse(clean), WriteOptions{}, 0);
  } catch (const nlohmann::json::exception&) {
    out.append("null");
  }
}

std::string write(const Json& v, const WriteOptions& o) {
  std::string out;
  writeValue(out, v, o, 0);
  return out;
}
std::string write(const OJson& v, const WriteOptions& o) {
  std::string out;
  writeValue(out, v, o, 0);
  return out;
}
// An empty indent gives compact text, still followed by the final newline.
std::string writeIndented(const OJson& v, std::string_view indent) {
  WriteOptions o;
  o.indent = std::string(indent);
  return write(v, o) + "\n";
}
std::string writeIndented(const Json& v, std::string_view indent) {
  WriteOptions o;
  o.indent = std::string(indent);
  return write(v, o) + "\n";
}

Result<Json> parse(std::string_view text) { return parseImpl<Json>(text); }
// Applies the same cleaning, blank test and depth limit as the parse functions, but has the parser
// only check the text instead of building a value.
bool valid(std::string_view text) {
  std::string clean = toValidUtf8(text);
  if (trimSpace(clean).empty() || tooDeep(clean)) return false;
  return OJson::accept(clean);
}
Result<OJson> parseOrdered(std::string_view text) { return parseOrderedImpl(text, nullptr); }
Result<OJson> parseOrdered(std::string_view text, const Context& ctx) { return parseOrderedImpl(text, &ctx); }
const Json* find(const Json& v, std::string_view key) { return findImpl(v, key); }
const OJson* find(const OJson& v, std::string_view key) { return findImpl(v, key); }
// Searches through the const version and then drops the const, which is allowed because v itself
// was passed as non-const.
OJson* find(OJson& v, std::string_view key) { return const_cast<OJson*>(findImpl(std::as_const(v), key)); }
std::string typeName(const Json& v) { return typeNameImpl(v); }
std::string typeName(const OJson& v) { return typeNameImpl(v); }

// Treats a member that is null like one that is absent, so the readers built on it need a single
// test.
const OJson* member(const OJson& v, std::string_view key) {
  const OJson* m = find(v, key);
  return m && !m->is_null() ? m : nullptr;
}

// Gives text such as: cannot read "age" of user: expected string, got number. The key is quoted
// and escaped by writeString, the record name is not.
Error memberTypeError(std::string_view record, std::string_view key, std::string_view want, const OJson& got) {
  return Error("cannot read " + writeString(key) + " of " + std::string(record) + ": expected " + std::string(want) +
                   ", got " + typeName(got),
               ErrorKind::Parse);
}

Result<> checkRecord(const OJson& v, std::string_view record) {
  // Null passes as a record whose members are all absent: the member lookup finds nothing in a
  // value that is not an object.
  if (v.is_object() || v.is_null()) return {};
  return std::unexpected(
      Error("cannot read " + std::string(record) + ": expected object, got " + typeName(v), ErrorKind::Parse));
}

Result<> readString(const OJson& v, std::string_view record, std::string_view key, std::string& out) {
  const OJson* m = member(v, key);
  // An absent or null member is success and leaves out untouched, so the caller's default stays.
  // Only a present value of another type is an error.
  if (!m) return {};
  if (!m->is_string()) return std::unexpected(memberTypeError(record, key, "string", *m));
  out = m->get<std::string>();
  return {};
}

}  // namespace velunor::base::json
