// The twelve background-browser tools: thin adapters that read the model's arguments, call one
// operation of the shared session and stamp its record with "ok". A browser failure never becomes
// a tool error: it is a record with "ok" false, so the model can choose another step.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "app/tools/args.hpp"
#include "app/tools/browser/browser_tools.hpp"
#include "base/text.hpp"

namespace velunor::tools {

using namespace std::chrono_literals;

// A record fails if it is not an object, if its "error" is a non-blank string, or if its
// "pageReady" is the boolean false. A missing or wrongly typed field does not count: {"error": 3}
// and {"pageReady": "false"} both pass. The type is tested before each get, since reading a JSON
// value as the wrong type throws.
bool hasHiddenBrowserErrorResult(const OJson& record) {
  if (!record.is_object()) return true;
  if (auto e = record.find("error"); e != record.end() && e->is_string() && !base::isBlank(e->get<std::string>())) {
    return true;
  }
  auto ready = record.find("pageReady");
  return ready != record.end() && ready->is_boolean() && !ready->get<bool>();
}

// A missing or non-text argument reads as an empty string, so a url of 5 reaches the session like
// no url at all and comes back as "url is required". Blanks are kept as they were sent.
std::string browserTextArg(const OJson& args, std::string_view key) { return stringValue(argValue(args, key)); }
bool browserFlagArg(const OJson& args, std::string_view key) { return boolValue(argValue(args, key)); }
// Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Digits sent as text, booleans
// and absent keys give nullopt, which lets each caller fall back to its own default with value_or.
std::optional<int64_t> browserIntArg(const OJson& args, std::string_view key) {
  return truncatedInt(argValue(args, key));
}

// Equal lists share one immutable schema for the life of the process, as entries are never
// removed. The order of the properties is part of the key, so the same properties in another order
// make a second entry.
std::shared_ptr<const OJson> sharedObjectSchema(std::initializer_list<Property> properties,
                                                const std::vector<std::string>& required) {
  // Keyed by everything objectSchema reads; a handful of lists in all.
  std::string key;
  // The separators keep neighbouring fields from running together: without them the name "ab" with
  // type "c" would give the same key as "a" with "bc". A property ends in \1 and a required name
  // starts with \2, so the two lists cannot be mistaken for each other either.
  for (const auto& p : properties) key += p.name + '\0' + p.type + '\0' + p.description + '\0' + p.items + '\1';
  for (const auto& r : required) key += '\2' + r;
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const OJson>> made;
  // The lock covers both the lookup and the building. The reference into the map is read and
  // filled under it, and two threads asking for the same new list build it once.
  std::lock_guard lock(mu);
  // Indexing inserts a null pointer for a new key, and null means not built yet. Should
  // objectSchema throw, the null stays behind and the next call tries again.
  auto& schema = made[key];
  if (!schema) schema = std::make_shared<const OJson>(objectSchema(properties, required));
  return schema;
}

// The cast gives null both for an absent session and for one of another kind, and either way a new
// session is made. That session is not stored back into the supplies, so two calls with such
// supplies return two unrelated browsers. Tools that must act on the same page need the pointer
// from a single call.
std::shared_ptr<HeadlessBrowserSession> browserSessionFrom(const ToolSupplies& supplies) {
  if (auto ours = std::dynamic_pointer_cast<HeadlessBrowserSession>(supplies.Session)) return ours;
  return std::make_shared<HeadlessBrowserSession>();
}

// Turns a session error into an ordinary result with "ok" false. The echoed members are copied
// last, so an echoed key named "ok" or "error" would replace the one set here; callers pass
// argument names or empty result members instead.
ToolResult browserErrorResult(const base::Error& err, const OJson& echoed, std::string summary) {
  OJson rec = {{"ok", false}, {"error", err.message()}};
  for (const auto& [k, v] : echoed.items()) rec[k] = v;
  return {std::move(rec), std::move(summary)};
}

namespace {

// A missing or non-boolean "found" counts as not found, so a record that says nothing about its
// element is never reported as a success by the found rule.
bool foundFlag(const OJson& rec) {
  auto f = rec.find("found");
  return f != rec.end() && f->is_boolean() && f->get<bool>();
}

// "ok" by the plain rule, and the summary: a failed record gets the error summary.
ToolResult plain(OJson rec, const std::string& success, const std::string& failure) {
  // The verdict is kept in a local because the record is moved away in the first member of the
  // returned result, before the summary is chosen.
  bool ok = !hasHiddenBrowserErrorResult(rec);
  rec["ok"] = ok;
  return {std::move(rec), ok ? success : failure};
}

// "ok" by the found rule; a record without its element keeps the not-found summary.
ToolResult found(OJson rec, const std::string& success, const std::string& notFound, const std::string& failure) {
  // The two flags are kept apart to pick among three summaries. With "found" false the not-found
  // text wins even if there is also an error, as for a plain div that cannot be typed into. With
  // "found" true and "pageReady" false the failure text is used. In both cases "ok" is false and
  // the record keeps its details.
  bool hit = foundFlag(rec);
  bool ok = hit && !hasHiddenBrowserErrorResult(rec);
  rec["ok"] = ok;
  return {std::move(rec), !hit ? notFound : ok ? success : failure};
}

std::shared_ptr<const OJson> props(std::initializer_list<Property> list, const std::vector<std::string>& required = {}) {
  return sharedObjectSchema(list, required);
}

std::chrono::seconds clampSeconds(int64_t s) {
  // Beyond a century nothing changes, and the clock arithmetic stays in range.
  constexpr int64_t kMax = 100LL * 365 * 24 * 3600;
  // The upper bound is 3,153,600,000 seconds, too large for 32 bits, hence the 64-bit constant. In
  // nanoseconds it is about 3.15e18, which leaves room below the 64-bit limit of about 9.22e18 for
  // adding it to a clock reading. Zero and small negative values pass through unchanged to the
  // session's wait.
  return std::chrono::seconds(std::clamp<int64_t>(s, std::numeric_limits<int32_t>::min(), kMax));
}

// Of the tools here this one alone takes a file access policy, because it is the one that is given
// an address. It applies the policy twice, to the address asked for and to the address the browser
// reports afterwards.
class backgroundBrowserOpenTool final : public BrowserTool {
 public:
  backgroundBrowserOpenTool(std::shared_ptr<HeadlessBrowserSession> s, FileAccessPolicy policy)
      : BrowserTool(std::move(s), "background_browser_open",
                    "Open a website in Velunor's hidden background browser session so you can work on sites "
                    "without touching the user's visible browser.",
                    props({{"url", "string", "Website URL to open in the hidden background browser."}}, {"url"})),
        policy_(std::move(policy)) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    const std::string failure = "The hidden background browser hit an issue while opening the page.";
    std::string url = browserTextArg(args, "url");
    // The scope of the other tools: checked before the browser goes there, and again where a
    // redirect took it.
    if (std::string target = normalizeHiddenBrowserURL(url); !target.empty()) {
      // An address that normalizes to nothing skips this check and goes on to the session, which
      // answers with its own message. A refusal returns before the session is called, so it starts
      // no browser.
      if (auto allowed = hiddenBrowserURLInScope(policy_, target); !allowed)
        return browserErrorResult(allowed.error(), {{"url", url}}, failure);
    }
    auto rec = session().openWithRetry(ctx, url, false);
    if (!rec) return browserErrorResult(rec.error(), {{"url", url}}, failure);
    // An error page of the browser's own is no place it went.
    if (std::string landed = textMember(*rec, "url"); landed.starts_with("http") || landed.starts_with("file:")) {
      // The session is shared, so a refused page left open could still be read by the text or
      // screenshot tools. The browser is therefore sent to about:blank before the refusal is
      // returned. The result of that step is dropped, because the refusal is what the model needs
      // to hear, and the echoed url is the one it asked for.
      if (auto allowed = hiddenBrowserURLInScope(policy_, landed); !allowed) {
        (void)session().openWithRetry(ctx, "about:blank", false);
        return browserErrorResult(allowed.error(), {{"url", url}}, failure);
      }
    }
    // A page can load and still give "ok" false here. A sign-in page comes back with its record
    // filled in and stays open for the other tools, but the summary is the unstable-state one.
    bool ok = !hasHiddenBrowserErrorResult(*rec);
    (*rec)["ok"] = ok;
    // The summary has to be built before the record is moved into the result. It names the address
    // from the record, which after a redirect differs from the argument.
    std::string summary =
        ok ? fmt::format("Opened {} in the hidden background browser.", textMember(*rec, "url"))
           : "The hidden background browser opened in an unstable state and could not confirm the page loaded "
             "correctly.";
    return ToolResult{std::move(*rec), summary};
  }

 private:
  FileAccessPolicy policy_;
};

// The session returns a bare list here instead of a record, so neither of the shared "ok" rules
// fits and Execute builds the record itself.
class backgroundBrowserElementsTool final : public BrowserTool {
 public:
  explicit backgroundBrowserElementsTool(std::shared_ptr<HeadlessBrowserSession> s)
      : BrowserTool(std::move(s), "background_browser_elements",
                    "List interactive elements from the current hidden background browser page so you can choose "
                    "selectors or visible labels before clicking or typing.",
                    props({{"maxResults", "integer", "Maximum number of interactive elements to return."}})) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    const std::string failure = "The hidden background browser could not inspect page elements just now.";
    auto list = session().elements(ctx, browserIntArg(args, "maxResults").value_or(12));
    if (!list) return browserErrorResult(list.error(), {{"elements", OJson::array()}}, failure);
    bool ok = true;
    if (!list->empty()) {
      // A page that could not be inspected arrives as a list whose first entry is an object with a
      // non-blank "error", so looking at the front is enough. An empty list is a success with
      // count 0. The object test comes first in the condition because the iterator means nothing
      // for other kinds of value.
      const OJson& first = list->front();
      auto e = first.is_object() ? first.find("error") : first.end();
      ok = !(first.is_object() && e != first.end() && e->is_string() && !base::isBlank(e->get<std::string>()));
    }
    // The size is taken before the list is moved into the record. On a failed inspection the error
    // entry is counted too, so "count" is then 1 and not 0.
    size_t count = list->size();
    OJson rec = {{"ok", ok}, {"count", count}, {"elements", std::move(*list)}};
    return ToolResult{std::move(rec),
                      ok ? fmt::format("Found {} interactive element(s) in the hidden browser.", count) : failure};
  }
};

class backgroundBrowserClickTool final : public BrowserTool {
 public:
  explicit backgroundBrowserClickTool(std::shared_ptr<HeadlessBrowserSession> s)
      : BrowserTool(std::move(s), "background_browser_click",
                    "Click an element in the hidden background browser by CSS selector or visible text.",
                    props({{"selector", "string", "Optional CSS selector for the target element."},
                           {"text", "string", "Optional visible text or label to match when clicking."}})) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    // Neither argument is required by the schema, since either one is enough. When both are blank
    // the session refuses, and the record echoes them as they were sent.
    std::string selector = browserTextArg(args, "selector"), text = browserTextArg(args, "text");
    const std::string failure = "The hidden background browser could not click that element just now.";
    auto rec = session().click(ctx, selector, text);
    if (!rec) return browserErrorResult(rec.error(), {{"selector", selector}, {"text", text}}, failure);
    return found(std::move(*rec), "Clicked the requested element in the hidden background browser.",
                 "Could not find a matching element to click in the hidden background browser.", failure);
  }
};

// The schema can demand the text but cannot say that one of selector and label is needed. That
// rule is kept by the session, whose error becomes a failed record.
class backgroundBrowserTypeTool final : public BrowserTool {
 public:
  explicit backgroundBrowserTypeTool(std::shared_ptr<HeadlessBrowserSession> s)
      : BrowserTool(std::move(s), "background_browser_type",
                    "Type text into a field in the hidden background browser by selector or field label.",
                    props({{"selector", "string", "Optional CSS selector for the field."},
                           {"label", "string", "Optional field label, placeholder, or aria-label to match."},
                           {"text", "string", "Text to type into the chosen field."},
                           {"submit", "boolean", "Optionally submit the field or form after typing."}},
                          {"text"})) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string selector = browserTextArg(args, "selector"), label = browserTextArg(args, "label");
    const std::string failure = "The hidden background browser could not type into that field just now.";
    auto rec = session().typeInto(ctx, selector, label, browserTextArg(args, "text"), browserFlagArg(args, "submit"));
    // The echo names the target but leaves out the text that was to be typed.
    if (!rec) return browserErrorResult(rec.error(), {{"selector", selector}, {"label", label}}, failure);
    return found(std::move(*rec), "Filled the requested field in the hidden background browser.",
                 "Could not find a matching field to type into in the hidden background browser.", failure);
  }
};

class backgroundBrowserPressKeyTool final : public BrowserTool {
 public:
  explicit backgroundBrowserPressKeyTool(std::shared_ptr<HeadlessBrowserSession> s)
      : BrowserTool(std::move(s), "background_browser_press_key",
                    "Press a key such as Enter, Tab, or Escape in the hidden background browser.",
                    props({{"key", "string", "Key to press in the hidden background browser."}}, {"key"})) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string key = browserTextArg(args, "key");
    const std::string failure = "The hidden background browser could not press that key just now.";
    auto rec = session().pressKey(ctx, key);
    if (!rec) return browserErrorResult(rec.error(), {{"key", key}}, failure);
    // The key goes into the summary exactly as the model wrote it; whether it is a usable key is
    // for the session to decide.
    return plain(std::move(*rec), fmt::format("Pressed {} in the hidden background browser.", key), failure);
  }
};

class backgroundBrowserScrollTool final : public BrowserTool {
 public:
  explicit backgroundBrowserScrollTool(std::shared_ptr<HeadlessBrowserSession> s)
      : BrowserTool(std::move(s), "background_browser_scroll",
                    "Scroll the current hidden background browser page vertically or horizontally.",
                    props({{"deltaX", "integer", "Horizontal scroll distance in pixels."},
                           {"deltaY", "integer", "Vertical scroll distance in pixels. Positive moves down."}})) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    int64_t dx = browserIntArg(args, "deltaX").value_or(0);
    // The vertical default depends on the horizontal distance. No arguments give (0, 700), a
    // deltaX of 300 alone gives (300, 0), and an explicit deltaY of 0 is kept, so (0, 0) does not
    // move the page.
    int64_t dy = browserIntArg(args, "deltaY").value_or(dx == 0 ? 700 : 0);
    const std::string failure = "The hidden background browser could not scroll the page just now.";
    auto rec = session().scroll(ctx, dx, dy);
    if (!rec) return browserErrorResult(rec.error(), {{"deltaX", dx}, {"deltaY", dy}}, failure);
    return plain(std::move(*rec), fmt::format("Scrolled the hidden background browser by ({}, {}).", dx, dy), failure);
  }
};

class backgroundBrowserWaitTool final : public BrowserTool {
 public:
  explicit backgroundBrowserWaitTool(std::shared_ptr<HeadlessBrowserSession> s)
      : BrowserTool(std::move(s), "background_browser_wait",
                    "Wait for a selector or visible text to appear in the hidden background browser.",
                    props({{"selector", "string", "Optional CSS selector to wait for."},
                           {"text", "string", "Optional visible text to wait for."},
                           {"timeoutSeconds", "integer", "Maximum wait time in seconds."}})) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string selector = browserTextArg(args, "selector"), text = browserTextArg(args, "text");
    // The limit is cut to whole seconds, so 1.9 waits for 1 second. Without a usable number it is
    // 12.
    auto limit = clampSeconds(browserIntArg(args, "timeoutSeconds").value_or(12));
    const std::string failure = "The hidden background browser could not finish the wait step just now.";
    auto rec = session().waitFor(ctx, selector, text, limit);
    if (!rec) return browserErrorResult(rec.error(), {{"selector", selector}, {"text", text}}, failure);
    // Running out of time is not an error of the session: the record comes back with "found" false
    // and gets the timed-out summary. The failure summary is for an error, or for a found element
    // on a page that is not ready.
    return found(std::move(*rec), "The requested element or text is ready in the hidden background browser.",
                 "Timed out waiting in the hidden background browser.", failure);
  }
};

class backgroundBrowserExtractTextTool final : public BrowserTool {
 public:
  explicit backgroundBrowserExtractTextTool(std::shared_ptr<HeadlessBrowserSession> s)
      : BrowserTool(std::move(s), "background_browser_extract_text",
                    "Read the current page text from the hidden background browser.",
                    props({{"limit", "integer", "Maximum number of characters to return."}})) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    const std::string failure = "The hidden background browser could not read the current page just now.";
    // A limit that is not a number, such as "6" sent as text, is ignored, and 4000 applies.
    auto rec = session().extractText(ctx, browserIntArg(args, "limit").value_or(4000));
    // The empty "text" keeps that member present in the failed record, so a reader of the result
    // finds it in either case.
    if (!rec) return browserErrorResult(rec.error(), {{"text", ""}}, failure);
    return plain(std::move(*rec), "Read the current hidden background browser page.", failure);
  }
};

// The screenshot and the capture differ only in their texts.
class screenshotTool : public BrowserTool {
 public:
  screenshotTool(std::shared_ptr<HeadlessBrowserSession> s, std::string name, std::string description,
                 std::string success, std::string failure)
      : BrowserTool(std::move(s), std::move(name), std::move(description), props({})),
        success_(std::move(success)), failure_(std::move(failure)) {}
  // The arguments are ignored and nothing is echoed on an error, so the failed record holds just
  // "ok" and "error".
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson&) override {
    auto rec = session().screenshot(ctx);
    if (!rec) return browserErrorResult(rec.error(), OJson::object(), failure_);
    return plain(std::move(*rec), success_, failure_);
  }

 private:
  // Set once by the subclass through the constructor and then read by each Execute.
  std::string success_, failure_;
};

class backgroundBrowserScreenshotTool final : public screenshotTool {
 public:
  explicit backgroundBrowserScreenshotTool(std::shared_ptr<HeadlessBrowserSession> s)
      : screenshotTool(std::move(s), "background_browser_screenshot",
                       "Capture a screenshot of the hidden background browser page.",
                       "Captured a screenshot from the hidden background browser.",
                       "The hidden background browser could not capture a screenshot just now.") {}
};

class backgroundBrowserCaptureTool final : public screenshotTool {
 public:
  explicit backgroundBrowserCaptureTool(std::shared_ptr<HeadlessBrowserSession> s)
      : screenshotTool(std::move(s), "background_browser_capture",
                       "Capture the current hidden background browser view as an image so you can inspect website, "
                       "document, or image content without using the visible desktop.",
                       "Captured the current hidden background browser view.",
                       "The hidden background browser could not capture the current view just now.") {}
};

class backgroundBrowserStateTool final : public BrowserTool {
 public:
  explicit backgroundBrowserStateTool(std::shared_ptr<HeadlessBrowserSession> s)
      : BrowserTool(std::move(s), "background_browser_state",
                    "Inspect the active hidden browser page, including URL, title, load state, and whether a user "
                    "login or captcha is required.",
                    props({})) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson&) override {
    const std::string failure = "The hidden background browser has no usable page to inspect yet.";
    // A new session answers with about:blank and "ok" true. A sign-in page gives "ok" false, with
    // the failure summary, although its record still carries the url and title.
    auto rec = session().snapshot(ctx);
    if (!rec) return browserErrorResult(rec.error(), OJson::object(), failure);
    return plain(std::move(*rec), "Inspected the active hidden background browser page.", failure);
  }
};

class backgroundBrowserReloadTool final : public BrowserTool {
 public:
  explicit backgroundBrowserReloadTool(std::shared_ptr<HeadlessBrowserSession> s)
      : BrowserTool(std::move(s), "background_browser_reload",
                    "Reload the current hidden browser page after a local website or browser-based editor has "
                    "changed, then confirm that it is ready.",
                    props({})) {}
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson&) override {
    const std::string failure = "The hidden background browser could not reload the current page.";
    // Readiness after the reload is judged from the returned record: a "pageReady" of false turns
    // the result into a failure under the plain rule.
    auto rec = session().reload(ctx);
    if (!rec) return browserErrorResult(rec.error(), OJson::object(), failure);
    return plain(std::move(*rec), "Reloaded and checked the hidden background browser page.", failure);
  }
};

}  // namespace

// The tools all hold the same session, which is how a page opened by one is there for the next to
// click, type into or read. Each call makes new tool objects, so two registries built on one
// session share the browser but not the tools.
std::vector<std::shared_ptr<Tool>> backgroundBrowserTools(std::shared_ptr<HeadlessBrowserSession> s,
                                                          const FileAccessPolicy& policy) {
  return {std::make_shared<backgroundBrowserOpenTool>(s, policy), std::make_shared<backgroundBrowserElementsTool>(s),
          std::make_shared<backgroundBrowserClickTool>(s),      std::make_shared<backgroundBrowserTypeTool>(s),
          std::make_shared<backgroundBrowserPressKeyTool>(s),   std::make_shared<backgroundBrowserScrollTool>(s),
          std::make_shared<backgroundBrowserWaitTool>(s),       std::make_shared<backgroundBrowserExtractTextTool>(s),
          std::make_shared<backgroundBrowserScreenshotTool>(s), std::make_shared<backgroundBrowserCaptureTool>(s),
          std::make_shared<backgroundBrowserStateTool>(s),      std::make_shared<backgroundBrowserReloadTool>(s)};
}

}  // namespace velunor::tools
