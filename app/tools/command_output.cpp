#include "app/tools/command_output.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <vector>

#include "app/tools/tables.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

std::vector<std::string> nonBlankLines(std::string_view text) {
  std::vector<std::string> out;
  for (auto& line : base::split(text, "\n")) {
    if (!base::isBlank(line)) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace

std::string truncateCommandOutput(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  if (t.empty()) return "(no output)";
  if (t.size() > kCommandOutputLimit) {
    return std::string(base::utf8Prefix(t, kCommandOutputLimit)) + "\n...[output truncated]";
  }
  return std::string(t);
}

std::string compactCommandOutput(std::string_view text) {
  std::string folded = base::replaceAll(text, "\r\n", "\n");
  std::string_view t = base::trimSpace(folded);
  if (t.empty()) return "(no output)";
  if (t.size() <= kCompactThreshold) return truncateCommandOutput(t);

  auto lines = nonBlankLines(t);
  const size_t n = lines.size();

  std::vector<std::string> important;
  std::set<std::string> seen;
  for (const auto& line : lines) {
    if (important.size() >= 20) break;
    std::string trimmed = base::trim(line);
    if (!re2::RE2::PartialMatch(trimmed, importantLinePattern())) continue;
    if (seen.insert(trimmed).second) important.push_back(std::move(trimmed));
  }

  std::vector<std::string> head(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(n, 16)));
  std::vector<std::string> tail(lines.end() - static_cast<std::ptrdiff_t>(std::min<size_t>(n, 18)), lines.end());

  std::vector<std::string> blocks;
  blocks.push_back(fmt::format("[Velunor Smart Context] {} line(s), {} character(s)", n, t.size()));
  if (!important.empty()) blocks.push_back("Important lines:\n- " + base::join(important, "\n- "));
  blocks.push_back("Head:\n" + base::join(head, "\n"));
  blocks.push_back("Tail:\n" + base::join(tail, "\n"));
  return truncateCommandOutput(base::join(blocks, "\n\n"));
}

int countNonEmptyLines(std::string_view text) {
  if (base::isBlank(text)) return 0;
  return static_cast<int>(nonBlankLines(base::replaceAll(text, "\r\n", "\n")).size());
}

}  // namespace velunor::tools
