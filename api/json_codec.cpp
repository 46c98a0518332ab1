/*
 * Decodes JSON values into typed fields and builds the errors for values that do not fit. Reader
 * looks up a member and hands it to the decode overload for the field's type; the integer and
 * nanosecond overloads share decodeInteger. An output is assigned only once its whole value has
 * been decoded, so a failure leaves it unchanged. Null keeps the old value of a scalar field, but
 * resets a map or a byte list.
 */
#include "api/json_codec.hpp"

#include <limits>

#include "base/base64.hpp"
#include "internal/orderedmap/map.hpp"

namespace velunor::api::detail {

namespace {

using VT = OJson::value_t;

// Quotes the number itself, where mismatch gives only the kind of value: 1.5 read into an int
// field is reported as "number 1.5".
base::Error numberMismatch(const OJson& v, std::string_view field, std::string_view type) {
  return base::Error("json: cannot unmarshal number " + base::json::write(v) + " into field " + std::string(field) +
                         " of type " + std::string(type),
                     base::ErrorKind::Parse);
}

// The JSON library parses a non-negative integer as unsigned and a negative one as signed, so each
// form has its own range check. With a 32-bit int, 2147483648 fails in the first branch; -1 read
// into a uint64_t fails in the second.
template <class I>
base::Result<void> decodeInteger(const OJson& v, I& out, std::string_view field, std::string_view type) {
  if (v.is_null()) return {};
  if (!v.is_number()) return std::unexpected(mismatch(v, field, type));
  if (v.type() == VT::number_unsigned) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) {
      return std::unexpected(numberMismatch(v, field, type));
    }
    out = static_cast<I>(u);
    return {};
  }
  if (v.type() == VT::number_integer) {
    int64_t s = v.get<int64_t>();
    // Unsigned targets need only the sign check. The range test below would break for uint64_t,
    // whose maximum becomes -1 as an int64_t, so that every non-negative value would be refused.
    if constexpr (std::is_unsigned_v<I>) {
      if (s < 0) return std::unexpected(numberMismatch(v, field, type));
    } else {
      if (s < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
          s > static_cast<int64_t>(std::numeric_limits<I>::max()))
        return std::unexpected(numberMismatch(v, field, type));
    }
    out = static_cast<I>(s);
    return {};
  }
  // A fraction or an exponent form is not an integer, as the runner's decoder has it.
  return std::unexpected(numberMismatch(v, field, type));
}

}  // namespace

base::Error mismatch(const OJson& v, std::string_view field, std::string_view type) {
  return base::Error("json: cannot unmarshal " + base::json::typeName(v) + " into field " + std::string(field) +
                         " of type " + std::string(type),
                     base::ErrorKind::Parse);
}

base::Result<void> decode(const OJson& v, std::string& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(mismatch(v, field, "string"));
  out = v.get<std::string>();
  return {};
}

base::Result<void> decode(const OJson& v, bool& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return std::unexpected(mismatch(v, field, "bool"));
  out = v.get<bool>();
  return {};
}

base::Result<void> decode(const OJson& v, int& out, std::string_view field) {
  return decodeInteger(v, out, field, "int");
}
base::Result<void> decode(const OJson& v, int64_t& out, std::string_view field) {
  return decodeInteger(v, out, field, "int64");
}
base::Result<void> decode(const OJson& v, uint64_t& out, std::string_view field) {
  return decodeInteger(v, out, field, "uint64");
}

base::Result<void> decode(const OJson& v, double& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_number()) return std::unexpected(mismatch(v, field, "float64"));
  out = v.get<double>();
  return {};
}

base::Result<void> decode(const OJson& v, std::chrono::nanoseconds& out, std::string_view field) {
  // Starts from the current count because decodeInteger succeeds on null without touching n;
  // starting from zero would wipe the field.
  int64_t n = out.count();
  if (auto r = decodeInteger(v, n, field, "duration"); !r) return r;
  out = std::chrono::nanoseconds(n);
  return {};
}

base::Result<void> decode(const OJson& v, base::Time& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(mismatch(v, field, "time"));
  auto t = base::parseRFC3339(v.get_ref<const std::string&>());
  // The time parser's own error is passed on, so the field name is not added here.
  if (!t) return std::unexpected(t.error());
  out = *t;
  return {};
}

// There is no null check, unlike the scalar overloads: null goes through decodeAny and replaces
// the old value.
base::Result<void> decode(const OJson& v, Json& out, std::string_view) {
  out = orderedmap::decodeAny(v);
  return {};
}

base::Result<void> decodeObject(const OJson& v, Json& out, std::string_view field) {
  if (v.is_null()) {
    // Null replaces an earlier map, and putMapOmitEmpty then leaves the field out when the record
    // is written.
    out = nullptr;
    return {};
  }
  if (!v.is_object()) return std::unexpected(mismatch(v, field, "map"));
  out = orderedmap::decodeAny(v);
  return {};
}

base::Result<void> decodeBytesList(const OJson& v, std::vector<std::string>& out, std::string_view field) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return std::unexpected(mismatch(v, field, "array"));
  std::vector<std::string> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    // A null element becomes an empty byte string, so the later items keep their positions.
    if (e.is_null()) {
      items.emplace_back();
      continue;
    }
    if (!e.is_string()) return std::unexpected(mismatch(e, field, "bytes"));
    auto bytes = base::base64::decode(e.get_ref<const std::string&>());
    if (!bytes) return std::unexpected(bytes.error());
    items.push_back(std::move(*bytes));
  }
  out = std::move(items);
  return {};
}

// Needs no field name because it accepts every value. Null is kept as text too, instead of leaving
// the field as it was.
base::Result<void> decodeRaw(const OJson& v, std::string& out) {
  base::json::WriteOptions o;
  o.escapeHtml = false;  // escaped when the record is written
  out = base::json::write(v, o);
  return {};
}

// An empty list is written as [], so a list that was read from null does not come back as null.
OJson encodeBytesList(const std::vector<std::string>& v) {
  OJson out = OJson::array();
  for (const auto& e : v) out.push_back(base::base64::encode(e));
  return out;
}

// Null sets neither obj_ nor err_, so each read does nothing and done() returns the record with
// its defaults. The reader keeps a pointer to j, which must outlive it.
Reader::Reader(const OJson& j, std::string_view type) {
  if (j.is_object()) {
    obj_ = &j;
  } else if (!j.is_null()) {
    err_ = base::Error("json: cannot unmarshal " + base::json::typeName(j) + " into value of type " + std::string(type),
                       base::ErrorKind::Parse);
  }
}

}  // namespace velunor::api::detail
