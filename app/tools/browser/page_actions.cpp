// What the tools do on the hidden page: read it, list what can be clicked, click, type, press a
// key, wait for something, take a screenshot and scroll. Every text from the model reaches a
// script only as a string literal.
#include <fmt/format.h>

#include "app/tools/browser/embedded_text.hpp"
#include "app/tools/browser/session.hpp"
#include "base/text.hpp"

namespace velunor::tools {

using base::fail;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Helpers every action script starts with.
const std::string_view kPrelude = embedded::browser::page_prelude_js();

// Wraps everything in a function that is called at once, so the constants stay local and the same
// script can run on one page again without redeclaring them. The arguments stand first, where the
// helpers and the body can both use them. Doubled braces are format escapes for single ones.
std::string script(std::string_view args, std::string_view body) {
  return fmt::format("(() => {{\n{}\n{}\n{}\n}})()", args, kPrelude, body);
}

// Counts on a `maxLength` constant, which extractText puts in front of it; the other bodies get
// their inputs the same way, so a name changed here must change in the script as well.
const std::string_view kExtractText = embedded::browser::page_extract_text_js();

const std::string_view kElements = embedded::browser::page_elements_js();

const std::string_view kClick = embedded::browser::page_click_js();

const std::string_view kType = embedded::browser::page_type_js();

const std::string_view kPressKey = embedded::browser::page_press_key_js();

const std::string_view kPresence = embedded::browser::page_presence_js();

const std::string_view kScroll = embedded::browser::page_scroll_js();

// Values from the caller must pass through here on their way into a script: quotes and line breaks
// in them then remain text and cannot end the literal.
std::string lit(std::string_view s) { return jsStringLiteral(s); }

}  // namespace

// Hands out a shared pointer copied under the lock, so the page stays alive for the caller even if
// the session replaces its own.
std::shared_ptr<BrowserPage> HeadlessBrowserSession::livePage() const {
  std::lock_guard lk(mu_);
  return page_;
}

// Callers return this record as a success: the tool then reports the reason along with the last
// known address and title, instead of failing outright.
OJson HeadlessBrowserSession::notUsable(OJson fields, const base::Error& why) const {
  fields["error"] = why.message();
  fields["url"] = currentURL();
  fields["title"] = title();
  return fields;
}

// `settle` is a pause after the script, scaled here, so the record shows the page as it was before
// the pause. `store` decides whether the session remembers the record.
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
    // Rebuilt to put the address and title first; notUsable appends them after the fields it was
    // given.
    OJson ordered = {{"url", rec["url"]}, {"title", rec["title"]}, {"text", ""}, {"error", rec["error"]}};
    // The record has no "hasDocument", so "pageReady" comes out false.
    annotateHiddenBrowserState(ordered);
    return ordered;
  }
  return evalRecord(ctx, script(fmt::format("const maxLength = {};", maxLength), kExtractText), 0ms, true);
}

base::Result<OJson> HeadlessBrowserSession::elements(const base::Context& ctx, int64_t maxResults) {
  // Zero or a negative number means the default of 10, and larger requests are cut: 45 becomes 30.
  if (maxResults <= 0) maxResults = 10;
  if (maxResults > 30) maxResults = 30;
  if (auto r = ensureUsablePage(ctx, 10s); !r) {
    // Wrapped in a list, so the caller gets an array in this case too.
    return OJson::array({notUsable({{"selector", ""}, {"text", ""}, {"tag", ""}}, r.error())});
  }
  OJson out;
  auto js = script(fmt::format("const maxResults = {};", maxResults), kElements);
  // Runs eval directly because evalRecord accepts only an object; the list is not remembered as
  // page state.
  if (auto r = eval(ctx, js, &out, 0ms); !r) return fail(r.error());
  if (!out.is_array()) return fail("page script answered " + std::string(out.type_name()) + ", not a list");
  return out;
}

base::Result<OJson> HeadlessBrowserSession::click(const base::Context& ctx, std::string_view selector,
                                                  std::string_view text) {
  // Checked before the browser is touched, so a call without a target costs no wait.
  if (base::isBlank(selector) && base::isBlank(text)) return fail("selector or text is required");
  if (auto r = ensureUsablePage(ctx, 10s); !r) return notUsable({{"found", false}}, r.error());
  auto args = fmt::format("const selector = {}, text = {};", lit(selector), lit(text));
  // The pause gives the page time to react to the click before the next command reaches it.
  return evalRecord(ctx, script(args, kClick), 600ms, true);
}

base::Result<OJson> HeadlessBrowserSession::typeInto(const base::Context& ctx, std::string_view selector,
                                                     std::string_view label, std::string_view text, bool submit) {
  // Text of nothing but spaces is refused as well, so this call cannot be used to empty a field.
  if (base::isBlank(text)) return fail("text is required");
  if (base::isBlank(selector) && base::isBlank(label)) return fail("selector or label is required");
  if (auto r = ensureUsablePage(ctx, 10s); !r) return notUsable({{"found", false}}, r.error());
  // `submit` goes in as a bare script boolean; in quotes, "false" would count as true.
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
  // Not stored, because this runs again and again while waiting and its record describes the
  // search, not the page.
  auto rec = evalRecord(ctx, script(args, kPresence), 0ms, false);
  if (!rec) return fail(rec.error());
  auto f = rec->find("found");
  // A missing "found", or one that is not a boolean, counts as not found. The value is read out
  // before the record is moved into the pair.
  bool found = f != rec->end() && f->is_boolean() && f->get<bool>();
  return std::pair<bool, OJson>{found, std::move(*rec)};
}

base::Result<OJson> HeadlessBrowserSession::waitFor(const base::Context& ctx, std::string_view selector,
                                                    std::string_view text, std::chrono::milliseconds limit) {
  // A browser that cannot be brought up is an error, while a page that does not become usable is
  // answered with a record below.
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
    // A failing check ends the wait at once; only "not found" leads to another round.
    if (!seen) return fail(seen.error());
    if (seen->first) return std::move(seen->second);
    // Measured again after the check, which takes time itself. The sleep is the shorter of the
    // poll interval and what is left: with 100 ms to go, an interval of 350 ms sleeps 100 ms.
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    if (ctx.waitFor(std::min<Clock::duration>(scaled(350ms), left))) return fail(*ctx.err());
  }
  // Running out of time is no error: the caller gets the present page state, marked as not found,
  // and can see from it what the page shows instead.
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
  // Writes into the local `data` by reference, which holds because runActions below finishes
  // before this function returns.
  BrowserAction capture = [&data](const base::Context& c, BrowserPage& page) -> base::Result<> {
    auto r = page.send(c, "Page.captureScreenshot", {{"format", "png"}, {"fromSurface", true}});
    if (!r) return fail(r.error());
    // The protocol sends the image as base64 text, which is passed on without decoding.
    data = textMember(*r, "data");
    return {};
  };
  if (auto r = runActions(ctx, {capture}); !r) return fail(r.error());
  return OJson{{"url", currentURL()}, {"title", title()}, {"imageB64", data}};
}

base::Result<OJson> HeadlessBrowserSession::scroll(const base::Context& ctx, int64_t deltaX, int64_t deltaY) {
  if (auto r = ensureUsablePage(ctx, 8s); !r) {
    OJson rec = notUsable({}, r.error());
    // Repeats the requested distances, with a position of zero, so that the record keeps the
    // members a caller looks for after a scroll.
    return OJson{{"x", 0}, {"y", 0}, {"deltaX", deltaX}, {"deltaY", deltaY}, {"url", rec["url"]},
                 {"title", rec["title"]}, {"error", rec["error"]}};
  }
  // Both values are integers and print as plain decimal digits, so they need no quoting: -300
  // gives "const deltaX = -300".
  auto args = fmt::format("const deltaX = {}, deltaY = {};", deltaX, deltaY);
  return evalRecord(ctx, script(args, kScroll), 250ms, true);
}

}  // namespace velunor::tools
