#pragma once
// Shaping of command output before it reaches the model: a hard cut at 24000 bytes, and above
// 12000 bytes a compact view of important lines, head and tail.
#include <cstddef>
#include <string>
#include <string_view>

#include "app/helpers/output.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {

inline constexpr size_t kCommandOutputLimit = helpers::kOutputLimit;
inline constexpr size_t kCompactThreshold = 12000;

// Trimmed; "(no output)" when empty; over the limit cut on a character boundary and marked
// "\n...[output truncated]".
std::string truncateCommandOutput(std::string_view text);
// The compact view of long output (CR LF folded first), always passed through the cut.
std::string compactCommandOutput(std::string_view text);
// Lines that are not blank.
int countNonEmptyLines(std::string_view text);

// One run's output shaped (compact or only cut) together with its countNonEmptyLines, in one pass
// that keeps no copy of the lines: the capture may hold tens of millions of them. The context's
// error when `ctx` ends first.
struct ShapedOutput {
  std::string text;
  int lineCount = 0;
};
base::Result<ShapedOutput> shapeCommandOutput(const base::Context& ctx, std::string_view raw, bool compact);

}  // namespace velunor::tools
