// What the tools do on the hidden page: read it, list what can be clicked, click, type, press a
// key, wait for something, take a screenshot and scroll. Every text from the model reaches a
// script only as a string literal.
#include <fmt/format.h>

#include "app/tools/browser/session.hpp"
#include "base/text.hpp"

namespace velunor::tools {

using base::fail;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Helpers every action script starts with.
constexpr const char* kPrelude = R"JS(
  const norm = (v) => String(v == null ? "" : v).replace(/\s+/g, " ").trim();
  const visible = (el) => {
    if (!el || typeof el.getBoundingClientRect !== "function") return false;
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return false;
    const cs = getComputedStyle(el);
    return cs.display !== "none" && cs.visibility !== "hidden";
  };
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height),
      centerX: Math.round(r.left + r.width / 2), centerY: Math.round(r.top + r.height / 2) };
  };
  const attr = (el, name) => (el && el.getAttribute ? el.getAttribute(name) : null);
  const firstText = (el, extra) => {
    const values = [el.innerText, el.value, attr(el, "aria-label"), attr(el, "placeholder")].concat(extra || []);
    for (const v of values) { const t = norm(typeof v === "string" ? v : ""); if (t) return t; }
    return "";
  };
  const here = () => ({ url: String(location.href || ""), title: String(document.title || "") });
  const noDocument = !document || !document.documentElement;
  const noDocumentError = "No active document is loaded in the hidden browser yet.";
  const score = (hay, needle) => 10 + (hay === needle ? 100 : 0) + (hay.startsWith(needle) ? 30 : 0) -
    (hay.length - needle.length);
  const best = (list, hayOf, needle) => {
    let top = null, topScore = 0;
    for (const el of list) {
      if (!visible(el)) continue;
      const hay = hayOf(el);
      if (!hay || !hay.includes(needle)) continue;
      const s = score(hay, needle);
      if (top === null || s > topScore) { top = el; topScore = s; }
    }
    return top;
  };
)JS";

std::string script(std::string_view args, std::string_view body) {
  return fmt::format("(() => {{\n{}\n{}\n{}\n}})()", args, kPrelude, body);
}

constexpr const char* kExtractText = R"JS(
  const root = document ? (document.body || document.documentElement) : null;
  const text = root ? norm(root.innerText || "") : "";
  return Object.assign(here(), { text: text.slice(0, maxLength) });
)JS";

constexpr const char* kElements = R"JS(
  if (noDocument) return [];
  const cssPath = (el) => {
    const parts = [];
    for (let node = el, steps = 0; node && node.nodeType === 1 && steps < 6; node = node.parentElement, steps++) {
      const name = node.nodeName.toLowerCase();
      if (node.id) { parts.unshift(name + "#" + CSS.escape(node.id)); break; }
      let part = name;
      const parent = node.parentElement;
      if (parent) {
        const same = Array.from(parent.children).filter((c) => c.nodeName === node.nodeName);
        if (same.length > 1) part += ":nth-of-type(" + (same.indexOf(node) + 1) + ")";
      }
      const cls = node.getAttribute("class");
      if (typeof cls === "string") {
        for (const c of cls.split(/\s+/).filter(Boolean).slice(0, 2)) part += "." + CSS.escape(c);
      }
      parts.unshift(part);
    }
    return parts.join(" > ");
  };
  const query = "a,button,input,textarea,select,summary,label,[role='button'],[role='link'],[role='textbox']," +
    "[contenteditable='true'],[tabindex],[onclick],[aria-label],[data-testid],[type='button'],[type='submit']";
  const out = [];
  for (const el of document.querySelectorAll(query)) {
    if (!visible(el)) continue;
    const rec = Object.assign({
      selector: cssPath(el), tag: el.tagName.toLowerCase(),
      type: attr(el, "type") || "", role: attr(el, "role") || "", href: attr(el, "href") || "",
      name: attr(el, "name") || "", placeholder: attr(el, "placeholder") || "",
      text: firstText(el, [attr(el, "title")]), disabled: !!el.disabled,
    }, box(el));
    if (!rec.selector && !rec.text) continue;
    out.push(rec);
    if (out.length >= maxResults) break;
  }
  return out;
)JS";

constexpr const char* kClick = R"JS(
  if (noDocument) return { found: false, error: noDocumentError, url: "", title: "" };
  let target = null;
  if (selector.trim()) target = document.querySelector(selector);
  if (!target && text.trim()) {
    const needle = norm(text).toLowerCase();
    const list = document.querySelectorAll("a,button,input,textarea,select,[role='button'],[role='link']," +
      "[contenteditable='true'],label,div,span");
    target = best(list, (el) => firstText(el, [attr(el, "title")]).toLowerCase(), needle);
  }
  if (!target) return Object.assign({ found: false }, here());
  if (target.tagName === "LABEL" && target.control) target = target.control;
  target.scrollIntoView({ block: "center", inline: "center" });
  if (typeof target.focus === "function") target.focus();
  const opts = { bubbles: true, cancelable: true };
  target.dispatchEvent(new PointerEvent("pointerdown", opts));
  if (typeof target.click === "function") {
    target.click();
  } else {
    for (const type of ["mousedown", "mouseup", "click"]) target.dispatchEvent(new MouseEvent(type, opts));
  }
  target.dispatchEvent(new PointerEvent("pointerup", opts));
  return Object.assign({ found: true, text: firstText(target), tag: target.tagName.toLowerCase() }, box(target),
    here());
)JS";

constexpr const char* kType = R"JS(
  if (noDocument) return { found: false, error: noDocumentError, url: "", title: "" };
  const fields = "input,textarea,select,[contenteditable='true']";
  let target = null;
  if (selector.trim()) target = document.querySelector(selector);
  if (!target) {
    const needle = norm(label).toLowerCase();
    if (needle) {
      for (const l of document.querySelectorAll("label")) {
        if (!visible(l) || !norm(l.innerText).toLowerCase().includes(needle)) continue;
        const control = l.control || l.querySelector(fields);
        if (control) { target = control; break; }
      }
      if (!target) {
        target = best(document.querySelectorAll(fields), (el) => norm(["aria-label", "placeholder", "name", "id",
          "title"].map((a) => attr(el, a)).filter((v) => v).join(" ")).toLowerCase(), needle);
      }
    }
  }
  if (!target) return Object.assign({ found: false }, here());
  target.scrollIntoView({ block: "center", inline: "center" });
  if (typeof target.click === "function") target.click();
  if (typeof target.focus === "function") target.focus();
  const setValue = (el, v) => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype :
      el instanceof HTMLInputElement ? HTMLInputElement.prototype : null;
    const desc = proto ? Object.getOwnPropertyDescriptor(proto, "value") : null;
    if (desc && desc.set) desc.set.call(el, v); else el.value = v;
  };
  if ("value" in target) {
    if (typeof target.select === "function") { try { target.select(); } catch (e) {} }
    setValue(target, "");
    target.dispatchEvent(new InputEvent("input", { bubbles: true, data: "" }));
    setValue(target, text);
  } else if (target.isContentEditable) {
    target.textContent = text;
  } else {
    return Object.assign({ found: false }, here(), { error: "Target is not editable" });
  }
  target.dispatchEvent(new InputEvent("input", { bubbles: true, data: text }));
  target.dispatchEvent(new Event("change", { bubbles: true }));
  target.dispatchEvent(new KeyboardEvent("keyup", { key: "End", bubbles: true }));
  if (submit) {
    if (target.form && typeof target.form.requestSubmit === "function") {
      target.form.requestSubmit();
    } else {
      for (const type of ["keydown", "keyup"]) target.dispatchEvent(new KeyboardEvent(type, { key: "Enter", bubbles: true }));
    }
  }
  return Object.assign({ found: true, valueLength: text.length, text: text }, here(),
    { tag: target.tagName.toLowerCase() });
)JS";

constexpr const char* kPressKey = R"JS(
  const el = document.activeElement || document.body;
  const tag = el && el.tagName ? el.tagName.toLowerCase() : "";
  const editable = !!el && (tag === "input" || tag === "textarea" || tag === "select" || el.isContentEditable);
  if (el) {
    for (const type of ["keydown", "keypress"]) el.dispatchEvent(new KeyboardEvent(type, { key: key, bubbles: true }));
    if (key === "Enter" && editable && el.form && typeof el.form.requestSubmit === "function") el.form.requestSubmit();
    el.dispatchEvent(new KeyboardEvent("keyup", { key: key, bubbles: true }));
  }
  return Object.assign({ key: key, activeTag: tag }, here());
)JS";

constexpr const char* kPresence = R"JS(
  let found = false;
  if (selector.trim()) {
    const el = document.querySelector(selector);
    found = !!el && visible(el);
  }
  if (!found && text.trim()) {
    const needle = norm(text).toLowerCase();
    for (const el of document.querySelectorAll("body *")) {
      if (!visible(el)) continue;
      const values = [el.innerText, el.value, attr(el, "aria-label")];
      let hay = "";
      for (const v of values) { const t = norm(typeof v === "string" ? v : ""); if (t) { hay = t; break; } }
      if (hay && hay.toLowerCase().includes(needle)) { found = true; break; }
    }
  }
  return Object.assign({ found: found, selector: selector, text: text }, here());
)JS";

constexpr const char* kScroll = R"JS(
  if (noDocument) return { x: 0, y: 0, deltaX: deltaX, deltaY: deltaY, error: noDocumentError, url: "", title: "" };
  window.scrollBy(deltaX, deltaY);
  return Object.assign({ x: Math.round(window.scrollX || 0), y: Math.round(window.scrollY || 0), deltaX: deltaX,
    deltaY: deltaY }, here());
)JS";

std::string lit(std::string_view s) { return jsStringLiteral(s); }

}  // namespace

std::shared_ptr<BrowserPage> HeadlessBrowserSession::livePage() const {
  std::lock_guard lk(mu_);
  return page_;
}

OJson HeadlessBrowserSession::notUsable(OJson fields, const base::Error& why) const {
  fields["error"] = why.message();
  fields["url"] = currentURL();
  fields["title"] = title();
  return fields;
}

base::Result<OJson> HeadlessBrowserSession::evalRecord(const base::Context& ctx, const std::string& js,
                                                       std::chrono::milliseconds settle, bool store) {
  OJson out;
  if (auto r = eval(ctx, js, &out, scaled(settle)); !r) return fail(r.error());
  if (!out.is_object()) return fail("page script answered " + std::string(out.type_name()) + ", not a record");
  if (store) remember(out);
  return out;
}

base::Result<OJson> HeadlessBrowserSession::extractText(const base::Context& ctx, int64_t maxLength) {
  if (maxLength <= 0) maxLength = 4000;
  if (auto r = ensureUsablePage(ctx, 8s); !r) {
    OJson rec = notUsable({{"text", ""}}, r.error());
    OJson ordered = {{"url", rec["url"]}, {"title", rec["title"]}, {"text", ""}, {"error", rec["error"]}};
    annotateHiddenBrowserState(ordered);
    return ordered;
  }
  return evalRecord(ctx, script(fmt::format("const maxLength = {};", maxLength), kExtractText), 0ms, true);
}

base::Result<OJson> HeadlessBrowserSession::elements(const base::Context& ctx, int64_t maxResults) {
  if (maxResults <= 0) maxResults = 10;
  if (maxResults > 30) maxResults = 30;
  if (auto r = ensureUsablePage(ctx, 10s); !r) {
    return OJson::array({notUsable({{"selector", ""}, {"text", ""}, {"tag", ""}}, r.error())});
  }
  OJson out;
  auto js = script(fmt::format("const maxResults = {};", maxResults), kElements);
  if (auto r = eval(ctx, js, &out, 0ms); !r) return fail(r.error());
  if (!out.is_array()) return fail("page script answered " + std::string(out.type_name()) + ", not a list");
  return out;
}

base::Result<OJson> HeadlessBrowserSession::click(const base::Context& ctx, std::string_view selector,
                                                  std::string_view text) {
  if (base::isBlank(selector) && base::isBlank(text)) return fail("selector or text is required");
  if (auto r = ensureUsablePage(ctx, 10s); !r) return notUsable({{"found", false}}, r.error());
  auto args = fmt::format("const selector = {}, text = {};", lit(selector), lit(text));
  return evalRecord(ctx, script(args, kClick), 600ms, true);
}

base::Result<OJson> HeadlessBrowserSession::typeInto(const base::Context& ctx, std::string_view selector,
                                                     std::string_view label, std::string_view text, bool submit) {
  if (base::isBlank(text)) return fail("text is required");
  if (base::isBlank(selector) && base::isBlank(label)) return fail("selector or label is required");
  if (auto r = ensureUsablePage(ctx, 10s); !r) return notUsable({{"found", false}}, r.error());
  auto args = fmt::format("const selector = {}, label = {}, text = {}, submit = {};", lit(selector), lit(label),
                          lit(text), submit ? "true" : "false");
  return evalRecord(ctx, script(args, kType), 350ms, true);
}

base::Result<OJson> HeadlessBrowserSession::pressKey(const base::Context& ctx, std::string_view key) {
  if (base::isBlank(key)) return fail("key is required");
  if (auto r = ensureUsablePage(ctx, 8s); !r) return notUsable({{"key", std::string(key)}}, r.error());
  return evalRecord(ctx, script("const key = " + lit(key) + ";", kPressKey), 350ms, true);
}

base::Result<std::pair<bool, OJson>> HeadlessBrowserSession::checkPresence(const base::Context& ctx,
                                                                           std::string_view selector,
                                                                           std::string_view text) {
  auto args = fmt::format("const selector = {}, text = {};", lit(selector), lit(text));
  auto rec = evalRecord(ctx, script(args, kPresence), 0ms, false);
  if (!rec) return fail(rec.error());
  auto f = rec->find("found");
  bool found = f != rec->end() && f->is_boolean() && f->get<bool>();
  return std::pair<bool, OJson>{found, std::move(*rec)};
}

base::Result<OJson> HeadlessBrowserSession::waitFor(const base::Context& ctx, std::string_view selector,
                                                    std::string_view text, std::chrono::milliseconds limit) {
  if (auto r = ensure(ctx); !r) return fail(r.error());
  if (auto r = ensureUsablePage(ctx, 10s); !r) {
    OJson rec = notUsable({{"found", false}, {"selector", std::string(selector)}, {"text", std::string(text)}},
                          r.error());
    annotateHiddenBrowserState(rec);
    return rec;
  }
  if (limit <= 0ms) limit = 12s;
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto seen = checkPresence(ctx, selector, text);
    if (!seen) return fail(seen.error());
    if (seen->first) return std::move(seen->second);
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    if (ctx.waitFor(std::min<Clock::duration>(scaled(350ms), left))) return fail(*ctx.err());
  }
  auto snap = snapshot(ctx);
  if (!snap) return snap;
  (*snap)["found"] = false;
  (*snap)["selector"] = std::string(selector);
  (*snap)["text"] = std::string(text);
  annotateHiddenBrowserState(*snap);
  return snap;
}

base::Result<OJson> HeadlessBrowserSession::screenshot(const base::Context& ctx) {
  if (auto r = ensureUsablePage(ctx, 5s); !r) {
    OJson rec = notUsable({}, r.error());
    return OJson{{"url", rec["url"]}, {"title", rec["title"]}, {"imageB64", ""}, {"error", rec["error"]}};
  }
  std::string data;
  BrowserAction capture = [&data](const base::Context& c, BrowserPage& page) -> base::Result<> {
    auto r = page.send(c, "Page.captureScreenshot", {{"format", "png"}, {"fromSurface", true}});
    if (!r) return fail(r.error());
    data = textMember(*r, "data");
    return {};
  };
  if (auto r = runActions(ctx, {capture}); !r) return fail(r.error());
  return OJson{{"url", currentURL()}, {"title", title()}, {"imageB64", data}};
}

base::Result<OJson> HeadlessBrowserSession::scroll(const base::Context& ctx, int64_t deltaX, int64_t deltaY) {
  if (auto r = ensureUsablePage(ctx, 8s); !r) {
    OJson rec = notUsable({}, r.error());
    return OJson{{"x", 0}, {"y", 0}, {"deltaX", deltaX}, {"deltaY", deltaY}, {"url", rec["url"]},
                 {"title", rec["title"]}, {"error", rec["error"]}};
  }
  auto args = fmt::format("const deltaX = {}, deltaY = {};", deltaX, deltaY);
  return evalRecord(ctx, script(args, kScroll), 250ms, true);
}

}  // namespace velunor::tools
