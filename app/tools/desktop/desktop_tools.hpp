#pragma once
// The desktop automation tools.
#include <memory>

#include "app/tools/desktop/script.hpp"
#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

std::shared_ptr<Tool> NewOCRExtractTextTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewOCRFindTextTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewTextExtractFromImagesTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewDesktopOCRReadScreenTool();
std::shared_ptr<Tool> NewDesktopOCRFindTextTool();
std::shared_ptr<Tool> NewDesktopDetectElementsTool();
std::shared_ptr<Tool> NewDesktopClickElementTool();
std::shared_ptr<Tool> NewDesktopClickTextTool();
std::shared_ptr<Tool> NewDesktopCalibrateScreenTool();
std::shared_ptr<Tool> NewDesktopReviewScreenTool();

// The display-metrics script (ten members as one JSON line).
DesktopScript desktopMetricsScript();

}  // namespace velunor::tools
