/*
 * Checks the recovery plan through its public factory, first without a registry, where the
 * suggestions come from the keyword groups alone, and then with one that filters them. The other
 * tests cover how the arguments are read and the list compaction that Execute relies on. Expected
 * tool lists are compared in order, because the order is the priority given to the caller.
 */
#include "app/tools/error_correction_agent.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tools/planning_test_util.hpp"
#include "base/json.hpp"

namespace velunor::tools {
namespace {

using testing::call;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::registerNamed;
using testing::texts;

// Pins the whole answer as text, key order included. Files is null when the argument is absent,
// and the base group is there although no keyword matched.
TEST(ErrorCorrectionAgent, NoArgumentsNoRegistry) {
  auto res = call(*NewErrorCorrectionAgentTool(nullptr));
  EXPECT_EQ(base::json::write(res.result),
            R"({"error":"","files":null,"ok":true,"recommendedTools":["read_file","file_finder","await_manager"],)"
            R"("recoveryChecklist":["Preserve the user's original file and create a new corrected output path.",)"
            R"("Inspect the exact failing file, output, or command result before retrying.",)"
            R"("Retry with the smallest safe change instead of restarting the whole task.",)"
            R"("Validate the corrected output with preview, OCR, test, or file inspection.",)"
            R"("Only hand back files once the corrected output path exists and can be opened."],)"
            R"("stage":"","task":""})");
  EXPECT_EQ(res.summary, "Prepared an error-correction recovery plan and selected safe retry tools.");
}

// Each case names the tools of its matching groups, latest group first and base last, with repeats
// already removed.
TEST(ErrorCorrectionAgent, GroupsGoInFrontInTestOrder) {
  auto tool = NewErrorCorrectionAgentTool(nullptr);
  struct Case {
    std::string stage, task, error;
    std::vector<std::string> want;
  };
  // In the last case "pdf" and "form" both belong to the documents group, which is still added
  // once, and "asset" alone is enough to bring in the downloads group. The upper-case PDF and
  // Build show that the text is lowered before matching.
  const Case cases[] = {
      // web and downloads: downloads first, then web, then base; "file_finder" once, in the downloads place.
      {"browser login",
       "check my mail",
       "the download stalled",
       {"download_file", "api_manager", "file_finder", "background_browser_extract_text",
        "background_browser_screenshot", "background_browser_elements", "read_file", "await_manager"}},
      {"Build",
       "",
       "",
       {"run_code_in_sandbox", "smoke_test_in_sandbox", "code_linter_formatter", "read_file", "file_finder",
        "await_manager"}},
      // Substrings: "doc" in "docker", "test" in "latest", "web" in "webp".
      {"",
       "docker image",
       "",
       {"form_manager", "pdf_extract_text", "text_extract_from_images", "read_file", "file_finder", "await_manager"}},
      {"",
       "",
       "no latest.webp",
       {"background_browser_extract_text", "background_browser_screenshot", "background_browser_elements",
        "run_code_in_sandbox", "smoke_test_in_sandbox", "code_linter_formatter", "read_file", "file_finder",
        "await_manager"}},
      {"render",
       "a PDF form",
       "asset missing",
       {"download_file", "api_manager", "file_finder", "form_manager", "pdf_extract_text", "text_extract_from_images",
        "read_file", "await_manager"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage + " | " + c.task + " | " + c.error);
    auto res = call(*tool, {{"stage", c.stage}, {"task", c.task}, {"error", c.error}});
    EXPECT_THAT(texts(res.result["recommendedTools"]), ElementsAreArray(c.want));
  }
}

TEST(ErrorCorrectionAgent, KeepsOnlyRegisteredTools) {
  Registry r;
  // The tool keeps the address of r, and r later holds the tool, so r must stay in place for as
  // long as the tool is called.
  auto tool = NewErrorCorrectionAgentTool(&r);
  // An empty registry filters nothing.
  EXPECT_EQ(call(*tool).result["recommendedTools"].size(), 3u);

  // Now the registry holds just this tool, which no group suggests, so the filter is on and
  // removes everything.
  r.Register(tool);
  auto none = call(*tool, {{"stage", "download"}});
  EXPECT_EQ(base::json::write(none.result["recommendedTools"]), "[]");

  // The answer follows the group order, not the order of registration. run_code_in_sandbox is
  // registered but missing from it, as "download" does not match the code group.
  registerNamed(r, {"await_manager", "download_file", "read_file", "run_code_in_sandbox"});
  auto some = call(*tool, {{"stage", "download"}});
  EXPECT_THAT(texts(some.result["recommendedTools"]), ElementsAre("download_file", "read_file", "await_manager"));
}

// Wrong types are tolerated: the number given as stage reads as empty. In files, blank and
// non-text members go, while a kept path retains its outer spaces, unlike the three text fields.
TEST(ErrorCorrectionAgent, ArgumentsAsRead) {
  auto tool = NewErrorCorrectionAgentTool(nullptr);
  auto res = call(*tool, {{"task", "  make a deck "},
                          {"stage", 3},
                          {"error", "\tboom\n"},
                          {"files", OJson::array({"/w/a.pptx", "  ", 7, " /w/b.txt "})}});
  EXPECT_EQ(res.result["task"], "make a deck");
  EXPECT_EQ(res.result["stage"], "");
  EXPECT_EQ(res.result["error"], "boom");
  EXPECT_EQ(base::json::write(res.result["files"]), R"(["/w/a.pptx"," /w/b.txt "])");

  // A list with nothing usable in it stays an empty list, while a bare string is no list and gives
  // null.
  EXPECT_EQ(base::json::write(call(*tool, {{"files", OJson::array({"", 1})}}).result["files"]), "[]");
  EXPECT_TRUE(call(*tool, {{"files", "/w/a.txt"}}).result["files"].is_null());
}

// The second "a" and "b " are repeats only once trimmed; the first of each keeps its place.
TEST(SlicesCompactStrings, TrimsAndDropsBlanksAndRepeats) {
  EXPECT_THAT(slicesCompactStrings({" a ", "b", "", "a", "  ", "b ", "c"}), ElementsAre("a", "b", "c"));
  EXPECT_TRUE(slicesCompactStrings({}).empty());
}

}  // namespace
}  // namespace velunor::tools
