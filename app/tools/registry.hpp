#pragma once
// Tool name (and alias) to tool. One registry is built per chat request, filled before the first
// model call and only read afterwards; it has no lock. A tool may come with a schema made once for
// the process (the catalogue's); the listing then hands that one out instead of building another.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/tools/tool.hpp"

namespace velunor::tools {

// One registered tool as the model is offered it.
struct ToolListing {
  std::string Name;
  std::string Description;
  std::shared_ptr<const OJson> Schema;
  // The schema is the process's one copy (the catalogue's), the same object in every request.
  bool SharedSchema = false;
};

class Registry {
 public:
  // Stores the tool under its Name; an existing tool of that name is replaced. `schema`, when
  // given, must be what the tool's Schema answers; it is listed instead of asking the tool.
  void Register(std::shared_ptr<Tool> tool, std::shared_ptr<const OJson> schema = nullptr);
  // alias -> target when both are non-empty. The target is looked up at call time.
  void RegisterAlias(std::string alias, std::string target);
  // The tool under the name, else under the alias's target (one level); null when not found.
  std::shared_ptr<Tool> Get(std::string_view name) const;
  // Every registered tool (aliases add none), in no particular order.
  std::vector<std::shared_ptr<Tool>> List() const;
  void SetWorkingDir(std::string dir) { workingDir_ = std::move(dir); }
  const std::string& WorkingDir() const { return workingDir_; }

  // Runs a call by name or alias: "unknown tool: <name>" when not found; a tool's error is returned
  // unchanged and whatever result it produced alongside is dropped.
  base::Result<ToolResult> Execute(const base::Context& ctx, std::string_view name, const OJson& args) const;

  // [{"name", "description", "schema"}, ...], one per registered tool.
  OJson AvailableTools() const;
  // The same list without copying the schemas, in the same order.
  std::vector<ToolListing> Listings() const;
  std::vector<std::string> ToolNames() const;

 private:
  struct entry {
    std::shared_ptr<Tool> tool;
    std::shared_ptr<const OJson> schema;  // null: asked of the tool
  };
  std::unordered_map<std::string, entry> tools_;
  std::unordered_map<std::string, std::string> aliases_;
  std::string workingDir_;
};

}  // namespace velunor::tools
