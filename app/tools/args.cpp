/*
 * Reads loosely typed JSON tool arguments into C++ values without throwing on a wrong type.
 * argValue looks up a key and the other readers take the value it yields, so an absent argument
 * and an explicit null follow the same path. Each reader checks the JSON type before extracting,
 * and falls back to a default, an empty result or nullopt. Nothing here tells the caller that a
 * fallback was used.
 */
#include "app/tools/args.hpp"

#include <charconv>

#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Blankness only decides whether a member is kept; the text itself is copied with its surrounding
// spaces.
std::vector<std::string> nonBlankStrings(const OJson& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& v : value) {
    if (v.is_string() && !base::isBlank(v.get_ref<const std::string&>())) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

const OJson& argValue(const OJson& args, std::string_view key) {
  // Static because callers receive a reference, which must outlive this call.
  static const OJson null;
  if (!args.is_object()) return null;
  auto it = args.find(std::string(key));
  return it == args.end() ? null : *it;
}

std::string textArg(const OJson& args, std::string_view key) {
  const OJson& v = argValue(args, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string stringArgDefault(const OJson& value, std::string_view def) {
  if (value.is_string()) {
    std::string t = base::trim(value.get_ref<const std::string&>());
    if (!t.empty()) return t;
  }
  return std::string(def);
}

std::vector<std::string> stringArgs(const OJson& value) { return nonBlankStrings(value); }

double floatValue(const OJson& value, double def) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return def;
  std::string_view t = base::trimSpace(value.get_ref<const std::string&>());
  // from_chars takes no plus sign; a second sign after it is no number.
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) return def;
  }
  double d = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  // Parsing must reach the end, so "2.5x" gives `def`; "1e400" fails through `ec` as out of range.
  if (ec != std::errc() || end != t.data() + t.size()) return def;
  return d;
}

std::optional<int64_t> truncatedInt(const OJson& value) {
  // Must come first: is_number_integer is also true for unsigned values, and those above INT64_MAX
  // would not survive a signed read.
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  double d = value.get<double>();
  // Only NaN differs from itself, and casting it to an integer is undefined.
  if (d != d) return std::nullopt;
  // 2^63 is exact as a double; anything at or beyond it does not fit.
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

std::vector<std::string> stringSliceValue(const OJson& value) { return nonBlankStrings(value); }

std::string stringValue(const OJson& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

bool boolValue(const OJson& value) { return value.is_boolean() && value.get<bool>(); }

}  // namespace velunor::tools
