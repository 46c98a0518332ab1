#pragma once
// Reading record fields out of JSON objects (package-internal; include from .cpp files only).
// Keys match exactly, else case-insensitively; a missing key or a null leaves the field as it is;
// a value of the wrong type is an error naming the record and the key.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace velunor::store::jsonfields {

using OJson = nlohmann::ordered_json;

// The basic readers are base::json's; the ones below follow the same rules.
using base::json::checkRecord;
using base::json::member;
using base::json::memberTypeError;
using base::json::readString;

inline base::Result<> readBool(const OJson& obj, std::string_view record, std::string_view key, bool& out) {
  const OJson* v = member(obj, key);
  if (!v) return {};
  if (!v->is_boolean()) return base::fail(memberTypeError(record, key, "boolean", *v));
  out = v->get<bool>();
  return {};
}

inline base::Result<> readInt(const OJson& obj, std::string_view record, std::string_view key, int64_t& out) {
  const OJson* v = member(obj, key);
  if (!v) return {};
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
    return {};
  }
  if (v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(v->get<uint64_t>());
    return {};
  }
  return base::fail(memberTypeError(record, key, "integer", *v));
}

inline base::Result<> readTime(const OJson& obj, std::string_view record, std::string_view key, base::Time& out) {
  const OJson* v = member(obj, key);
  if (!v) return {};
  if (!v->is_string()) return base::fail(memberTypeError(record, key, "time text", *v));
  auto t = base::parseRFC3339(v->get_ref<const std::string&>());
  if (!t) return base::fail(t.error().wrap("read " + base::json::writeString(key) + " of " + std::string(record)));
  out = *t;
  return {};
}

inline base::Result<> readOptTime(const OJson& obj, std::string_view record, std::string_view key,
                                  std::optional<base::Time>& out) {
  if (!member(obj, key)) return {};
  base::Time t;
  if (auto r = readTime(obj, record, key, t); !r) return r;
  out = t;
  return {};
}

// Any JSON value, kept as its compact text.
inline void readRaw(const OJson& obj, std::string_view key, std::optional<std::string>& out) {
  if (const OJson* v = member(obj, key)) out = base::json::write(*v);
}

}  // namespace velunor::store::jsonfields
