#pragma once
// The chat route's request body and the helpers of its pass loop (Server::chat is the route).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/types.hpp"
#include "app/ui/chat/automation_messages.hpp"
#include "base/error.hpp"

namespace velunor::ui {

struct chatRouteAttachment {
  std::string Filename;
  std::string Data;  // standard Base64; empty: the file of that name in the resent message
};

// The body of POST /api/v1/chat/{id}; unknown keys are ignored.
struct chatRouteRequest {
  std::string Model;
  std::string Prompt;
  std::string ContinuationContext;
  int64_t Index = -1;
  std::vector<chatRouteAttachment> Attachments;
  bool WebSearch = false;
  bool FileTools = false;
  std::string AutomationMode;
  std::optional<AutomationContext> Automation;
  bool ForceUpdate = false;
  std::optional<nlohmann::ordered_json> Think;  // JSON null counts as absent

  static base::Result<chatRouteRequest> fromJson(std::string_view body);
};

// "full" when the trimmed, lower-cased mode is "full"; "background" for anything else.
std::string normalizeAutomationMode(std::string_view mode);
// A system message of the trimmed text in front of the messages; nothing when it is blank.
std::vector<api::Message> prependHiddenSystemContext(std::vector<api::Message> messages, std::string_view text);

inline constexpr int kChatPassLimit = 8;
inline constexpr int kGoalModePassLimit = 16;

}  // namespace velunor::ui
