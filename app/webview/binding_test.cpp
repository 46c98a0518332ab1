// Bound functions' argument and result rules, the dispatch registry's ids, and where the window
// may go.
#include <gtest/gtest.h>

#include <optional>

#include "app/webview/binding.hpp"
#include "app/webview/navigation.hpp"
#include "platform/desktop/gtk/web_engine.hpp"

namespace velunor::webview {
namespace {

struct Answer {
  int status = 99;
  std::string json;
};

Answer run(const CallAdapter& a, const std::string& params) {
  Answer out;
  a(params, Reply([&](int status, const std::string& json) { out = {status, json}; }));
  return out;
}

TEST(Binding, ArgumentsAreCountedAndDecodedByType) {
  auto pair = adapt([](int n, std::string s) { return nlohmann::json{{"n", n}, {"s", s}}; });
  auto variadic = adapt([](std::string first, Variadic<int> rest) { return first + std::to_string(rest.items.size()); });
  struct Case {
    const CallAdapter* fn;
    std::string params;
    int status;
    std::string json;
  } cases[] = {
      {&pair, R"([7,"x"])", 0, R"({"n":7,"s":"x"})"},
      {&pair, R"([7])", -1, R"("function arguments mismatch")"},
      {&pair, R"([7,"x",3])", -1, R"("function arguments mismatch")"},
      {&pair, R"(["7","x"])", -1, R"("json: cannot unmarshal string into value of type int")"},
      {&pair, R"([1.5,"x"])", -1, R"("json: cannot unmarshal number 1.5 into value of type int")"},
      {&pair, R"([2.0,"x"])", 0, R"({"n":2,"s":"x"})"},
      {&pair, R"({"a":1})", -1, R"("json: cannot unmarshal object into value of type []json.RawMessage")"},
      {&variadic, R"(["a"])", 0, R"("a0")"},
      {&variadic, R"(["a",1,2])", 0, R"("a2")"},
      {&variadic, R"([])", -1, R"("function arguments mismatch")"},
      {&variadic, R"(["a",1,"b"])", -1, R"("json: cannot unmarshal string into value of type int")"},
  };
  for (const auto& c : cases) {
    auto got = run(*c.fn, c.params);
    EXPECT_EQ(got.status, c.status) << c.params;
    EXPECT_EQ(got.json, c.json) << c.params;
  }
}

TEST(Binding, ResultsAnswerNullValuesOrErrors) {
  bool failNext = false;
  auto none = adapt([] {});
  auto onlyError = adapt([&]() -> base::Result<> {
    if (failNext) return base::fail("it broke");
    return {};
  });
  auto valueAndError = adapt([&]() -> base::Result<int> {
    if (failNext) return base::fail("no value");
    return 42;
  });
  EXPECT_EQ(run(none, "[]").json, "null");
  EXPECT_EQ(run(onlyError, "[]").json, "null");
  EXPECT_EQ(run(valueAndError, "[]").json, "42");
  failNext = true;
  auto e1 = run(onlyError, "[]");
  EXPECT_EQ(e1.status, -1);
  EXPECT_EQ(e1.json, R"("it broke")");
  auto e2 = run(valueAndError, "[]");
  EXPECT_EQ(e2.status, -1);
  EXPECT_EQ(e2.json, R"("no value")");
}

TEST(Binding, ALaterAnswerCountsOnce) {
  std::optional<Reply> kept;
  auto later = adapt([&](Reply r, std::string) { kept = r; });
  std::vector<Answer> answers;
  later(R"(["x"])", Reply([&](int s, const std::string& j) { answers.push_back({s, j}); }));
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(answers.empty());
  kept->value(true);
  kept->error("too late");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].json, "true");
  // The argument rules apply before the function sees the call.
  auto got = run(later, "[]");
  EXPECT_EQ(got.json, R"("function arguments mismatch")");
}

TEST(Registry, WaitingEntriesGetConsecutiveIdsAndAFinishedIdIsHandedOutAgain) {
  Registry& r = Registry::process();
  int ran = 0;
  uintptr_t a = r.storeDispatch([&] { ++ran; });
  uintptr_t b = r.storeDispatch([&] { ++ran; });
  EXPECT_EQ(b, a + 1);
  r.runDispatch(a);
  r.runDispatch(b);
  r.runDispatch(b);  // taken out already
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(r.storeDispatch([] {}), b);
  r.runDispatch(b);
}

TEST(Navigation, MainFrameAndFramesLoadOnlyWhatTheyMay) {
  UIOrigins o{4100, false};
  UIOrigins dev{3001, true};
  struct Case {
    const UIOrigins* o;
    std::string uri;
    bool main, sub;
  } cases[] = {
      {&o, "http://127.0.0.1:4100/c/new?x=1#y", true, true},
      {&o, "http://LOCALHOST:4100/", true, true},
      {&o, "http://127.0.0.1:4101/", false, false},
      {&o, "https://127.0.0.1:4100/", false, false},
      {&o, "http://[::1]:4100/", false, false},
      {&o, "http://127.0.0.1:4100@evil.example/", false, false},
      {&o, "http://evil.example/?localhost", false, false},
      {&o, "http://localhost:5173/", false, false},
      {&dev, "http://localhost:5173/", true, true},
      {&dev, "http://127.0.0.1:3001/settings", true, true},
      {&o, "about:blank", true, true},
      {&o, "about:srcdoc", false, true},
      {&o, "data:text/html,hi", false, true},
      {&o, "blob:http://127.0.0.1:4100/5d1c", false, true},
      {&o, "file:///etc/passwd", false, false},
      {&o, "javascript:alert(1)", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mainFrameLoadAllowed(*c.o, c.uri), c.main) << c.uri;
    EXPECT_EQ(subframeLoadAllowed(*c.o, c.uri), c.sub) << c.uri;
  }
}

TEST(Navigation, LinksLeavingThePage) {
  UIOrigins o{4100, false};
  EXPECT_EQ(leaveAction(o, "http://localhost:4100/settings", false), LeaveAction::PathChange);
  EXPECT_EQ(leaveAction(o, "https://example.com/?q=localhost", true), LeaveAction::OpenExternal);
  EXPECT_EQ(leaveAction(o, "mailto:a@example.com", true), LeaveAction::OpenExternal);
  EXPECT_EQ(leaveAction(o, "https://example.com/", false), LeaveAction::Ignore);
  EXPECT_EQ(leaveAction(o, "file:///etc/passwd", true), LeaveAction::Ignore);
  EXPECT_EQ(leaveAction(o, "ftp://example.com/", true), LeaveAction::Ignore);

  EXPECT_EQ(localPath("http://127.0.0.1:4100/c/1?x=a#frag"), "/c/1?x=a#frag");
  EXPECT_EQ(localPath("http://127.0.0.1:4100"), "/");
  EXPECT_EQ(localPath("about:blank"), "/");
  // A quote in the path stays inside the string literal.
  EXPECT_EQ(pushStateScript("/a'b\"c\\</script>"),
            "history.pushState({}, '', \"/a'b\\\"c\\\\\\u003c/script\\u003e\"); "
            "window.dispatchEvent(new PopStateEvent('popstate'));");
}

}  // namespace
}  // namespace velunor::webview

namespace velunor::platform {
namespace {

TEST(ContextMenu, NavigationSavingAndLinkWindowsLeaveTheDefaultMenu) {
  for (const char* gone : {"go-back", "go-forward", "reload", "stop", "open-link", "open-link-in-new-window",
                           "save-link-as", "copy-link-location", "print", "save-as"})
    EXPECT_TRUE(removedContextMenuAction(gone)) << gone;
  for (const char* kept : {"copy", "cut", "paste", "select-all", "save-image-as", "copy-image", "inspect-element", ""})
    EXPECT_FALSE(removedContextMenuAction(kept)) << kept;
}

}  // namespace
}  // namespace velunor::platform
