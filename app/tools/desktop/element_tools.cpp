// Element detection and clicks, screen calibration and the screen review.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/desktop/desktop_tools.hpp"
#include "app/tools/desktop/elements.hpp"
#include "app/tools/desktop/runner.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Implements five desktop tools that locate things on screen, click them, or report the screen's
// state. Each Execute reads its arguments, calls the shared detection, OCR, script or click
// helpers, and packs the outcome into a JSON object plus a one-line summary. Failures travel in
// that object as "ok": false with an "error" text, not as an error of the returned base::Result.
// The classes hold no state, so every call looks at the screen afresh. The clicking tools find a
// target, take its center and hand it to runDesktopClickWithRetry; the catalogue block at the end
// registers all five through their factories.
OJson elementList(const std::vector<OJson>& elements) {
  OJson list = OJson::array();
  for (auto& e : elements) list.push_back(e);
  return list;
}

// These three help texts are shared by the schemas of the detect and click-element tools, so an
// edit here changes both. The review tool spells out its own wording.
const char* kQueryHelp = "Optional text to match against element names, automation IDs, or class names.";
const char* kWindowHelp = "Optional top-level window title filter.";
const char* kControlHelp = "Optional control type filter such as button, edit, list, menuitem, or checkbox.";

// Lists matching elements without clicking. Accessibility detection runs first, and
// appendDesktopOCRMatches then extends its list, so a caller gets both sources in one "elements"
// array. All filters may be left blank here, since nothing is acted upon.
class desktopDetectElementsTool : public Tool {
 public:
  std::string Name() const override { return "desktop_detect_elements"; }
  std::string Description() const override {
    return "Inspect Windows UI Automation elements by visible text, control type, or window title so you can locate "
           "controls without switching to live full-mode clicking. Results include click-ready center coordinates.";
  }
  OJson Schema() const override {
    return objectSchema({{"query", "string", kQueryHelp},
                         {"windowTitle", "string", kWindowHelp},
                         {"controlType", "string", kControlHelp},
                         {"maxResults", "integer", "Optional maximum number of matches to return, up to 25."}});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string query = textArg(args, "query"), window = textArg(args, "windowTitle"),
                control = textArg(args, "controlType");
    // A missing or unreadable maxResults becomes 10, and the rest is forced into 1 to 25: 0 gives
    // 1 and 100 gives 25. Keep the upper bound in step with the "up to 25" in the schema. The
    // explicit int64_t is needed because the literals are plain int and std::clamp would not
    // deduce one type.
    int64_t limit = std::clamp<int64_t>(truncatedInt(argValue(args, "maxResults")).value_or(10), 1, 25);
    // The detailed variant is used because its error also carries the stage that failed, which
    // selects the summary below.
    auto found = detectDesktopElementsDetailed(ctx, query, window, control, limit);
    if (!found) {
      // The failure reply keeps "count" and "elements" with empty values, so it has the same
      // members as a success and a reader need not test for them.
      OJson result = {{"ok", false}, {"count", 0}, {"elements", OJson::array()}};
      const auto& f = found.error();
      result["error"] = f.error.message();
      // Run and Decode have their own wording; any other stage falls through to the invalid JSON
      // text. A new stage would get that last message unless a case is added here.
      const char* summary = f.stage == DetectionFailure::Stage::Run ? "Desktop element detection failed in the AT-SPI accessibility walk."
                            : f.stage == DetectionFailure::Stage::Decode ? "Desktop element detection returned unreadable data."
                                                                         : "Desktop element detection returned invalid JSON.";
      return ToolResult{std::move(result), summary};
    }
    // The found list is moved into the helper, so only the returned one may be used from here on.
    // The count in the reply and in the summary is taken after this step and therefore includes
    // what OCR contributed. The clamp above keeps limit positive, so the cast to size_t cannot
    // wrap.
    auto elements = appendDesktopOCRMatches(ctx, std::move(*found), query, static_cast<size_t>(limit));
    OJson result = {{"ok", true}, {"count", elements.size()}, {"elements", elementList(elements)}};
    return ToolResult{std::move(result), fmt::format("Detected {} matching desktop element(s).", elements.size())};
  }
};

// Clicks the best match from the accessibility elements. The path is: reject an empty search,
// detect a few candidates, choose one, read its center, click. The reply tells three outcomes
// apart: nothing found, found but not clickable, and found with the click attempted.
class desktopClickElementTool : public Tool {
 public:
  std::string Name() const override { return "desktop_click_element"; }
  std::string Description() const override {
    return "Find a Windows UI Automation element by text, control type, or window title and click its center. Prefer "
           "this for native desktop controls.";
  }
  // None of the three filters is required on its own; Execute enforces that at least one of them
  // is not blank.
  OJson Schema() const override {
    return objectSchema({{"query", "string", kQueryHelp},
                         {"windowTitle", "string", kWindowHelp},
                         {"controlType", "string", kControlHelp},
                         {"doubleClick", "boolean", "Optionally double-click the element instead of single-clicking it."}});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string query = textArg(args, "query"), window = textArg(args, "windowTitle"),
                control = textArg(args, "controlType");
    bool twice = boolValue(argValue(args, "doubleClick"));
    // Echoes the search terms into the replies given before an element is chosen. Once there is an
    // element, the replies carry that instead. The object is taken by value, so each caller passes
    // a fresh literal and gets the completed one back.
    auto filters = [&](OJson r) {
      r["query"] = query;
      r["windowTitle"] = window;
      r["controlType"] = control;
      return r;
    };
    // Nothing to look for would click whatever comes first on the desktop.
    if (base::isBlank(query) && base::isBlank(window) && base::isBlank(control)) {
      OJson r = filters({{"ok", false}, {"found", false}});
      r["error"] = "query, windowTitle or controlType is required";
      return ToolResult{std::move(r), "Desktop element click needs text, a window title or a control type to look for."};
    }
    // Up to 5 candidates are requested rather than 1, which leaves chooseBestDesktopElement
    // something to choose between.
    auto elements = detectDesktopElements(ctx, query, window, control, 5);
    if (!elements) {
      OJson r = filters({{"ok", false}, {"found", false}});
      r["error"] = elements.error().message();
      return ToolResult{std::move(r), "Desktop element lookup failed in the AT-SPI accessibility walk."};
    }
    // No match is a successful search with an empty answer, so "ok" stays true and only "found" is
    // false.
    if (elements->empty()) {
      return ToolResult{filters({{"ok", true}, {"found", false}}), "Could not find a matching desktop element to click."};
    }
    // The list has at least one entry at this point, which is why the choice is dereferenced
    // without a test. The copy lets the element go into the reply unchanged.
    OJson best = *chooseBestDesktopElement(*elements, query, window, control);
    // The contains test comes first because operator[] on a non-const JSON object would insert a
    // null member for a missing key, and that would show up in the reported element.
    auto x = best.contains("centerX") ? intFromElementValue(best["centerX"]) : std::nullopt;
    auto y = best.contains("centerY") ? intFromElementValue(best["centerY"]) : std::nullopt;
    // This tests whether the coordinates exist, not their value: 0 is a valid coordinate at the
    // left or top edge and passes.
    if (!x || !y) {
      OJson r = {{"ok", false}, {"found", true}, {"element", best},
                 {"error", "located element but could not determine click coordinates"}};
      return ToolResult{std::move(r), "Velunor found the desktop element but could not derive safe click coordinates."};
    }
    // The last argument is the number of clicks, 2 for a double-click.
    auto clicked = runDesktopClickWithRetry(ctx, *x, *y, twice ? 2 : 1);
    // Built before the result is tested, so a failed click still reports which element and which
    // point were tried.
    OJson r = {{"ok", clicked.has_value()}, {"found", true}, {"element", best}, {"x", *x}, {"y", *y}};
    if (!clicked) {
      r["error"] = clicked.error().message();
      return ToolResult{std::move(r), "Velunor found the desktop element but could not complete the click."};
    }
    return ToolResult{std::move(r), fmt::format("{} the matching desktop element.", twice ? "Double-clicked" : "Clicked")};
  }
};

// Clicks text that OCR reads from a new screen capture. The match is normally clicked at its own
// center, but for queries that look like form field names the target moves to a guessed input box
// near the label.
class desktopClickTextTool : public Tool {
 public:
  std::string Name() const override { return "desktop_click_text"; }
  std::string Description() const override {
    return "Find visible text on the current Windows desktop with OCR and click its center. Prefer this for websites "
           "or app content where plain text labels are visible.";
  }
  OJson Schema() const override {
    return objectSchema(
        {{"query", "string", "Text to find on screen and click."},
         {"doubleClick", "boolean", "Optionally double-click the located text instead of single-clicking it."}},
        {"query"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string query = textArg(args, "query");
    bool twice = boolValue(argValue(args, "doubleClick"));
    // Checked before the capture, so a blank query costs no screenshot or OCR run.
    if (base::isBlank(query)) {
      return ToolResult{OJson{{"ok", false}, {"error", "query is required"}}, "Desktop text click needs text to search for."};
    }
    auto payload = executeWindowsOCR(ctx, windowsScreenCaptureOCRScript());
    if (!payload) {
      return ToolResult{OJson{{"ok", false}, {"query", query}, {"error", payload.error().message()}},
                        "Desktop text click could not read the current screen."};
    }
    // A miss is reported with "ok": true and "found": false, together with the image path so the
    // caller can look at what was searched.
    auto match = findOCRMatch(query, *payload);
    if (!match) {
      return ToolResult{OJson{{"ok", true}, {"found", false}, {"query", query}, {"imagePath", payload->ImagePath}},
                        fmt::format("Did not find {} on the current screen.", base::quote(query))};
    }
    // For a form field query the matched text is probably the field's label, while the click is
    // meant for the input. When all four box values can be read and a guess can be built, the
    // guess replaces the match, so both the reported "match" and the clicked center come from it.
    // Otherwise the label's own match stays and its center is clicked.
    if (isLikelyFormFieldQuery(query)) {
      auto get = [&](const char* k) { return match->contains(k) ? intFromElementValue((*match)[k]) : std::nullopt; };
      auto x = get("x"), y = get("y"), w = get("width"), h = get("height");
      if (x && y && w && h) {
        std::string label = (*match)["text"].is_string() ? (*match)["text"].get<std::string>() : "";
        if (auto guess = buildOCRInputGuessEntry(label, *x, *y, *w, *h)) match = std::move(*guess);
      }
    }
    // "ok" starts as false and is set to true only after the click succeeds, so both error returns
    // below can send this object as it is, adding just "error".
    OJson r = {{"ok", false}, {"found", true}, {"query", query}, {"imagePath", payload->ImagePath}, {"match", *match}};
    auto cx = match->contains("centerX") ? intFromElementValue((*match)["centerX"]) : std::nullopt;
    auto cy = match->contains("centerY") ? intFromElementValue((*match)["centerY"]) : std::nullopt;
    if (!cx || !cy) {
      r["error"] = fmt::format("located text {} but could not determine click coordinates", base::quote(query));
      return ToolResult{std::move(r), "Velunor found the text but could not derive safe click coordinates."};
    }
    // Set before clicking so that a failed click still tells where it was aimed.
    r["x"] = *cx;
    r["y"] = *cy;
    auto clicked = runDesktopClickWithRetry(ctx, *cx, *cy, twice ? 2 : 1);
    if (!clicked) {
      r["error"] = clicked.error().message();
      return ToolResult{std::move(r), "Velunor found the text but could not complete the desktop click."};
    }
    r["ok"] = true;
    return ToolResult{std::move(r), fmt::format("{} {} on the current screen.", twice ? "Double-clicked" : "Clicked",
                                                base::quote(query))};
  }
};

// Runs the metrics script and returns its JSON object extended with guidance members. It moves
// nothing and clicks nothing.
class desktopCalibrateScreenTool : public Tool {
 public:
  std::string Name() const override { return "desktop_calibrate_screen"; }
  std::string Description() const override {
    return "Read the current Windows desktop bounds, virtual screen layout, and cursor position so full-mode clicks "
           "can be calibrated against the latest screenshot before acting.";
  }
  OJson Schema() const override { return objectSchema({}); }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson&) override {
    auto out = runDesktopPowerShellOutput(ctx, desktopMetricsScript());
    if (!out) {
      return ToolResult{OJson{{"ok", false}, {"error", out.error().message()}},
                        "Desktop calibration could not read the current Windows display metrics."};
    }
    auto parsed = base::json::parseOrdered(base::trimSpace(*out));
    // Collects both ways the output can be unusable: text that is not JSON, and valid JSON that is
    // not an object, such as an array, on which the member lookups below would not work.
    std::string error;
    if (!parsed) {
      error = parsed.error().message();
    } else if (!parsed->is_object()) {
      error = "cannot read display metrics: expected object, got " + base::json::typeName(*parsed);
    }
    if (!error.empty()) {
      return ToolResult{OJson{{"ok", false}, {"error", error}},
                        "Desktop calibration returned an unreadable metrics payload."};
    }
    OJson result = std::move(*parsed);
    // A member that is missing or not readable as an integer counts as 0, so the mapping text can
    // still be built from partial metrics.
    auto member = [&](const char* k) {
      return result.contains(k) ? intFromElementValue(result[k]).value_or(0) : int64_t{0};
    };
    int64_t left = member("virtualLeft"), top = member("virtualTop"), width = member("virtualWidth"),
            height = member("virtualHeight");
    result["ok"] = true;
    result["recommendedFlow"] = {"desktop_calibrate_screen", "desktop_review_screen or desktop_detect_elements",
                                 "desktop_click_text or desktop_click_element",
                                 "desktop_review_screen again to verify the result"};
    // Screenshot pixels are offset by the virtual screen's origin, which is negative when a
    // monitor lies left of or above the primary one. With left -1920, top 0, width 3840 and height
    // 1080, pixel (0,0) maps to (-1920,0) and the last pixel to (1919,1079). The minus one makes
    // the corner inclusive, and the max keeps a zero size from placing it before the origin.
    result["coordinateMapping"] = fmt::format(
        "Screenshot pixel (0,0) maps to desktop ({},{}) and the bottom-right screenshot pixel maps near ({},{}).", left,
        top, left + std::max<int64_t>(width - 1, 0), top + std::max<int64_t>(height - 1, 0));
    result["secondMouseAvailable"] = false;
    result["secondMouseNote"] =
        "Windows desktop automation uses the system cursor. Velunor does not create a true second independent mouse "
        "pointer, so calibration and verify-after-click steps are the safe path.";
    return ToolResult{std::move(result), "Captured the current desktop calibration metrics for safer full-mode clicks."};
  }
};

// Combines a screen capture with OCR and an element search in one reply, for checking the screen
// before or after an action. The two run one after the other, so the elements can reflect a
// slightly later moment than the image.
class desktopReviewScreenTool : public Tool {
 public:
  std::string Name() const override { return "desktop_review_screen"; }
  std::string Description() const override {
    return "Capture the current Windows screen state for review. Returns a fresh screenshot path, OCR text, and a "
           "short list of matching UI elements so you can verify what changed before or after a desktop action.";
  }
  OJson Schema() const override {
    return objectSchema(
        {{"query", "string", "Optional text to look for in OCR text or UI Automation element names."},
         {"windowTitle", "string", "Optional top-level window title filter for element detection."},
         {"controlType", "string", "Optional UI Automation control type filter such as button, edit, or menuitem."},
         {"maxResults", "integer", "Maximum number of matching elements to return."}});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string query = textArg(args, "query"), window = textArg(args, "windowTitle"),
                control = textArg(args, "controlType");
    // Missing, unreadable, zero and negative values all become 6. This differs from the detect
    // tool, where 0 is raised to 1.
    int64_t limit = truncatedInt(argValue(args, "maxResults")).value_or(6);
    if (limit < 1) limit = 6;
    auto payload = executeWindowsOCR(ctx, windowsScreenCaptureOCRScript());
    if (!payload) {
      return ToolResult{OJson{{"ok", false}, {"text", ""}, {"elements", OJson::array()},
                              {"error", payload.error().message()}},
                        "Desktop screen review could not capture OCR data just now."};
    }
    auto elements = detectDesktopElements(ctx, query, window, control, limit);
    if (!elements) {
      // The capture has already succeeded, so its image path, text and lines are still returned
      // beside the detection error.
      return ToolResult{OJson{{"ok", false}, {"imagePath", payload->ImagePath}, {"text", payload->Text},
                              {"lines", ocrLinesJson(payload->Lines)}, {"elements", OJson::array()},
                              {"error", elements.error().message()}},
                        "Desktop screen review captured the screen, but UI element detection failed."};
    }
    // The preview is the trimmed text, limited to 700 bytes plus the three dots, while "text"
    // keeps the full, untrimmed OCR output.
    std::string preview = base::trim(payload->Text);
    // Cut on a character boundary so the preview stays valid UTF-8.
    if (preview.size() > 700) preview = std::string(base::utf8Prefix(preview, 700)) + "...";
    std::string trimmedQuery = base::trim(query);
    OJson r = OJson::object();
    r["ok"] = true;
    r["imagePath"] = payload->ImagePath;
    r["text"] = payload->Text;
    r["textPreview"] = preview;
    r["screenWidth"] = payload->ScreenWidth;
    r["screenHeight"] = payload->ScreenHeight;
    r["virtualLeft"] = payload->VirtualLeft;
    r["virtualTop"] = payload->VirtualTop;
    r["virtualWidth"] = payload->VirtualWidth;
    r["virtualHeight"] = payload->VirtualHeight;
    r["cursorX"] = payload->CursorX;
    r["cursorY"] = payload->CursorY;
    r["screenshotWidth"] = payload->ScreenshotWidth;
    r["screenshotHeight"] = payload->ScreenshotHeight;
    r["lines"] = ocrLinesJson(payload->Lines);
    r["elements"] = elementList(*elements);
    r["query"] = trimmedQuery;
    // "ocrMatch" is present only when the text was found, so readers must test for the member.
    if (auto match = findOCRMatch(query, *payload)) r["ocrMatch"] = *match;
    // "Found matches" depends on the element list alone; an OCR match without elements gets the
    // second wording. The final branch is reached only when the preview is empty, so its claim
    // that no text was detected holds with or without a query.
    std::string summary;
    if (!trimmedQuery.empty() && !elements->empty()) {
      summary = fmt::format("Reviewed the current screen and found matches for {}.", base::quote(query));
    } else if (!trimmedQuery.empty() && !preview.empty()) {
      summary = fmt::format("Captured a fresh screen review for {} with OCR text.", base::quote(query));
    } else if (trimmedQuery.empty() && !preview.empty()) {
      summary = "Captured and reviewed the current screen.";
    } else {
      summary = "Captured the current screen. No OCR text was detected.";
    }
    return ToolResult{std::move(r), summary};
  }
};

}  // namespace

// Pairs the PowerShell text with a helper step that passes "metrics" to the Ocr program. In the
// script, the screen size comes from the primary monitor, whereas the virtual and screenshot sizes
// span all monitors. The calibrate tool looks up the four virtual members by name, so renaming one
// would silently turn it into 0 there.
DesktopScript desktopMetricsScript() {
  return {"Add-Type -AssemblyName System.Windows.Forms; "
          "$virtual = [System.Windows.Forms.SystemInformation]::VirtualScreen; "
          "$primary = [System.Windows.Forms.Screen]::PrimaryScreen.Bounds; "
          "$cursor = [System.Windows.Forms.Cursor]::Position; "
          "$metrics = @{ screenWidth = [int]$primary.Width; screenHeight = [int]$primary.Height; "
          "virtualLeft = [int]$virtual.Left; virtualTop = [int]$virtual.Top; virtualWidth = [int]$virtual.Width; "
          "virtualHeight = [int]$virtual.Height; cursorX = [int]$cursor.X; cursorY = [int]$cursor.Y; "
          "screenshotWidth = [int]$virtual.Width; screenshotHeight = [int]$virtual.Height }; "
          "$metrics | ConvertTo-Json -Compress",
          {step::Helper{step::Helper::Program::Ocr, {"metrics"}, std::nullopt}}};
}

// The tool classes live in the unnamed namespace, so other source files can create them only
// through these factories.
std::shared_ptr<Tool> NewDesktopDetectElementsTool() { return std::make_shared<desktopDetectElementsTool>(); }
std::shared_ptr<Tool> NewDesktopClickElementTool() { return std::make_shared<desktopClickElementTool>(); }
std::shared_ptr<Tool> NewDesktopClickTextTool() { return std::make_shared<desktopClickTextTool>(); }
std::shared_ptr<Tool> NewDesktopCalibrateScreenTool() { return std::make_shared<desktopCalibrateScreenTool>(); }
std::shared_ptr<Tool> NewDesktopReviewScreenTool() { return std::make_shared<desktopReviewScreenTool>(); }

// The group separates tools that act from tools that look: the two clicking tools are under
// DesktopControl, the other three under DesktopReading. A new tool that clicks or types belongs
// with the former. The supplies argument is ignored because these constructors take nothing.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"desktop_detect_elements", ToolGroup::DesktopReading, ToolCategory::Desktop,
                 [](const ToolSupplies&) { return NewDesktopDetectElementsTool(); }});
  catalogue.add({"desktop_click_element", ToolGroup::DesktopControl, ToolCategory::Desktop,
                 [](const ToolSupplies&) { return NewDesktopClickElementTool(); }});
  catalogue.add({"desktop_click_text", ToolGroup::DesktopControl, ToolCategory::Desktop,
                 [](const ToolSupplies&) { return NewDesktopClickTextTool(); }});
  catalogue.add({"desktop_calibrate_screen", ToolGroup::DesktopReading, ToolCategory::Desktop,
                 [](const ToolSupplies&) { return NewDesktopCalibrateScreenTool(); }});
  catalogue.add({"desktop_review_screen", ToolGroup::DesktopReading, ToolCategory::Desktop,
                 [](const ToolSupplies&) { return NewDesktopReviewScreenTool(); }, "", {.Priority = 12}});
}

}  // namespace velunor::tools
