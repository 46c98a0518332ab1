#pragma once
// The cut of a program's output before it reaches the model or a message.
#include <cstddef>
#include <string>
#include <string_view>

namespace velunor::helpers {

inline constexpr size_t kOutputLimit = 24000;
inline constexpr std::string_view kTruncatedMark = "\n...[output truncated]";

// Trimmed; "(no output)" when empty; over the limit cut on a character boundary and marked
// "\n...[output truncated]".
std::string truncateOutput(std::string_view text);

}  // namespace velunor::helpers
