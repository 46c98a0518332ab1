// The image editor's own interface driven in the hidden browser: tools, menus, labelled controls,
// the editor's state and catalogue, and its layers; and three tools that draw straight onto its
// canvas (an image, text, a pixel filter). The page is found by ids, classes, attributes and
// visible text, and worked with synthetic events.
#include "app/tools/browser/editor_tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>

#include "app/tools/args.hpp"
#include "app/tools/browser/browser_tools.hpp"
#include "app/tools/browser/editor_session.hpp"
#include "app/tools/browser/embedded_text.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/mime.hpp"
#include "platform/file_info.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

using base::fail;
using namespace std::chrono_literals;

namespace {

// Rules every editor script shares.
const std::string_view kRules = embedded::browser::editor_rules_js();

// Runs with a constant `wanted` in scope, which vuzoDISelectTool declares ahead of it. The scripts
// below depend in the same way on constants declared by the method that runs them, so a renamed
// constant has to change on both sides.
const std::string_view kSelectTool = embedded::browser::editor_select_tool_js();

// Works on the constant `path`, the whole menu path as one string. vuzoDIDuplicateLayer uses it
// too, with a fixed path.
const std::string_view kMenuAction = embedded::browser::editor_menu_action_js();

// Works on `label` and `value`, both strings. The rename and opacity methods run it as well, so
// its `found` answer also decides their `renamed` and `updated` flags.
const std::string_view kSetControl = embedded::browser::editor_set_control_js();

// Takes no constants from the C++ side, and neither does the catalogue script below.
const std::string_view kEditorState = embedded::browser::editor_state_js();

const std::string_view kCatalog = embedded::browser::editor_catalog_js();

// Works on `layerName` and `index`, where an index of -1 stands for no index given.
const std::string_view kSelectLayer = embedded::browser::editor_select_layer_js();

// Works on `layerName`, `index` and the boolean `visible`. The tool reads an `updated` flag from
// the record that comes back, and no C++ code here adds that flag.
const std::string_view kVisibility = embedded::browser::editor_visibility_js();

// The canvas checks every canvas script opens with.
const std::string_view kCanvasChecks = embedded::browser::editor_canvas_checks_js();

// Needs the canvas checks before it and the constants `source`, `imageUrl`, `mode`, `opacity` and
// `placement`. It is the one script run with promise waiting on.
const std::string_view kImport = embedded::browser::editor_import_js();

// Needs the canvas checks and the nine constants that vuzoDIAddText declares. Defaults for size,
// font, colour and alignment are filled in before it runs.
const std::string_view kAddText = embedded::browser::editor_add_text_js();

// Needs the canvas checks, a trimmed lower-case `filter` and a numeric `amount`.
const std::string_view kFilter = embedded::browser::editor_filter_js();

// Quotes text as a JavaScript string literal. Caller text has to pass through here before it goes
// into a script, or a quote or line break in a layer name would end the literal early.
std::string lit(std::string_view s) { return jsStringLiteral(s); }
// Fixed notation with six decimals, so 0.5 becomes 0.500000 and no exponent or locale comma
// reaches the script. A magnitude below 0.0000005 is written as zero.
std::string fixed6(double v) { return fmt::format("{:.6f}", v); }

// Joins the pieces into one function that is called at once, so that their constants stay out of
// the page's global scope. The order matters: the arguments come first so that the later pieces
// can use them, and the body comes last because it returns the record. The function is not async,
// so a body that has to wait must return a promise. The doubled braces are fmt escapes, and braces
// inside the inserted pieces are left alone.
std::string script(std::string_view args, std::string_view body, bool canvas = false) {
  return fmt::format("(() => {{\n{}\n{}\n{}\n{}\n}})()", args, kRules, canvas ? kCanvasChecks : "", body);
}

// Strict on purpose of type: a missing key, the number 1 or the string "true" all count as false.
// Only a JSON true passes.
bool isTrueFlag(const OJson& rec, const char* key) {
  auto f = rec.find(key);
  return f != rec.end() && f->is_boolean() && f->get<bool>();
}

}  // namespace

// Has external linkage, unlike the scripts above. The import method splices it in after `const
// placement =`, so its text has to be a single JavaScript expression.
const std::string_view kEditorPlacementScript = embedded::browser::editor_placement_js();

std::string editorTextArg(const OJson& args, std::string_view key) { return stringValue(argValue(args, key)); }

// Gives 0 when the value has no integer reading. Where 0 is itself meaningful, as for a layer
// index, the caller has to test the raw argument first.
int64_t editorIntArg(const OJson& args, std::string_view key) { return truncatedInt(argValue(args, key)).value_or(0); }

double editorNumberArg(const OJson& args, std::string_view key) { return floatValue(argValue(args, key), 1); }

bool editorFlagArg(const OJson& args, std::string_view key) { return boolValue(argValue(args, key)); }

// Control values may arrive as JSON numbers or booleans, and the page script wants text. A string
// passes unchanged, 12 becomes "12" and true becomes "true", while null, an array or an object
// becomes an empty string.
std::string editorValueArg(const OJson& args, std::string_view key) {
  const OJson& v = argValue(args, key);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number() || v.is_boolean()) return base::json::write(v);
  return "";
}

int64_t layerOpacityPercent(double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  return static_cast<int64_t>(opacity * 100 + 0.5);
}

// --- session methods ---

base::Result<OJson> HeadlessBrowserSession::editorScript(const base::Context& ctx, OJson readiness,
                                                         const std::string& js, std::chrono::milliseconds settle,
                                                         bool awaitPromise) {
  // `readiness` serves only the answer for an unusable page, as an echo of the caller's input. It
  // is not merged into the record of a script that ran.
  if (auto r = ensureUsablePage(ctx, 8s); !r) return notUsable(std::move(readiness), r.error());
  OJson out;
  // The action holds a pointer to `out` and fills it while runActions runs, so `out` must stay
  // alive and in place until that call returns.
  std::vector<BrowserAction> actions = {evaluateAction(js, &out, awaitPromise)};
  // The pause is queued behind the script in the same run. The record therefore shows the page as
  // the script left it, and the wait gives the editor time to react before the next call. A zero
  // settle queues no pause.
  if (settle > 0ms) actions.push_back(sleepAction(scaled(settle)));
  if (auto r = runActions(ctx, actions); !r) return fail(r.error());
  // A script that returns nothing, or a bare string or number, becomes an error here. Callers add
  // keys to the record and look flags up in it, which needs an object.
  if (!out.is_object()) return fail("page script answered " + std::string(out.type_name()) + ", not a record");
  remember(out);
  return out;
}

// The page's `found` flag tells a missing tool apart from a failed call: a missing tool still
// comes back as a normal record, not as an error.
base::Result<OJson> HeadlessBrowserSession::vuzoDISelectTool(const base::Context& ctx, std::string_view tool) {
  return editorScript(ctx, {{"tool", std::string(tool)}}, script("const wanted = " + lit(tool) + ";", kSelectTool),
                      150ms);
}

// The path goes to the page unsplit, separators included. An unmatched path is reported through
// `found` in the record, which both the menu tool and vuzoDIDuplicateLayer read.
base::Result<OJson> HeadlessBrowserSession::vuzoDIMenuAction(const base::Context& ctx, std::string_view path) {
  return editorScript(ctx, {{"path", std::string(path)}}, script("const path = " + lit(path) + ";", kMenuAction),
                      180ms);
}

// Looks a control up by label alone and takes no layer. Callers that mean a certain layer have to
// select it first.
base::Result<OJson> HeadlessBrowserSession::vuzoDISetControlValue(const base::Context& ctx, std::string_view label,
                                                                  std::string_view value) {
  return editorScript(ctx, {{"label", std::string(label)}, {"value", std::string(value)}},
                      script(fmt::format("const label = {}, value = {};", lit(label), lit(value)), kSetControl),
                      150ms);
}

// Passes no arguments, so the echo is empty, and a settle of zero returns the record without a
// pause.
base::Result<OJson> HeadlessBrowserSession::vuzoDIEditorState(const base::Context& ctx) {
  return editorScript(ctx, OJson::object(), script("", kEditorState), 0ms);
}

base::Result<OJson> HeadlessBrowserSession::vuzoDIUICatalog(const base::Context& ctx) {
  return editorScript(ctx, OJson::object(), script("", kCatalog), 0ms);
}

// Sends both name and index and leaves the choice between them to the page script. The index is
// written as a bare number and the name as a quoted literal.
base::Result<OJson> HeadlessBrowserSession::vuzoDISelectLayer(const base::Context& ctx, std::string_view name,
                                                              int64_t index) {
  return editorScript(ctx, {{"layerName", std::string(name)}, {"index", index}},
                      script(fmt::format("const layerName = {}, index = {};", lit(name), index), kSelectLayer), 150ms);
}

// Has three outcomes. An error means the call itself failed, an empty optional means go ahead, and
// a filled one holds the page's record of a miss, which the caller completes with its own flags
// and returns. Rename, duplicate and opacity all start with it.
base::Result<std::optional<OJson>> HeadlessBrowserSession::selectNamedLayer(const base::Context& ctx,
                                                                            std::string_view name) {
  // A blank name means the layer that is already active, so the page is not touched and the caller
  // goes ahead.
  if (base::isBlank(name)) return std::optional<OJson>();
  // The index of -1 keeps the selection to the name alone, so a miss cannot fall back on a
  // position.
  auto rec = vuzoDISelectLayer(ctx, name, -1);
  if (!rec) return fail(rec.error());
  // A name that matches no row stops the caller, so that nothing acts on another layer.
  if (!isTrueFlag(*rec, "found")) return std::optional<OJson>(std::move(*rec));
  return std::optional<OJson>();
}

// Selects the layer when a name is given, then writes the new name into the control labelled
// "name" or, failing that, "layer name". The order is needed because the control lookup knows
// nothing of layers and acts on whatever is selected.
base::Result<OJson> HeadlessBrowserSession::vuzoDIRenameLayer(const base::Context& ctx, std::string_view name,
                                                              std::string_view newName) {
  auto missed = selectNamedLayer(ctx, name);
  if (!missed) return fail(missed.error());
  // The miss record is handed back as a normal answer with `renamed` false, so the tool can report
  // it without treating it as a broken call.
  if (*missed) {
    (**missed)["renamed"] = false;
    (**missed)["newName"] = std::string(newName);
    // The explicit move is needed because the value sits inside an optional inside a Result, and a
    // plain return would copy it.
    return std::move(**missed);
  }
  // An error ends the rename at once. Only a successful call whose record lacks a true `found`
  // goes on to the second label.
  auto rec = vuzoDISetControlValue(ctx, "name", newName);
  if (!rec) return rec;
  if (!isTrueFlag(*rec, "found")) {
    // The second record replaces the first, so the answer describes the last label tried. The flag
    // set below is taken from that record too.
    rec = vuzoDISetControlValue(ctx, "layer name", newName);
    if (!rec) return rec;
  }
  (*rec)["renamed"] = isTrueFlag(*rec, "found");
  (*rec)["newName"] = std::string(newName);
  return rec;
}

// The menu action has no layer argument and works on the current selection, so a named layer must
// be selected before it runs. `duplicated` is false on a miss and otherwise copies the menu
// action's `found`.
base::Result<OJson> HeadlessBrowserSession::vuzoDIDuplicateLayer(const base::Context& ctx, std::string_view name) {
  auto missed = selectNamedLayer(ctx, name);
  if (!missed) return fail(missed.error());
  if (*missed) {
    (**missed)["duplicated"] = false;
    return std::move(**missed);
  }
  // The path is fixed text and must match the editor's own menu labels. If those change, `found`
  // turns false and the tool reports failure.
  auto rec = vuzoDIMenuAction(ctx, "Layer > Duplicate");
  if (!rec) return rec;
  (*rec)["duplicated"] = isTrueFlag(*rec, "found");
  return rec;
}

// Unlike the rename and opacity methods, this one does not select the layer first: the script gets
// the name, the index and the wanted state together. Passing the target state, rather than a plain
// toggle, lets the script compare it with the present one.
base::Result<OJson> HeadlessBrowserSession::vuzoDISetLayerVisibility(const base::Context& ctx, std::string_view name,
                                                                     int64_t index, bool visible) {
  return editorScript(ctx, {{"layerName", std::string(name)}, {"index", index}, {"visible", visible}},
                      script(fmt::format("const layerName = {}, index = {}, visible = {};", lit(name), index,
                                         visible ? "true" : "false"),
                             kVisibility),
                      150ms);
}

// Callers give opacity from 0 to 1, but the control is set in percent. With 0.35 the control gets
// "35" while the record keeps 0.35, so the answer uses the caller's scale.
base::Result<OJson> HeadlessBrowserSession::vuzoDISetLayerOpacity(const base::Context& ctx, std::string_view name,
                                                                  double opacity) {
  auto missed = selectNamedLayer(ctx, name);
  if (!missed) return fail(missed.error());
  // Computed before the branch so that a miss and an update report the same clamped value. The raw
  // opacity can still go to layerOpacityPercent below, which clamps for itself.
  double clamped = std::clamp(opacity, 0.0, 1.0);
  if (*missed) {
    (**missed)["updated"] = false;
    (**missed)["opacity"] = clamped;
    return std::move(**missed);
  }
  // The control setter takes text, so the percentage is sent as a string of whole digits.
  auto rec = vuzoDISetControlValue(ctx, "opacity", std::to_string(layerOpacityPercent(opacity)));
  if (!rec) return rec;
  (*rec)["updated"] = isTrueFlag(*rec, "found");
  (*rec)["opacity"] = clamped;
  return rec;
}

// Resolves the path, reads the file here and sends its contents to the page as a data URL, so the
// page needs no file access of its own. Path and file problems come back as errors before any
// script runs, and the record ends up with the resolved absolute path.
base::Result<OJson> HeadlessBrowserSession::vuzoDIImportImage(const base::Context& ctx, std::string_view rawPath,
                                                              std::string_view rawMode, double opacity,
                                                              std::string_view workingDir) {
  // Checked before any file work, so an unusable page answers without reading the disk.
  // editorScript repeats the check just before the script runs.
  if (auto r = ensureUsablePage(ctx, 8s); !r) return notUsable({{"imagePath", std::string(rawPath)}}, r.error());
  std::string path = base::trim(rawPath);
  // A relative path is joined to the given working directory, and to the process's current
  // directory only when that is blank. With "/work" as working directory, "img/a.png" becomes
  // "/work/img/a.png".
  if (!base::path::isAbs(path)) {
    std::string dir = base::trim(workingDir);
    if (dir.empty()) {
      auto cwd = base::path::currentDir();
      if (!cwd) return fail(cwd.error().wrap("resolve imagePath"));
      dir = *cwd;
    }
    path = base::path::join(dir, path);
  }
  // Run on the joined path as well, because the working directory may itself be relative.
  auto abs = base::path::abs(path);
  if (!abs) return fail(abs.error().wrap("resolve imagePath"));
  path = *abs;
  // Stops on a path that cannot be examined, with an error that names imagePath. The result is
  // used again below to tell a regular file from a directory.
  auto st = platform::fileInfo(path);
  if (!st) return fail(st.error().wrap("read imagePath"));
  // An out-of-range opacity means fully opaque and is not clamped to the nearer end: 0, -0.5 and
  // 1.5 all become 1. Layer opacity differs, since 0 is a real value there.
  if (opacity <= 0 || opacity > 1) opacity = 1;
  // Trimming and lower-casing let " Cover" match "cover". An unknown mode is passed on as it is,
  // and only a blank one becomes "fit".
  std::string mode = base::toLowerUnicode(base::trim(rawMode));
  if (mode.empty()) mode = "fit";

  // The page gets the bytes, not the file URL: an image from a file URL would taint the canvas.
  std::string type = http::typeByExtension(http::extensionOf(path));
  // Cuts off parameters, so "image/svg+xml; charset=utf-8" would become "image/svg+xml". The data
  // URL below adds its own ";base64" after the type.
  if (auto semi = type.find(';'); semi != std::string::npos) type.resize(semi);
  if (type.empty()) type = "application/octet-stream";
  // A directory or other non-regular path, or a read that fails, gives empty bytes instead of an
  // error here. The data URL then has nothing after its comma.
  std::string bytes = st->regular() ? platform::readFile(path).value_or("") : "";
  // Base64 turns every 3 bytes into 4 characters, so a 3 MB image adds about 4 MB to the script
  // text.
  std::string source = "data:" + type + ";base64," + base::base64::encode(bytes);

  // The image data travels in `source`, and `imageUrl` carries the file URL separately. The
  // placement text goes in unquoted because it is code, while the strings go through lit.
  auto args = fmt::format("const source = {}, imageUrl = {}, mode = {}, opacity = {};\nconst placement = {};",
                          lit(source), lit(fileURL(path)), lit(mode), fixed6(opacity), kEditorPlacementScript);
  // The last argument makes the action wait for the promise. Without it, the record would be read
  // before a script that finishes later had settled.
  auto rec = editorScript(ctx, {{"imagePath", std::string(rawPath)}}, script(args, kImport, true), 500ms, true);
  if (!rec) return rec;
  (*rec)["imagePath"] = path;
  return rec;
}

// Takes the raw argument object because it needs nine values from it. Each one is read and given
// its default here, so the script receives a full set of constants.
base::Result<OJson> HeadlessBrowserSession::vuzoDIAddText(const base::Context& ctx, const OJson& a) {
  if (auto r = ensureUsablePage(ctx, 8s); !r) return notUsable(OJson::object(), r.error());
  std::string text = editorTextArg(a, "text");
  // The test ignores surrounding white space, but the text is drawn as it was given, without
  // trimming.
  if (base::isBlank(text)) return fail("text is required");
  // A missing size reads as 0, so zero and negative sizes share the default of 48.
  int64_t fontSize = editorIntArg(a, "fontSize");
  if (fontSize <= 0) fontSize = 48;
  // Covers both a missing key and one holding only white space. Any other value is kept untrimmed
  // and unchecked, so an unknown alignment reaches the page script.
  auto orDefault = [&](const char* key, const char* def) {
    std::string v = editorTextArg(a, key);
    return base::isBlank(v) ? std::string(def) : v;
  };
  // x, y and maxWidth go through without a default of their own. A value without an integer
  // reading is 0, which puts the text at the canvas origin and leaves the meaning of a zero width
  // to the script.
  auto args = fmt::format(
      "const text = {}, x = {}, y = {}, fontSize = {}, maxWidth = {}, fontFamily = {}, color = {}, align = {}, "
      "bold = {};",
      lit(text), editorIntArg(a, "x"), editorIntArg(a, "y"), fontSize, editorIntArg(a, "maxWidth"),
      lit(orDefault("fontFamily", "Arial")), lit(orDefault("color", "#ffffff")), lit(orDefault("align", "left")),
      editorFlagArg(a, "bold") ? "true" : "false");
  return editorScript(ctx, OJson::object(), script(args, kAddText, true), 250ms);
}

base::Result<OJson> HeadlessBrowserSession::vuzoDIApplyFilter(const base::Context& ctx, std::string_view rawFilter,
                                                              double amount) {
  if (auto r = ensureUsablePage(ctx, 8s); !r) {
    // Echoes the filter name and amount exactly as they were received, before the trimming and the
    // default below.
    return notUsable({{"filter", std::string(rawFilter)}, {"amount", amount}}, r.error());
  }
  // Only the script gets this normalised name. The tool's own messages keep the caller's spelling.
  std::string filter = base::toLowerUnicode(base::trim(rawFilter));
  if (filter.empty()) return fail("filter is required");
  // Only an exact zero is replaced. A negative amount or one above 1 goes to the script as given.
  if (amount == 0) amount = 1;
  auto args = fmt::format("const filter = {}, amount = {};", lit(filter), fixed6(amount));
  return editorScript(ctx, OJson::object(), script(args, kFilter, true), 300ms);
}

// --- the tools ---

namespace {

// The three summaries for one tool run, from which stamp picks one. Tools that do not use the
// middle text leave it empty and pass `keepOtherwise` as false.
struct Texts {
  std::string success;   // the flag is true
  std::string otherwise; // the flag is false (kept: a not-found answer says so)
  std::string failure;   // a method error, or any other failed record
};

// "ok" is no error sign and, when `flag` is given, that flag true. A record whose flag is false
// keeps the "otherwise" text when `keepOtherwise`; every other failed record gets the failure text.
ToolResult stamp(OJson rec, const char* flag, const Texts& t, bool keepOtherwise) {
  // Without a flag name the record counts as flagged, so success rests on the error check alone.
  bool flagged = flag ? isTrueFlag(rec, flag) : true;
  // Evaluated before `ok` is written, so the error check sees the record as the method left it.
  bool ok = flagged && !hasHiddenBrowserErrorResult(rec);
  rec["ok"] = ok;
  if (ok) return {std::move(rec), t.success};
  // With `found` false, the tool selection answers "Could not find the brush tool", not the
  // general failure text. A record whose flag is true but which shows an error goes past this to
  // the failure text.
  if (!flagged && keepOtherwise) return {std::move(rec), t.otherwise};
  return {std::move(rec), t.failure};
}

using Run = std::function<base::Result<ToolResult>(HeadlessBrowserSession&, const base::Context&, const OJson&)>;

// One editor tool: its texts and what it runs.
class editorTool final : public BrowserTool {
 public:
  // Each tool keeps a shared pointer to the one session through its base class, so the session
  // lives at least as long as any of its tools.
  editorTool(std::shared_ptr<HeadlessBrowserSession> s, std::string name, std::string description,
             std::shared_ptr<const OJson> schema, Run run)
      : BrowserTool(std::move(s), std::move(name), std::move(description), std::move(schema)), run_(std::move(run)) {}
  // Adds no checks of its own: argument reading, error handling and the choice of summary all
  // belong to the stored function.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    return run_(session(), ctx, args);
  }

 private:
  // Owns its captures, so whatever a tool's lambda needs after registration has to be captured by
  // value.
  Run run_;
};

// Used when a method returns an error instead of a record. `echoed` holds the inputs worth
// repeating in the answer, and is empty for the layer, state and canvas tools.
ToolResult methodError(const base::Error& e, OJson echoed, const std::string& summary) {
  return browserErrorResult(e, echoed, summary);
}

// Leaving out `required` makes every property optional, as with the layer selection and duplicate
// tools.
std::shared_ptr<const OJson> props(std::initializer_list<Property> list, const std::vector<std::string>& required = {}) {
  return sharedObjectSchema(list, required);
}

}  // namespace

// Builds the tools in the order they are added, all on the same session. Each entry follows one
// pattern: read the arguments, prepare the texts, call the session method, turn an error into
// methodError and pass a record to stamp.
std::vector<std::shared_ptr<Tool>> editorBrowserTools(std::shared_ptr<HeadlessBrowserSession> s,
                                                      const FileAccessPolicy& policy) {
  std::vector<std::shared_ptr<Tool>> out;
  // Captures by reference, which is fine because it is used only inside this function. The session
  // pointer is copied into each tool, not moved, since the next call needs it again.
  auto add = [&](std::string name, std::string description, std::shared_ptr<const OJson> schema, Run run) {
    out.push_back(std::make_shared<editorTool>(s, std::move(name), std::move(description), std::move(schema),
                                               std::move(run)));
  };

  add("ps_editor_select_tool",
      "Select a named tool inside Velunor Editor, such as text, brush, erase, crop, clone, fill, magic erase, shape, "
      "or select.",
      props({{"tool", "string", "Visible Velunor Editor tool name, title, or label to activate."}}, {"tool"}),
      [](HeadlessBrowserSession& ss, const base::Context& ctx, const OJson& a) -> base::Result<ToolResult> {
        // Read once, so the script, the summaries and the error echo all show the same text.
        std::string tool = editorTextArg(a, "tool");
        Texts t{fmt::format("Selected the {} tool in Velunor Editor.", tool),
                fmt::format("Could not find the {} tool in Velunor Editor.", tool),
                "Velunor Editor could not switch to that tool just now."};
        auto rec = ss.vuzoDISelectTool(ctx, tool);
        if (!rec) return methodError(rec.error(), {{"tool", tool}}, t.failure);
        return stamp(std::move(*rec), "found", t, true);
      });

  add("ps_editor_menu_action",
      "Run a menu action inside Velunor Editor by a menu path, such as File > New, Edit > Undo, Layer > Duplicate, or "
      "Image > Resize.",
      props({{"path", "string", "Velunor Editor menu path using > separators, for example File > Save As."}}, {"path"}),
      [](HeadlessBrowserSession& ss, const base::Context& ctx, const OJson& a) -> base::Result<ToolResult> {
        std::string path = editorTextArg(a, "path");
        Texts t{fmt::format("Ran the Velunor Editor menu action {}.", path),
                fmt::format("Could not find the Velunor Editor menu action {}.", path),
                "Velunor Editor could not run that menu action just now."};
        auto rec = ss.vuzoDIMenuAction(ctx, path);
        if (!rec) return methodError(rec.error(), {{"path", path}}, t.failure);
        return stamp(std::move(*rec), "found", t, true);
      });

  add("ps_editor_set_control_value",
      "Set a named control value inside Velunor Editor, such as width, height, opacity, blur radius, font, size, or "
      "layer details.",
      props({{"label", "string", "Visible label for the control to set."},
             {"value", "string", "Value to apply to the matching input, select, or textarea."}},
            {"label", "value"}),
      [](HeadlessBrowserSession& ss, const base::Context& ctx, const OJson& a) -> base::Result<ToolResult> {
        // The value may arrive as a number despite the string schema. editorValueArg turns 50 into
        // "50", where a strict string read could lose it.
        std::string label = editorTextArg(a, "label"), value = editorValueArg(a, "value");
        Texts t{fmt::format("Updated the {} control in Velunor Editor.", label),
                fmt::format("Could not find an Velunor Editor control labeled {}.", label),
                "Velunor Editor could not update that control just now."};
        auto rec = ss.vuzoDISetControlValue(ctx, label, value);
        if (!rec) return methodError(rec.error(), {{"label", label}, {"value", value}}, t.failure);
        return stamp(std::move(*rec), "found", t, true);
      });

  add("ps_editor_state",
      "Read the current Velunor Editor state, including the active tool, visible layer names, and visible panel "
      "labels.",
      props({}),
      [](HeadlessBrowserSession& ss, const base::Context& ctx, const OJson&) -> base::Result<ToolResult> {
        // The middle text is empty because no flag is given to stamp, so a record ends in either
        // the success or the failure text.
        Texts t{"Read the current Velunor Editor state.", "", "Velunor Editor state could not be read just now."};
        auto rec = ss.vuzoDIEditorState(ctx);
        if (!rec) return methodError(rec.error(), OJson::object(), t.failure);
        return stamp(std::move(*rec), nullptr, t, false);
      });

  add("ps_editor_select_layer",
      "Select a named or indexed layer inside Velunor Editor so later rename, filter, and detail actions target the "
      "correct layer.",
      props({{"layerName", "string", "Visible layer name to select."},
             {"index", "integer", "Optional zero-based layer index when no name is known."}}),
      [](HeadlessBrowserSession& ss, const base::Context& ctx, const OJson& a) -> base::Result<ToolResult> {
        std::string name = editorTextArg(a, "layerName");
        // An index that is not a number selects by name alone.
        const OJson& rawIndex = argValue(a, "index");
        int64_t index = rawIndex.is_number() ? editorIntArg(a, "index") : -1;
        // With no name and an index of 2 the summary speaks of "layer 2". A non-blank name takes
        // precedence in the text even when an index is given too.
        std::string shown = base::isBlank(name) ? fmt::format("layer {}", index) : name;
        Texts t{fmt::format("Selected the {} layer in Velunor Editor.", shown), "Could not find that Velunor Editor layer.",
                "Velunor Editor could not switch to that layer just now."};
        auto rec = ss.vuzoDISelectLayer(ctx, name, index);
        if (!rec) return methodError(rec.error(), OJson::object(), t.failure);
        return stamp(std::move(*rec), "found", t, true);
      });

  add("ps_editor_rename_layer",
      "Rename the active layer, or first select a named layer and then update its visible layer-name control in "
      "Velunor Editor.",
      props({{"layerName", "string", "Optional current layer name to select before renaming."},
             {"newName", "string", "New layer name to apply."}},
            {"newName"}),
      [](HeadlessBrowserSession& ss, const base::Context& ctx, const OJson& a) -> base::Result<ToolResult> {
        std::string newName = editorTextArg(a, "newName");
        Texts t{fmt::format("Renamed the Velunor Editor layer to {}.", newName),
                "Could not rename that Velunor Editor layer just now.",
                "Velunor Editor could not rename that layer just now."};
        // A blank layerName renames the active layer. The method sets `renamed` on the miss path
        // and the normal path alike, so stamp has a flag to read on both.
        auto rec = ss.vuzoDIRenameLayer(ctx, editorTextArg(a, "layerName"), newName);
        if (!rec) return methodError(rec.error(), OJson::object(), t.failure);
        return stamp(std::move(*rec), "renamed", t, true);
      });

  add("ps_editor_ui_catalog",
      "Inspect the visible DO Dozozu interface and return the currently visible tools, menu labels, controls, panels, "
      "and layers so the editor can be driven more reliably.",
      props({}),
      [](HeadlessBrowserSession& ss, const base::Context& ctx, const OJson&) -> base::Result<ToolResult> {
        Texts t{"Read the visible Velunor Editor tools, menus, controls, and layers.", "",
                "Velunor Editor UI details could not be read just now."};
        auto rec = ss.vuzoDIUICatalog(ctx);
        if (!rec) return methodError(rec.error(), OJson::object(), t.failure);
        return stamp(std::move(*rec), nullptr, t, false);
      });

  add("ps_editor_duplicate_layer",
      "Duplicate the current Velunor Editor layer, or first select a named layer and then duplicate it.",
      props({{"layerName", "string", "Optional current layer name to select before duplicating."}}),
      [](HeadlessBrowserSession& ss, const base::Context& ctx, const OJson& a) -> base::Result<ToolResult> {
        Texts t{"Duplicated the Velunor Editor layer.", "", "Velunor Editor could not duplicate that layer just now."};
        auto rec = ss.vuzoDIDuplicateLayer(ctx, editorTextArg(a, "layerName"));
        if (!rec) return methodError(rec.error(), OJson::object(), t.failure);
        // `keepOtherwise` is false here, so a layer that was not found and a menu action that was
        // not found both give the failure text. The record still carries the page's details.
        return stamp(std::move(*rec), "duplicated", t, false);
      });

  add("ps_editor_set_layer_visibility",
      "Show or hide a named or indexed Velunor Editor layer by toggling its visibility control in the layer list.",
      props({{"layerName", "string", "Visible layer name to show or hide."},
             {"index", "integer", "Optional zero-based layer index."},
             {"visible", "boolean", "Whether the target layer should be visible."}},
            {"visible"}),
      [](HeadlessBrowserSession& ss, const base::Context& ctx, const OJson& a) -> base::Result<ToolResult> {
        Texts t{"Updated the Velunor Editor layer visibility.", "",
                "Velunor Editor could not update that layer visibility just now."};
        const OJson& rawIndex = argValue(a, "index");
        // Without the number test a missing index would read as 0, the first layer in zero-based
        // counting. The value -1 keeps "not given" apart from it.
        int64_t index = rawIndex.is_number() ? editorIntArg(a, "index") : -1;
        auto rec = ss.vuzoDISetLayerVisibility(ctx, editorTextArg(a, "layerName"), index, editorFlagArg(a, "visible"));
        if (!rec) return methodError(rec.error(), OJson::object(), t.failure);
        // The `updated` flag comes straight from the page script here, whereas the opacity method
        // sets it in C++.
        return stamp(std::move(*rec), "updated", t, false);
      });

  add("ps_editor_set_layer_opacity",
      "Set the opacity of the active Velunor Editor layer, or first select a named layer before updating its opacity "
      "control.",
      props({{"layerName", "string", "Optional layer name to select first."},
             {"opacity", "number", "Opacity between 0 and 1."}},
            {"opacity"}),
      [](HeadlessBrowserSession& ss, const base::Context& ctx, const OJson& a) -> base::Result<ToolResult> {
        Texts t{"Updated the Velunor Editor layer opacity.", "",
                "Velunor Editor could not update that layer opacity just now."};
        auto rec = ss.vuzoDISetLayerOpacity(ctx, editorTextArg(a, "layerName"), editorNumberArg(a, "opacity"));
        if (!rec) return methodError(rec.error(), OJson::object(), t.failure);
        return stamp(std::move(*rec), "updated", t, false);
      });

  // The lambda copies WorkingDir out of the policy because the tool outlives this call, and the
  // policy is only held by reference.
  add("ps_editor_import_image",
      "Import an image into the current Velunor Editor canvas from a local file path, with fit, contain, cover, or "
      "stretch placement.",
      props({{"imagePath", "string", "Local image path to import into Velunor Editor."},
             {"mode", "string", "Placement mode: fit, contain, cover, stretch, or original."},
             {"opacity", "number", "Optional opacity between 0 and 1."}},
            {"imagePath"}),
      [workingDir = policy.WorkingDir](HeadlessBrowserSession& ss, const base::Context& ctx,
                                       const OJson& a) -> base::Result<ToolResult> {
        std::string path = editorTextArg(a, "imagePath");
        // Keeps the part after the last slash for the summary: "/tmp/a/cat.png" shows as
        // "cat.png", and a path without a slash is shown whole.
        std::string shown = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        Texts t{fmt::format("Imported {} into the Velunor Editor canvas.", shown), "",
                "Velunor Editor could not import that image just now."};
        auto rec = ss.vuzoDIImportImage(ctx, path, editorTextArg(a, "mode"), editorNumberArg(a, "opacity"), workingDir);
        if (!rec) return methodError(rec.error(), OJson::object(), t.failure);
        (*rec)["failed"] = isTrueFlag(*rec, "failed");
        // By now `failed` is a real boolean, false when the page gave none, so stamp judges the
        // same record that the caller will see.
        return stamp(std::move(*rec), nullptr, t, false);
      });

  add("ps_editor_add_text",
      "Add visible text onto the current Velunor Editor canvas with font, size, color, position, and alignment "
      "controls.",
      props({{"text", "string", "Text to draw onto the canvas."},
             {"x", "integer", "Horizontal position in canvas pixels."},
             {"y", "integer", "Vertical position in canvas pixels."},
             {"fontSize", "integer", "Optional text size in pixels."},
             {"fontFamily", "string", "Optional font family name."},
             {"color", "string", "Optional CSS color."},
             {"bold", "boolean", "Whether the text should use bold weight."},
             {"align", "string", "Optional text alignment: left, center, or right."},
             {"maxWidth", "integer", "Optional wrap width."}},
            {"text"}),
      [](HeadlessBrowserSession& ss, const base::Context& ctx, const OJson& a) -> base::Result<ToolResult> {
        Texts t{"Added text to the Velunor Editor canvas.", "", "Velunor Editor could not add that text just now."};
        auto rec = ss.vuzoDIAddText(ctx, a);
        if (!rec) return methodError(rec.error(), OJson::object(), t.failure);
        return stamp(std::move(*rec), nullptr, t, false);
      });

  add("ps_editor_apply_filter",
      "Apply a common filter shortcut to the current Velunor Editor canvas, such as grayscale, invert, sepia, "
      "brightness, contrast, or blur.",
      props({{"filter", "string", "Filter name: grayscale, invert, sepia, brightness, contrast, or blur."},
             {"amount", "number", "Optional strength amount. Typical values are 0.1 to 2."}},
            {"filter"}),
      [](HeadlessBrowserSession& ss, const base::Context& ctx, const OJson& a) -> base::Result<ToolResult> {
        std::string filter = editorTextArg(a, "filter");
        Texts t{fmt::format("Applied the {} filter in Velunor Editor.", filter), "",
                "Velunor Editor could not apply that filter just now."};
        // The method trims and lower-cases its own copy of the name, so the summary above keeps
        // the caller's form.
        auto rec = ss.vuzoDIApplyFilter(ctx, filter, editorNumberArg(a, "amount"));
        if (!rec) return methodError(rec.error(), OJson::object(), t.failure);
        return stamp(std::move(*rec), nullptr, t, false);
      });
  return out;
}

// Pairs each alternative name with a tool registered above. The right-hand names must match those
// given to `add` exactly, so renaming a tool means changing its entry here. The list is built on
// the first call and lives until the program ends, which keeps the returned reference valid.
const std::vector<std::pair<std::string, std::string>>& editorToolAliases() {
  static const std::vector<std::pair<std::string, std::string>> aliases = {
      {"vuzodi_select_tool", "ps_editor_select_tool"},
      {"vuzodi_menu_action", "ps_editor_menu_action"},
      {"vuzodi_set_control_value", "ps_editor_set_control_value"},
      {"vuzodi_editor_state", "ps_editor_state"},
      {"vuzodi_select_layer", "ps_editor_select_layer"},
      {"vuzodi_rename_layer", "ps_editor_rename_layer"},
      {"vuzodi_ui_catalog", "ps_editor_ui_catalog"},
      {"vuzodi_duplicate_layer", "ps_editor_duplicate_layer"},
      {"vuzodi_set_layer_visibility", "ps_editor_set_layer_visibility"},
      {"vuzodi_set_layer_opacity", "ps_editor_set_layer_opacity"},
      {"vuzodi_import_image", "ps_editor_import_image"},
      {"vuzodi_add_text", "ps_editor_add_text"},
      {"vuzodi_apply_filter", "ps_editor_apply_filter"},
  };
  return aliases;
}

}  // namespace velunor::tools
