/*
 * Builds the JSON schemas of tool arguments, either property by property from a list or by parsing
 * ready-made text.
 */
#include "app/tools/tool.hpp"

#include "base/json.hpp"

namespace velunor::tools {

OJson objectSchema(const std::vector<Property>& properties, const std::vector<std::string>& required) {
  OJson props = OJson::object();
  for (const auto& p : properties) {
    OJson prop = {{"type", p.type}, {"description", p.description}};
    if (!p.items.empty()) prop["items"] = {{"type", p.items}};
    // A repeated name replaces the earlier property but keeps that one's place in the order.
    props[p.name] = std::move(prop);
  }
  OJson schema = {{"type", "object"}, {"properties", std::move(props)}};
  if (!required.empty()) schema["required"] = required;
  return schema;
}

OJson schemaFromText(std::string_view text) {
  auto parsed = base::json::parseOrdered(text);
  return parsed ? std::move(*parsed) : OJson();
}

}  // namespace velunor::tools
