// The image editor's own interface driven in the hidden browser: tools, menus, labelled controls,
// the editor's state and catalogue, and its layers; and three tools that draw straight onto its
// canvas (an image, text, a pixel filter). The page is found by ids, classes, attributes and
// visible text, and worked with synthetic events.
#include "app/tools/browser/editor_tools.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>

#include "app/tools/args.hpp"
#include "app/tools/browser/browser_tools.hpp"
#include "app/tools/browser/editor_session.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/mime.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

using base::fail;
using namespace std::chrono_literals;

namespace {

// Rules every editor script shares.
constexpr const char* kRules = R"JS(
  const normalize = (v) => String(v == null ? "" : v).toLowerCase().replace(/[^a-z0-9]+/g, " ").trim();
  const rendered = (el) => String((el && (el.innerText || el.textContent)) || "").trim();
  const named = (el) => rendered(el) || String((el && el.getAttribute && el.getAttribute("title")) || "").trim();
  const cut = (s, n) => String(s).slice(0, n);
  const here = () => ({ url: String(location.href || ""), title: String(document.title || "") });
  const click = (el, over) => {
    const r = el.getBoundingClientRect();
    const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
    const types = over ? ["mouseover", "mousemove", "mousedown", "mouseup", "click"] :
      ["mousemove", "mousedown", "mouseup", "click"];
    for (const type of types) {
      el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0,
        view: window }));
    }
  };
  const rowsSelector = "#layers_base .item, #layers_base .layer, #layers_base li, #layers_base .row, #layers_base > *";
  const toolsSelector = '#tools_container button, #tools_container [role="button"], #tools_container .item, ' +
    '#tools_container .tool, #tools_container *';
  const activeTool = () => document.querySelector('#tools_container .active, #tools_container .selected, ' +
    '#tools_container [aria-pressed="true"]');
  const texts = (selector, max, withNames) => {
    const out = [];
    for (const el of document.querySelectorAll(selector)) {
      let t = rendered(el);
      if (!t && withNames) t = String(el.getAttribute("title") || el.getAttribute("aria-label") || "").trim();
      if (t) out.push(t);
      if (out.length >= max) break;
    }
    return out;
  };
  const findRow = (wanted, index) => {
    const rows = Array.from(document.querySelectorAll(rowsSelector));
    const want = normalize(wanted);
    let target = null;
    if (want) target = rows.find((r) => normalize(rendered(r)).includes(want)) || null;
    if (!target && index >= 0 && index < rows.length) target = rows[index];
    const readable = rows.map(rendered).filter((t) => t);
    return { target, readable };
  };
)JS";

constexpr const char* kSelectTool = R"JS(
  const want = normalize(wanted);
  let match = null;
  for (const el of document.querySelectorAll(toolsSelector)) {
    const hay = [el.getAttribute("title"), el.getAttribute("aria-label"), el.getAttribute("data-key"),
      el.getAttribute("data-name"), el.innerText, el.textContent].map(normalize).filter((v) => v).join(" ");
    if (hay && hay.includes(want)) { match = el; break; }
  }
  if (!match) return Object.assign({ tool: wanted, found: false }, here());
  click(match, false);
  const active = activeTool();
  return Object.assign({ tool: wanted, found: true }, here(),
    { matchedText: cut(named(match), 120), activeText: active ? cut(named(active), 120) : "" });
)JS";

constexpr const char* kMenuAction = R"JS(
  const segments = path.split(">").map((s) => s.trim()).filter((s) => s);
  const candidates = 'button, a, li, [role="menuitem"], [role="button"], .item, .menu-item, .trn, span, div';
  const find = (root, segment) => {
    if (!root) return null;
    const want = normalize(segment);
    for (const el of root.querySelectorAll(candidates)) {
      const cs = getComputedStyle(el);
      if (cs.display === "none" || cs.visibility === "hidden") continue;
      const hay = [el.getAttribute("title"), el.getAttribute("aria-label"), el.innerText, el.textContent]
        .map(normalize).filter((v) => v).join(" ");
      if (hay && hay.includes(want)) return el;
    }
    return null;
  };
  const matched = [];
  for (const segment of segments) {
    const node = find(document.querySelector("#main_menu"), segment) || find(document.body, segment);
    if (!node) return Object.assign({ path: path, found: false, matched: matched, failedAt: segment }, here());
    click(node, true);
    matched.push(cut(named(node), 120));
  }
  return Object.assign({ path: path, found: true, matched: matched }, here());
)JS";

constexpr const char* kSetControl = R"JS(
  const fields = "input, select, textarea";
  const panels = ["#action_attributes", "#toggle_details", "#toggle_info", ".sidebar_right", ".submenu"]
    .map((s) => document.querySelector(s)).filter((p) => p);
  const want = normalize(label);
  const seen = [];
  let control = null;
  search:
  for (const panel of panels) {
    for (const el of panel.querySelectorAll("label, .label, .trn, span, div, p")) {
      const t = rendered(el);
      if (!t) continue;
      seen.push(t);
      if (!normalize(t).includes(want)) continue;
      const next = el.nextElementSibling;
      const around = el.closest("label, .row, .item, .block, .content");
      control = el.querySelector(fields) || (el.parentElement && el.parentElement.querySelector(fields)) ||
        (next && (next.matches(fields) ? next : next.querySelector(fields))) ||
        (around && around.querySelector(fields)) || null;
      if (control) break search;
    }
  }
  if (!control) return Object.assign({ label: label, value: value, found: false, sampleLabels: seen.slice(0, 20) },
    here());
  if (typeof control.focus === "function") control.focus();
  if (control instanceof HTMLSelectElement) {
    const w = normalize(value);
    const option = Array.from(control.options).find((o) => normalize(o.text).includes(w) || normalize(o.value).includes(w));
    control.value = option ? option.value : value;
  } else {
    control.value = value;
  }
  for (const type of ["input", "change"]) control.dispatchEvent(new Event(type, { bubbles: true }));
  for (const type of ["keydown", "keyup"]) control.dispatchEvent(new KeyboardEvent(type, { key: "Enter", bubbles: true }));
  return Object.assign({ label: label, value: value, found: true, controlTag: control.tagName.toUpperCase() }, here());
)JS";

constexpr const char* kEditorState = R"JS(
  const active = activeTool();
  return Object.assign(here(), {
    activeTool: active ? cut(named(active), 120) : "",
    layers: texts("#layers_base .item, #layers_base .layer, #layers_base li, #layers_base .row", 20, false),
    controls: texts("#action_attributes label, #action_attributes .trn, #toggle_details label, #toggle_info label, " +
      ".sidebar_right h2", 20, false),
  });
)JS";

constexpr const char* kCatalog = R"JS(
  return Object.assign(here(), {
    tools: texts(toolsSelector, 80, true),
    menus: texts("#main_menu button, #main_menu a, #main_menu li, #main_menu .item, #main_menu .menu-item, " +
      "#main_menu *", 80, true),
    controls: texts("#action_attributes label, #action_attributes .label, #action_attributes .trn, " +
      "#toggle_details label, #toggle_details .label, #toggle_info label, #toggle_info .label, .sidebar_right h2",
      80, true),
    layers: texts(rowsSelector, 60, true),
    panels: texts(".sidebar_right h2, .submenu .trn, .submenu label", 40, true),
  });
)JS";

constexpr const char* kSelectLayer = R"JS(
  const { target, readable } = findRow(layerName, index);
  if (!target) return Object.assign({ found: false, layerName: layerName, index: index, layers: readable.slice(0, 30) },
    here());
  click(target, false);
  return Object.assign({ found: true, layerName: layerName, index: index, selectedText: cut(rendered(target), 200),
    layers: readable.slice(0, 30) }, here());
)JS";

constexpr const char* kVisibility = R"JS(
  const { target, readable } = findRow(layerName, index);
  if (!target) return Object.assign({ updated: false, found: false, layers: readable.slice(0, 30) }, here());
  const toggles = Array.from(target.querySelectorAll('input[type="checkbox"], button, [role="button"], .visible, ' +
    '.eye, .toggle, .layer-visible, .icon'));
  const lower = (el) => String(el.innerText || el.textContent || el.getAttribute("title") ||
    el.getAttribute("aria-label") || "").toLowerCase();
  const toggle = toggles.find((el) => lower(el).includes("visible") || lower(el).includes("eye") ||
    el.querySelector("svg, img")) || toggles[0];
  if (!toggle) return Object.assign({ updated: false, found: true, error: "Visibility toggle not found." }, here());
  // A checkbox says its state; other toggles may say it in aria-pressed or aria-checked.
  const read = () => {
    if (toggle instanceof HTMLInputElement) return toggle.checked;
    for (const a of ["aria-pressed", "aria-checked"]) {
      if (toggle.hasAttribute(a)) return toggle.getAttribute(a) === "true";
    }
    return null;
  };
  const before = read();
  if (before === null || before !== visible) click(toggle, false);
  return Object.assign({ updated: true, found: true, rowText: cut(rendered(target), 200), beforeVisible: before,
    visible: read() }, here());
)JS";

// The canvas checks every canvas script opens with.
constexpr const char* kCanvasChecks = R"JS(
  const canvas = document.querySelector("#canvas_minipaint");
  if (!(canvas instanceof HTMLCanvasElement)) return Object.assign({ failed: true, error: "Canvas not found." }, here());
  const ctx = canvas.getContext("2d");
  if (!ctx) return Object.assign({ failed: true, error: "Canvas context not available." }, here());
)JS";

constexpr const char* kImport = R"JS(
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => {
      const cw = canvas.width || canvas.clientWidth, ch = canvas.height || canvas.clientHeight;
      const at = placement(mode, cw, ch, img.naturalWidth, img.naturalHeight);
      ctx.save();
      ctx.globalAlpha = opacity;
      ctx.drawImage(img, at.x, at.y, at.width, at.height);
      ctx.restore();
      resolve(Object.assign({ failed: false, imageUrl: imageUrl, mode: mode, opacity: opacity, drawnWidth: at.width,
        drawnHeight: at.height, x: at.x, y: at.y }, here()));
    };
    img.onerror = () => resolve(Object.assign({ failed: true, imageUrl: imageUrl,
      error: "The image could not be loaded into Velunor Editor." }, here()));
    img.src = source;
  });
)JS";

constexpr const char* kAddText = R"JS(
  const lines = text.split(/\r\n|\n/);
  const lineHeight = Math.round(fontSize * 1.25);
  const cw = canvas.width || canvas.clientWidth, ch = canvas.height || canvas.clientHeight;
  const startX = x > 0 ? x : Math.round(cw * 0.08), startY = y > 0 ? y : Math.round(ch * 0.18);
  ctx.save();
  ctx.font = (bold ? "bold " : "") + fontSize + "px " + fontFamily;
  ctx.fillStyle = color;
  ctx.textAlign = align === "center" || align === "right" ? align : "left";
  ctx.textBaseline = "top";
  lines.forEach((line, i) => {
    if (maxWidth > 0) ctx.fillText(line, startX, startY + i * lineHeight, maxWidth);
    else ctx.fillText(line, startX, startY + i * lineHeight);
  });
  ctx.restore();
  return Object.assign({ failed: false, textLength: text.length, x: startX, y: startY, lineCount: lines.length,
    fontSize: fontSize, fontFamily: fontFamily, color: color, align: align }, here());
)JS";

constexpr const char* kFilter = R"JS(
  const w = canvas.width, h = canvas.height, a = amount;
  const pixels = ["grayscale", "invert", "sepia", "brightness", "contrast"];
  if (filter === "blur") {
    const copy = document.createElement("canvas");
    copy.width = w;
    copy.height = h;
    const cctx = copy.getContext("2d");
    if (!cctx) return Object.assign({ failed: true, error: "Temporary canvas context not available." }, here());
    cctx.drawImage(canvas, 0, 0);
    ctx.save();
    ctx.clearRect(0, 0, w, h);
    ctx.filter = "blur(" + Math.max(1, Math.round(a * 4)) + "px)";
    ctx.drawImage(copy, 0, 0);
    ctx.restore();
  } else if (pixels.includes(filter)) {
    const img = ctx.getImageData(0, 0, w, h);
    const d = img.data;
    const put = (v) => Math.min(255, Math.max(0, Math.round(v)));
    const clamp = (v) => Math.min(255, Math.max(0, v));
    for (let p = 0; p < d.length; p += 4) {
      const R = d[p], G = d[p + 1], B = d[p + 2];
      let r = R, g = G, b = B;
      if (filter === "grayscale") {
        r = g = b = (R + G + B) / 3;
      } else if (filter === "invert") {
        r = 255 - R; g = 255 - G; b = 255 - B;
      } else if (filter === "sepia") {
        r = clamp(R * (1 - a) + (0.393 * R + 0.769 * G + 0.189 * B) * a);
        g = clamp(G * (1 - a) + (0.349 * R + 0.686 * G + 0.168 * B) * a);
        b = clamp(B * (1 - a) + (0.272 * R + 0.534 * G + 0.131 * B) * a);
      } else if (filter === "brightness") {
        const add = 255 * a * 0.15;
        r = clamp(R + add); g = clamp(G + add); b = clamp(B + add);
      } else {
        const c = 1 + a * 0.25;
        r = clamp(R * c + 128 * (1 - c)); g = clamp(G * c + 128 * (1 - c)); b = clamp(B * c + 128 * (1 - c));
      }
      d[p] = put(r); d[p + 1] = put(g); d[p + 2] = put(b);
    }
    ctx.putImageData(img, 0, 0);
  } else {
    return Object.assign({ failed: true, error: "Unsupported filter shortcut.", filter: filter }, here());
  }
  return Object.assign({ failed: false, filter: filter, amount: amount }, here());
)JS";

std::string lit(std::string_view s) { return jsStringLiteral(s); }
std::string fixed6(double v) { return fmt::format("{:.6f}", v); }

std::string script(std::string_view args, std::string_view body, bool canvas = false) {
  return fmt::format("(() => {{\n{}\n{}\n{}\n{}\n}})()", args, kRules, canvas ? kCanvasChecks : "", body);
}

bool isTrueFlag(const OJson& rec, const char* key) {
  auto f = rec.find(key);
  return f != rec.end() && f->is_boolean() && f->get<bool>();
}

}  // namespace

const char* const kEditorPlacementScript = R"JS((mode, cw, ch, iw, ih) => {
  if (mode === "stretch") return { x: 0, y: 0, width: cw, height: ch };
  if (mode === "cover" || mode === "fit" || mode === "contain") {
    const scale = mode === "cover" ? Math.max(cw / iw, ch / ih) : Math.min(cw / iw, ch / ih);
    const width = Math.round(iw * scale), height = Math.round(ih * scale);
    return { x: Math.round((cw - width) / 2), y: Math.round((ch - height) / 2), width: width, height: height };
  }
  return { x: 0, y: 0, width: iw, height: ih };
})JS";

std::string editorTextArg(const OJson& args, std::string_view key) { return stringValue(argValue(args, key)); }

int64_t editorIntArg(const OJson& args, std::string_view key) { return truncatedInt(argValue(args, key)).value_or(0); }

double editorNumberArg(const OJson& args, std::string_view key) { return floatValue(argValue(args, key), 1); }

bool editorFlagArg(const OJson& args, std::string_view key) { return boolValue(argValue(args, key)); }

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
  if (auto r = ensureUsablePage(ctx, 8s); !r) return notUsable(std::move(readiness), r.error());
  OJson out;
  std::vector<BrowserAction> actions = {evaluateAction(js, &out, awaitPromise)};
  if (settle > 0ms) actions.push_back(sleepAction(scaled(settle)));
  if (auto r = runActions(ctx, actions); !r) return fail(r.error());
  if (!out.is_object()) return fail("page script answered " + std::string(out.type_name()) + ", not a record");
  remember(out);
  return out;
}

base::Result<OJson> HeadlessBrowserSession::vuzoDISelectTool(const base::Context& ctx, std::string_view tool) {
  return editorScript(ctx, {{"tool", std::string(tool)}}, script("const wanted = " + lit(tool) + ";", kSelectTool),
                      150ms);
}

base::Result<OJson> HeadlessBrowserSession::vuzoDIMenuAction(const base::Context& ctx, std::string_view path) {
  return editorScript(ctx, {{"path", std::string(path)}}, script("const path = " + lit(path) + ";", kMenuAction),
                      180ms);
}

base::Result<OJson> HeadlessBrowserSession::vuzoDISetControlValue(const base::Context& ctx, std::string_view label,
                                                                  std::string_view value) {
  return editorScript(ctx, {{"label", std::string(label)}, {"value", std::string(value)}},
                      script(fmt::format("const label = {}, value = {};", lit(label), lit(value)), kSetControl),
                      150ms);
}

base::Result<OJson> HeadlessBrowserSession::vuzoDIEditorState(const base::Context& ctx) {
  return editorScript(ctx, OJson::object(), script("", kEditorState), 0ms);
}

base::Result<OJson> HeadlessBrowserSession::vuzoDIUICatalog(const base::Context& ctx) {
  return editorScript(ctx, OJson::object(), script("", kCatalog), 0ms);
}

base::Result<OJson> HeadlessBrowserSession::vuzoDISelectLayer(const base::Context& ctx, std::string_view name,
                                                              int64_t index) {
  return editorScript(ctx, {{"layerName", std::string(name)}, {"index", index}},
                      script(fmt::format("const layerName = {}, index = {};", lit(name), index), kSelectLayer), 150ms);
}

base::Result<std::optional<OJson>> HeadlessBrowserSession::selectNamedLayer(const base::Context& ctx,
                                                                            std::string_view name) {
  if (base::isBlank(name)) return std::optional<OJson>();
  auto rec = vuzoDISelectLayer(ctx, name, -1);
  if (!rec) return fail(rec.error());
  // A name that matches no row stops the caller, so that nothing acts on another layer.
  if (!isTrueFlag(*rec, "found")) return std::optional<OJson>(std::move(*rec));
  return std::optional<OJson>();
}

base::Result<OJson> HeadlessBrowserSession::vuzoDIRenameLayer(const base::Context& ctx, std::string_view name,
                                                              std::string_view newName) {
  auto missed = selectNamedLayer(ctx, name);
  if (!missed) return fail(missed.error());
  if (*missed) {
    (**missed)["renamed"] = false;
    (**missed)["newName"] = std::string(newName);
    return std::move(**missed);
  }
  auto rec = vuzoDISetControlValue(ctx, "name", newName);
  if (!rec) return rec;
  if (!isTrueFlag(*rec, "found")) {
    rec = vuzoDISetControlValue(ctx, "layer name", newName);
    if (!rec) return rec;
  }
  (*rec)["renamed"] = isTrueFlag(*rec, "found");
  (*rec)["newName"] = std::string(newName);
  return rec;
}

base::Result<OJson> HeadlessBrowserSession::vuzoDIDuplicateLayer(const base::Context& ctx, std::string_view name) {
  auto missed = selectNamedLayer(ctx, name);
  if (!missed) return fail(missed.error());
  if (*missed) {
    (**missed)["duplicated"] = false;
    return std::move(**missed);
  }
  auto rec = vuzoDIMenuAction(ctx, "Layer > Duplicate");
  if (!rec) return rec;
  (*rec)["duplicated"] = isTrueFlag(*rec, "found");
  return rec;
}

base::Result<OJson> HeadlessBrowserSession::vuzoDISetLayerVisibility(const base::Context& ctx, std::string_view name,
                                                                     int64_t index, bool visible) {
  return editorScript(ctx, {{"layerName", std::string(name)}, {"index", index}, {"visible", visible}},
                      script(fmt::format("const layerName = {}, index = {}, visible = {};", lit(name), index,
                                         visible ? "true" : "false"),
                             kVisibility),
                      150ms);
}

base::Result<OJson> HeadlessBrowserSession::vuzoDISetLayerOpacity(const base::Context& ctx, std::string_view name,
                                                                  double opacity) {
  auto missed = selectNamedLayer(ctx, name);
  if (!missed) return fail(missed.error());
  double clamped = std::clamp(opacity, 0.0, 1.0);
  if (*missed) {
    (**missed)["updated"] = false;
    (**missed)["opacity"] = clamped;
    return std::move(**missed);
  }
  auto rec = vuzoDISetControlValue(ctx, "opacity", std::to_string(layerOpacityPercent(opacity)));
  if (!rec) return rec;
  (*rec)["updated"] = isTrueFlag(*rec, "found");
  (*rec)["opacity"] = clamped;
  return rec;
}

base::Result<OJson> HeadlessBrowserSession::vuzoDIImportImage(const base::Context& ctx, std::string_view rawPath,
                                                              std::string_view rawMode, double opacity,
                                                              std::string_view workingDir) {
  if (auto r = ensureUsablePage(ctx, 8s); !r) return notUsable({{"imagePath", std::string(rawPath)}}, r.error());
  std::string path = base::trim(rawPath);
  if (!base::path::isAbs(path)) {
    std::string dir = base::trim(workingDir);
    if (dir.empty()) {
      auto cwd = base::path::currentDir();
      if (!cwd) return fail(cwd.error().wrap("resolve imagePath"));
      dir = *cwd;
    }
    path = base::path::join(dir, path);
  }
  auto abs = base::path::abs(path);
  if (!abs) return fail(abs.error().wrap("resolve imagePath"));
  path = *abs;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(base::errnoError("stat", path, errno).wrap("read imagePath"));
  if (opacity <= 0 || opacity > 1) opacity = 1;
  std::string mode = base::toLowerUnicode(base::trim(rawMode));
  if (mode.empty()) mode = "fit";

  // The page gets the bytes, not the file URL: an image from a file URL would taint the canvas.
  std::string type = http::typeByExtension(http::extensionOf(path));
  if (auto semi = type.find(';'); semi != std::string::npos) type.resize(semi);
  if (type.empty()) type = "application/octet-stream";
  std::string bytes = S_ISREG(st.st_mode) ? platform::readFile(path).value_or("") : "";
  std::string source = "data:" + type + ";base64," + base::base64::encode(bytes);

  auto args = fmt::format("const source = {}, imageUrl = {}, mode = {}, opacity = {};\nconst placement = {};",
                          lit(source), lit(fileURL(path)), lit(mode), fixed6(opacity), kEditorPlacementScript);
  auto rec = editorScript(ctx, {{"imagePath", std::string(rawPath)}}, script(args, kImport, true), 500ms, true);
  if (!rec) return rec;
  (*rec)["imagePath"] = path;
  return rec;
}

base::Result<OJson> HeadlessBrowserSession::vuzoDIAddText(const base::Context& ctx, const OJson& a) {
  if (auto r = ensureUsablePage(ctx, 8s); !r) return notUsable(OJson::object(), r.error());
  std::string text = editorTextArg(a, "text");
  if (base::isBlank(text)) return fail("text is required");
  int64_t fontSize = editorIntArg(a, "fontSize");
  if (fontSize <= 0) fontSize = 48;
  auto orDefault = [&](const char* key, const char* def) {
    std::string v = editorTextArg(a, key);
    return base::isBlank(v) ? std::string(def) : v;
  };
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
    return notUsable({{"filter", std::string(rawFilter)}, {"amount", amount}}, r.error());
  }
  std::string filter = base::toLowerUnicode(base::trim(rawFilter));
  if (filter.empty()) return fail("filter is required");
  if (amount == 0) amount = 1;
  auto args = fmt::format("const filter = {}, amount = {};", lit(filter), fixed6(amount));
  return editorScript(ctx, OJson::object(), script(args, kFilter, true), 300ms);
}

// --- the tools ---

namespace {

struct Texts {
  std::string success;   // the flag is true
  std::string otherwise; // the flag is false (kept: a not-found answer says so)
  std::string failure;   // a method error, or any other failed record
};

// "ok" is no error sign and, when `flag` is given, that flag true. A record whose flag is false
// keeps the "otherwise" text when `keepOtherwise`; every other failed record gets the failure text.
ToolResult stamp(OJson rec, const char* flag, const Texts& t, bool keepOtherwise) {
  bool flagged = flag ? isTrueFlag(rec, flag) : true;
  bool ok = flagged && !hasHiddenBrowserErrorResult(rec);
  rec["ok"] = ok;
  if (ok) return {std::move(rec), t.success};
  if (!flagged && keepOtherwise) return {std::move(rec), t.otherwise};
  return {std::move(rec), t.failure};
}

using Run = std::function<base::Result<ToolResult>(HeadlessBrowserSession&, const base::Context&, const OJson&)>;

// One editor tool: its texts and what it runs.
class editorTool final : public BrowserTool {
 public:
  editorTool(std::shared_ptr<HeadlessBrowserSession> s, std::string name, std::string description, OJson schema,
             Run run)
      : BrowserTool(std::move(s), std::move(name), std::move(description), std::move(schema)), run_(std::move(run)) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    return run_(session(), ctx, args);
  }

 private:
  Run run_;
};

ToolResult methodError(const base::Error& e, OJson echoed, const std::string& summary) {
  return browserErrorResult(e, echoed, summary);
}

OJson props(std::initializer_list<Property> list, std::vector<std::string> required = {}) {
  return objectSchema(list, required);
}

}  // namespace

std::vector<std::shared_ptr<Tool>> editorBrowserTools(std::shared_ptr<HeadlessBrowserSession> s,
                                                      const FileAccessPolicy& policy) {
  std::vector<std::shared_ptr<Tool>> out;
  auto add = [&](std::string name, std::string description, OJson schema, Run run) {
    out.push_back(std::make_shared<editorTool>(s, std::move(name), std::move(description), std::move(schema),
                                               std::move(run)));
  };

  add("ps_editor_select_tool",
      "Select a named tool inside Velunor Editor, such as text, brush, erase, crop, clone, fill, magic erase, shape, "
      "or select.",
      props({{"tool", "string", "Visible Velunor Editor tool name, title, or label to activate."}}, {"tool"}),
      [](HeadlessBrowserSession& ss, const base::Context& ctx, const OJson& a) -> base::Result<ToolResult> {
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
        int64_t index = rawIndex.is_number() ? editorIntArg(a, "index") : -1;
        auto rec = ss.vuzoDISetLayerVisibility(ctx, editorTextArg(a, "layerName"), index, editorFlagArg(a, "visible"));
        if (!rec) return methodError(rec.error(), OJson::object(), t.failure);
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
        std::string shown = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        Texts t{fmt::format("Imported {} into the Velunor Editor canvas.", shown), "",
                "Velunor Editor could not import that image just now."};
        auto rec = ss.vuzoDIImportImage(ctx, path, editorTextArg(a, "mode"), editorNumberArg(a, "opacity"), workingDir);
        if (!rec) return methodError(rec.error(), OJson::object(), t.failure);
        (*rec)["failed"] = isTrueFlag(*rec, "failed");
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
        auto rec = ss.vuzoDIApplyFilter(ctx, filter, editorNumberArg(a, "amount"));
        if (!rec) return methodError(rec.error(), OJson::object(), t.failure);
        return stamp(std::move(*rec), nullptr, t, false);
      });
  return out;
}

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
