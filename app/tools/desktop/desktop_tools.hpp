#pragma once
// The desktop automation tools.
#include <memory>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

std::shared_ptr<Tool> NewOCRExtractTextTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewOCRFindTextTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewTextExtractFromImagesTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewDesktopOCRReadScreenTool();
std::shared_ptr<Tool> NewDesktopOCRFindTextTool();

}  // namespace velunor::tools
