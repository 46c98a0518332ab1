#pragma once
// "run_code_in_sandbox", "smoke_test_in_sandbox" and "run_python_helper_in_sandbox": argument
// checks and defaults, then one run of the sandbox runner.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"
#include "base/error.hpp"

namespace velunor::tools {

struct SandboxRuntimeSpec {
  std::string language;
  std::string image;
  std::string defaultScript;
  std::string commandFormat;  // "{}" for the quoted script name
};
base::Result<SandboxRuntimeSpec> resolveSandboxRuntimeSpec(std::string_view word);
base::Result<std::string> sandboxPackageInstallCommand(const std::string& language, const std::vector<std::string>& packages);
base::Result<std::string> sandboxProjectInstallCommand(const std::string& dir, const std::string& word, bool install);
std::string detectSandboxProjectRuntime(const std::string& dir);
base::Result<std::string> detectSandboxSmokeCommand(const std::string& dir, const std::string& word);

std::string shellQuote(std::string_view s);
std::string shellJoinArgs(const std::vector<std::string>& items);
std::vector<std::string> cleanStringSlice(const std::vector<std::string>& items);
std::map<std::string, std::string> stringMap(const OJson& v);
// "timeoutSeconds": a number (fraction dropped) or `def`, clamped to 5..900.
int sandboxTimeoutSeconds(const OJson& v, int def);

std::shared_ptr<Tool> NewRunCodeInSandboxTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewSmokeTestInSandboxTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewRunPythonHelperInSandboxTool(const FileAccessPolicy& policy);

}  // namespace velunor::tools
