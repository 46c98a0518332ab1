#pragma once
// Validated releases: a passing sandbox run's workspace frozen into a ZIP snapshot in the private
// temporary folder under a one-time receipt, and "publish_validated_build", which copies exactly
// that snapshot to a new file after checking its digest.
#include <cstdint>
#include <memory>
#include <string>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"
#include "base/error.hpp"

namespace velunor::tools {

struct ReleaseLimits {
  uint64_t bytes = 268'435'456;
  int64_t files = 20'000;
};

base::Result<std::string> captureValidatedRelease(const std::string& folder, const std::string& command,
                                                  ReleaseLimits limits = {});

std::shared_ptr<Tool> NewPublishValidatedBuildTool(const FileAccessPolicy& policy);

}  // namespace velunor::tools
