// A tool family of the tests: a library linked whole into dev_test, as real families are linked
// into the programs, whose tools show what a catalogue build hands them.
#include "app/tools/catalogue.hpp"

namespace velunor::tools {
namespace {

class ConfigProbe : public Tool {
 public:
  ConfigProbe(std::string name, const ToolSupplies& s) : name_(std::move(name)), cfg_(s.Config), policy_(s.Policy) {}
  std::string Name() const override { return name_; }
  std::string Description() const override { return "Shows what it was made from."; }
  OJson Schema() const override { return objectSchema({}); }
  base::Result<ToolResult> Execute(const base::Context&, const OJson&) override {
    return ToolResult{{{"googleAiApiKey", cfg_.GoogleAIAPIKey},
                       {"enabledPlugins", cfg_.EnabledPlugins},
                       {"workingDir", policy_.WorkingDir},
                       {"fullAccess", policy_.FullAccess}},
                      "probed"};
  }

 private:
  std::string name_;
  store::VelunorConfig cfg_;
  FileAccessPolicy policy_;
};

}  // namespace
}  // namespace velunor::tools

VELUNOR_TOOL_ENTRIES(catalogue) {
  using namespace velunor::tools;
  catalogue.add({"dev_probe_config", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return std::make_shared<ConfigProbe>("dev_probe_config", s); }});
  catalogue.add({"dev_probe_plugin", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return std::make_shared<ConfigProbe>("dev_probe_plugin", s); },
                 "dev-probe"});
}
