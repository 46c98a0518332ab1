/*
 * Drives one browser tab over a DevTools connection. Attaching picks or opens a tab, binds a
 * session to it, turns on its events and learns the id of its main frame; later commands and event
 * queues go through that session. The action builders return closures that run later against a
 * page. Those that load a document must subscribe to events before they send their command, then
 * follow the queue until the main frame's document has loaded, failed or run out of time.
 */
#include "app/tools/browser/page.hpp"

#include <fmt/format.h>

#include "base/json.hpp"

namespace velunor::tools {

using base::fail;
using devtools::Clock;
using devtools::Json;

namespace {

// Waits for the main frame's document `loaderId` (learnt from the first document request
// when empty, as after a reload) to load or fail.
base::Result<> waitForLoad(const base::Context& ctx, BrowserPage& page, devtools::EventQueue& events,
                           std::string loaderId) {
  // One deadline covers the whole wait, so a busy page with a steady stream of events cannot
  // prolong it.
  auto until = Clock::now() + page.loadWait();
  for (;;) {
    auto ev = events.next(ctx, until);
    if (!ev) return fail(ev.error());
    if (!*ev) return {};  // still loading: the readiness checks judge the page
    const Json& p = (*ev)->params;
    const std::string& method = (*ev)->method;
    if (method == "Network.requestWillBeSent") {
      // Frames inside the page request documents too, so the frame id must match. For a document
      // request, the protocol uses the loader id as the request id, which is why either can
      // identify the load.
      if (loaderId.empty() && textMember(p, "type") == "Document" && textMember(p, "frameId") == page.mainFrame()) {
        loaderId = textMember(p, "requestId");
      }
    } else if (method == "Page.lifecycleEvent") {
      if (textMember(p, "frameId") != page.mainFrame()) continue;
      std::string name = textMember(p, "name");
      // The "init" event of the new document also reveals its id; whichever of the two events
      // arrives first settles it.
      if (loaderId.empty() && name == "init") loaderId = textMember(p, "loaderId");
      // The id must match, or a late "load" of the previous document would end the wait too early.
      if (name == "load" && !loaderId.empty() && textMember(p, "loaderId") == loaderId) return {};
    } else if (method == "Network.loadingFailed") {
      // A failed image or script has another request id and does not fail the page.
      if (!loaderId.empty() && textMember(p, "requestId") == loaderId) {
        return fail("page load error " + textMember(p, "errorText"));
      }
    }
  }
}

}  // namespace

base::Result<std::shared_ptr<BrowserPage>> BrowserPage::attach(const base::Context& ctx,
                                                               std::shared_ptr<devtools::Connection> browser,
                                                               std::chrono::milliseconds loadWait) {
  auto targets = browser->send(ctx, "Target.getTargets");
  if (!targets) return fail(targets.error());
  std::string targetId;
  // The first target of type "page" wins; others, such as workers, are passed over.
  for (const auto& t : targets->value("targetInfos", Json::array())) {
    if (t.is_object() && textMember(t, "type") == "page") {
      targetId = textMember(t, "targetId");
      break;
    }
  }
  if (targetId.empty()) {
    auto created = browser->send(ctx, "Target.createTarget", {{"url", "about:blank"}});
    if (!created) return fail(created.error());
    targetId = textMember(*created, "targetId");
  }
  // In flat mode the session shares the browser's connection, and its messages are told apart by
  // the session id.
  auto attached = browser->send(ctx, "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
  if (!attached) return fail(attached.error());

  auto page = std::make_shared<BrowserPage>();
  page->browser_ = std::move(browser);
  // Must be set before the first page->send below, which addresses the tab by this id.
  page->session_ = textMember(*attached, "sessionId");
  page->loadWait_ = loadWait;
  for (const char* domain : {"Page.enable", "Network.enable"}) {
    if (auto r = page->send(ctx, domain); !r) return fail(r.error());
  }
  // Page.enable alone does not bring the lifecycle events, and waitForLoad recognizes a finished
  // load by them.
  if (auto r = page->send(ctx, "Page.setLifecycleEventsEnabled", {{"enabled", true}}); !r) return fail(r.error());
  auto tree = page->send(ctx, "Page.getFrameTree");
  if (!tree) return fail(tree.error());
  // A reply without these members leaves the id empty instead of failing the attach.
  page->frameId_ = textMember(tree->value("frameTree", Json::object()).value("frame", Json::object()), "id");
  return page;
}

base::Result<Json> BrowserPage::send(const base::Context& ctx, std::string_view method, Json params) {
  return browser_->send(ctx, method, std::move(params), session_);
}

std::shared_ptr<devtools::EventQueue> BrowserPage::events() { return browser_->subscribe(session_); }

BrowserAction navigateAction(std::string url) {
  return [url = std::move(url)](const base::Context& ctx, BrowserPage& page) -> base::Result<> {
    // Subscribed before the command goes out: a fast page could otherwise finish loading before
    // anyone listens, and the wait would run to its deadline.
    auto events = page.events();
    auto r = page.send(ctx, "Page.navigate", {{"url", url}});
    if (!r) return fail(r.error());
    if (auto err = textMember(*r, "errorText"); !err.empty()) return fail("page load error " + err);
    std::string loaderId = textMember(*r, "loaderId");
    // No new document (a jump within the page): nothing to wait for.
    if (loaderId.empty()) return {};
    return waitForLoad(ctx, page, *events, loaderId);
  };
}

BrowserAction reloadAction() {
  return [](const base::Context& ctx, BrowserPage& page) -> base::Result<> {
    auto events = page.events();
    if (auto r = page.send(ctx, "Page.reload"); !r) return fail(r.error());
    // The reply to a reload carries no loader id, so the wait starts with an empty one and learns
    // it from the events.
    return waitForLoad(ctx, page, *events, "");
  };
}

// `out` is kept as a plain pointer and written when the action runs, so its target must live until
// then.
BrowserAction evaluateAction(std::string script, Json* out, bool awaitPromise) {
  return [script = std::move(script), out, awaitPromise](const base::Context& ctx,
                                                         BrowserPage& page) -> base::Result<> {
    auto r = page.send(ctx, "Runtime.evaluate",
                       {{"expression", script}, {"returnByValue", true}, {"awaitPromise", awaitPromise}});
    if (!r) return fail(r.error());
    if (auto ex = r->find("exceptionDetails"); ex != r->end() && ex->is_object()) {
      // A thrown Error has a description, while a thrown plain value such as a string has none;
      // then the general text of the details is used. Line and column count from zero, as the
      // protocol gives them.
      std::string what = textMember(ex->value("exception", Json::object()), "description");
      if (what.empty()) what = textMember(*ex, "text");
      return fail(fmt::format("script exception at {}:{}: {}", ex->value("lineNumber", 0),
                              ex->value("columnNumber", 0), what));
    }
    if (out) {
      // A script that yields undefined has no "value" member; `out` then becomes null rather than
      // keeping its old content.
      const Json res = r->value("result", Json::object());
      auto v = res.find("value");
      *out = v != res.end() ? *v : Json();
    }
    return {};
  };
}

BrowserAction sleepAction(std::chrono::milliseconds d) {
  return [d](const base::Context& ctx, BrowserPage&) -> base::Result<> {
    // The wait returns true when the context ended before the time was up, which makes the sleep a
    // failed step.
    if (ctx.waitFor(d)) return fail(ctx.err().value_or(base::Context::canceledError()));
    return {};
  };
}

// A member of another type, such as a number, reads as "" and is not converted.
std::string textMember(const Json& rec, const char* key) {
  auto it = rec.find(key);
  return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string jsStringLiteral(std::string_view s) { return base::json::writeString(s, false); }

}  // namespace velunor::tools
