/*
 * Checks the system messages that tell a model which tools it can call, how desktop coordinates
 * work and which local files it may reach. Tool lists from toolsNamed go into the message
 * builders, and the returned text is split into lines and counted. Line totals are written as sums
 * whose terms stand for blocks of the message, so adding a guidance line means changing the
 * matching term. The automation tests pass all their input as arguments, while the local work test
 * first sets the access mode through its fixture.
 */
#include "app/ui/chat/automation_messages.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/ui/local_access.hpp"
#include "app/ui/routes/store_test_support.hpp"
#include "base/text.hpp"

namespace velunor::ui {
namespace {

using OJson = nlohmann::ordered_json;

OJson toolsNamed(const std::vector<std::string>& names) {
  OJson list = OJson::array();
  for (const auto& n : names) list.push_back({{"name", n}, {"description", "d"}, {"schema", OJson::object()}});
  return list;
}

std::vector<std::string> linesOf(const std::string& text) { return base::split(text, "\n"); }

// Counts lines, not occurrences: contains adds 0 or 1 per line, so a line that holds the part
// twice still counts once.
size_t countLinesWith(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (const auto& l : linesOf(text)) n += base::contains(l, part);
  return n;
}

// The partial-set test removes the last entry with pop_back, so the order decides which tool is
// missing there.
const std::vector<std::string> kDesktopControl = {
    "desktop_click",      "desktop_double_click", "desktop_right_click",    "desktop_scroll",
    "desktop_drag",       "desktop_type_text",    "desktop_press_key",      "desktop_hotkey",
    "desktop_launch_app", "desktop_read_clipboard", "desktop_write_clipboard", "desktop_detect_elements"};

TEST(ToolNameSummary, SortsAndCountsTheRest) {
  std::vector<std::string> names;
  // Names go in from 39 down to 0, so ascending output proves sorting. The zero padding makes text
  // order equal number order; without it "tool_10" would sort before "tool_2".
  for (int i = 39; i >= 0; --i) names.push_back("tool_" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  auto forty = toolsNamed(names);
  // A blank name and a non-string name must be neither listed nor counted: 40 usable names less 32
  // shown leaves 8, where counting these two would give 10.
  forty.push_back({{"name", "   "}});
  forty.push_back({{"name", 7}});
  auto summary = summarizeAvailableToolNames(forty, 32);
  EXPECT_TRUE(base::startsWith(summary, "tool_00, tool_01, "));
  EXPECT_TRUE(base::endsWith(summary, "tool_30, tool_31, and 8 more"));
  EXPECT_EQ(base::split(summary, ", ").size(), 33u);  // 32 names and the tail

  // Exactly as many names as the limit: 32 parts and no tail, which guards the boundary against an
  // "and 0 more".
  names.resize(32);
  auto exact = summarizeAvailableToolNames(toolsNamed(names), 32);
  EXPECT_EQ(base::split(exact, ", ").size(), 32u);
  EXPECT_EQ(exact.find("more"), std::string::npos);
  // A limit of 0 must not produce a count tail, even with 32 names given.
  EXPECT_EQ(summarizeAvailableToolNames(toolsNamed(names), 0).find("more"), std::string::npos);
  EXPECT_EQ(summarizeAvailableToolNames(OJson::array(), 32), "");

  // Forty tools in the automation message: the list line carries the first 32 names and the count.
  auto msg = automationSystemMessage("background", nullptr, forty);
  EXPECT_EQ(linesOf(msg)[1], "Available Velunor tools in this chat: " + summary + ".");
}

TEST(AutomationMessage, ModeAndGating) {
  EXPECT_TRUE(base::startsWith(automationSystemMessage("  FULL ", nullptr, OJson::array()), "Velunor automation mode: full.\n"));
  for (const char* m : {"", "background", "desktop"})
    EXPECT_TRUE(base::startsWith(automationSystemMessage(m, nullptr, OJson::array()), "Velunor automation mode: background.\n")) << m;

  // No tools: mode line, three safety lines and the four background lines.
  EXPECT_EQ(linesOf(automationSystemMessage("background", nullptr, OJson::array())).size(), 8u);

  // Eleven of the twelve desktop-control tools: the one not-available line.
  auto eleven = kDesktopControl;
  // Drops desktop_detect_elements. One missing tool is enough to replace the whole desktop
  // guidance with the not-available line.
  eleven.pop_back();
  auto partial = automationSystemMessage("full", nullptr, toolsNamed(eleven));
  EXPECT_EQ(countLinesWith(partial, "Desktop control tools are not available"), 1u);
  EXPECT_EQ(countLinesWith(partial, "Never chain blind clicks"), 0u);
  // Mode, list, use line, 3 safety, 3 window lines, 1 not-available line.
  EXPECT_EQ(linesOf(partial).size(), 10u);

  // The full set of twelve switches the guidance on; the two OCR tools add one line between them
  // and current_datetime adds another, 24 lines in total.
  auto all = kDesktopControl;
  all.push_back("desktop_ocr_read_screen");
  all.push_back("desktop_ocr_find_text");
  all.push_back("current_datetime");
  auto full = automationSystemMessage("full", nullptr, toolsNamed(all));
  EXPECT_EQ(countLinesWith(full, "not available"), 0u);
  // Mode, list, use line, 3 safety, 3 window lines, date, 13 guidance lines, OCR line.
  EXPECT_EQ(linesOf(full).size(), 1u + 2 + 3 + 3 + 1 + 13 + 1);

  // Background: each group by its own tools, and the read-only desktop line.
  auto bg = automationSystemMessage(
      "background", nullptr,
      toolsNamed({"run_python_script", "browser.open", "background_browser_type", "desktop_ocr_read_screen", "current_datetime"}));
  // The first four terms, 10 lines, are the mode line, the list and use lines, the safety lines
  // and the background lines. The other 34 come from the groups that the five tools switch on.
  EXPECT_EQ(linesOf(bg).size(), 1u + 2 + 3 + 4 + 15 + 5 + 12 + 1 + 1);
  EXPECT_EQ(linesOf(bg).back(), "Use current_datetime whenever you need the exact current date, time, weekday or timezone instead of guessing from context.");
  EXPECT_EQ(countLinesWith(bg, "runs /bin/sh"), 1u);
  // Names match exactly.
  auto near = automationSystemMessage("background", nullptr, toolsNamed({"Web_Search", "web_search_x"}));
  // One name differs in case and the other has a suffix, so neither case folding nor prefix
  // matching may switch the web search guidance on.
  EXPECT_EQ(countLinesWith(near, "background browsing session"), 0u);
}

TEST(AutomationMessage, DesktopGeometry) {
  AutomationContext ctx;
  ctx.ScreenWidth = 1920;
  ctx.ScreenHeight = 1080;
  // A second screen to the left of the primary makes the origin negative. The last desktop column
  // is then -1920 + 3840 - 1 = 1919, and the last row is 0 + 1080 - 1 = 1079.
  ctx.VirtualLeft = -1920;
  ctx.VirtualTop = 0;
  ctx.VirtualWidth = 3840;
  ctx.VirtualHeight = 1080;
  // A zero screenshot width is raised to 1, so the last screenshot pixel is (0,719) rather than
  // one with x = -1.
  ctx.ScreenshotWidth = 0;
  ctx.ScreenshotHeight = 720;
  auto msg = automationSystemMessage("full", &ctx, OJson::array());
  EXPECT_NE(msg.find("\nPrimary screen size: 1920x1080 pixels.\n"
                     "Virtual desktop bounds: left=-1920, top=0, width=3840, height=1080.\n"
                     "Latest screenshot pixel size: 1x720.\n"
                     "Map screenshot pixels to desktop coordinates like this: screenshot pixel (0,0) corresponds to "
                     "desktop coordinate (-1920,0), and screenshot pixel (0,719) corresponds to desktop coordinate "
                     "(1919,1079).\n"),
            std::string::npos)
      << msg;
  EXPECT_EQ(msg.find("Current cursor position"), std::string::npos);  // a cursor at (0,0)
  // One non-zero coordinate is enough for the cursor line to appear, with y still printed as 0.
  ctx.CursorX = 5;
  EXPECT_NE(automationSystemMessage("full", &ctx, OJson::array()).find("\nCurrent cursor position: (5,0).\n"), std::string::npos);
  // Without a virtual width the geometry is left out, the primary screen size included, although
  // that size is still set.
  ctx.VirtualWidth = 0;
  EXPECT_EQ(automationSystemMessage("full", &ctx, OJson::array()).find("Primary screen size"), std::string::npos);
  // Background mode never describes the desktop.
  ctx.VirtualWidth = 3840;
  EXPECT_EQ(automationSystemMessage("background", &ctx, OJson::array()).find("Primary screen size"), std::string::npos);

  // Members are read leniently: 3.0 is taken as 3, and a string leaves the field at 0 instead of
  // failing the parse.
  auto parsed = AutomationContext::fromJson(OJson::parse(R"({"screen_width": 800, "cursor_y": 3.0, "virtual_top": "x"})"));
  EXPECT_EQ(parsed.ScreenWidth, 800);
  EXPECT_EQ(parsed.CursorY, 3);
  EXPECT_EQ(parsed.VirtualTop, 0);
}

class LocalWorkMessage : public testing::StoreRouteTest {};

TEST_F(LocalWorkMessage, ByModeAndTools) {
  // Mode "off" wins over full access and an offered tool: the message is empty.
  setLocalAccess("off", "full", "/work/site");
  EXPECT_EQ(localAccessSystemMessage(ui.localAccessConfig(), toolsNamed({"write_file"})), "");

  setLocalAccess("workspace", "full", "/work/site");
  auto none = localAccessSystemMessage(ui.localAccessConfig(), OJson::array());
  auto lines = linesOf(none);
  // An ASSERT, because the checks below index up to lines[9] and a shorter message would be read
  // out of bounds. The terms give the offsets: 2 + 3 = 5 starts the no-tools pair, and 5 + 2 = 7
  // starts the three folder paths.
  ASSERT_EQ(lines.size(), 2u + 3 + 2 + 3);
  EXPECT_EQ(lines[0], "Velunor local work mode is enabled for this chat.");
  EXPECT_EQ(lines[1], "Working directory: /work/site");
  EXPECT_EQ(lines[5], "Full local access is on, but the current model cannot call local file tools in this chat.");
  EXPECT_EQ(lines[7], "Desktop path: " + home + "/Desktop");
  EXPECT_EQ(lines[9], "Downloads path: " + home + "/Downloads");

  auto withTools = localAccessSystemMessage(ui.localAccessConfig(), toolsNamed({"write_file", "run_terminal_command", "smoke_test_in_sandbox",
                                                            "tool_assistant", "edit_photoshop_asset", "send_sms"}));
  // write_file was passed first, yet the list opens with edit_photoshop_asset, so the names are
  // sorted here too.
  EXPECT_EQ(countLinesWith(withTools, "Available Velunor tools in this chat: edit_photoshop_asset, run_terminal_command,"), 1u);
  EXPECT_EQ(countLinesWith(withTools, "may read and write files anywhere"), 1u);
  EXPECT_EQ(linesOf(withTools).size(), 2u + 3 + 3 + 2 + 3 + 5 + 1 + 2 + 1 + 3);

  // With access narrowed to the workspace, the folder paths outside it must disappear from the
  // message.
  setLocalAccess("workspace", "workspace", "/work/site");
  auto ws = localAccessSystemMessage(ui.localAccessConfig(), toolsNamed({"write_file"}));
  EXPECT_EQ(countLinesWith(ws, "only inside the working directory"), 1u);
  EXPECT_EQ(countLinesWith(ws, "Desktop path"), 0u);
  // Restricted access overrides the tool list: write_file is offered, yet the message says local
  // file tools are not available.
  setLocalAccess("workspace", "restricted", "/work/site");
  EXPECT_EQ(countLinesWith(localAccessSystemMessage(ui.localAccessConfig(), toolsNamed({"write_file"})),
                           "Local file tools are not available in the current access mode."),
            1u);
}

}  // namespace
}  // namespace velunor::ui
