// Pages that element clicks cannot drive (canvas editors, maps, sliders) and forms: click a point,
// drag between two points, save a canvas as an image file, fill several fields, click a button.
#include <fmt/format.h>

#include <cmath>
#include <filesystem>

#include "app/tools/args.hpp"
#include "app/tools/browser/browser_tools.hpp"
#include "app/tools/browser/embedded_text.hpp"
#include "base/base64.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

using base::fail;
using namespace std::chrono_literals;

namespace {

// Shared JavaScript that script() puts ahead of each of the three bodies below, so its top-level
// declarations are in scope for them.
const std::string_view kHere = embedded::browser::advanced_here_js();

// Runs after the constants `x` and `y` that clickPoint declares.
const std::string_view kClickPoint = embedded::browser::advanced_click_point_js();

// Runs after the coordinates of both ends and `points`, the finished list of [x, y] pairs, so the
// path is worked out in C++ and not in the page.
const std::string_view kDrag = embedded::browser::advanced_drag_js();

// Runs after `selector`, `format` and `quality`; exportCanvasToFile reads `error` or `dataUrl`
// from the record that comes back.
const std::string_view kExport = embedded::browser::advanced_export_js();

// Wraps everything in one immediately called function, with the constants first because a `const`
// cannot be read before its declaration has run. The function scope keeps these names out of the
// page's globals, where they could clash with an earlier run. Doubled braces are fmt's escape for
// a literal brace; the inserted texts are not scanned again, so their own braces need no doubling.
std::string script(std::string_view args, std::string_view body) {
  return fmt::format("(() => {{\n{}\n{}\n{}\n}})()", args, kHere, body);
}

// A JavaScript rounding: halves go up.
int64_t roundHalfUp(double v) { return static_cast<int64_t>(std::floor(v + 0.5)); }

}  // namespace

// Spaces the stops of a drag evenly along a straight line and rounds each to whole pixels.
// Neighbouring stops can be equal when there are more steps than pixels to cross.
std::vector<std::pair<int64_t, int64_t>> dragPoints(int64_t startX, int64_t startY, int64_t endX, int64_t endY,
                                                    int64_t steps) {
  // Two is the least, a halfway stop and the end, so the pointer does not jump there in one move.
  // It also keeps zero out of the division below.
  if (steps < 2) steps = 2;
  std::vector<std::pair<int64_t, int64_t>> out;
  // Limits only the memory reserved up front; a longer list still grows as the loop runs.
  out.reserve(static_cast<size_t>(std::min<int64_t>(steps, 100000)));
  // Counting from 1 leaves the start out, and at i == steps the fraction is exactly 1, which makes
  // the last stop the end point. From (0, 0) to (10, 5) in 4 steps gives (3, 1), (5, 3), (8, 4),
  // (10, 5).
  for (int64_t i = 1; i <= steps; ++i) {
    double f = static_cast<double>(i) / static_cast<double>(steps);
    out.emplace_back(roundHalfUp(static_cast<double>(startX) + static_cast<double>(endX - startX) * f),
                     roundHalfUp(static_cast<double>(startY) + static_cast<double>(endY - startY) * f));
  }
  return out;
}

// Yields one of exactly three names, so " JPG " becomes "jpeg" and blank input becomes "png". The
// result goes into the page script and also serves as the file extension, so both agree on the
// spelling.
base::Result<std::string> normalizeCanvasFormat(std::string_view raw) {
  std::string f = base::toLowerUnicode(base::trim(raw));
  if (f.empty()) return std::string("png");
  if (f == "jpg") return std::string("jpeg");
  if (f == "png" || f == "jpeg" || f == "webp") return f;
  return fail("unsupported canvas export format: " + f);
}

// Values outside (0, 1] fall back to 0.92, and so does NaN, because it fails both comparisons.
// Thus 0 and 80 give 0.92, while 1 is kept.
double canvasExportQuality(double quality) { return quality > 0 && quality <= 1 ? quality : 0.92; }

// Builds an absolute file name from what the caller typed. With working directory "/w" and format
// "png", "out" becomes "/w/out.png". It does not consult the file access policy;
// exportCanvasToFile passes the result through resolvePath for that.
base::Result<std::string> resolveOutputPath(std::string_view raw, std::string_view format,
                                            std::string_view workingDir) {
  std::string path = base::trim(raw);
  if (path.empty()) return fail("outputPath is required");
  if (!base::path::isAbs(path)) {
    std::string dir = base::trim(workingDir);
    // The process's current directory is used only when no working directory is configured.
    if (dir.empty()) {
      auto cwd = base::path::currentDir();
      if (!cwd) return fail(cwd.error().wrap("resolve relative outputPath"));
      dir = *cwd;
    }
    path = base::path::join(dir, path);
  }
  auto abs = base::path::abs(path);
  if (!abs) return fail(abs.error().wrap("resolve outputPath"));
  path = *abs;
  // Only the last component is searched, so a dot in a folder name does not count as an extension.
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which selects the whole string.
  // Any dot in the name suffices: "a.png" stays as it is even when the format is "jpeg".
  std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
  if (last.find('.') == std::string_view::npos) path += "." + std::string(format);
  return path;
}

// The page is checked before any script is built; on failure the coordinates go to notUsable along
// with the error.
base::Result<OJson> HeadlessBrowserSession::clickPoint(const base::Context& ctx, int64_t x, int64_t y) {
  if (auto r = ensureUsablePage(ctx, 8s); !r) return notUsable({{"x", x}, {"y", y}}, r.error());
  return evalRecord(ctx, script(fmt::format("const x = {}, y = {};", x, y), kClickPoint), 150ms, true);
}

base::Result<OJson> HeadlessBrowserSession::dragBetween(const base::Context& ctx, int64_t startX, int64_t startY,
                                                        int64_t endX, int64_t endY, int64_t steps) {
  if (auto r = ensureUsablePage(ctx, 8s); !r) {
    return notUsable({{"startX", startX}, {"startY", startY}, {"endX", endX}, {"endY", endY}}, r.error());
  }
  OJson points = OJson::array();
  // A braced pair of integers becomes a two-element JSON array; it would turn into an object only
  // if it were a list of pairs starting with strings.
  for (auto [x, y] : dragPoints(startX, startY, endX, endY, steps)) points.push_back({x, y});
  // dump() output is valid as a JavaScript array literal, so the points can be pasted straight
  // into the script.
  auto args = fmt::format("const startX = {}, startY = {}, endX = {}, endY = {}, points = {};", startX, startY, endX,
                          endY, points.dump());
  return evalRecord(ctx, script(args, kDrag), 200ms, true);
}

// Reports trouble in two ways. Bad arguments, path errors, decoding errors and write errors fail
// the Result, while a problem with the canvas comes back as a record with an `error` member.
// Callers must look at both before treating the image as written.
base::Result<OJson> HeadlessBrowserSession::exportCanvasToFile(const base::Context& ctx, std::string_view rawSelector,
                                                               std::string_view outputPath, std::string_view rawFormat,
                                                               double quality, const FileAccessPolicy& policy) {
  if (auto r = ensureUsablePage(ctx, 8s); !r) {
    return notUsable({{"selector", std::string(rawSelector)}, {"outputPath", std::string(outputPath)}}, r.error());
  }
  // Format, path and file access are settled before the page is asked for the image, so a bad
  // argument ends the call before the export script runs. The format comes first because
  // resolveOutputPath may append it to the name.
  auto format = normalizeCanvasFormat(rawFormat);
  if (!format) return fail(format.error());
  auto named = resolveOutputPath(outputPath, *format, policy.WorkingDir);
  if (!named) return fail(named.error());
  auto path = resolvePath(policy, *named);
  if (!path) return fail(path.error());
  auto files = ScopedFiles::open(policy);
  if (!files) return fail(files.error());
  // The same default appears in the tool's Execute, which needs the final selector for its error
  // record; keep the two in step.
  std::string selector = base::isBlank(rawSelector) ? "#canvas_minipaint" : std::string(rawSelector);
  // The two strings are turned into JavaScript literals, quotes included, before insertion. The
  // quality is written in fixed notation, so 0.92 appears as 0.920000.
  auto args = fmt::format("const selector = {}, format = {}, quality = {:.6f};", jsStringLiteral(selector),
                          jsStringLiteral(*format), canvasExportQuality(quality));
  auto rec = evalRecord(ctx, script(args, kExport), 0ms, true);
  if (!rec) return rec;
  // An error reported by the page is passed on unchanged, before anything touches the disk.
  if (!textMember(*rec, "error").empty()) return rec;
  std::string dataUrl = textMember(*rec, "dataUrl");
  if (dataUrl.empty()) {
    (*rec)["error"] = "Canvas export returned no image data.";
    return rec;
  }
  // A data URL has its header before the first comma and its payload after it: in
  // "data:image/png;base64,AAAA" only "AAAA" is decoded.
  auto comma = dataUrl.find(',');
  if (comma == std::string::npos) {
    (*rec)["error"] = "Canvas export returned malformed data.";
    return rec;
  }
  auto bytes = base::base64::decode(std::string_view(dataUrl).substr(comma + 1));
  if (!bytes) return fail(bytes.error().wrap("decode canvas image"));
  // A canvas without pixels (zero width or height) encodes to nothing: no empty file is written.
  if (bytes->empty()) {
    (*rec)["error"] = "Canvas export returned no image data.";
    return rec;
  }
  // The folder has to exist before the file can be put in it. Both steps go through the
  // ScopedFiles opened from the policy, and they come last, so a failed export creates neither.
  if (auto r = files->makeDirs(base::path::dir(*path), 0755); !r) return fail(r.error().wrap("create export folder"));
  if (auto r = files->replaceFile(*path, *bytes, 0644); !r) return fail(r.error().wrap("write exported canvas"));
  (*rec)["outputPath"] = *path;
  return rec;
}

namespace {

// With `required` left out no property is mandatory, which suits the button tool, where both
// arguments are optional.
std::shared_ptr<const OJson> props(std::initializer_list<Property> list, const std::vector<std::string>& required = {}) {
  return sharedObjectSchema(list, required);
}

// Turns a session record into a tool result for the click, drag and export tools. The record is
// taken by value, so `ok` can be added to it, and the verdict is reached before that member is
// written.
ToolResult plain(OJson rec, const std::string& success, const std::string& failure) {
  bool ok = !hasHiddenBrowserErrorResult(rec);
  rec["ok"] = ok;
  return {std::move(rec), ok ? success : failure};
}

// Adds argument checks and user-facing wording to the session's clickPoint.
class backgroundBrowserClickPointTool final : public BrowserTool {
 public:
  explicit backgroundBrowserClickPointTool(std::shared_ptr<HeadlessBrowserSession> s)
      : BrowserTool(std::move(s), "background_browser_click_point",
                    "Click a specific x and y coordinate inside the hidden background browser. Useful for canvas "
                    "tools, map editors, and browser-based creative apps.",
                    props({{"x", "integer", "Horizontal position in CSS pixels."},
                           {"y", "integer", "Vertical position in CSS pixels."}},
                          {"x", "y"})) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto x = browserIntArg(args, "x"), y = browserIntArg(args, "y");
    // Tests whether a value is present, not whether it is non-zero, so the point (0, 0) is
    // accepted.
    if (!x || !y) return fail("x and y are required");
    const std::string failure = "The hidden background browser could not click that point just now.";
    auto rec = session().clickPoint(ctx, *x, *y);
    // A failed call has no record to return, so the coordinates are supplied here; a record that
    // carries an error takes the route through plain, with the same failure text.
    if (!rec) return browserErrorResult(rec.error(), {{"x", *x}, {"y", *y}}, failure);
    return plain(std::move(*rec), fmt::format("Clicked point ({}, {}) in the hidden background browser.", *x, *y),
                 failure);
  }
};

// Checks the four coordinates and bounds the step count before handing the drag to the session.
class backgroundBrowserDragTool final : public BrowserTool {
 public:
  explicit backgroundBrowserDragTool(std::shared_ptr<HeadlessBrowserSession> s)
      : BrowserTool(std::move(s), "background_browser_drag",
                    "Drag from one point to another inside the hidden background browser. Useful for canvas editing, "
                    "sliders, cropping, and map interactions.",
                    props({{"startX", "integer", "Starting horizontal position in CSS pixels."},
                           {"startY", "integer", "Starting vertical position in CSS pixels."},
                           {"endX", "integer", "Ending horizontal position in CSS pixels."},
                           {"endY", "integer", "Ending vertical position in CSS pixels."},
                           {"steps", "integer", "Optional number of intermediate drag steps."}},
                          {"startX", "startY", "endX", "endY"})) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto sx = browserIntArg(args, "startX"), sy = browserIntArg(args, "startY");
    auto ex = browserIntArg(args, "endX"), ey = browserIntArg(args, "endY");
    if (!sx || !sy || !ex || !ey) return fail("startX, startY, endX, and endY are required");
    // Absent, zero and negative counts all mean 12. A count of 1 passes here and is raised to 2 by
    // dragPoints, and 50000 is cut to 10000 below.
    int64_t steps = browserIntArg(args, "steps").value_or(12);
    if (steps <= 0) steps = 12;
    // Each step is one event in the page; beyond this many a drag only stalls the page.
    steps = std::min<int64_t>(steps, 10000);
    const std::string failure = "The hidden background browser could not finish that drag action just now.";
    auto rec = session().dragBetween(ctx, *sx, *sy, *ex, *ey, steps);
    if (!rec) return browserErrorResult(rec.error(), OJson::object(), failure);
    return plain(std::move(*rec),
                 fmt::format("Dragged from ({}, {}) to ({}, {}) in the hidden background browser.", *sx, *sy, *ex, *ey),
                 failure);
  }
};

// Passes the export to the session together with the file policy that decides where the image may
// go.
class backgroundBrowserExportCanvasTool final : public BrowserTool {
 public:
  backgroundBrowserExportCanvasTool(std::shared_ptr<HeadlessBrowserSession> s, FileAccessPolicy policy)
      : BrowserTool(std::move(s), "background_browser_export_canvas",
                    "Export a canvas from the hidden background browser to an image file. Useful for browser-based "
                    "editors like DO Dozozu, whiteboards, and chart canvases.",
                    props({{"outputPath", "string", "Where to save the exported image file."},
                           {"selector", "string", "Optional CSS selector for the canvas. Defaults to #canvas_minipaint."},
                           {"format", "string", "Optional image format: png, jpeg, or webp."},
                           {"quality", "number", "Optional JPEG or WEBP quality between 0 and 1."}},
                          {"outputPath"})),
        policy_(std::move(policy)) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string outputPath = browserTextArg(args, "outputPath");
    // Only rejects blank text; trimming and making the path absolute are left to
    // resolveOutputPath.
    if (base::isBlank(outputPath)) return fail("outputPath is required");
    std::string selector = browserTextArg(args, "selector");
    if (base::isBlank(selector)) selector = "#canvas_minipaint";
    const std::string failure = "The hidden background browser could not export that canvas just now.";
    // floatValue also accepts numeric text, so "0.8" works like 0.8. A number out of range, such
    // as 80, gets through here and is replaced in canvasExportQuality.
    auto rec = session().exportCanvasToFile(ctx, selector, outputPath, browserTextArg(args, "format"),
                                            floatValue(argValue(args, "quality"), 0.92), policy_);
    if (!rec) return browserErrorResult(rec.error(), {{"selector", selector}, {"outputPath", outputPath}}, failure);
    // Has to be read before the record is moved into plain. It holds the final path, which can
    // differ from the argument by its folder and extension.
    std::string written = textMember(*rec, "outputPath");
    return plain(std::move(*rec), fmt::format("Exported the hidden background browser canvas to {}.", written),
                 failure);
  }

 private:
  // The tool's own copy, so it does not depend on the lifetime of the reference given to
  // advancedBrowserTools.
  FileAccessPolicy policy_;
};

// Types into the fields one after another in list order and gathers one result per entry.
class backgroundBrowserFormFillTool final : public BrowserTool {
 public:
  explicit backgroundBrowserFormFillTool(std::shared_ptr<HeadlessBrowserSession> s)
      : BrowserTool(std::move(s), "background_browser_form_fill",
                    "Fill multiple form fields in the hidden background browser using selectors or labels, then "
                    "optionally submit the form.",
                    schema()) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    const OJson& fields = argValue(args, "fields");
    if (!fields.is_array() || fields.empty()) return fail("fields must include at least one entry");
    bool submit = browserFlagArg(args, "submit");
    OJson results = OJson::array();
    for (size_t i = 0; i < fields.size(); ++i) {
      // The conditional yields a temporary, a copy of the entry or an empty object, and binding it
      // to the reference keeps it alive for the iteration. An entry that is not an object thus
      // reads as having no selector or label.
      const OJson& entry = fields[i].is_object() ? fields[i] : OJson::object();
      std::string selector = browserTextArg(entry, "selector"), label = browserTextArg(entry, "label");
      // An entry that names no field gets its own error result, and the loop goes on with the
      // next.
      if (base::isBlank(selector) && base::isBlank(label)) {
        results.push_back({{"ok", false}, {"error", "selector or label is required"}});
        continue;
      }
      // The submit flag can be true only at the last index, so with three fields it is passed at i
      // = 2, after the first two have been handled.
      auto rec = session().typeInto(ctx, selector, label, browserTextArg(entry, "text"),
                                    submit && i + 1 == fields.size());
      // A failed call ends the loop. The results so far are returned with the error, so the caller
      // can see which fields were already handled.
      if (!rec) {
        return ToolResult{{{"ok", false}, {"error", rec.error().message()}, {"results", std::move(results)}},
                          "The hidden background browser could not complete the form fill."};
      }
      (*rec)["selector"] = selector;
      (*rec)["label"] = label;
      results.push_back(std::move(*rec));
    }
    // Taken before `results` is moved, because it is needed in both the record and the message.
    size_t count = results.size();
    return ToolResult{{{"ok", true}, {"results", std::move(results)}, {"count", count}},
                      fmt::format("Filled {} browser form field(s).", count)};
  }

 private:
  // Static because the constructor calls it for the base class argument, before this object's own
  // part exists. The schema is built on the first call, and later calls share the same immutable
  // object.
  static std::shared_ptr<const OJson> schema() {
    static const auto made = [] {
      OJson s = objectSchema({{"fields", "array", "Field definitions with selector or label plus text."},
                              {"submit", "boolean", "Submit after the last field is filled."}},
                             {"fields"});
      // Describes the members of each array entry, which the flat property list above does not
      // spell out.
      s["properties"]["fields"]["items"] = {
          {"type", "object"},
          {"properties",
           {{"selector", {{"type", "string"}}}, {"label", {{"type", "string"}}}, {"text", {{"type", "string"}}}}}};
      return std::make_shared<const OJson>(std::move(s));
    }();
    return made;
  }
};

// Tells apart a button that was not found and a click that went wrong, which is why it builds its
// result itself and does not use plain.
class backgroundBrowserButtonClickTool final : public BrowserTool {
 public:
  explicit backgroundBrowserButtonClickTool(std::shared_ptr<HeadlessBrowserSession> s)
      : BrowserTool(std::move(s), "background_browser_click_button",
                    "Click a button or action element in the hidden background browser by CSS selector or visible "
                    "button text.",
                    props({{"selector", "string", "Optional CSS selector for the button."},
                           {"text", "string", "Optional visible button text."}})) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string selector = browserTextArg(args, "selector"), text = browserTextArg(args, "text");
    const std::string failure = "The hidden background browser could not click that button just now.";
    auto rec = session().click(ctx, selector, text);
    if (!rec) return browserErrorResult(rec.error(), {{"selector", selector}, {"text", text}}, failure);
    auto f = rec->find("found");
    // Only a JSON true counts as a match; a missing `found` or one of another type reads as not
    // found. The type test must precede get<bool>, which throws on other types.
    bool hit = f != rec->end() && f->is_boolean() && f->get<bool>();
    bool ok = hit && !hasHiddenBrowserErrorResult(*rec);
    (*rec)["ok"] = ok;
    // Not found takes precedence over an error in the record. `hit` and `ok` are plain copies, so
    // moving the record out first does not affect the choice of message.
    return ToolResult{std::move(*rec), !hit  ? "Could not find a matching browser button to click."
                                       : ok ? "Clicked the browser button successfully."
                                            : failure};
  }
};

}  // namespace

// All five tools hold the same session pointer, so they act on one shared browser session, and it
// lives at least as long as any of them.
std::vector<std::shared_ptr<Tool>> advancedBrowserTools(std::shared_ptr<HeadlessBrowserSession> s,
                                                        const FileAccessPolicy& policy) {
  return {std::make_shared<backgroundBrowserClickPointTool>(s), std::make_shared<backgroundBrowserDragTool>(s),
          std::make_shared<backgroundBrowserExportCanvasTool>(s, policy),
          std::make_shared<backgroundBrowserFormFillTool>(s), std::make_shared<backgroundBrowserButtonClickTool>(s)};
}

}  // namespace velunor::tools
