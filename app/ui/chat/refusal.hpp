#pragma once
// The fixed replies to prompts that ask to clone, attack or dump the product or a government site,
// or for the product's internal tool list. The matching is a deliberately broad substring test.
#include <string>
#include <string_view>
#include <utility>

namespace velunor::ui {

inline constexpr std::string_view kPolicyWarningMarker = "[VELUNOR_POLICY_WARNING]";

// (reply, true) when the prompt is refused; ("", false) otherwise.
std::pair<std::string, bool> velunorRestrictedRequestWarning(std::string_view prompt);

}  // namespace velunor::ui
