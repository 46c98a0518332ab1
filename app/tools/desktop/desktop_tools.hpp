#pragma once
// The desktop automation tools.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/desktop/script.hpp"
#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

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

std::shared_ptr<Tool> NewDesktopClickTool();
std::shared_ptr<Tool> NewDesktopDoubleClickTool();
std::shared_ptr<Tool> NewDesktopRightClickTool();
std::shared_ptr<Tool> NewDesktopTypeTextTool();
std::shared_ptr<Tool> NewDesktopPressKeyTool();
std::shared_ptr<Tool> NewDesktopHotkeyTool();
std::shared_ptr<Tool> NewDesktopScrollTool();
std::shared_ptr<Tool> NewDesktopDragTool();
std::shared_ptr<Tool> NewDesktopLaunchAppTool();
std::shared_ptr<Tool> NewDesktopReadClipboardTool();
std::shared_ptr<Tool> NewDesktopWriteClipboardTool();
std::shared_ptr<Tool> NewDesktopWaitTool();

// The field for "targetText": detection with the control type (edit by default), then without it.
base::Result<std::optional<OJson>> desktopResolveTextInputTarget(const base::Context& ctx, std::string_view targetText,
                                                                 std::string_view controlType);
// The wheel (after a move when both coordinates are given), the drag and the launch scripts.
DesktopScript desktopScrollScript(int64_t amount, std::optional<int64_t> x, std::optional<int64_t> y);
DesktopScript desktopDragScript(int64_t startX, int64_t startY, int64_t endX, int64_t endY, int64_t durationMs);
DesktopScript desktopLaunchScript(const std::string& target, const std::vector<std::string>& args);

// The display-metrics script (ten members as one JSON line).
DesktopScript desktopMetricsScript();

}  // namespace velunor::tools
