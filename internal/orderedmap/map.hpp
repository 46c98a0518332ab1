#pragma once
// An insertion-ordered map with keyed lookup. A Map may be absent (no inner map yet): it then reads
// as empty and writes JSON null; the first Set or a decode creates it. Updating a key keeps its
// position. Values are held by value: copying a Map copies its pairs.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace velunor::orderedmap {

template <class K, class V>
class Map {
 public:
  using Pair = std::pair<K, V>;

  Map() = default;
  // A present, empty map (writes "{}" rather than "null").
  static Map New() {
    Map m;
    m.present_ = true;
    return m;
  }

  bool present() const { return present_; }

  // (value, true) when the key is present; (empty value, false) otherwise.
  std::pair<V, bool> Get(const K& key) const {
    auto it = index_.find(key);
    if (it == index_.end()) return {V{}, false};
    return {pairs_[it->second].second, true};
  }

  void Set(K key, V value) {
    present_ = true;
    if (auto it = index_.find(key); it != index_.end()) {
      pairs_[it->second].second = std::move(value);
      return;
    }
    index_.emplace(key, pairs_.size());
    pairs_.emplace_back(std::move(key), std::move(value));
  }

  size_t Len() const { return pairs_.size(); }

  // The pairs, oldest first; a range-for may break out at any point.
  std::span<const Pair> All() const { return pairs_; }
  // Calls yield(key, value) oldest first until it returns false.
  template <class F>
    requires std::is_invocable_r_v<bool, F, const K&, const V&>
  void All(F&& yield) const {
    for (const auto& [k, v] : pairs_) {
      if (!yield(k, v)) return;
    }
  }

  // A plain map of the same pairs; no map at all when this one is absent.
  std::optional<std::unordered_map<K, V>> ToMap() const {
    if (!present_) return std::nullopt;
    std::unordered_map<K, V> out;
    out.reserve(pairs_.size());
    for (const auto& [k, v] : pairs_) out.emplace(k, v);
    return out;
  }

  // JSON, for string keys. Defined in map_json.hpp and instantiated once per value type.
  // Absent: null; otherwise an object with the pairs in order.
  nlohmann::ordered_json toJson() const;
  // A fresh map filled in document order; a repeated key keeps its first position and the last
  // value. Anything but an object fails.
  static base::Result<Map> fromJson(const nlohmann::ordered_json& j);
  std::string MarshalJSON() const;
  // Replaces this map by the decoded one; on failure this map is left as it was.
  base::Result<void> UnmarshalJSON(std::string_view bytes);

 private:
  std::vector<Pair> pairs_;
  std::unordered_map<K, size_t> index_;
  bool present_ = false;
};

// A JSON value decoded the way the generic string-to-any map holds it: numbers as doubles, objects
// as plain (key-sorted) maps, arrays as lists.
nlohmann::json decodeAny(const nlohmann::ordered_json& j);
// The same numbers as decodeAny, with every object keeping its keys' order.
nlohmann::ordered_json decodeAnyOrdered(const nlohmann::ordered_json& j);

using AnyMap = Map<std::string, nlohmann::json>;

extern template nlohmann::ordered_json AnyMap::toJson() const;
extern template base::Result<AnyMap> AnyMap::fromJson(const nlohmann::ordered_json& j);
extern template std::string AnyMap::MarshalJSON() const;
extern template base::Result<void> AnyMap::UnmarshalJSON(std::string_view bytes);

using OrderedAnyMap = Map<std::string, nlohmann::ordered_json>;

extern template nlohmann::ordered_json OrderedAnyMap::toJson() const;
extern template base::Result<OrderedAnyMap> OrderedAnyMap::fromJson(const nlohmann::ordered_json& j);
extern template std::string OrderedAnyMap::MarshalJSON() const;
extern template base::Result<void> OrderedAnyMap::UnmarshalJSON(std::string_view bytes);

}  // namespace velunor::orderedmap
