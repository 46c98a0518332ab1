#pragma once
// The one JSON writer and reader of the project. nlohmann-json holds the values; the bytes are ours:
// keys in container order (ordered_json keeps insertion, json sorts by bytes), HTML-sensitive
// characters escaped on request, shortest round-trip numbers written as Go writes them, invalid
// UTF-8 replaced by U+FFFD. Writing never throws.
#include <nlohmann/json_fwd.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::base::json {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

struct WriteOptions {
  bool escapeHtml = true;   // < > & written as \u003c \u003e \u0026
  std::string indent;       // non-empty: one element per line, indented by this per level
  std::string prefix;       // written at the start of every new line when indenting
};

std::string write(const Json& v, const WriteOptions& o = {});
std::string write(const OJson& v, const WriteOptions& o = {});
// Indented form with a final newline, as the store's JSON files are written.
std::string writeIndented(const OJson& v, std::string_view indent = "  ");
std::string writeIndented(const Json& v, std::string_view indent = "  ");

// The bytes write(parse(text)) gives, written straight from the text without building the value;
// "null" when the text is not JSON.
void appendNormalized(std::string& out, std::string_view text);

// A JSON string literal for s.
std::string writeString(std::string_view s, bool escapeHtml = true);
void appendString(std::string& out, std::string_view s, bool escapeHtml = true);
// A float as Go writes it in JSON: fixed notation within [1e-6, 1e21), else exponent form.
std::string writeDouble(double d);

// The text Go's "%v" gives a decoded JSON value, for error texts: null "<nil>", numbers as a
// float64 prints ("3", "2.5", "1e+06", "1e-05"), texts unquoted, arrays "[1 x]", objects
// "map[a:1 b:[x]]" with their keys in byte order.
std::string valueText(const Json& v);
std::string valueText(const OJson& v);

// Reading: invalid UTF-8 in the input is replaced by U+FFFD first, so only real syntax errors fail.
Result<Json> parse(std::string_view text);
// Both read in time linear in the text. parseOrdered also stops, with ctx's error, once ctx ends.
Result<OJson> parseOrdered(std::string_view text);
Result<OJson> parseOrdered(std::string_view text, const Context& ctx);
// Whether parse would succeed, without building the value.
bool valid(std::string_view text);

// Member lookup that prefers an exact key and falls back to a case-insensitive match, as the
// runner API's decoder does. Null when v is not an object or has no such key.
const Json* find(const Json& v, std::string_view key);
const OJson* find(const OJson& v, std::string_view key);
OJson* find(OJson& v, std::string_view key);

// Members of an ordered object looked up and added in constant time each, for code that builds a
// large one (the object's own find and operator[] scan it). Holds the object, which stays an object
// while this lives.
class OrderedKeys {
 public:
  explicit OrderedKeys(OJson& object);
  ~OrderedKeys();
  OrderedKeys(const OrderedKeys&) = delete;
  OrderedKeys& operator=(const OrderedKeys&) = delete;

  OJson* find(std::string_view key);
  OJson& add(std::string key);  // a key not there yet, appended with a null value
  OJson& at(std::string key);   // the member, appended with a null value when new

 private:
  struct Index;
  OJson* object_;
  std::unique_ptr<Index> index_;  // once the object is past a few members
};

// The JSON type name of a value, for error texts ("string", "number", "object", ...).
std::string typeName(const Json& v);
std::string typeName(const OJson& v);

// Reading records out of objects. The member to read, looked up as `find` does; null counts as
// absent, so that the field keeps its value.
const OJson* member(const OJson& v, std::string_view key);
// `cannot read "key" of Record: expected <want>, got <type>` (kind Parse).
Error memberTypeError(std::string_view record, std::string_view key, std::string_view want, const OJson& got);
// Fails with `cannot read Record: expected object, got <type>` (kind Parse) unless v is an object or null.
Result<> checkRecord(const OJson& v, std::string_view record);
// A string member into `out`; absent or null leaves `out` as it is.
Result<> readString(const OJson& v, std::string_view record, std::string_view key, std::string& out);

}  // namespace velunor::base::json
