#pragma once
// Tool calls a model makes and the tool definitions offered to it. Arguments and schema properties
// are insertion-ordered maps, so they reach the model and come back in their declared order.
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "internal/orderedmap/map.hpp"

namespace velunor::api {

// A generic JSON value: objects keep their keys sorted.
using Json = nlohmann::json;
// A record's JSON: keys in field order.
using OJson = nlohmann::ordered_json;

// The arguments of a tool call: an ordered map of string to any JSON value (nested objects keep
// their order too: a model's column order is the user's), absent until the
// first Set or decode. Written as an object, "{}" when absent.
class ToolCallFunctionArguments {
 public:
  using Map = orderedmap::Map<std::string, OJson>;

  ToolCallFunctionArguments() = default;
  static ToolCallFunctionArguments New() { return ToolCallFunctionArguments(Map::New()); }

  std::pair<OJson, bool> Get(const std::string& key) const { return map_.Get(key); }
  void Set(std::string key, OJson value) { map_.Set(std::move(key), std::move(value)); }
  size_t Len() const { return map_.Len(); }
  std::span<const Map::Pair> All() const { return map_.All(); }
  template <class F>
  void All(F&& yield) const {
    map_.All(std::forward<F>(yield));
  }
  std::optional<std::unordered_map<std::string, OJson>> ToMap() const { return map_.ToMap(); }
  bool present() const { return map_.present(); }

  // The JSON text of the map; "{}" when there is none.
  std::string String() const;
  std::string MarshalJSON() const;
  // Installs a fresh map and decodes into it; anything but an object fails.
  base::Result<void> UnmarshalJSON(std::string_view bytes);

  OJson toJson() const;
  static base::Result<ToolCallFunctionArguments> fromJson(const OJson& j);

 private:
  explicit ToolCallFunctionArguments(Map m) : map_(std::move(m)) {}
  Map map_;
};

struct ToolCallFunction {
  int index = 0;
  std::string name;
  ToolCallFunctionArguments arguments;

  OJson toJson() const;
  static base::Result<ToolCallFunction> fromJson(const OJson& j);
};

struct ToolCall {
  std::string id;
  ToolCallFunction function;

  OJson toJson() const;
  static base::Result<ToolCall> fromJson(const OJson& j);
};

// JSON-schema type names: written as a plain string when there is exactly one, else as an array.
struct PropertyType {
  std::vector<std::string> names;

  PropertyType() = default;
  PropertyType(std::initializer_list<std::string> n) : names(n) {}
  explicit PropertyType(std::vector<std::string> n) : names(std::move(n)) {}

  // "" for none, the name for one, "[a b]" for several.
  std::string String() const;
  OJson toJson() const;
  // A string (one name) or an array of strings.
  static base::Result<PropertyType> fromJson(const OJson& j);
};

struct ToolProperty;

// Schema properties: an ordered map of string to ToolProperty, absent until the first Set or
// decode; written as null when absent.
class ToolPropertiesMap {
 public:
  using Map = orderedmap::Map<std::string, ToolProperty>;

  ToolPropertiesMap();
  ToolPropertiesMap(const ToolPropertiesMap&);
  ToolPropertiesMap(ToolPropertiesMap&&) noexcept;
  ToolPropertiesMap& operator=(const ToolPropertiesMap&);
  ToolPropertiesMap& operator=(ToolPropertiesMap&&) noexcept;
  ~ToolPropertiesMap();
  static ToolPropertiesMap New();

  std::pair<ToolProperty, bool> Get(const std::string& key) const;
  void Set(std::string key, ToolProperty value);
  size_t Len() const;
  std::span<const std::pair<std::string, ToolProperty>> All() const;
  template <class F>
  void All(F&& yield) const;
  std::optional<std::unordered_map<std::string, ToolProperty>> ToMap() const;
  bool present() const;

  std::string MarshalJSON() const;
  base::Result<void> UnmarshalJSON(std::string_view bytes);

  OJson toJson() const;
  static base::Result<ToolPropertiesMap> fromJson(const OJson& j);

 private:
  Map map_;
};

struct ToolProperty {
  std::vector<ToolProperty> anyOf;
  PropertyType type;
  Json items;  // any JSON value; null: none
  std::string description;
  std::vector<Json> enumValues;  // "enum"
  std::optional<ToolPropertiesMap> properties;
  std::vector<std::string> required;

  // The schema type as TypeScript type text ("string", "number | null", "any[]", ...).
  std::string ToTypeScriptType() const;

  OJson toJson() const;
  static base::Result<ToolProperty> fromJson(const OJson& j);
};

template <class F>
void ToolPropertiesMap::All(F&& yield) const {
  map_.All(std::forward<F>(yield));
}

struct ToolFunctionParameters {
  std::string type;
  Json defs;   // "$defs"; any JSON value, null: none
  Json items;  // any JSON value, null: none
  std::vector<std::string> required;
  std::optional<ToolPropertiesMap> properties;  // null when unset or absent

  std::string String() const;
  OJson toJson() const;
  static base::Result<ToolFunctionParameters> fromJson(const OJson& j);
};

struct ToolFunction {
  std::string name;
  std::string description;
  ToolFunctionParameters parameters;

  std::string String() const;
  OJson toJson() const;
  static base::Result<ToolFunction> fromJson(const OJson& j);
};

// A tool definition offered to the model; the chat pipeline sends type "function".
struct Tool {
  std::string type;
  Json items;  // any JSON value, null: none
  ToolFunction function;

  std::string String() const;
  OJson toJson() const;
  static base::Result<Tool> fromJson(const OJson& j);
};

struct Tools : std::vector<Tool> {
  using std::vector<Tool>::vector;

  std::string String() const;
  OJson toJson() const;
  static base::Result<Tools> fromJson(const OJson& j);
};

}  // namespace velunor::api
