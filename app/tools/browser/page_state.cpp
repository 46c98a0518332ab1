// What the open page is, whether it can be used, and opening and reloading pages.
#include <fmt/format.h>

#include "app/tools/browser/embedded_text.hpp"
#include "app/tools/browser/session.hpp"
#include "base/text.hpp"

namespace velunor::tools {

using base::fail;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// One expression that returns the page-state record.
const std::string_view kReadinessScript = embedded::browser::page_readiness_js();

// Strict on purpose of type: the text "true" or the number 1 does not count, nor does a missing
// member.
bool isTrue(const OJson& rec, const char* key) {
  auto it = rec.find(key);
  return it != rec.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// The first match decides, so the order is part of the result. A page still loading reports
// "document-loading" even if it already shows a login form, and when both flags are set the
// captcha is named before the login.
std::string hiddenBrowserReadinessReason(const OJson& s) {
  std::string url = textMember(s, "url");
  if (base::isBlank(url)) return "missing-url";
  if (base::startsWith(url, "chrome-error://")) return "browser-error-page";
  if (!isTrue(s, "hasDocument")) return "missing-document";
  if (!isTrue(s, "hasBody")) return "missing-body";
  // Compared without regard to case or outer spaces, so " Interactive " passes.
  std::string ready = base::toLowerUnicode(base::trim(textMember(s, "readyState")));
  if (ready != "interactive" && ready != "complete") return "document-loading";
  if (isTrue(s, "captchaRequired")) return "captcha-required";
  if (isTrue(s, "loginRequired")) return "login-required";
  return "ready";
}

// Changes the record in place and returns the same reference. Running it twice gives the same
// result, as it reads back the flags it wrote; missing ones become false. A "userActionRequired"
// that was already true stays true even without a login or captcha.
OJson& annotateHiddenBrowserState(OJson& s) {
  if (!s.is_object()) return s;
  std::string reason = hiddenBrowserReadinessReason(s);
  bool login = isTrue(s, "loginRequired");
  bool captcha = isTrue(s, "captchaRequired");
  bool action = isTrue(s, "userActionRequired") || login || captcha;
  s["pageReady"] = reason == "ready";
  s["readyReason"] = reason;
  s["loginRequired"] = login;
  s["captchaRequired"] = captcha;
  s["userActionRequired"] = action;
  s["needsUserLogin"] = login;
  return s;
}

base::Result<OJson> HeadlessBrowserSession::pageState(const base::Context& ctx) {
  if (auto r = ensure(ctx); !r) return fail(r.error());
  OJson state;
  if (auto r = runWithRecovery(ctx, {evaluateAction(std::string(kReadinessScript), &state)}); !r) {
    return fail(r.error());
  }
  if (!state.is_object()) return fail("read page state: the page answered " + std::string(state.type_name()));
  // Remembered as the page gave it, before a caller adds the derived members.
  remember(state);
  return state;
}

base::Result<OJson> HeadlessBrowserSession::snapshot(const base::Context& ctx) {
  auto state = pageState(ctx);
  if (!state) return state;
  annotateHiddenBrowserState(*state);
  return state;
}

// Polls until the page can be worked with. A login or captcha page counts as usable, because
// waiting longer would not clear it and the caller has to see it.
base::Result<> HeadlessBrowserSession::ensureUsablePage(const base::Context& ctx, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + scaled(limit);
  std::optional<base::Error> last;
  while (Clock::now() < deadline) {
    auto state = pageState(ctx);
    if (state) {
      annotateHiddenBrowserState(*state);
      std::string reason = textMember(*state, "readyReason");
      if (isTrue(*state, "pageReady") || reason == "login-required" || reason == "captcha-required") return {};
      last = base::Error(fmt::format("page not ready yet (reason={}, url={}, readyState={})", base::quote(reason),
                                     base::quote(base::trim(textMember(*state, "url"))),
                                     base::quote(base::toLowerUnicode(base::trim(textMember(*state, "readyState"))))));
    } else {
      // Only errors that shouldRetryHiddenBrowser accepts lead to another round; the rest, and an
      // ended context, return at once.
      if (ctx.done() || !shouldRetryHiddenBrowser(&state.error())) return fail(state.error());
      last = state.error();
    }
    if (ctx.waitFor(scaled(300ms))) return fail(*ctx.err());
  }
  // The last reason seen tells more than the general message, which is left for the case where not
  // one round ran.
  if (last) return fail(*last);
  return fail("page is not ready in the hidden browser yet");
}

base::Result<> HeadlessBrowserSession::runActions(const base::Context& ctx, const std::vector<BrowserAction>& actions) {
  if (auto r = ensure(ctx); !r) return r;
  return runWithRecovery(ctx, actions);
}

base::Result<> HeadlessBrowserSession::eval(const base::Context& ctx, const std::string& script, OJson* out,
                                            std::chrono::milliseconds settle) {
  std::vector<BrowserAction> actions = {evaluateAction(script, out)};
  // The pause belongs to the same list of steps, so it is skipped when the script fails.
  if (settle > 0ms) actions.push_back(sleepAction(settle));
  return runActions(ctx, actions);
}

base::Result<OJson> HeadlessBrowserSession::reload(const base::Context& ctx) {
  if (auto r = ensureUsablePage(ctx, 8s); !r) return fail(r.error());
  if (auto r = run(ctx, {reloadAction(), sleepAction(scaled(900ms))}); !r) return fail(r.error());
  // Checked a second time because the first check was about the document that the reload has just
  // replaced.
  if (auto r = ensureUsablePage(ctx, 12s); !r) return fail(r.error());
  return snapshot(ctx);
}

// Tries to open the address, and on failure closes the browser and calls itself once more with
// `retry` set. Only that second attempt uses the fallbacks, which settle for a page with a known
// address where the first attempt would restart.
base::Result<OJson> HeadlessBrowserSession::openWithRetry(const base::Context& ctx, std::string_view raw, bool retry) {
  std::string url = normalizeHiddenBrowserURL(raw);
  if (url.empty()) return fail("url is required");
  if (auto r = ensure(ctx); !r) return fail(r.error());
  auto knownAddress = [](const base::Result<OJson>& snap) { return snap && !base::isBlank(textMember(*snap, "url")); };

  auto navigated = run(ctx, {navigateAction(url), sleepAction(scaled(1800ms))});
  if (navigated) {
    auto usable = ensureUsablePage(ctx, 12s);
    if (usable) {
      // A fresh time limit, apart from the one ensureUsablePage has used up: the page may change
      // again after it first looked usable.
      auto deadline = Clock::now() + scaled(12s);
      while (Clock::now() < deadline) {
        auto snap = snapshot(ctx);
        // A page that waits for the user is also a final answer, since more polling would not move
        // it on.
        if (snap && (isTrue(*snap, "pageReady") || isTrue(*snap, "userActionRequired"))) {
          remember(*snap);
          return snap;
        }
        if (!snap && (ctx.done() || !shouldRetryHiddenBrowser(&snap.error()))) return snap;
        if (ctx.waitFor(scaled(350ms))) return fail(*ctx.err());
      }
      // Out of time, the state is returned as it stands; its "readyReason" says what was still
      // lacking.
      return snapshot(ctx);
    }
    // An ended context must not lead to a restart, which would begin the work again for a caller
    // who has given up.
    if (ctx.done()) return fail(usable.error());
    if (retry) {
      // The location fallback: let the page itself go there.
      (void)eval(ctx, "window.location.replace(" + jsStringLiteral(url) + ")", nullptr, scaled(900ms));
      // The result of the script above is ignored, because this check judges whether the page
      // arrived.
      if (ensureUsablePage(ctx, 6s)) {
        if (auto snap = snapshot(ctx)) return snap;
      }
      auto snap = snapshot(ctx);
      // The page is somewhere, so its state is returned with the first wait's error added rather
      // than lost.
      if (knownAddress(snap)) {
        (*snap)["error"] = usable.error().message();
        annotateHiddenBrowserState(*snap);
        return snap;
      }
      return fail(usable.error());
    }
  } else {
    // An error that a new browser would not cure ends here, on the first attempt as on the second.
    if (ctx.done() || !shouldRetryHiddenBrowser(&navigated.error())) return fail(navigated.error());
    if (retry) {
      auto snap = snapshot(ctx);
      if (knownAddress(snap)) return snap;
      return fail(navigated.error());
    }
  }
  // One restart per call: the retry flag stops a second one.
  Close();
  // With `retry` true, both failure branches return before reaching this point, so there are at
  // most two attempts.
  return openWithRetry(ctx, url, true);
}

}  // namespace velunor::tools
