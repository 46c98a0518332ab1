/*
 * Converts tool calls between the runner's form and the chat-completions form, and reads and
 * writes the latter as JSON. Going out, arguments are simply written as text. Coming back,
 * parseCompletionToolArguments collects candidate texts and tries each with decodeToolArguments,
 * first whole and then cut down to the object found by extractJSONObject; the first success wins.
 * FromCompletionToolCall turns a failure there into empty arguments, so one unreadable call does
 * not cost the others. The functions share no state.
 */
#include "openai/openai.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::openai {

namespace {

constexpr std::string_view kFence = "```";

// -1 marks a character that is no hex digit; the caller must test for it before using the value as
// unsigned.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One character of a quoted literal at s[i], appended to out; false on a syntax error.
bool unquoteChar(std::string_view s, size_t& i, char quote, std::string& out) {
  // Reads s[i] unchecked, so the caller must make sure that i is inside s. On success i stands
  // just past the character; after a failure i may have moved and out may be partly filled.
  char c = s[i];
  if (c == quote || c == '\n') return false;
  if (c != '\\') {
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
      i++;
    } else {
      // Takes the whole UTF-8 sequence, so that a non-ASCII character in single quotes counts as
      // one character.
      auto [r, n] = base::decodeRune(s, i);
      base::appendRune(out, r);
      i += n;
    }
    return true;
  }
  if (i + 1 >= s.size()) return false;
  char e = s[i + 1];
  i += 2;
  switch (e) {
    case 'a': out.push_back('\a'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'v': out.push_back('\v'); return true;
    case '\\': out.push_back('\\'); return true;
    case '\'':
    case '"':
      // Only the enclosing quote may be escaped: \' is an error inside double quotes.
      if (e != quote) return false;
      out.push_back(e);
      return true;
    case 'x':
    case 'u':
    case 'U': {
      // The digit count is fixed by the letter. Eight hex digits just fill 32 bits, so v cannot
      // overflow.
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (i + n > s.size()) return false;
      uint32_t v = 0;
      for (size_t k = 0; k < n; k++) {
        int h = hexValue(s[i + k]);
        if (h < 0) return false;
        v = v * 16 + static_cast<uint32_t>(h);
      }
      i += n;
      if (e == 'x') {
        out.push_back(static_cast<char>(v));  // a byte, not a character
        return true;
      }
      // Surrogates and values above 0x10FFFF are not characters and have no valid UTF-8 form.
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
      base::appendRune(out, static_cast<char32_t>(v));
      return true;
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
      // An octal escape has exactly three digits and e is the first, so two more must follow: \101
      // gives 1*64 + 0*8 + 1 = 65, "A".
      if (i + 2 > s.size()) return false;
      uint32_t v = static_cast<uint32_t>(e - '0');
      for (size_t k = 0; k < 2; k++) {
        char d = s[i + k];
        if (d < '0' || d > '7') return false;
        v = v * 8 + static_cast<uint32_t>(d - '0');
      }
      // Three octal digits reach 511, but the result has to fit one byte; \400 is 256 and fails.
      if (v > 255) return false;
      i += 2;
      out.push_back(static_cast<char>(v));
      return true;
    }
    default:
      return false;
  }
}

std::string replaceTypographicQuotes(std::string_view s) {
  std::string out = base::replaceAll(s, "\u201c", "\"");
  out = base::replaceAll(out, "\u201d", "\"");
  out = base::replaceAll(out, "\u2018", "'");
  return base::replaceAll(out, "\u2019", "'");
}

}  // namespace

base::Result<std::string> unquoteLiteral(std::string_view s) {
  auto syntax = [] { return base::fail("invalid syntax", base::ErrorKind::Parse); };
  // Also keeps front() and the size arithmetic below valid for empty text.
  if (s.size() < 2) return syntax();
  char quote = s.front();
  if (quote == '`') {
    size_t end = s.find('`', 1);
    // The first back-quote after the opening one must be the last character, so "`a`b`" fails. A
    // missing one gives npos, which fails the same comparison.
    if (end != s.size() - 1) return syntax();
    std::string out;
    for (char c : s.substr(1, end - 1))
      if (c != '\r') out.push_back(c);
    return out;
  }
  if (quote != '"' && quote != '\'') return syntax();
  std::string out;
  size_t i = 1;
  while (i < s.size() && s[i] != quote) {
    if (!unquoteChar(s, i, quote, out)) return syntax();
    if (quote == '\'') break;  // exactly one character
  }
  // The loop can also end at the end of the text or after one single-quoted character. This line
  // demands the closing quote at i with nothing behind it, which refuses 'xy' and "a"b".
  if (i >= s.size() || s[i] != quote || i + 1 != s.size()) return syntax();
  if (quote == '\'' && i == 1) return syntax();  // '' holds no character
  return out;
}

std::string extractJSONObject(std::string_view s) {
  // Scanning starts at the brace, so quotes in the prose before it cannot switch the string state.
  size_t start = s.find('{');
  if (start == std::string_view::npos) return {};
  int depth = 0;
  bool inString = false, escaped = false;
  for (size_t i = start; i < s.size(); i++) {
    char c = s[i];
    if (inString) {
      // The flag covers one character only. In "\\" the second backslash uses it up, and the next
      // quote ends the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{') {
      depth++;
    } else if (c == '}') {
      // The first character raised depth to 1, so a "}" met at depth 1 closes the opening brace.
      if (depth == 1) return std::string(s.substr(start, i - start + 1));
      depth--;
    }
  }
  // The unclosed rest is still useful, because decodeToolArguments can append the missing braces.
  return std::string(s.substr(start));
}

base::Result<api::ToolCallFunctionArguments> decodeToolArguments(std::string_view text) {
  std::string t = replaceTypographicQuotes(base::trimSpace(text));
  if (t.empty()) return api::ToolCallFunctionArguments::New();
  size_t opens = 0, closes = 0;
  for (char c : t) {
    if (c == '{') opens++;
    if (c == '}') closes++;
  }
  // Must run before the comma repairs: {"a":1, first becomes {"a":1,} and only then {"a":1}. The
  // comparison also keeps the unsigned difference from wrapping.
  if (opens > closes) t.append(opens - closes, '}');
  t = base::replaceAll(t, ",}", "}");
  t = base::replaceAll(t, ", ]", " ]");
  t = base::replaceAll(t, ",]", "]");
  api::ToolCallFunctionArguments args;
  if (auto r = args.UnmarshalJSON(t); !r) return std::unexpected(r.error());
  return args;
}

base::Result<api::ToolCallFunctionArguments> parseCompletionToolArguments(std::string_view raw) {
  std::vector<std::string> candidates;
  std::string t(base::trimSpace(raw));
  candidates.push_back(t);
  std::string_view u = t;
  // Declared outside the block because u may view it after the block has ended.
  std::string fenced;
  if (base::startsWith(t, kFence)) {
    std::string_view f = t;
    // The longer prefix is tested first; removing the bare fence first would leave "json" in front
    // of the text.
    if (base::startsWith(f, "```json")) f.remove_prefix(7);
    if (base::startsWith(f, kFence)) f.remove_prefix(3);
    f = base::trimSpace(f);
    if (base::endsWith(f, kFence)) f.remove_suffix(3);
    fenced = std::string(f);
    candidates.emplace_back(base::trimSpace(fenced));
    u = fenced;
  }
  if (auto unquoted = unquoteLiteral(u)) candidates.emplace_back(base::trimSpace(*unquoted));

  for (const auto& c : candidates) {
    if (auto args = decodeToolArguments(c)) return args;
    std::string obj = extractJSONObject(c);
    // An empty result must be skipped: decodeToolArguments reads blank text as an empty object, so
    // "nope" would otherwise count as a success.
    if (!obj.empty()) {
      if (auto args = decodeToolArguments(obj)) return args;
    }
  }
  return base::fail("invalid tool call arguments", base::ErrorKind::Parse);
}

std::vector<ToolCall> ToToolCalls(const std::vector<api::ToolCall>& calls) {
  std::vector<ToolCall> out;
  out.reserve(calls.size());
  for (const auto& c : calls) {
    // Our writer cannot fail, so the arguments always have their text.
    out.push_back(ToolCall{c.id, c.function.index, "function", {c.function.name, c.function.arguments.String()}});
  }
  return out;
}

base::Result<std::vector<api::ToolCall>> FromCompletionToolCall(const std::vector<ToolCall>& calls) {
  std::vector<api::ToolCall> out;
  out.reserve(calls.size());
  for (const auto& c : calls) {
    api::ToolCall call;
    call.id = c.id;
    call.function.name = c.function.name;
    auto args = parseCompletionToolArguments(c.function.arguments);
    // New() gives arguments that are present but empty, so a failed repair still yields an object.
    call.function.arguments = args ? std::move(*args) : api::ToolCallFunctionArguments::New();
    out.push_back(std::move(call));
  }
  return out;
}

api::OJson ToolCall::toJson() const {
  // Keys are written in the order they are assigned here. The arguments go in as a string, so
  // their quotes are escaped instead of nesting an object.
  api::OJson fn = api::OJson::object();
  fn["name"] = function.name;
  fn["arguments"] = function.arguments;
  api::OJson o = api::OJson::object();
  o["id"] = id;
  o["index"] = index;
  o["type"] = type;
  o["function"] = std::move(fn);
  return o;
}

base::Result<ToolCall> ToolCall::fromJson(const api::OJson& j) {
  auto mismatch = [](std::string_view field) {
    return base::fail(fmt::format("json: cannot unmarshal into field {} of type ToolCall", field), base::ErrorKind::Parse);
  };
  if (j.is_null()) return ToolCall{};
  if (!j.is_object()) return mismatch("ToolCall");
  ToolCall c;
  auto text = [&](const api::OJson& o, std::string_view key, std::string& out) {
    const api::OJson* v = base::json::find(o, key);
    // True means "no type mismatch", not "found": an absent or null key leaves the default in
    // place.
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
  };
  if (!text(j, "id", c.id)) return mismatch("id");
  if (!text(j, "type", c.type)) return mismatch("type");
  if (const api::OJson* v = base::json::find(j, "index"); v && !v->is_null()) {
    if (!v->is_number_integer()) return mismatch("index");
    c.index = v->get<int>();
  }
  if (const api::OJson* fn = base::json::find(j, "function"); fn && !fn->is_null()) {
    if (!fn->is_object()) return mismatch("function");
    if (!text(*fn, "name", c.function.name)) return mismatch("function.name");
    // Arguments must be JSON text; an object in their place is a mismatch.
    if (!text(*fn, "arguments", c.function.arguments)) return mismatch("function.arguments");
  }
  return c;
}

}  // namespace velunor::openai
