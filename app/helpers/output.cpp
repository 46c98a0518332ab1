/*
 * Trims first and measures the limit in bytes afterwards; the truncation mark comes on top of that
 * limit.
 */
#include "app/helpers/output.hpp"

#include "base/text.hpp"

namespace velunor::helpers {

std::string truncateOutput(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  if (t.empty()) return "(no output)";
  if (t.size() > kOutputLimit) return std::string(base::utf8Prefix(t, kOutputLimit)) + std::string(kTruncatedMark);
  return std::string(t);
}

}  // namespace velunor::helpers
