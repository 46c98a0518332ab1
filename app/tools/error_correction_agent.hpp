#pragma once
// "error_correction_agent": a recovery plan for a failed task step, with the registered tools that
// suit a retry (chosen by keywords) and a fixed recovery checklist. Changes nothing.
#include <memory>
#include <string>
#include <vector>

#include "app/tools/registry.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

// registry may be null; otherwise it must outlive the tool (it usually owns it).
std::shared_ptr<Tool> NewErrorCorrectionAgentTool(const Registry* registry);

// Members trimmed; blank ones and repeats of an earlier kept member dropped; order kept.
std::vector<std::string> slicesCompactStrings(const std::vector<std::string>& values);

}  // namespace velunor::tools
