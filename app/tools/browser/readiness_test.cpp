/*
 * Checks, without starting a browser, three decisions the session takes from plain data: why a
 * page is or is not ready, which flags go back into its state, and which errors are worth a new
 * browser. The page cases start from one ready record and change only what they are about. A case
 * that breaks two conditions at once therefore shows which of them is tested first.
 */
#include <gtest/gtest.h>

#include "app/tools/browser/session.hpp"

namespace velunor::tools {
namespace {

// A state that passes each readiness test, so that one patched member is enough to decide a case's
// outcome.
OJson readyPage() {
  return {{"url", "https://example.com/"}, {"readyState", "complete"}, {"hasDocument", true}, {"hasBody", true},
          {"loginRequired", false},        {"captchaRequired", false}};
}

TEST(HiddenBrowserReadinessReason, TestsInItsOrder) {
  struct Case {
    const char* name;
    OJson patch;
    const char* want;
  };
  const Case cases[] = {
      {"ready", OJson::object(), "ready"},
      {"blank url before anything else", {{"url", "  "}, {"hasDocument", false}}, "missing-url"},
      {"url of another type", {{"url", 5}}, "missing-url"},
      {"error page even with a body", {{"url", "chrome-error://chromewebdata/"}}, "browser-error-page"},
      {"no document", {{"hasDocument", nullptr}, {"hasBody", false}}, "missing-document"},
      {"document as text is not true", {{"hasDocument", "true"}}, "missing-document"},
      {"no body", {{"hasBody", false}}, "missing-body"},
      {"loading", {{"readyState", "loading"}}, "document-loading"},
      {"no ready state", {{"readyState", nullptr}}, "document-loading"},
      {"Complete with spaces", {{"readyState", " Complete "}}, "ready"},
      {"interactive", {{"readyState", "interactive"}}, "ready"},
      {"loading before captcha", {{"readyState", "loading"}, {"captchaRequired", true}}, "document-loading"},
      {"captcha before login", {{"captchaRequired", true}, {"loginRequired", true}}, "captcha-required"},
      {"login", {{"loginRequired", true}}, "login-required"},
  };
  for (const auto& c : cases) {
    OJson s = readyPage();
    for (auto& [k, v] : c.patch.items()) {
      // A null in the patch stands for an absent member: it is erased, not stored as null. So "no
      // ready state" tests a record without readyState, and that still gives "document-loading".
      if (v.is_null()) {
        s.erase(k);
      } else {
        s[k] = v;
      }
    }
    EXPECT_EQ(hiddenBrowserReadinessReason(s), c.want) << c.name;
  }
  // With nothing in the record the first test decides: the url comes before the document and the
  // ready state, which are missing too.
  EXPECT_EQ(hiddenBrowserReadinessReason(OJson::object()), "missing-url");
}

TEST(AnnotateHiddenBrowserState, AddsReadinessAndMakesFlagsBooleans) {
  OJson s = readyPage();
  s["loginRequired"] = "yes";  // only the bool true counts
  s["captchaRequired"] = true;
  // The old value is overwritten: the captcha alone makes it true, since the login text has become
  // false.
  s["userActionRequired"] = false;
  OJson& out = annotateHiddenBrowserState(s);
  EXPECT_EQ(&out, &s);
  EXPECT_EQ(s["pageReady"], false);
  EXPECT_EQ(s["readyReason"], "captcha-required");
  EXPECT_EQ(s["loginRequired"], false);
  EXPECT_EQ(s["needsUserLogin"], false);
  EXPECT_EQ(s["captchaRequired"], true);
  EXPECT_EQ(s["userActionRequired"], true);

  OJson ready = readyPage();
  annotateHiddenBrowserState(ready);
  EXPECT_EQ(ready["pageReady"], true);
  EXPECT_EQ(ready["userActionRequired"], false);

  OJson absent;  // stays absent
  EXPECT_TRUE(annotateHiddenBrowserState(absent).is_null());
}

TEST(ShouldRetryHiddenBrowser, CountsBrowserFailuresOnly) {
  struct Case {
    const char* text;
    bool want;
  };
  // Matching ignores case, as NET::ERR_ABORTED shows. Of the two net errors here only the aborted
  // load counts; a name that does not resolve is no failure of the browser.
  const Case cases[] = {
      {"context canceled", true},
      {"failed to write: WebSocket connection closed", true},
      {"page load error NET::ERR_ABORTED", true},
      {"browser closed: the DevTools pipe was closed", true},
      {"target closed", true},
      {"Session closed. Most likely the page has been closed.", true},
      {"chrome failed to start: exit status 1", true},
      {"crashpad handler missing", true},
      {"page load error net::ERR_NAME_NOT_RESOLVED", false},
      {"script exception at 0:0: Error: boom", false},
      {"page not ready yet (reason=\"document-loading\", url=\"\", readyState=\"loading\")", false},
  };
  for (const auto& c : cases) {
    base::Error e(c.text);
    EXPECT_EQ(shouldRetryHiddenBrowser(&e), c.want) << c.text;
  }
  EXPECT_FALSE(shouldRetryHiddenBrowser(nullptr));
  // Wrapped errors are judged by their whole text.
  base::Error wrapped = base::Error("target closed").wrap("evaluate");
  EXPECT_TRUE(shouldRetryHiddenBrowser(&wrapped));
}

}  // namespace
}  // namespace velunor::tools
