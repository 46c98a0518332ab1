#pragma once
// Field-level JSON helpers shared by the record files of this package (not part of its interface).
// Decoding follows the runner API's rules: unknown keys are skipped, keys match exactly first and
// then without regard to case, null leaves a field as it was, and a type mismatch is an error value.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace velunor::api::detail {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// "json: cannot unmarshal <kind> into field <field> of type <type>".
base::Error mismatch(const OJson& v, std::string_view field, std::string_view type);

base::Result<void> decode(const OJson& v, std::string& out, std::string_view field);
base::Result<void> decode(const OJson& v, bool& out, std::string_view field);
base::Result<void> decode(const OJson& v, int& out, std::string_view field);
base::Result<void> decode(const OJson& v, int64_t& out, std::string_view field);
base::Result<void> decode(const OJson& v, uint64_t& out, std::string_view field);
base::Result<void> decode(const OJson& v, double& out, std::string_view field);
base::Result<void> decode(const OJson& v, std::chrono::nanoseconds& out, std::string_view field);
base::Result<void> decode(const OJson& v, base::Time& out, std::string_view field);
// Any JSON value, held as a generic value (numbers as doubles, objects with sorted keys).
base::Result<void> decode(const OJson& v, Json& out, std::string_view field);

// Records and value types with `static Result<T> fromJson(const OJson&)`.
template <class T>
concept Decodable = requires(const OJson& j) {
  { T::fromJson(j) };
};

template <Decodable T>
base::Result<void> decode(const OJson& v, T& out, std::string_view) {
  auto r = T::fromJson(v);
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}

template <class T>
base::Result<void> decode(const OJson& v, std::optional<T>& out, std::string_view field) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto r = decode(v, value, field); !r) return r;
  out = std::move(value);
  return {};
}

template <class T>
base::Result<void> decode(const OJson& v, std::vector<T>& out, std::string_view field) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return std::unexpected(mismatch(v, field, "array"));
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    if (auto r = decode(e, item, field); !r) return r;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// A string-to-any map: an object (kept with sorted keys) or null.
base::Result<void> decodeObject(const OJson& v, Json& out, std::string_view field);
// A list of byte strings written as standard padded base64.
base::Result<void> decodeBytesList(const OJson& v, std::vector<std::string>& out, std::string_view field);
// A raw JSON value, kept as its compact text.
base::Result<void> decodeRaw(const OJson& v, std::string& out);

// Reads the members of one JSON object into fields; the first failure is kept and ends reading.
class Reader {
 public:
  // `type` names the record in the error for a value that is neither an object nor null.
  Reader(const OJson& j, std::string_view type);

  template <class T>
  Reader& read(std::string_view key, T& out) {
    if (const OJson* v = member(key)) {
      if (auto r = decode(*v, out, key); !r) err_ = r.error();
    }
    return *this;
  }
  template <class F>
  Reader& with(std::string_view key, F&& decodeFn) {
    if (const OJson* v = member(key)) {
      if (auto r = decodeFn(*v); !r) err_ = r.error();
    }
    return *this;
  }

  template <class T>
  base::Result<T> done(T&& value) {
    if (err_) return std::unexpected(*err_);
    return std::forward<T>(value);
  }

 private:
  const OJson* member(std::string_view key) const {
    if (err_ || !obj_) return nullptr;
    return base::json::find(*obj_, key);
  }
  const OJson* obj_ = nullptr;
  std::optional<base::Error> err_;
};

// Encoding: every value as its JSON form.
inline OJson encode(const std::string& s) { return s; }
inline OJson encode(bool b) { return b; }
inline OJson encode(int v) { return v; }
inline OJson encode(int64_t v) { return v; }
inline OJson encode(uint64_t v) { return v; }
inline OJson encode(double v) { return v; }
inline OJson encode(std::chrono::nanoseconds d) { return d.count(); }
inline OJson encode(const base::Time& t) { return base::formatRFC3339Nano(t); }
inline OJson encode(const Json& v) { return OJson(v); }
template <class T>
  requires requires(const T& t) { t.toJson(); }
OJson encode(const T& v) {
  return v.toJson();
}
template <class T>
OJson encode(const std::optional<T>& v) {
  return v ? encode(*v) : OJson(nullptr);
}
template <class T>
OJson encode(const std::vector<T>& v) {
  OJson out = OJson::array();
  for (const auto& e : v) out.push_back(encode(e));
  return out;
}
OJson encodeBytesList(const std::vector<std::string>& v);

// Whether an "omitted when empty" field is empty.
inline bool isEmpty(const std::string& s) { return s.empty(); }
inline bool isEmpty(bool b) { return !b; }
inline bool isEmpty(int v) { return v == 0; }
inline bool isEmpty(int64_t v) { return v == 0; }
inline bool isEmpty(std::chrono::nanoseconds d) { return d.count() == 0; }
template <class T>
bool isEmpty(const std::optional<T>& v) {
  return !v.has_value();
}
template <class T>
bool isEmpty(const std::vector<T>& v) {
  return v.empty();
}

// Writes key unless the value is empty.
template <class T>
void putOmitEmpty(OJson& o, const char* key, const T& v) {
  if (!isEmpty(v)) o[key] = encode(v);
}
// An "any" field is left out only when it holds nothing (null).
inline void putAnyOmitEmpty(OJson& o, const char* key, const Json& v) {
  if (!v.is_null()) o[key] = OJson(v);
}
// A map field is left out when null or without pairs.
inline void putMapOmitEmpty(OJson& o, const char* key, const Json& v) {
  if (!v.is_null() && !(v.is_object() && v.empty())) o[key] = OJson(v);
}

}  // namespace velunor::api::detail
