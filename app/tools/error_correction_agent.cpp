/*
 * Builds a recovery plan for a failed step from its arguments and fixed tables, without running
 * another tool. Execute joins stage, task and error into one lower-case text, tests each retry
 * group against it, and stacks the tools of the matching groups with the latest match in front.
 * slicesCompactStrings then removes repeats, and the names in the registry, if there are any,
 * filter what is left. The registry is read at each call, so tools registered after this one was
 * made count too.
 */
#include "app/tools/error_correction_agent.hpp"

#include <set>
#include <string_view>

#include "app/tools/args.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

const std::vector<std::string_view>& recoveryChecklist() {
  static const std::vector<std::string_view> list = {
      "Preserve the user's original file and create a new corrected output path.",
      "Inspect the exact failing file, output, or command result before retrying.",
      "Retry with the smallest safe change instead of restarting the whole task.",
      "Validate the corrected output with preview, OCR, test, or file inspection.",
      "Only hand back files once the corrected output path exists and can be opened.",
  };
  return list;
}

struct RetryGroup {
  std::string_view group;
  std::vector<std::string_view> keywords;  // empty: always
  std::vector<std::string_view> tools;
};

// Tested in order; each group that matches goes in front of the list built so far, so the last
// matching group leads.
const std::vector<RetryGroup>& retryGroups() {
  static const std::vector<RetryGroup> groups = {
      {"base", {}, {"read_file", "file_finder", "await_manager"}},
      {"documents", {"form", "pdf", "doc"}, {"form_manager", "pdf_extract_text", "text_extract_from_images"}},
      {"code", {"build", "code", "test"}, {"run_code_in_sandbox", "smoke_test_in_sandbox", "code_linter_formatter"}},
      {"web",
       {"browser", "login", "web"},
       {"background_browser_extract_text", "background_browser_screenshot", "background_browser_elements"}},
      {"downloads", {"download", "asset"}, {"download_file", "api_manager", "file_finder"}},
  };
  return groups;
}

OJson textArray(const std::vector<std::string>& v) {
  OJson out = OJson::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

// A plain substring test on text that the caller has already lowered, so "form" also matches
// "platform" and "code" matches "decode". The keywords are not lowered here and must be lower case
// in the table.
bool matches(const RetryGroup& g, std::string_view t) {
  if (g.keywords.empty()) return true;
  for (auto k : g.keywords)
    if (base::contains(t, k)) return true;
  return false;
}

class errorCorrectionAgentTool : public Tool {
 public:
  explicit errorCorrectionAgentTool(const Registry* registry) : registry(registry) {}

  std::string Name() const override { return "error_correction_agent"; }
  std::string Description() const override {
    return "Diagnose a failed Velunor task step, identify likely causes, choose safe retry tools, and produce a "
           "recovery checklist before the user sees a broken handoff.";
  }
  OJson Schema() const override {
    return objectSchema({
        {"task", "string", "The user-facing task being attempted."},
        {"stage", "string",
         "The stage that failed, such as form fill, build, browser login, download, render, upload, or test."},
        {"error", "string", "The exact error or suspicious result."},
        {"files", "array", "Relevant file paths or output paths to inspect.", "string"},
    });
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string task = base::trim(textArg(args, "task"));
    std::string stage = base::trim(textArg(args, "stage"));
    std::string error = base::trim(textArg(args, "error"));
    const OJson& rawFiles = argValue(args, "files");
    // Absent or not a list reads as no list at all (null).
    OJson files = rawFiles.is_array() ? textArray(stringSliceValue(rawFiles)) : OJson();

    // Stays empty for a null registry and for one with no tools; both cases switch off the filter
    // below.
    std::set<std::string> registered;
    if (registry) {
      for (auto& n : registry->ToolNames()) registered.insert(std::move(n));
    }

    // The spaces keep the fields apart. No keyword holds a space, so none can match across a join,
    // as a stage ending in "we" and a task starting with "b" would otherwise give "web".
    std::string t = base::toLowerUnicode(stage + " " + task + " " + error);
    std::vector<std::string> list;
    for (const auto& g : retryGroups()) {
      if (!matches(g, t)) continue;
      // For a failed download in a browser the list grows from the three base tools to web plus
      // base, then to downloads plus web plus base: nine names, file_finder among them twice.
      std::vector<std::string> next(g.tools.begin(), g.tools.end());
      next.insert(next.end(), list.begin(), list.end());
      list = std::move(next);
    }
    // The first of two equal names stays, so file_finder keeps its downloads place and leaves the
    // base one: nine names become eight. This must follow the stacking, since repeats arise
    // between groups.
    list = slicesCompactStrings(list);
    // Once the registry has any tool, a suggestion must be registered as well. That can leave the
    // list empty, and nothing is put in its place.
    if (!registered.empty()) std::erase_if(list, [&](const std::string& n) { return !registered.contains(n); });

    OJson checklist = OJson::array();
    for (auto line : recoveryChecklist()) checklist.push_back(std::string(line));
    // The three texts go back trimmed but in their own letter case; the lowered copy serves
    // matching alone. ok is true whatever the arguments were.
    OJson result = {
        {"error", error},
        {"files", std::move(files)},
        {"ok", true},
        {"recommendedTools", textArray(list)},
        {"recoveryChecklist", std::move(checklist)},
        {"stage", stage},
        {"task", task},
    };
    return ToolResult{std::move(result), "Prepared an error-correction recovery plan and selected safe retry tools."};
  }

 private:
  const Registry* registry;
};

}  // namespace

std::shared_ptr<Tool> NewErrorCorrectionAgentTool(const Registry* registry) {
  return std::make_shared<errorCorrectionAgentTool>(registry);
}

std::vector<std::string> slicesCompactStrings(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& v : values) {
    std::string t = base::trim(v);
    // Compared after trimming, so " a " and "a" are one value, while "A" and "a" stay two.
    if (t.empty() || seen.contains(t)) continue;
    seen.insert(t);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace velunor::tools
