#pragma once
// The interface every agent tool implements, and small helpers for writing one.
//
// A tool reads its arguments from a JSON object (numbers may come as integers or floats), and
// answers either a result value with a one-line summary for the conversation, or an error.
// Argument faults are errors; faults the user can fix are results with "ok": false.
//
// This header pulls in the full JSON library on purpose: ToolResult holds a JSON value, and every
// tool's source file needs the library anyway.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {

using OJson = nlohmann::ordered_json;

struct ToolResult {
  OJson result;
  std::string summary;  // empty: the caller shows the result's JSON text instead
};

class Tool {
 public:
  virtual ~Tool() = default;

  // The wire name the model calls (snake case); also the registry key. Constant for a tool.
  virtual std::string Name() const = 0;
  // One paragraph shown to the model.
  virtual std::string Description() const = 0;
  // Extra prompt text; most tools answer their description.
  virtual std::string Prompt() const { return Description(); }
  // A JSON-schema object of the arguments, built afresh on every call.
  virtual OJson Schema() const = 0;
  // Runs the tool. The context carries the chat request's cancellation.
  virtual base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) = 0;
};

// One argument of a schema. `items` is the item type of an "array" property.
struct Property {
  std::string name;
  std::string type;
  std::string description;
  std::string items = {};
};

// {"type": "object", "properties": {...in the given order...}, "required": [...]}; "required" is
// left out when empty. Tools that need further keys add them to the returned object.
OJson objectSchema(const std::vector<Property>& properties, const std::vector<std::string>& required = {});
// A schema written out as JSON text, for the shapes objectSchema cannot build ("default", "anyOf");
// null if the text does not parse.
OJson schemaFromText(std::string_view text);

}  // namespace velunor::tools
