// The desktop input tools: clicks, typing, keys and shortcuts, the wheel, drags, starting
// programs, the clipboard and pauses.
#include <fmt/format.h>

#include <cmath>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/desktop/desktop_tools.hpp"
#include "app/tools/desktop/elements.hpp"
#include "app/tools/desktop/runner.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// The tools below read an empty result as "not given", so an optional number that can't be read is
// treated like one that was left out, while a required one ends the call.
std::optional<int64_t> numberArg(const OJson& args, std::string_view name) { return truncatedInt(argValue(args, name)); }

// Fails the call itself, with the InvalidArgument kind. The click tools don't use it: they report
// a missing coordinate as an ordinary result with ok set to false.
base::Result<ToolResult> argumentError(const char* message) {
  return base::fail(message, base::ErrorKind::InvalidArgument);
}

// The parts in which the three click tools differ; desktopClickTool supplies everything they
// share. The strings are turned into std::string or formatted without a null check, so each one
// must be set.
struct ClickKind {
  const char* name;
  const char* description;
  const char* xMissing;
  const char* yMissing;
  const char* failed;
  // A format pattern that receives x and then y. It is parsed at run time, so a mistake such as a
  // third placeholder compiles and then throws when a click succeeds.
  const char* success;
  int clicks;   // left clicks through the retry, or 0 for one right click
};

const ClickKind kClick{"desktop_click",
                       "Click a point on the user's Windows desktop using absolute screen coordinates from the latest "
                       "screenshot.",
                       "Desktop click needs an x coordinate.", "Desktop click needs a y coordinate.",
                       "Desktop click could not complete at those coordinates.", "Clicked desktop at ({}, {}).", 1};
const ClickKind kDoubleClick{"desktop_double_click",
                             "Double-click a point on the user's Windows desktop using absolute screen coordinates from "
                             "the latest screenshot.",
                             "Desktop double-click needs an x coordinate.", "Desktop double-click needs a y coordinate.",
                             "Desktop double-click could not complete at those coordinates.",
                             "Double-clicked desktop at ({}, {}).", 2};
const ClickKind kRightClick{"desktop_right_click",
                            "Right-click a point on the user's Windows desktop using absolute screen coordinates from "
                            "the latest screenshot.",
                            "Desktop right-click needs an x coordinate.", "Desktop right-click needs a y coordinate.",
                            "Desktop right-click could not complete at those coordinates.",
                            "Right-clicked desktop at ({}, {}).", 0};

// One class serves the single, double and right click; the ClickKind it is built with decides its
// name, its messages and how the click is made.
class desktopClickTool : public Tool {
 public:
  explicit desktopClickTool(const ClickKind& kind) : kind_(kind) {}
  std::string Name() const override { return kind_.name; }
  std::string Description() const override { return kind_.description; }
  OJson Schema() const override {
    return objectSchema({{"x", "integer", "Horizontal screen coordinate in pixels."},
                         {"y", "integer", "Vertical screen coordinate in pixels."}},
                        {"x", "y"});
  }
  // Every outcome here is a ToolResult, never a failed call: a missing coordinate and a failed
  // click both give ok false with a summary. x is checked first, so when y is missing the answer
  // can still echo x.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto x = numberArg(args, "x");
    if (!x) return ToolResult{OJson{{"ok", false}, {"error", "x is required"}}, kind_.xMissing};
    auto y = numberArg(args, "y");
    if (!y) return ToolResult{OJson{{"ok", false}, {"error", "y is required"}, {"x", *x}}, kind_.yMissing};
    // Left clicks pass their count to the retrying helper: 1 for a click, 2 for a double click. A
    // count of 0 builds a right-button script and makes a single run call.
    base::Result<> clicked = kind_.clicks > 0
                                 ? runDesktopClickWithRetry(ctx, *x, *y, kind_.clicks)
                                 : runDesktopPowerShell(ctx, desktopClickScript(*x, *y, kRightDown, kRightUp, 1));
    if (!clicked) {
      return ToolResult{OJson{{"ok", false}, {"error", clicked.error().message()}, {"x", *x}, {"y", *y}}, kind_.failed};
    }
    // The pattern comes from a field rather than a literal, so fmt can't check it while compiling
    // and has to be told so with fmt::runtime.
    return ToolResult{OJson{{"ok", true}, {"x", *x}, {"y", *y}}, fmt::format(fmt::runtime(kind_.success), *x, *y)};
  }

 private:
  // Held by reference, so the kind must outlive the tool. The three constants above do; a tool
  // built from a temporary ClickKind would be left with a dangling reference.
  const ClickKind& kind_;
};

// Works in a fixed order: focus a field if one is given, clear it if asked, enter the text, then
// press Enter if asked. With neither a point nor a label, the text goes to whatever has the focus.
class desktopTypeTextTool : public Tool {
 public:
  std::string Name() const override { return "desktop_type_text"; }
  std::string Description() const override {
    return "Type text into the currently focused Windows application, optionally targeting a visible form field first "
           "and safely clearing existing text.";
  }
  OJson Schema() const override {
    return objectSchema(
        {{"text", "string", "Text to type into the focused app."},
         {"targetText", "string",
          "Optional visible field label or nearby text to click before typing, such as Name, Email, or Mobile Number."},
         {"controlType", "string",
          "Optional preferred control type when resolving targetText, such as edit or textbox. Defaults to edit."},
         {"x", "integer", "Optional absolute X coordinate to click before typing."},
         {"y", "integer", "Optional absolute Y coordinate to click before typing."},
         {"clearExisting", "boolean",
          "When true, select the current field contents and delete them before entering the new text."},
         {"useClipboardPaste", "boolean",
          "When true, paste the text through the clipboard instead of sending raw key events. This is more reliable "
          "for long or mixed text."},
         {"pressEnter", "boolean", "Optionally press Enter after the text is entered."}},
        {"text"});
  }
  // Most steps are collected in parts and run as one script at the end. The exception is a field
  // found by its label: its click and focus check run at once, because their outcome decides
  // whether anything is typed. Blank text fails the call, while later problems come back as
  // results with ok false.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string text = textArg(args, "text");
    if (base::isBlank(text)) return argumentError("text is required");
    std::string targetText = textArg(args, "targetText");
    std::string controlType = textArg(args, "controlType");
    bool clearExisting = boolValue(argValue(args, "clearExisting"));
    // Kept as the raw value because "absent" and "false" mean different things here: false forces
    // key events, while an absent value leaves the choice to shouldPaste.
    const OJson& pasteArg = argValue(args, "useClipboardPaste");
    bool pressEnter = boolValue(argValue(args, "pressEnter"));
    // The two count as a pair. If just one is given, it is ignored and targeting falls back to
    // targetText or to the current focus.
    auto x = numberArg(args, "x"), y = numberArg(args, "y");

    std::vector<DesktopScript> parts;
    // Tells how the field was targeted. It is merged into the result after the typing succeeds, so
    // a failed script is reported without it.
    OJson targeting = OJson::object();
    // Builds the result for the exits before typing. The element is passed by pointer so that
    // exits without one can leave the "target" key out; when given, it is copied into the result.
    auto failure = [&](const std::string& error, const char* summary, const OJson* target = nullptr) {
      OJson r = {{"ok", false}, {"text", text}, {"targetText", targetText}};
      if (target) r["target"] = *target;
      r["error"] = error;
      return ToolResult{std::move(r), summary};
    };
    // Coordinates win over targetText when both are present. This click is merely queued, so it
    // runs in the same script as the typing, with neither the retry nor the focus check of the
    // label branch.
    if (x && y) {
      parts.push_back(desktopClickScript(*x, *y, kLeftDown, kLeftUp, 1));
      // Gives the clicked window time to take the focus; keys sent at once could still reach the
      // previous one.
      parts.push_back(waitScript(140));
      targeting["x"] = *x;
      targeting["y"] = *y;
      targeting["targeting"] = "coordinates";
    } else if (!base::isBlank(targetText)) {
      // Three outcomes: an error when the lookup failed, an empty optional when nothing matched,
      // or the element to click. The first two get different messages.
      auto target = desktopResolveTextInputTarget(ctx, targetText, controlType);
      if (!target) return failure(target.error().message(), "Velunor could not resolve that desktop field before typing.");
      if (!*target) return failure("target field not found", "Velunor could not find a matching field to type into.");
      // Refers into target, which ends with this branch, so whatever outlives the branch has to
      // copy the element, as targeting does below.
      const OJson& el = **target;
      // The contains check has to come first: el is const, so indexing it with an absent key can't
      // insert one and is undefined.
      auto member = [&](const char* k) { return el.contains(k) ? intFromElementValue(el[k]) : std::nullopt; };
      auto cx = member("clickX"), cy = member("clickY");
      // The fallback replaces both values together, so a point never mixes the two sources. With
      // clickX 10, no clickY and a center of (50, 60), the click goes to (50, 60), not (10, 60).
      if (!cx || !cy) {
        cx = member("centerX");
        cy = member("centerY");
      }
      if (!cx || !cy) {
        return failure("target field is missing usable click coordinates",
                       "Velunor found the field but could not derive click coordinates for typing.", &el);
      }
      // Runs now rather than being queued, since the focus can be inspected only after the click.
      // If a later step fails, this click has already taken place.
      if (auto clicked = runDesktopClickWithRetry(ctx, *cx, *cy, 1); !clicked) {
        return failure(clicked.error().message(), "Velunor found the field but could not safely focus it before typing.",
                       &el);
      }
      // The click must have put the focus in a field that takes text; else the text would land in
      // whatever field had it before.
      if (auto paused = desktopPause(ctx, 160); !paused) return failure(paused.error().message(), "Velunor stopped before typing.");
      auto focus = detectFocusedDesktopElement(ctx);
      // Typing stops only on a definite "not editable". If the detection fails, finds no focused
      // element or returns one without the "editable" key, the typing goes ahead.
      if (focus && *focus && !(**focus).value("editable", true)) {
        OJson r = {{"ok", false}, {"text", text}, {"targetText", targetText}, {"target", el}, {"focused", **focus}};
        r["error"] = fmt::format("the click on {} did not put the focus in an editable field, so nothing was typed",
                                 base::quote(targetText));
        return ToolResult{std::move(r), "Velunor found the target but no editable field took the focus, so it typed nothing."};
      }
      targeting["targeting"] = "field";
      targeting["targetText"] = targetText;
      targeting["target"] = el;
    }
    // Selects all with Ctrl+A and deletes the selection, with waits so that the application can
    // handle each step before the next. This must come before the text is entered, or the new text
    // would be deleted too. It isn't tied to a target: without one, it clears whatever has the
    // focus.
    if (clearExisting) {
      parts.push_back(desktopSendKeysScript("^a"));
      parts.push_back(waitScript(60));
      parts.push_back(desktopSendKeysScript("{DELETE}"));
      parts.push_back(waitScript(80));
    }
    // A real boolean from the caller decides; any other value, including a missing one, leaves it
    // to the text itself.
    bool paste = pasteArg.is_boolean() ? pasteArg.get<bool>() : shouldPaste(text);
    // SendKeys gives characters such as +, ^ and % a special meaning, so text sent as keys goes
    // through the escaping first. The paste script is handed the text unchanged.
    parts.push_back(paste ? desktopClipboardPasteScript(text) : desktopSendKeysScript(escapeSendKeysText(text)));
    // The wait lets the application take in the text first, so that Enter doesn't submit a
    // half-filled field.
    if (pressEnter) {
      parts.push_back(waitScript(70));
      parts.push_back(desktopSendKeysScript("{ENTER}"));
    }
    // Built before the run so that success and failure echo the same options. useClipboardPaste
    // holds the choice actually made, not the argument.
    OJson r = {{"ok", true},           {"text", text},          {"targetText", targetText},
               {"clearExisting", clearExisting}, {"useClipboardPaste", paste}, {"pressEnter", pressEnter}};
    // Joins the queued clicks, waits and keys into one script and runs it in a single call. A
    // failure carries just the error message, so the result doesn't say which step was reached.
    if (auto typed = runDesktopPowerShell(ctx, joinScripts(parts)); !typed) {
      r["ok"] = false;
      r["error"] = typed.error().message();
      return ToolResult{std::move(r), "Velunor could not complete desktop typing in that field."};
    }
    for (auto& [k, v] : targeting.items()) r[k] = v;
    return ToolResult{std::move(r), "Typed text into the active app."};
  }

  // Chooses the clipboard for text of 25 bytes or more. The size is in bytes, not characters: 13
  // two-byte letters make 26 and are pasted, while 13 ASCII letters are sent as keys.
  static bool shouldPaste(const std::string& text) {
    if (text.size() >= 25) return true;
    // Shorter text is pasted too if it holds a line break, a tab or one of @ : / and backslash.
    // "hello" is sent as keys, "a@b" is pasted.
    return text.find_first_of("\n\t@:/\\") != std::string::npos;
  }
};

class desktopPressKeyTool : public Tool {
 public:
  std::string Name() const override { return "desktop_press_key"; }
  std::string Description() const override { return "Press a single key in the currently focused Windows application."; }
  OJson Schema() const override {
    return objectSchema({{"key", "string", "Key name like Enter, Tab, Escape, Up, Down, or a single character."}},
                        {"key"});
  }
  // The key is translated to SendKeys notation for the script, but the result and the summary
  // repeat the name as the caller wrote it. A failed run fails the call, unlike in the typing
  // tool.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string key = textArg(args, "key");
    if (base::isBlank(key)) return argumentError("key is required");
    if (auto r = runDesktopPowerShell(ctx, desktopSendKeysScript(sendKeysToken(key))); !r) return base::fail(r.error());
    return ToolResult{OJson{{"key", key}}, fmt::format("Pressed key {}.", key)};
  }
};

class desktopHotkeyTool : public Tool {
 public:
  std::string Name() const override { return "desktop_hotkey"; }
  std::string Description() const override {
    return "Send a keyboard shortcut such as Ctrl+S or Alt+Tab to the focused Windows application.";
  }
  OJson Schema() const override {
    return objectSchema(
        {{"keys", "array", "Ordered list of keys such as [\"ctrl\", \"s\"] or [\"alt\", \"tab\"].", "string"}}, {"keys"});
  }
  // Translates each name on its own and strings the tokens together in the given order. The order
  // matters, because a SendKeys modifier acts on what follows it: a modifier listed after its key
  // would not apply to it.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    const OJson& keys = argValue(args, "keys");
    if (!keys.is_array() || keys.empty()) return argumentError("keys is required");
    std::vector<std::string> names;
    // The whole list is checked before anything is sent, so one bad entry can't leave half a
    // shortcut pressed.
    for (auto& k : keys) {
      if (!k.is_string() || base::isBlank(k.get<std::string>())) return argumentError("keys must contain non-empty strings");
      names.push_back(k.get<std::string>());
    }
    std::string combo;
    for (auto& n : names) combo += sendKeysToken(n);
    if (auto r = runDesktopPowerShell(ctx, desktopSendKeysScript(combo)); !r) return base::fail(r.error());
    // The summary uses the caller's names, not the tokens: ["ctrl", "s"] gives "Sent hotkey
    // ctrl+s."
    return ToolResult{OJson{{"keys", names}}, fmt::format("Sent hotkey {}.", base::join(names, "+"))};
  }
};

class desktopScrollTool : public Tool {
 public:
  std::string Name() const override { return "desktop_scroll"; }
  std::string Description() const override {
    return "Scroll the mouse wheel in the currently active Windows application, optionally after moving to a screen "
           "coordinate.";
  }
  OJson Schema() const override {
    return objectSchema({{"amount", "integer", "Mouse wheel amount. Positive scrolls up, negative scrolls down."},
                         {"x", "integer", "Optional horizontal screen coordinate to move to before scrolling."},
                         {"y", "integer", "Optional vertical screen coordinate to move to before scrolling."}},
                        {"amount"});
  }
  // Only the amount is required, and 0 counts as given. The sign is passed on as it is.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto amount = numberArg(args, "amount");
    if (!amount) return argumentError("amount is required");
    auto x = numberArg(args, "x"), y = numberArg(args, "y");
    // A lone coordinate counts as none. x is dropped here when y is missing, and
    // desktopScrollScript ignores a y without an x, so the wheel then turns where the pointer
    // already is.
    if (auto r = runDesktopPowerShell(ctx, desktopScrollScript(*amount, x && y ? x : std::nullopt, y)); !r) {
      return base::fail(r.error());
    }
    OJson result = {{"amount", *amount}};
    // Coordinates are reported just when the pointer was really moved, by the same test as above.
    if (x && y) {
      result["x"] = *x;
      result["y"] = *y;
    }
    return ToolResult{std::move(result), fmt::format("Scrolled desktop by {}.", *amount)};
  }
};

class desktopDragTool : public Tool {
 public:
  std::string Name() const override { return "desktop_drag"; }
  std::string Description() const override {
    return "Drag from one absolute screen coordinate to another on the user's Windows desktop.";
  }
  OJson Schema() const override {
    return objectSchema({{"startX", "integer", "Drag start X coordinate in pixels."},
                         {"startY", "integer", "Drag start Y coordinate in pixels."},
                         {"endX", "integer", "Drag end X coordinate in pixels."},
                         {"endY", "integer", "Drag end Y coordinate in pixels."},
                         {"durationMs", "integer", "Optional drag duration in milliseconds, up to 4000."}},
                        {"startX", "startY", "endX", "endY"});
  }
  // Names, errors and values share one index, so the three arrays must keep the same order. v
  // starts uninitialised; the return on the first missing argument ensures it is read only once
  // all four values are set.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    int64_t v[4];
    const char* names[] = {"startX", "startY", "endX", "endY"};
    const char* errors[] = {"startX is required", "startY is required", "endX is required", "endY is required"};
    for (int i = 0; i < 4; ++i) {
      auto n = numberArg(args, names[i]);
      if (!n) return argumentError(errors[i]);
      v[i] = *n;
    }
    auto given = numberArg(args, "durationMs");
    // A missing, zero or negative duration becomes 450 ms and a longer one is cut to 4000: 9000
    // gives 4000, -5 gives 450. The result reports this adjusted value.
    int64_t duration = given && *given > 0 ? std::min<int64_t>(*given, 4000) : 450;
    if (auto r = runDesktopPowerShell(ctx, desktopDragScript(v[0], v[1], v[2], v[3], duration)); !r) {
      return base::fail(r.error());
    }
    return ToolResult{OJson{{"startX", v[0]}, {"startY", v[1]}, {"endX", v[2]}, {"endY", v[3]}, {"durationMs", duration}},
                      fmt::format("Dragged from ({}, {}) to ({}, {}).", v[0], v[1], v[2], v[3])};
  }
};

class desktopLaunchAppTool : public Tool {
 public:
  std::string Name() const override { return "desktop_launch_app"; }
  std::string Description() const override {
    return "Launch a Windows app, executable, file, folder, or URL so the user can continue a desktop task.";
  }
  OJson Schema() const override {
    return objectSchema(
        {{"target", "string", "Executable name, application path, file path, folder path, or URL to open."},
         {"args", "array", "Optional argument list to pass when launching an executable.", "string"}},
        {"target"});
  }
  // An "args" value that isn't an array is ignored and the target is launched without arguments. A
  // blank or non-string entry inside an array fails the call before anything is started.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string target = textArg(args, "target");
    if (base::isBlank(target)) return argumentError("target is required");
    std::vector<std::string> list;
    const OJson& given = argValue(args, "args");
    if (given.is_array()) {
      for (auto& a : given) {
        if (!a.is_string() || base::isBlank(a.get<std::string>())) return argumentError("args must contain non-empty strings");
        list.push_back(a.get<std::string>());
      }
    }
    if (auto r = runDesktopPowerShell(ctx, desktopLaunchScript(target, list)); !r) return base::fail(r.error());
    OJson result = {{"target", target}};
    // Left out when empty, so the result shows arguments only if some were passed on.
    if (!list.empty()) result["args"] = list;
    return ToolResult{std::move(result), fmt::format("Launched {}.", target)};
  }
};

class desktopReadClipboardTool : public Tool {
 public:
  std::string Name() const override { return "desktop_read_clipboard"; }
  std::string Description() const override { return "Read the current Windows clipboard text."; }
  OJson Schema() const override { return objectSchema({}); }
  // Uses the variant of the runner that hands back the script's output. Empty output isn't treated
  // as an error; the result then holds an empty text.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson&) override {
    auto out = runDesktopPowerShellOutput(ctx, DesktopScript{"Get-Clipboard -Raw", {step::GetClipboard{}}});
    if (!out) return base::fail(out.error());
    return ToolResult{OJson{{"text", *out}}, "Read the current clipboard text."};
  }
};

class desktopWriteClipboardTool : public Tool {
 public:
  std::string Name() const override { return "desktop_write_clipboard"; }
  std::string Description() const override {
    return "Write text into the Windows clipboard so it can be pasted into another app.";
  }
  OJson Schema() const override { return objectSchema({{"text", "string", "Text to copy into the clipboard."}}, {"text"}); }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string text = textArg(args, "text");
    if (base::isBlank(text)) return argumentError("text is required");
    // A script carries the same action twice, as PowerShell text and as typed steps, and the two
    // must agree. The text form sits in a single-quoted literal, where an unescaped quote would
    // end the string early; the step takes the raw text.
    DesktopScript s{"Set-Clipboard -Value '" + escapePowerShellSingleQuoted(text) + "'", {step::SetClipboard{text}}};
    if (auto r = runDesktopPowerShell(ctx, s); !r) return base::fail(r.error());
    return ToolResult{OJson{{"text", text}}, "Copied text into the clipboard."};
  }
};

class desktopWaitTool : public Tool {
 public:
  std::string Name() const override { return "desktop_wait"; }
  std::string Description() const override {
    return "Pause briefly so the Windows desktop or an application can finish opening or updating.";
  }
  OJson Schema() const override {
    return objectSchema({{"seconds", "number", "How many seconds to wait, up to 30."}}, {"seconds"});
  }
  // Works in whole seconds and limits them to 0 through 30 instead of refusing: 45 waits 30 and -3
  // waits 0. The result gives the limited value, so the caller can see what was done.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto seconds = numberArg(args, "seconds");
    if (!seconds) return argumentError("seconds is required");
    int64_t s = std::clamp<int64_t>(*seconds, 0, 30);
    // Zero skips the pause and still succeeds. Otherwise an interrupted pause fails the call, so
    // "Waited" is reported only for a pause that ran to its end.
    if (s > 0) {
      if (auto waited = desktopPause(ctx, s * 1000); !waited) return base::fail(waited.error());
    }
    return ToolResult{OJson{{"seconds", s}}, fmt::format("Waited {} seconds.", s)};
  }
};

}  // namespace

// Finds the element to click for a label or nearby text, searching first with the wanted control
// type and then, if that finds nothing, without a type. An error means a search failed; an empty
// optional means that nothing suitable was found or the target was blank.
base::Result<std::optional<OJson>> desktopResolveTextInputTarget(const base::Context& ctx, std::string_view targetText,
                                                                 std::string_view controlType) {
  std::string target = base::trim(targetText);
  if (target.empty()) return std::optional<OJson>{};
  std::string control = base::trim(controlType);
  if (control.empty()) control = "edit";
  // A label stands for the field it labels: that is where the text goes.
  auto fieldOf = [](std::optional<OJson> best) {
    if (best && best->contains("labelFor") && (*best)["labelFor"].is_object()) {
      // A copy, so that the label's own name can still be read from best two lines down. The field
      // needs its own centers, because the caller clicks the returned element and the label's
      // position would be the wrong place.
      OJson field = (*best)["labelFor"];
      addElementCenters(field);
      field["label"] = (*best).value("name", "");
      return std::optional<OJson>{std::move(field)};
    }
    return best;
  };
  auto typed = detectDesktopElements(ctx, target, "", control, 5);
  if (!typed) return base::fail(typed.error());
  // Any hit from the typed search settles the matter: the chosen element is returned, even if the
  // choice comes out empty, and the wider search isn't made.
  if (!typed->empty()) return fieldOf(chooseBestDesktopElement(*typed, target, "", control));
  auto any = detectDesktopElements(ctx, target, "", "", 5);
  if (!any) return base::fail(any.error());
  if (any->empty()) return std::optional<OJson>{};
  // The search dropped the control type, but the choice among its hits still receives it and can
  // take it into account.
  return fieldOf(chooseBestDesktopElement(*any, target, "", control));
}

// The mouse definition has to come first, since the later parts rely on it. The pointer is moved
// before the wheel turns, with a short wait between, and only if both coordinates are present.
DesktopScript desktopScrollScript(int64_t amount, std::optional<int64_t> x, std::optional<int64_t> y) {
  std::vector<DesktopScript> parts{velunorMouseDefinition()};
  if (x && y) {
    parts.push_back(setCursorScript(*x, *y));
    parts.push_back(waitScript(40));
  }
  parts.push_back(mouseEventScript(kWheel, amount));
  return joinScripts(parts);
}

// Presses the left button at the start, moves to the end in 18 even steps and then releases. The
// press must follow the first move and the release must follow the last, or the drag would begin
// or end at the wrong point.
DesktopScript desktopDragScript(int64_t startX, int64_t startY, int64_t endX, int64_t endY, int64_t durationMs) {
  // Whole milliseconds per step, at least 10. 450 gives 25 and 4000 gives 222, or 3996 ms in all;
  // 100 would give 5 and is raised to 10, so the moves take 180 ms. The fixed waits before and
  // after come on top.
  int64_t pause = std::max<int64_t>(durationMs / 18, 10);
  std::vector<DesktopScript> parts{velunorMouseDefinition(), setCursorScript(startX, startY), waitScript(60),
                                   mouseEventScript(kLeftDown)};
  // The PowerShell form of the moves, whose steps the C++ loop below adds. The step count, formula
  // and pause must match in both. Doubled braces are fmt's way to write a literal one.
  DesktopScript loop{fmt::format("for ($i = 1; $i -le 18; $i++) {{ $x = [int]({} + ({} - {}) * $i / 18); "
                                 "$y = [int]({} + ({} - {}) * $i / 18); [void][VelunorMouse]::SetCursorPos($x, $y); "
                                 "Start-Sleep -Milliseconds {} }}",
                                 startX, endX, startX, startY, endY, startY, pause),
                     {}};
  // PowerShell's [int] of a double rounds halves to the even neighbour, as nearbyint does (the default mode).
  for (int i = 1; i <= 18; ++i) {
    // Multiplying before dividing makes the last step land exactly on the end. From 100 to 200,
    // step 1 gives 105.56, so 106, step 9 gives 150 and step 18 gives 200. From 0 to 9, step 1
    // gives 0.5, which rounds to 0, and step 3 gives 1.5, which rounds to 2.
    double px = static_cast<double>(startX) + static_cast<double>(endX - startX) * i / 18.0;
    double py = static_cast<double>(startY) + static_cast<double>(endY - startY) * i / 18.0;
    loop.steps.push_back(step::Move{static_cast<int64_t>(std::nearbyint(px)), static_cast<int64_t>(std::nearbyint(py))});
    loop.steps.push_back(step::Wait{pause});
  }
  parts.push_back(loop);
  // Holds the pointer at the end point for a moment, so that the target can react to it before the
  // button is released.
  parts.push_back(waitScript(40));
  parts.push_back(mouseEventScript(kLeftUp));
  return joinScripts(parts);
}

// The target goes into a single-quoted PowerShell literal, so its quotes must be escaped, while
// the Launch step keeps it raw. The two branches exist because Start-Process rejects an empty
// -ArgumentList.
DesktopScript desktopLaunchScript(const std::string& target, const std::vector<std::string>& args) {
  std::string text = "$target = '" + escapePowerShellSingleQuoted(target) + "'; ";
  if (args.empty()) {
    text += "Start-Process -FilePath $target | Out-Null";
  } else {
    text += "$arguments = " + powerShellStringArray(args) +
            "; Start-Process -FilePath $target -ArgumentList $arguments | Out-Null";
  }
  return {text, {step::Launch{target, args}}};
}

// Each factory returns a new tool. These three build the same class and differ just in the
// ClickKind they pass.
std::shared_ptr<Tool> NewDesktopClickTool() { return std::make_shared<desktopClickTool>(kClick); }
std::shared_ptr<Tool> NewDesktopDoubleClickTool() { return std::make_shared<desktopClickTool>(kDoubleClick); }
std::shared_ptr<Tool> NewDesktopRightClickTool() { return std::make_shared<desktopClickTool>(kRightClick); }
std::shared_ptr<Tool> NewDesktopTypeTextTool() { return std::make_shared<desktopTypeTextTool>(); }
std::shared_ptr<Tool> NewDesktopPressKeyTool() { return std::make_shared<desktopPressKeyTool>(); }
std::shared_ptr<Tool> NewDesktopHotkeyTool() { return std::make_shared<desktopHotkeyTool>(); }
std::shared_ptr<Tool> NewDesktopScrollTool() { return std::make_shared<desktopScrollTool>(); }
std::shared_ptr<Tool> NewDesktopDragTool() { return std::make_shared<desktopDragTool>(); }
std::shared_ptr<Tool> NewDesktopLaunchAppTool() { return std::make_shared<desktopLaunchAppTool>(); }
std::shared_ptr<Tool> NewDesktopReadClipboardTool() { return std::make_shared<desktopReadClipboardTool>(); }
std::shared_ptr<Tool> NewDesktopWriteClipboardTool() { return std::make_shared<desktopWriteClipboardTool>(); }
std::shared_ptr<Tool> NewDesktopWaitTool() { return std::make_shared<desktopWaitTool>(); }

// Registers the tools in the catalogue under the desktop control group. Each name is written out
// here and again in the tool's Name(), so a rename has to change both.
VELUNOR_TOOL_ENTRIES(catalogue) {
  // The stored lambda copies the function pointer, because make is a parameter that is gone once
  // add returns. The tool itself is created when the lambda is called, not at registration.
  auto add = [&](const char* name, std::shared_ptr<Tool> (*make)(), int priority = kDefaultToolPriority) {
    catalogue.add({name, ToolGroup::DesktopControl, ToolCategory::Desktop, [make](const ToolSupplies&) { return make(); },
                   "", {.Priority = priority}});
  };
  add("desktop_click", NewDesktopClickTool, 14);
  add("desktop_double_click", NewDesktopDoubleClickTool);
  add("desktop_right_click", NewDesktopRightClickTool);
  add("desktop_type_text", NewDesktopTypeTextTool, 18);
  add("desktop_press_key", NewDesktopPressKeyTool, 20);
  add("desktop_hotkey", NewDesktopHotkeyTool);
  add("desktop_scroll", NewDesktopScrollTool);
  add("desktop_drag", NewDesktopDragTool);
  add("desktop_launch_app", NewDesktopLaunchAppTool, 22);
  add("desktop_read_clipboard", NewDesktopReadClipboardTool);
  add("desktop_write_clipboard", NewDesktopWriteClipboardTool);
  add("desktop_wait", NewDesktopWaitTool);
}

}  // namespace velunor::tools
