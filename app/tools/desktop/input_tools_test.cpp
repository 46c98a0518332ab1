/*
 * Exercises the desktop click, typing, key, pointer, launch, clipboard and wait tools on two
 * levels. The plain tests declare a FakeDesktop, call a tool through Execute, then read what the
 * fake recorded: scripts run, element lookups made and pauses taken. The tools are never handed
 * the fake, so it has to be alive before the first Execute. Its records pile up across calls,
 * which is why tests clear them or look only at the last entry. The fixture tests at the end send
 * real input to a window and wait for the events that window reports.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tools/desktop/desktop_test_util.hpp"
#include "app/tools/desktop/desktop_tools.hpp"
#include "app/tools/desktop/fake_desktop_test_util.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

using ::testing::HasSubstr;
const base::Context kCtx = base::Context::background();

// The SendKeys strings and clipboard texts of a recorded script, in order.
std::vector<std::string> keyed(const DesktopScript& s) {
  std::vector<std::string> out;
  for (auto& st : s.steps) {
    // A step holds one alternative, so at most one of these three tests matches. Waits, wheel
    // turns and other steps fall through unrecorded, which keeps the comparisons below independent
    // of timing.
    if (auto* k = std::get_if<step::Keys>(&st)) out.push_back("keys:" + k->keys);
    if (auto* c = std::get_if<step::SetClipboard>(&st)) out.push_back("clip:" + c->text);
    if (auto* m = std::get_if<step::Move>(&st)) out.push_back(fmt::format("move:{},{}", m->x, m->y));
  }
  return out;
}

// Coordinates must be JSON numbers. A fraction is cut, so 12.9 clicks at 12, while the string
// "100" and a null count as missing. x is checked first, and an error about y still reports the x
// that was accepted.
TEST(ClickTools, CoordinatesRetriesAndMissingValues) {
  testing::FakeDesktop fake;
  auto click = NewDesktopClickTool();
  auto r = click->Execute(kCtx, {{"x", 12.9}, {"y", 40}});
  EXPECT_EQ(r->result, OJson({{"ok", true}, {"x", 12}, {"y", 40}}));
  EXPECT_EQ(r->summary, "Clicked desktop at (12, 40).");
  auto text = click->Execute(kCtx, {{"x", "100"}, {"y", 5}});
  EXPECT_EQ(text->result, OJson({{"ok", false}, {"error", "x is required"}}));
  EXPECT_EQ(text->summary, "Desktop click needs an x coordinate.");
  auto noY = click->Execute(kCtx, {{"x", 3}, {"y", nullptr}});
  EXPECT_EQ(noY->result, OJson({{"ok", false}, {"error", "y is required"}, {"x", 3}}));
  EXPECT_EQ(noY->summary, "Desktop click needs a y coordinate.");

  fake.scripts.clear();
  // Two queued failures and three recorded scripts mean the double-click ran again after each
  // failure and succeeded on the third run. The right-click below gets one failure and gives up
  // after a single script, so a retry added there would break the size check.
  fake.failures = {"f1", "f2"};
  EXPECT_EQ(NewDesktopDoubleClickTool()->Execute(kCtx, {{"x", 1}, {"y", 2}})->summary, "Double-clicked desktop at (1, 2).");
  EXPECT_EQ(fake.scripts.size(), 3u);
  fake.scripts.clear();
  fake.failures = {"f1"};
  auto right = NewDesktopRightClickTool()->Execute(kCtx, {{"x", 1}, {"y", 2}});
  EXPECT_EQ(right->result, OJson({{"ok", false}, {"error", "f1"}, {"x", 1}, {"y", 2}}));
  EXPECT_EQ(right->summary, "Desktop right-click could not complete at those coordinates.");
  ASSERT_EQ(fake.scripts.size(), 1u);
  EXPECT_THAT(fake.scripts[0].text, HasSubstr("mouse_event(8, 0, 0, 0"));
}

TEST(TypeText, InputMethodTargetingAndClearing) {
  testing::FakeDesktop fake;
  auto tool = NewDesktopTypeTextTool();
  // Each row pairs arguments with the input method the tool must pick and the steps it must
  // record. With no explicit choice, 24 bytes are typed and 25 are pasted, and a short text with
  // @, a colon or a backslash is pasted too. A boolean useClipboardPaste overrides this, but the
  // string "yes" is ignored. Typed text has its SendKeys metacharacters wrapped in braces, so +
  // becomes {+}; pasted text goes to the clipboard unchanged. An x without a y causes no move, and
  // 8.5 is cut to 8.
  struct Case {
    OJson args;
    bool paste;
    std::vector<std::string> steps;
  } cases[] = {
      {{{"text", std::string(24, 'a')}}, false, {"keys:" + std::string(24, 'a')}},
      {{{"text", std::string(25, 'a')}}, true, {"clip:" + std::string(25, 'a'), "keys:^v"}},
      {{{"text", "éééééééééééé1"}}, true, {"clip:éééééééééééé1", "keys:^v"}},  // 25 bytes, 13 characters
      {{{"text", "a@b"}}, true, {"clip:a@b", "keys:^v"}},
      {{{"text", "a:b"}}, true, {"clip:a:b", "keys:^v"}},
      {{{"text", "x\\y"}}, true, {"clip:x\\y", "keys:^v"}},
      {{{"text", "a\nb"}, {"useClipboardPaste", false}}, false, {"keys:a\nb"}},
      {{{"text", "{a+b}%^~"}, {"useClipboardPaste", "yes"}}, false, {"keys:{{}a{+}b{}}{%}{^}{~}"}},
      {{{"text", "hi"}, {"useClipboardPaste", true}}, true, {"clip:hi", "keys:^v"}},
      {{{"text", "hi"}, {"clearExisting", true}}, false, {"keys:^a", "keys:{DELETE}", "keys:hi"}},
      {{{"text", "hi"}, {"pressEnter", true}}, false, {"keys:hi", "keys:{ENTER}"}},
      {{{"text", "hi"}, {"x", 7}}, false, {"keys:hi"}},
      {{{"text", "hi"}, {"x", 7}, {"y", 8.5}, {"targetText", "Email"}}, false, {"move:7,8", "keys:hi"}},
  };
  for (auto& c : cases) {
    // Both records are emptied for each row, since the checks below expect exactly one script and
    // no lookup from this call alone.
    fake.scripts.clear();
    fake.walks.clear();
    auto r = tool->Execute(kCtx, c.args);
    ASSERT_TRUE(r) << c.args.dump();
    EXPECT_EQ(r->result["ok"], true);
    // The result reports the method used, not the argument passed: the row with "yes" must come
    // back as false.
    EXPECT_EQ(r->result["useClipboardPaste"], c.paste) << c.args.dump();
    // Moving, clearing, typing and Enter all travel in one script.
    ASSERT_EQ(fake.scripts.size(), 1u);
    EXPECT_EQ(keyed(fake.scripts[0]), c.steps) << c.args.dump();
    // The last row passes both coordinates and a targetText. Coordinates win, so no field lookup
    // may happen.
    EXPECT_TRUE(fake.walks.empty());
    EXPECT_EQ(r->summary, "Typed text into the active app.");
  }
  auto coords = tool->Execute(kCtx, {{"text", "hi"}, {"x", 7}, {"y", 8}});
  EXPECT_EQ(coords->result["targeting"], "coordinates");
  EXPECT_EQ(coords->result["targetText"], "");
  EXPECT_THAT(fake.scripts.back().text, HasSubstr("Start-Sleep -Milliseconds 140"));
  EXPECT_EQ(tool->Execute(kCtx, {{"text", "  "}}).error().message(), "text is required");

  // A single failure is enough to fail the call, so typing is not repeated the way the
  // double-click is; a second run could enter the text twice. The failure arrives as an ok: false
  // result that echoes the options, not as an error of the call.
  fake.failures = {"exit status 1 (typing)"};
  auto failed = tool->Execute(kCtx, {{"text", "hi"}});
  EXPECT_EQ(failed->result, OJson({{"ok", false}, {"text", "hi"}, {"targetText", ""}, {"clearExisting", false},
                                   {"useClipboardPaste", false}, {"pressEnter", false}, {"error", "exit status 1 (typing)"}}));
  EXPECT_EQ(failed->summary, "Velunor could not complete desktop typing in that field.");
}

// Follows a label from lookup to focus to typing. The tool looks the label up, clicks the field it
// finds, pauses, asks where the focus went, and types only if that place accepts text. The cases
// stop the sequence at different points.
TEST(TypeText, FieldsFoundByTheirLabel) {
  testing::FakeDesktop fake;
  auto tool = NewDesktopTypeTextTool();
  // The fake holds no elements yet, so both lookups come back empty: first for edit controls, then
  // for a control of any type. The label is trimmed before it is used as the query.
  auto missing = tool->Execute(kCtx, {{"text", "hi"}, {"targetText", " Email "}});
  EXPECT_EQ(missing->result["error"], "target field not found");
  EXPECT_EQ(missing->summary, "Velunor could not find a matching field to type into.");
  ASSERT_EQ(fake.walks.size(), 2u);
  EXPECT_EQ(fake.walks[0]["controlType"], "edit");
  EXPECT_EQ(fake.walks[0]["query"], "Email");
  EXPECT_EQ(fake.walks[1]["controlType"], "");
  EXPECT_TRUE(fake.scripts.empty());

  fake.elements = R"([{"name":"Email","controlType":"ControlType.Edit","x":100,"y":20,"width":200,"height":30,
                      "enabled":true,"clickX":150,"clickY":30}])";
  auto typed = tool->Execute(kCtx, {{"text", "me"}, {"targetText", "Email"}, {"controlType", "text"}});
  EXPECT_EQ(typed->result["targeting"], "field");
  EXPECT_EQ(typed->result["target"]["name"], "Email");
  ASSERT_GE(fake.walks.size(), 2u);
  // The last two lookups are the search and then the focus query, so the one before last shows
  // that the caller's controlType replaced the default "edit".
  EXPECT_EQ(fake.walks[fake.walks.size() - 2]["controlType"], "text");
  EXPECT_EQ(fake.walks.back(), OJson({{"focused", true}}));  // where the click left the focus
  // This compares the whole pause list, so it also shows that the failed lookup above did not
  // wait.
  EXPECT_EQ(fake.pauses, std::vector<int64_t>{160});
  ASSERT_EQ(fake.scripts.size(), 2u);  // the focusing click, then the typing
  // The click point comes from the box and not from the element's own clickX and clickY: 100 + 200
  // / 2 = 200 and 20 + 30 / 2 = 35, where the element offers 150 and 30.
  EXPECT_EQ(keyed(fake.scripts[0]), std::vector<std::string>{"move:200,35"});  // the centre

  // A label that names its field: the click goes to the field.
  fake.scripts.clear();
  // The label's own centre would be (30, 30). The expected click at (200, 75) is the centre of the
  // labelFor box: 100 + 200 / 2 and 60 + 30 / 2.
  fake.elements = R"([{"name":"Phone","controlType":"ControlType.Text","x":10,"y":20,"width":40,"height":20,"enabled":true,
                      "labelFor":{"name":"","controlType":"ControlType.Edit","x":100,"y":60,"width":200,"height":30}}])";
  auto viaLabel = tool->Execute(kCtx, {{"text", "555"}, {"targetText", "Phone"}});
  EXPECT_EQ(viaLabel->result["ok"], true) << viaLabel->result;
  EXPECT_EQ(viaLabel->result["target"]["label"], "Phone");
  EXPECT_EQ(keyed(fake.scripts[0]), std::vector<std::string>{"move:200,75"});

  // The focus ended on something that takes no text: nothing is typed, and the result says so.
  fake.scripts.clear();
  // With no labelFor, the text itself is clicked. The focus query then reads the same element,
  // whose editable is false, and that stops the typing.
  fake.elements = R"([{"name":"Email","controlType":"ControlType.Text","x":10,"y":20,"width":40,"height":20,"enabled":true,
                      "editable":false}])";
  auto stray = tool->Execute(kCtx, {{"text", "me"}, {"targetText", "Email"}});
  EXPECT_EQ(stray->result["ok"], false);
  EXPECT_EQ(stray->result["error"], "the click on \"Email\" did not put the focus in an editable field, so nothing was typed");
  EXPECT_EQ(stray->summary, "Velunor found the target but no editable field took the focus, so it typed nothing.");
  EXPECT_EQ(fake.scripts.size(), 1u);  // the click alone

  // A match whose x is a string has no usable point, so the call ends with an error before any
  // click.
  fake.elements = R"({"name":"Email","x":"1","y":2,"width":3,"height":4})";
  auto noPoint = tool->Execute(kCtx, {{"text", "me"}, {"targetText", "Email"}});
  EXPECT_EQ(noPoint->result["error"], "target field is missing usable click coordinates");
  // A lookup that fails gets a different summary from one that finds nothing.
  fake.elements = "!exit status 1 (no bus)";
  auto broken = tool->Execute(kCtx, {{"text", "me"}, {"targetText", "Email"}});
  EXPECT_EQ(broken->summary, "Velunor could not resolve that desktop field before typing.");
}

TEST(KeyTools, HotkeysKeysAndTheirErrors) {
  testing::FakeDesktop fake;
  auto hotkey = NewDesktopHotkeyTool();
  // Modifiers turn into SendKeys prefixes in the order given, and named keys go in braces: ctrl,
  // shift, esc gives ^ then + then {ESC}.
  struct Case {
    OJson keys;
    std::string sent;
  } cases[] = {{{"ctrl", "s"}, "^s"}, {{"ctrl", "shift", "esc"}, "^+{ESC}"}, {{"alt", "tab"}, "%{TAB}"}, {{"alt", "f4"}, "%f4"}};
  for (auto& c : cases) {
    fake.scripts.clear();
    auto r = hotkey->Execute(kCtx, {{"keys", c.keys}});
    ASSERT_TRUE(r);
    EXPECT_EQ(keyed(fake.scripts.at(0)), std::vector<std::string>{"keys:" + c.sent});
  }
  // Names are matched after trimming, but the summary repeats them as passed, hence the double
  // space. The key press below does the same with " Enter ".
  EXPECT_EQ(hotkey->Execute(kCtx, {{"keys", {" Ctrl", "s"}}})->summary, "Sent hotkey  Ctrl+s.");
  // A blank or non-string entry is reported differently from a list that is empty or not a list at
  // all.
  EXPECT_EQ(hotkey->Execute(kCtx, {{"keys", {"ctrl", " "}}}).error().message(), "keys must contain non-empty strings");
  EXPECT_EQ(hotkey->Execute(kCtx, {{"keys", {"ctrl", 1}}}).error().message(), "keys must contain non-empty strings");
  EXPECT_EQ(hotkey->Execute(kCtx, {{"keys", OJson::array()}}).error().message(), "keys is required");
  EXPECT_EQ(hotkey->Execute(kCtx, {{"keys", "ctrl"}}).error().message(), "keys is required");

  auto press = NewDesktopPressKeyTool();
  EXPECT_EQ(press->Execute(kCtx, {{"key", " Enter "}})->summary, "Pressed key  Enter .");
  EXPECT_EQ(keyed(fake.scripts.back()), std::vector<std::string>{"keys:{ENTER}"});
  EXPECT_EQ(press->Execute(kCtx, {{"key", ""}}).error().message(), "key is required");
  fake.failures = {"exit status 1 (no display)"};
  // Here a failing script surfaces as the error of the call, unlike typing, which wraps it in a
  // result.
  EXPECT_EQ(press->Execute(kCtx, {{"key", "a"}}).error().message(), "exit status 1 (no display)");
}

TEST(PointerTools, ScrollAndDragScripts) {
  testing::FakeDesktop fake;
  auto scroll = NewDesktopScrollTool();
  auto up = scroll->Execute(kCtx, {{"amount", -240}, {"x", 5}, {"y", 6}});
  EXPECT_EQ(up->result, OJson({{"amount", -240}, {"x", 5}, {"y", 6}}));
  EXPECT_THAT(fake.scripts.back().text, HasSubstr("[void][VelunorMouse]::SetCursorPos(5, 6); Start-Sleep -Milliseconds 40; "
                                                  "[VelunorMouse]::mouse_event(2048, 0, 0, -240, [UIntPtr]::Zero)"));
  // A lone x is dropped from the result as well as from the script, so the wheel turns wherever
  // the pointer already is.
  auto here = scroll->Execute(kCtx, {{"amount", 120}, {"x", 5}});
  EXPECT_EQ(here->result, OJson({{"amount", 120}}));
  EXPECT_EQ(here->summary, "Scrolled desktop by 120.");
  EXPECT_EQ(fake.scripts.back().steps, (std::vector<Step>{step::Wheel{120}}));
  EXPECT_EQ(scroll->Execute(kCtx, {{"amount", "3"}}).error().message(), "amount is required");

  auto drag = NewDesktopDragTool();
  // The drag makes 18 moves, so the pause is the duration divided by 18: 450 gives 25, and 4000
  // gives 222. A missing or negative duration becomes 450, and 100000 is capped at 4000. For 90
  // the quotient is 5, and the pause is raised to 10 while the reported duration stays 90.
  struct Case {
    OJson duration;
    int64_t used, pause;
  } cases[] = {{OJson(), 450, 25}, {100000, 4000, 222}, {90, 90, 10}, {-5, 450, 25}};
  for (auto& c : cases) {
    OJson args = {{"startX", 0}, {"startY", 10}, {"endX", 9}, {"endY", 10}};
    if (!c.duration.is_null()) args["durationMs"] = c.duration;
    auto r = drag->Execute(kCtx, args);
    EXPECT_EQ(r->result["durationMs"], c.used);
    auto& s = fake.scripts.back();
    EXPECT_THAT(s.text, HasSubstr(fmt::format("Start-Sleep -Milliseconds {} }}", c.pause)));
    // Three steps come before the loop, then a move and a wait for each of the 18 positions, then
    // two closing steps. Index 4 is therefore the wait after the loop's first move.
    ASSERT_EQ(s.steps.size(), 2u + 1 + 36 + 2);
    EXPECT_EQ(s.steps[4], Step(step::Wait{c.pause}));
  }
  // i / 2 for i = 1 … 18, halves to the even neighbour.
  std::vector<int64_t> xs;
  for (auto& st : fake.scripts.back().steps)
    if (auto* m = std::get_if<step::Move>(&st)) xs.push_back(m->x);
  // The first 0 is the move to the start; the other 18 come from the loop. PowerShell's [int] cast
  // rounds halves to even, so 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2, and the recorded steps
  // must agree with the script text.
  EXPECT_EQ(xs, (std::vector<int64_t>{0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6, 6, 6, 7, 8, 8, 8, 9}));
  EXPECT_THAT(fake.scripts.back().text,
              HasSubstr("mouse_event(2, 0, 0, 0, [UIntPtr]::Zero); for ($i = 1; $i -le 18; $i++) { $x = [int](0 + (9 - 0) "
                        "* $i / 18); $y = [int](10 + (10 - 10) * $i / 18);"));
  EXPECT_THAT(fake.scripts.back().text, HasSubstr("}; Start-Sleep -Milliseconds 40; [VelunorMouse]::mouse_event(4"));
  EXPECT_EQ(drag->Execute(kCtx, {{"startX", 0}, {"startY", 1}, {"endX", 2}}).error().message(), "endY is required");
}

TEST(OtherTools, LaunchClipboardAndWait) {
  testing::FakeDesktop fake;
  auto launch = NewDesktopLaunchAppTool();
  // An empty args list counts as none: it appears neither in the result nor as -ArgumentList. A
  // string in place of the list is ignored in the same way further down.
  auto plain = launch->Execute(kCtx, {{"target", "notes.txt"}, {"args", OJson::array()}});
  EXPECT_EQ(plain->result, OJson({{"target", "notes.txt"}}));
  EXPECT_EQ(fake.scripts.back().text, "$target = 'notes.txt'; Start-Process -FilePath $target | Out-Null");
  auto withArgs = launch->Execute(kCtx, {{"target", "it's"}, {"args", {"a b", "c'd"}}});
  EXPECT_EQ(fake.scripts.back().text,
            "$target = 'it''s'; $arguments = @('a b', 'c''d'); Start-Process -FilePath $target -ArgumentList $arguments "
            "| Out-Null");
  // Quotes are doubled only in the script text; the recorded step keeps the raw strings.
  EXPECT_EQ(fake.scripts.back().steps, (std::vector<Step>{step::Launch{"it's", {"a b", "c'd"}}}));
  EXPECT_EQ(withArgs->summary, "Launched it's.");
  EXPECT_EQ(launch->Execute(kCtx, {{"target", "x"}, {"args", "-v"}})->result, OJson({{"target", "x"}}));
  EXPECT_EQ(launch->Execute(kCtx, {{"target", "x"}, {"args", {" "}}}).error().message(), "args must contain non-empty strings");
  EXPECT_EQ(launch->Execute(kCtx, {{"target", " "}}).error().message(), "target is required");

  // Reading trims the clipboard text, while writing keeps outer spaces and refuses only an empty
  // string here.
  fake.output = "  clipped text \n";
  auto read = NewDesktopReadClipboardTool()->Execute(kCtx, OJson::object());
  EXPECT_EQ(read->result, OJson({{"text", "clipped text"}}));
  auto write = NewDesktopWriteClipboardTool()->Execute(kCtx, {{"text", " it's "}});
  EXPECT_EQ(write->result, OJson({{"text", " it's "}}));
  EXPECT_EQ(fake.scripts.back().text, "Set-Clipboard -Value ' it''s '");
  EXPECT_EQ(NewDesktopWriteClipboardTool()->Execute(kCtx, {{"text", ""}}).error().message(), "text is required");

  auto wait = NewDesktopWaitTool();
  // Seconds are cut to whole numbers and held between 0 and 30: 45 pauses 30000 ms, 2.9 pauses
  // 2000 ms, and -3 reports 0 without pausing.
  struct Case {
    OJson seconds;
    int64_t reported;
    std::vector<int64_t> paused;
  } cases[] = {{45, 30, {30000}}, {-3, 0, {}}, {2.9, 2, {2000}}};
  for (auto& c : cases) {
    fake.pauses.clear();
    auto r = wait->Execute(kCtx, {{"seconds", c.seconds}});
    EXPECT_EQ(r->result, OJson({{"seconds", c.reported}}));
    EXPECT_EQ(fake.pauses, c.paused);
  }
  EXPECT_EQ(wait->Execute(kCtx, {{"seconds", "5"}}).error().message(), "seconds is required");
  auto [ended, cancel] = kCtx.withCancel();
  cancel();
  EXPECT_TRUE(wait->Execute(ended, {{"seconds", 1}}).error().is(base::ErrorKind::Cancelled));
}

using InputOnScreen = testing::DesktopFixture;

TEST_F(InputOnScreen, TypingPastingAndTheWheelReachTheWindow) {
  // The entry's box is x, y, width, height, so this is its centre. The text takes 21 bytes,
  // counting three for the curly apostrophe, and has no character that forces pasting, so it tests
  // real keystrokes with every brace escape.
  auto field = window->entry();
  int64_t fx = field[0] + field[2] / 2, fy = field[1] + field[3] / 2;
  std::string text = "{a+b}%^~ it’s $HOME";
  auto typed = NewDesktopTypeTextTool()->Execute(kCtx, {{"text", text}, {"x", fx}, {"y", fy}});
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->result["useClipboardPaste"], false) << typed->result.dump();
  EXPECT_EQ(window->waitForText(text), text);

  // The event count is taken before acting, so the wait below cannot be satisfied by an earlier
  // event.
  size_t from = window->eventCount();
  std::string pasted = "line \"two\" `x` 'y' @home";
  auto viaClipboard = NewDesktopTypeTextTool()->Execute(
      kCtx, {{"text", pasted}, {"targetText", "Email"}, {"clearExisting", true}, {"useClipboardPaste", true}});
  ASSERT_TRUE(viaClipboard);
  EXPECT_EQ(viaClipboard->result["targeting"], "field") << viaClipboard->result.dump();
  EXPECT_EQ(window->waitForText(pasted, from), pasted);
  auto clip = NewDesktopReadClipboardTool()->Execute(kCtx, OJson::object());
  ASSERT_TRUE(clip);
  // The pasted text stays on the clipboard after the tool returns.
  EXPECT_EQ(clip->result["text"], pasted);

  from = window->eventCount();
  ASSERT_TRUE(NewDesktopScrollTool()->Execute(kCtx, {{"amount", 1}, {"x", 200}, {"y", 250}}));
  // No coordinates this time: the wheel acts where the previous scroll left the pointer. An amount
  // of 1 still yields one event up, and -240 yields two down, which makes the three awaited below.
  ASSERT_TRUE(NewDesktopScrollTool()->Execute(kCtx, {{"amount", -240}}));
  std::vector<std::string> directions;
  for (auto& e : window->waitForCount([](const nlohmann::json& e) { return e["event"] == "scroll"; }, 3, from))
    directions.push_back(e["direction"]);
  EXPECT_EQ(directions, (std::vector<std::string>{"up", "down", "down"}));
}

// The form window alone: three fields known only by their labels.
class FormOnScreen : public testing::DesktopFixture {
 protected:
  // Fills the inherited window itself and does not call the base SetUp, so only the form is
  // started here.
  void SetUp() override {
    window = testing::TargetWindow::start({"--form"});
    ASSERT_TRUE(window);
  }
};

TEST_F(FormOnScreen, EachValueLandsInTheFieldItsLabelNames) {
  const std::pair<const char*, const char*> values[] = {{"Email", "zoe@example.test"}, {"Phone", "555 0100"},
                                                        {"Full name", "Zoë Müller"}};
  for (const auto& [label, value] : values) {
    size_t from = window->eventCount();
    auto r = NewDesktopTypeTextTool()->Execute(kCtx, {{"text", value}, {"targetText", label}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->result["ok"], true) << label << ": " << r->result.dump();
    // The reported click point must lie inside the field's box; a click on the label beside it
    // would fail here.
    auto box = window->field(label);
    EXPECT_TRUE(testing::inside(box, r->result["target"]["clickX"], r->result["target"]["clickY"]))
        << label << ": " << r->result["target"].dump();
    std::string want = value;
    // Text events can carry partly typed values, so this waits for the one that holds the whole
    // value.
    auto seen = window->waitFor(
        [&](const nlohmann::json& e) { return e["event"] == "text" && e["field"] == label && e["text"] == want; }, from);
    if (!seen) {
      // On a timeout, the last text seen in the field goes into the failure message, and the loop
      // moves on to the next field.
      std::string held;
      for (const auto& e : window->events(from))
        if (e["event"] == "text" && e["field"] == label) held = e["text"];
      ADD_FAILURE() << label << " never held " << value << "; it holds \"" << held << "\"";
    }
  }
  // No field took another's value.
  for (const auto& e : window->events()) {
    // Goes through the events from the very start, so a value that landed in a wrong field and was
    // later replaced is still caught.
    if (e["event"] != "text") continue;
    for (const auto& [label, value] : values) {
      if (e["field"] != label) {
        EXPECT_NE(e["text"], value) << e.dump();
      }
    }
  }

  // A plain text that labels nothing: the click leaves the focus on no field, and nothing is typed.
  size_t from = window->eventCount();
  auto stray = NewDesktopTypeTextTool()->Execute(kCtx, {{"text", "stray"}, {"targetText", "Send"}});
  ASSERT_TRUE(stray);
  EXPECT_EQ(stray->result["ok"], false) << stray->result.dump();
  for (const auto& e : window->events(from)) EXPECT_NE(e["event"], "text") << e.dump();
}

}  // namespace
}  // namespace velunor::tools
