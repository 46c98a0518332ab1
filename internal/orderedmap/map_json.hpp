#pragma once
// JSON definitions of Map. Include this in the one .cpp file that instantiates a Map's JSON
// functions for a value type; value types other than nlohmann::json provide
// `nlohmann::ordered_json toJson() const` and `static base::Result<V> fromJson(const nlohmann::ordered_json&)`.
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "internal/orderedmap/map.hpp"

namespace velunor::orderedmap {

template <class V>
struct JsonCodec {
  static nlohmann::ordered_json encode(const V& v) { return v.toJson(); }
  static base::Result<V> decode(const nlohmann::ordered_json& j) { return V::fromJson(j); }
};

template <>
struct JsonCodec<nlohmann::json> {
  static nlohmann::ordered_json encode(const nlohmann::json& v) { return nlohmann::ordered_json(v); }
  static base::Result<nlohmann::json> decode(const nlohmann::ordered_json& j) { return decodeAny(j); }
};

template <>
struct JsonCodec<nlohmann::ordered_json> {
  static nlohmann::ordered_json encode(const nlohmann::ordered_json& v) { return v; }
  static base::Result<nlohmann::ordered_json> decode(const nlohmann::ordered_json& j) { return decodeAnyOrdered(j); }
};

template <class K, class V>
nlohmann::ordered_json Map<K, V>::toJson() const {
  static_assert(std::is_same_v<K, std::string>, "JSON needs string keys");
  if (!present_) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Keys are unique here, so append directly instead of the object's linear lookup per key.
  using Container = typename nlohmann::ordered_json::object_t::Container;
  auto& obj = static_cast<Container&>(out.get_ref<nlohmann::ordered_json::object_t&>());
  obj.reserve(pairs_.size());
  for (const auto& [k, v] : pairs_) obj.emplace_back(k, JsonCodec<V>::encode(v));
  return out;
}

template <class K, class V>
base::Result<Map<K, V>> Map<K, V>::fromJson(const nlohmann::ordered_json& j) {
  static_assert(std::is_same_v<K, std::string>, "JSON needs string keys");
  if (!j.is_object()) {
    return base::fail("json: cannot unmarshal " + base::json::typeName(j) + " into value of type map",
                      base::ErrorKind::Parse);
  }
  Map m = New();
  // The parser already merged repeated keys (first position, last value).
  for (auto it = j.begin(); it != j.end(); ++it) {
    auto v = JsonCodec<V>::decode(it.value());
    if (!v) return std::unexpected(v.error());
    m.Set(it.key(), std::move(*v));
  }
  return m;
}

template <class K, class V>
std::string Map<K, V>::MarshalJSON() const {
  return base::json::write(toJson());
}

template <class K, class V>
base::Result<void> Map<K, V>::UnmarshalJSON(std::string_view bytes) {
  auto j = base::json::parseOrdered(bytes);
  if (!j) return std::unexpected(j.error());
  auto m = fromJson(*j);
  if (!m) return std::unexpected(m.error());
  *this = std::move(*m);
  return {};
}

}  // namespace velunor::orderedmap
