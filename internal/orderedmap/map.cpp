/*
 * Turns parsed JSON into the generic values that Map stores, and instantiates Map for its two
 * value types. Both decoders recurse through arrays and objects and turn integers into doubles;
 * they differ in whether nested objects end up sorted or keep their key order.
 */
#include "internal/orderedmap/map_json.hpp"

namespace velunor::orderedmap {

nlohmann::json decodeAny(const nlohmann::ordered_json& j) {
  using T = nlohmann::ordered_json::value_t;
  switch (j.type()) {
    case T::number_integer: return static_cast<double>(j.get<int64_t>());
    // Doubles hold integers exactly up to 2^53, so 12345678901234567890 is rounded.
    case T::number_unsigned: return static_cast<double>(j.get<uint64_t>());
    case T::number_float: return j.get<double>();
    case T::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& e : j) out.push_back(decodeAny(e));
      return out;
    }
    case T::object: {
      nlohmann::json out = nlohmann::json::object();
      for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = decodeAny(it.value());
      return out;
    }
    default: return nlohmann::json(j);
  }
}

nlohmann::ordered_json decodeAnyOrdered(const nlohmann::ordered_json& j) {
  using T = nlohmann::ordered_json::value_t;
  switch (j.type()) {
    case T::number_integer: return static_cast<double>(j.get<int64_t>());
    case T::number_unsigned: return static_cast<double>(j.get<uint64_t>());
    case T::array: {
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      for (const auto& e : j) out.push_back(decodeAnyOrdered(e));
      return out;
    }
    case T::object: {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = decodeAnyOrdered(it.value());
      return out;
    }
    // Floats are already doubles, so they pass unchanged with strings, booleans and null.
    default: return j;
  }
}

// These match the extern template declarations in map.hpp and need the definitions from
// map_json.hpp.
template class Map<std::string, nlohmann::json>;
template class Map<std::string, nlohmann::ordered_json>;

}  // namespace velunor::orderedmap
