/*
 * Lets a test fill a registry with tools known by name alone and read a tool's answer without
 * unwrapping it. registerNamed puts one NamedTool per name into a Registry, call runs a given Tool
 * and returns its bare result, and texts turns a JSON array into strings to compare.
 */
#pragma once
// Test helpers for the planning tools: stand-in tools that only have a name, and a call shortcut.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/tools/registry.hpp"

namespace velunor::tools::testing {

class NamedTool : public Tool {
 public:
  explicit NamedTool(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  std::string Description() const override { return "does " + name_; }
  OJson Schema() const override { return objectSchema({{"x", "string", "an x for " + name_}}); }
  // Succeeds whatever the arguments are, with a default result.
  base::Result<ToolResult> Execute(const base::Context&, const OJson&) override { return ToolResult{}; }

 private:
  std::string name_;
};

inline void registerNamed(Registry& r, const std::vector<std::string>& names) {
  for (const auto& n : names) r.Register(std::make_shared<NamedTool>(n));
}

inline ToolResult call(Tool& tool, const OJson& args = OJson::object()) {
  auto res = tool.Execute(base::Context::background(), args);
  // Throwing ends the test at the failed call.
  if (!res) throw std::runtime_error("unexpected error: " + res.error().message());
  return std::move(*res);
}

inline std::vector<std::string> texts(const OJson& array) {
  std::vector<std::string> out;
  // get throws when an element is not a string.
  for (const auto& v : array) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace velunor::tools::testing
