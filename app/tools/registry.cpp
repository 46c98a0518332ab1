/*
 * Maps tool names and aliases to tools, runs calls and lists the tools for the model. Register and
 * RegisterAlias fill two separate maps; Get looks in the tools first and then follows one alias,
 * and Execute resolves through Get, so both agree on what a name means. Listings collects the
 * entries with their schemas behind pointers, and AvailableTools turns that list into JSON.
 */
#include "app/tools/registry.hpp"

#include <fmt/format.h>

#include <exception>

namespace velunor::tools {

void Registry::Register(std::shared_ptr<Tool> tool, std::shared_ptr<const OJson> schema) {
  if (!tool) return;
  // Read before the store: the right side of the assignment is evaluated first and empties `tool`,
  // so calling Name() inside the brackets would go through a null pointer.
  std::string name = tool->Name();
  tools_[std::move(name)] = entry{std::move(tool), std::move(schema)};
}

void Registry::RegisterAlias(std::string alias, std::string target) {
  if (alias.empty() || target.empty()) return;
  aliases_[std::move(alias)] = std::move(target);
}

std::shared_ptr<Tool> Registry::Get(std::string_view name) const {
  std::string key(name);
  if (auto it = tools_.find(key); it != tools_.end()) return it->second.tool;
  if (auto a = aliases_.find(key); a != aliases_.end()) {
    if (auto it = tools_.find(a->second); it != tools_.end()) return it->second.tool;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Tool>> Registry::List() const {
  std::vector<std::shared_ptr<Tool>> out;
  out.reserve(tools_.size());
  for (const auto& [name, e] : tools_) out.push_back(e.tool);
  return out;
}

base::Result<ToolResult> Registry::Execute(const base::Context& ctx, std::string_view name, const OJson& args) const {
  auto tool = Get(name);
  if (!tool) return base::fail(fmt::format("unknown tool: {}", name), base::ErrorKind::NotFound);
  // A missing argument map counts as empty, so tools always see an object.
  static const OJson empty = OJson::object();
  // Null, an array or a string is replaced too, so a tool can look up keys without checking the
  // type.
  const OJson& input = args.is_object() ? args : empty;
  try {
    auto res = tool->Execute(ctx, input);
    if (!res) return base::fail(std::move(res.error()));
    return res;
  } catch (const std::exception& e) {
    // A tool that throws (a careless JSON access, say) fails its call instead of the chat request.
    return base::fail(fmt::format("tool {} failed: {}", name, e.what()));
  }
}

OJson Registry::AvailableTools() const {
  OJson out = OJson::array();
  // Name and description are moved out of the temporary list; the schema is copied, because the
  // object behind the pointer may be shared.
  for (auto& l : Listings()) out.push_back({{"name", std::move(l.Name)}, {"description", std::move(l.Description)}, {"schema", *l.Schema}});
  return out;
}

std::vector<ToolListing> Registry::Listings() const {
  std::vector<ToolListing> out;
  out.reserve(tools_.size());
  for (const auto& [name, e] : tools_) {
    const bool shared = e.schema != nullptr;
    // Without a registered schema a new one is built on each call, and SharedSchema is false for
    // it.
    out.push_back({e.tool->Name(), e.tool->Description(), shared ? e.schema : std::make_shared<const OJson>(e.tool->Schema()), shared});
  }
  return out;
}

std::vector<std::string> Registry::ToolNames() const {
  std::vector<std::string> out;
  out.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) out.push_back(name);
  return out;
}

}  // namespace velunor::tools
