#pragma once
// The first two system messages of every model request: how far the model may act on the machine
// (automation mode, desktop geometry, background tools) and, in local work mode, what the working
// directory and the access mode allow. Every line that names a tool is added only when a tool of
// exactly that name is in the request's tool list.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace velunor::ui {

struct LocalAccessConfig;

// The screen geometry the web application sends with a chat request; 0 when missing.
struct AutomationContext {
  int64_t ScreenWidth = 0;
  int64_t ScreenHeight = 0;
  int64_t VirtualLeft = 0;
  int64_t VirtualTop = 0;
  int64_t VirtualWidth = 0;
  int64_t VirtualHeight = 0;
  int64_t CursorX = 0;
  int64_t CursorY = 0;
  int64_t ScreenshotWidth = 0;
  int64_t ScreenshotHeight = 0;

  // From the request's "automation_context" object ("screen_width", …); other values count as 0.
  static AutomationContext fromJson(const nlohmann::ordered_json& j);
};

// Sorted tool names, the first `count` of them followed by ", and N more" when there are more.
std::string summarizeAvailableToolNames(const nlohmann::ordered_json& availableTools, int64_t count);

// Never empty. `context` may be null.
std::string automationSystemMessage(std::string_view mode, const AutomationContext* context,
                                    const nlohmann::ordered_json& availableTools);
// Empty unless the local work mode is "workspace".
std::string localAccessSystemMessage(const LocalAccessConfig& cfg, const nlohmann::ordered_json& availableTools);

}  // namespace velunor::ui
