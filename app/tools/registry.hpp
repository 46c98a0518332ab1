#pragma once
// Tool name (and alias) to tool. One registry is built per chat request, filled before the first
// model call and only read afterwards; it has no lock.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/tools/tool.hpp"

namespace velunor::tools {

class Registry {
 public:
  // Stores the tool under its Name; an existing tool of that name is replaced.
  void Register(std::shared_ptr<Tool> tool);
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
  std::vector<std::string> ToolNames() const;

 private:
  std::unordered_map<std::string, std::shared_ptr<Tool>> tools_;
  std::unordered_map<std::string, std::string> aliases_;
  std::string workingDir_;
};

}  // namespace velunor::tools
