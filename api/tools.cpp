/*
 * Converts tool calls and tool definitions between their structs and ordered JSON. Each toJson
 * builds an object key by key and hands nested parts to their own toJson; each fromJson runs a
 * Reader over a fresh value and returns that value or an error. The text methods write the result
 * of toJson or go through the ordered map. Since OJson keeps insertion order, the order of the
 * assignments in a toJson is the key order of the output.
 */
#include "api/tools.hpp"

#include "api/json_codec.hpp"
#include "base/json.hpp"
#include "internal/orderedmap/map_json.hpp"

namespace velunor::orderedmap {
// The map's members are instantiated here, where ToolProperty is complete; tools.hpp names this
// map type while ToolProperty is still only forward declared.
template class Map<std::string, api::ToolProperty>;
}  // namespace velunor::orderedmap

namespace velunor::api {

using detail::encode;
using detail::putAnyOmitEmpty;
using detail::putOmitEmpty;
using detail::Reader;

// ---- ToolCallFunctionArguments

std::string ToolCallFunctionArguments::String() const { return MarshalJSON(); }

// Goes through toJson rather than the map's own MarshalJSON, so that an absent map comes out as
// "{}".
std::string ToolCallFunctionArguments::MarshalJSON() const { return base::json::write(toJson()); }

// Parses and decodes into a separate value first and assigns it last: text that is no JSON, or
// JSON that is no object, leaves the present arguments as they were.
base::Result<void> ToolCallFunctionArguments::UnmarshalJSON(std::string_view bytes) {
  auto j = base::json::parseOrdered(bytes);
  if (!j) return std::unexpected(j.error());
  auto a = fromJson(*j);
  if (!a) return std::unexpected(a.error());
  *this = std::move(*a);
  return {};
}

OJson ToolCallFunctionArguments::toJson() const {
  // An absent map would be written as null, but a call without arguments must still carry an
  // object.
  if (!map_.present()) return OJson::object();
  return map_.toJson();
}

base::Result<ToolCallFunctionArguments> ToolCallFunctionArguments::fromJson(const OJson& j) {
  auto m = Map::fromJson(j);
  if (!m) return std::unexpected(m.error());
  return ToolCallFunctionArguments(std::move(*m));
}

// ---- ToolCallFunction, ToolCall

OJson ToolCallFunction::toJson() const {
  OJson o = OJson::object();
  // Written even when 0, as are an empty name and empty arguments; a ToolCall leaves out only its
  // id.
  o["index"] = index;
  o["name"] = name;
  o["arguments"] = arguments.toJson();
  return o;
}

base::Result<ToolCallFunction> ToolCallFunction::fromJson(const OJson& j) {
  ToolCallFunction f;
  // The reads fill f in place, and done's argument is evaluated after the whole chain before it,
  // so the f that is moved out is the filled one.
  return Reader(j, "ToolCallFunction")
      .read("index", f.index)
      .read("name", f.name)
      .read("arguments", f.arguments)
      .done(std::move(f));
}

OJson ToolCall::toJson() const {
  OJson o = OJson::object();
  putOmitEmpty(o, "id", id);
  o["function"] = function.toJson();
  return o;
}

base::Result<ToolCall> ToolCall::fromJson(const OJson& j) {
  ToolCall c;
  return Reader(j, "ToolCall").read("id", c.id).read("function", c.function).done(std::move(c));
}

// ---- PropertyType

std::string PropertyType::String() const {
  if (names.empty()) return "";
  if (names.size() == 1) return names[0];
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    // A space goes before each name but the first: "string" and "null" give "[string null]".
    if (i) out.push_back(' ');
    out += names[i];
  }
  out.push_back(']');
  return out;
}

OJson PropertyType::toJson() const {
  // The form read is not remembered: ["object"] decodes to one name and is written back as
  // "object". No names give [].
  if (names.size() == 1) return names[0];
  OJson a = OJson::array();
  for (const auto& n : names) a.push_back(n);
  return a;
}

base::Result<PropertyType> PropertyType::fromJson(const OJson& j) {
  if (j.is_string()) return PropertyType{j.get<std::string>()};
  PropertyType t;
  // Null is accepted and gives no names, just as [] does.
  if (j.is_null()) return t;
  if (!j.is_array()) {
    return base::fail("json: cannot unmarshal " + base::json::typeName(j) + " into value of type []string",
                      base::ErrorKind::Parse);
  }
  for (const auto& e : j) {
    if (e.is_null()) {
      // A null element becomes an empty name instead of being skipped, so ["a",null] keeps two
      // names and is written as ["a",""].
      t.names.emplace_back();
    } else if (e.is_string()) {
      t.names.push_back(e.get<std::string>());
    } else {
      return base::fail("json: cannot unmarshal " + base::json::typeName(e) + " into value of type string",
                        base::ErrorKind::Parse);
    }
  }
  return t;
}

// ---- ToolPropertiesMap

ToolPropertiesMap::ToolPropertiesMap() = default;
// The special members are defaulted here, not in the class, because the map holds ToolProperty
// values and that type is incomplete at the class definition.
ToolPropertiesMap::ToolPropertiesMap(const ToolPropertiesMap&) = default;
ToolPropertiesMap::ToolPropertiesMap(ToolPropertiesMap&&) noexcept = default;
ToolPropertiesMap& ToolPropertiesMap::operator=(const ToolPropertiesMap&) = default;
ToolPropertiesMap& ToolPropertiesMap::operator=(ToolPropertiesMap&&) noexcept = default;
ToolPropertiesMap::~ToolPropertiesMap() = default;

// Gives a map that is present but empty, written as {}; a default-constructed one is absent and
// written as null.
ToolPropertiesMap ToolPropertiesMap::New() {
  ToolPropertiesMap m;
  m.map_ = Map::New();
  return m;
}

std::pair<ToolProperty, bool> ToolPropertiesMap::Get(const std::string& key) const { return map_.Get(key); }
void ToolPropertiesMap::Set(std::string key, ToolProperty value) { map_.Set(std::move(key), std::move(value)); }
size_t ToolPropertiesMap::Len() const { return map_.Len(); }
std::span<const std::pair<std::string, ToolProperty>> ToolPropertiesMap::All() const { return map_.All(); }
std::optional<std::unordered_map<std::string, ToolProperty>> ToolPropertiesMap::ToMap() const {
  return map_.ToMap();
}
bool ToolPropertiesMap::present() const { return map_.present(); }

std::string ToolPropertiesMap::MarshalJSON() const { return map_.MarshalJSON(); }
base::Result<void> ToolPropertiesMap::UnmarshalJSON(std::string_view bytes) { return map_.UnmarshalJSON(bytes); }
OJson ToolPropertiesMap::toJson() const { return map_.toJson(); }

base::Result<ToolPropertiesMap> ToolPropertiesMap::fromJson(const OJson& j) {
  auto m = Map::fromJson(j);
  if (!m) return std::unexpected(m.error());
  ToolPropertiesMap out;
  out.map_ = std::move(*m);
  return out;
}

// ---- ToolProperty

namespace {

// Maps one schema type name to TypeScript. "integer" and "number" share one result, and a name
// outside the list, the empty one included, becomes "any".
std::string typeScriptName(const std::string& t) {
  if (t == "string") return "string";
  if (t == "number" || t == "integer") return "number";
  if (t == "boolean") return "boolean";
  if (t == "null") return "null";
  if (t == "array") return "any[]";
  if (t == "object") return "Record<string, any>";
  return "any";
}

}  // namespace

// Alternatives in anyOf win over type and are rendered recursively into one flat union. Repeats
// are kept: "integer" with "number" gives "number | number".
std::string ToolProperty::ToTypeScriptType() const {
  std::string out;
  if (!anyOf.empty()) {
    for (size_t i = 0; i < anyOf.size(); ++i) {
      if (i) out += " | ";
      out += anyOf[i].ToTypeScriptType();
    }
    return out;
  }
  if (type.names.empty()) return "any";
  for (size_t i = 0; i < type.names.size(); ++i) {
    if (i) out += " | ";
    out += typeScriptName(type.names[i]);
  }
  return out;
}

OJson ToolProperty::toJson() const {
  OJson o = OJson::object();
  putOmitEmpty(o, "anyOf", anyOf);
  // Checked here because PropertyType::toJson would write [] for no names, where a property
  // without a type must have no "type" key.
  if (!type.names.empty()) o["type"] = type.toJson();
  putAnyOmitEmpty(o, "items", items);
  putOmitEmpty(o, "description", description);
  putOmitEmpty(o, "enum", enumValues);
  // Only an unset optional drops the key; a set optional holding an absent map writes
  // "properties":null.
  if (properties) o["properties"] = properties->toJson();
  putOmitEmpty(o, "required", required);
  return o;
}

base::Result<ToolProperty> ToolProperty::fromJson(const OJson& j) {
  ToolProperty p;
  // The anyOf and properties members hold further ToolProperty values, so decoding recurses as
  // deep as the schema is nested.
  return Reader(j, "ToolProperty")
      .read("anyOf", p.anyOf)
      .read("type", p.type)
      .read("items", p.items)
      .read("description", p.description)
      .read("enum", p.enumValues)
      .read("properties", p.properties)
      .read("required", p.required)
      .done(std::move(p));
}

// ---- ToolFunctionParameters, ToolFunction, Tool, Tools

OJson ToolFunctionParameters::toJson() const {
  OJson o = OJson::object();
  o["type"] = type;
  putAnyOmitEmpty(o, "$defs", defs);
  putAnyOmitEmpty(o, "items", items);
  putOmitEmpty(o, "required", required);
  // Unlike in ToolProperty, the key is written in every case: null for an unset optional as well
  // as for an absent map.
  o["properties"] = properties ? properties->toJson() : OJson(nullptr);
  return o;
}

base::Result<ToolFunctionParameters> ToolFunctionParameters::fromJson(const OJson& j) {
  ToolFunctionParameters p;
  return Reader(j, "ToolFunctionParameters")
      .read("type", p.type)
      .read("$defs", p.defs)
      .read("items", p.items)
      .read("required", p.required)
      .read("properties", p.properties)
      .done(std::move(p));
}

std::string ToolFunctionParameters::String() const { return base::json::write(toJson()); }

OJson ToolFunction::toJson() const {
  OJson o = OJson::object();
  o["name"] = name;
  putOmitEmpty(o, "description", description);
  // The parameters are written even when empty, then as an object with an empty type and null
  // properties; only the description can drop out.
  o["parameters"] = parameters.toJson();
  return o;
}

base::Result<ToolFunction> ToolFunction::fromJson(const OJson& j) {
  ToolFunction f;
  return Reader(j, "ToolFunction")
      .read("name", f.name)
      .read("description", f.description)
      .read("parameters", f.parameters)
      .done(std::move(f));
}

std::string ToolFunction::String() const { return base::json::write(toJson()); }

OJson Tool::toJson() const {
  OJson o = OJson::object();
  o["type"] = type;
  putAnyOmitEmpty(o, "items", items);
  o["function"] = function.toJson();
  return o;
}

base::Result<Tool> Tool::fromJson(const OJson& j) {
  Tool t;
  return Reader(j, "Tool").read("type", t.type).read("items", t.items).read("function", t.function).done(std::move(t));
}

std::string Tool::String() const { return base::json::write(toJson()); }

OJson Tools::toJson() const {
  OJson a = OJson::array();
  for (const auto& t : *this) a.push_back(t.toJson());
  return a;
}

base::Result<Tools> Tools::fromJson(const OJson& j) {
  // Decoded as a plain vector, then moved over element by element: the constructors Tools inherits
  // do not include the vector's own copy and move constructors, so the list cannot be handed over
  // whole.
  std::vector<Tool> list;
  if (auto r = detail::decode(j, list, "tools"); !r) return std::unexpected(r.error());
  return Tools(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
}

std::string Tools::String() const { return base::json::write(toJson()); }

}  // namespace velunor::api
