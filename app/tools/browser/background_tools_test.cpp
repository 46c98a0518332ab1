// The background-browser tools and the page actions under them, against Debian's browser and pages
// of our own loopback server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include "app/tools/browser/browser_tools.hpp"
#include "app/tools/browser/session.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/service_address.hpp"
#include "base/base64.hpp"
#include "net/http/server.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

using base::Context;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Path and markup of the test pages; the site compares the whole path and sends the first match.
// Many handlers write to the title, so that a test can learn from the state tool which element was
// clicked or which event fired. In /topic the option values differ from their texts, to tell a
// match by value from one by text.
constexpr const char* kPages[][2] = {
    {"/form", R"(<html><head><title>Form</title></head><body>
      <form method="post" action="/answer"><label>Your name <input name="name"></label>
      <label for="c">Colour</label><select id="c" name="colour"><option>red</option><option>blue</option></select>
      <div id="plain">plain</div><div id="edit" contenteditable="true"></div></form></body></html>)"},
    {"/tall", R"(<html><head><title>Tall</title></head><body><div style="height:5000px">top</div></body></html>)"},
    {"/echo", R"(<html><head><title>Echo</title></head><body><input id="f" autofocus
      oninput="document.getElementById('out').textContent = 'typed:' + this.value"><p id="out">none</p>
      <script>document.getElementById('f').focus()</script></body></html>)"},
    {"/buttons", R"(<html><head><title>Buttons</title></head><body>
      <a href="#more" onclick="document.title='link'">Sign in to continue</a>
      <button onclick="document.title='button'">Sign in</button>
      <label><input type="checkbox" id="agree"> I agree</label>
      <div id="wrap" onclick="document.title='wrap:' + event.target.id"><button id="inner">Go on</button></div>
      <p id="late"></p><script>setTimeout(() => { document.getElementById('late').textContent = 'Arrived'; }, 300)
      </script></body></html>)"},
    {"/keys", R"(<html><head><title>Keys</title></head><body><form onsubmit="document.title='sent'; return false">
      <input id="q" autofocus></form><script>document.getElementById('q').focus()</script></body></html>)"},
    {"/topic", R"(<html><head><title>Topic</title></head><body><form>
      <label for="t">Topic</label><select id="t" name="topic" onchange="document.title = 'topic:' + this.value">
      <option value="">Choose one</option><option value="sales">Sales enquiry</option>
      <option value="support">Support</option><option value="billing-2">Billing</option></select></form></body></html>)"},
    {"/login", R"(<html><head><title>Account</title></head><body><form><input type=password></form></body></html>)"},
};

// Members are destroyed in reverse order, so the server goes before the mutex and the string that
// its handler uses.
struct Site {
  std::mutex mu;
  std::string posted;
  http::Server server{[this](http::ResponseWriter& w, http::Request& r) { serve(w, r); }};
  // Port 0 lets the system choose a free port, so two sites can run side by side in one test.
  Site() { EXPECT_TRUE(server.listen("127.0.0.1:0")); }
  // An empty path gives the bare origin without a slash, which is the form the refusal messages
  // quote.
  std::string url(const std::string& path) { return "http://" + server.address() + path; }
  void serve(http::ResponseWriter& w, http::Request& r) {
    w.header().set("Content-Type", "text/html; charset=utf-8");
    if (r.url.path == "/answer" && r.method == "POST") {
      // The body is read before the lock is taken, so a slow sender does not hold the mutex.
      auto body = r.readBody();
      std::lock_guard lk(mu);
      // The body is sent back still form-encoded, which lets a test check the encoding as well as
      // the values.
      posted = body.value_or("");
      (void)w.write("<html><head><title>Answer</title></head><body>Thanks for the form: " + posted + "</body></html>");
      return;
    }
    if (r.url.path == "/redirect") {
      // The target is taken from the query, so a caller has to escape it. The header is set before
      // the status is written, because writing the status sends the headers.
      w.header().set("Location", r.url.queryValue("to"));
      w.writeHeader(302);
      return;
    }
    if (r.url.path == "/never") {
      // The start of a page, then nothing until the browser goes away.
      (void)w.write("<html><head><title>Slow</title></head><body><p>loading");
      (void)w.flush();
      // Holding the handler here keeps the response unfinished, so the document stays in its
      // loading state for as long as the browser is connected.
      r.ctx.wait();
      return;
    }
    for (const auto& [path, html] : kPages) {
      if (r.url.path == path) {
        (void)w.write(html);
        return;
      }
    }
    (void)w.write("<html><head><title>Home</title></head><body>Home</body></html>");
  }
};

// The order of the members matters at the end of a test. The registry goes first and releases the
// tools, then the session, and after it the site and the profile directory that the browser was
// using.
class BackgroundTools : public ::testing::Test {
 protected:
  platform::TempDir profiles;
  Site site;
  std::shared_ptr<HeadlessBrowserSession> session =
      std::make_shared<HeadlessBrowserSession>(HeadlessBrowserOptions{.profileRoot = profiles.path()});
  Registry registry;
  Context ctx = Context::background();

  void SetUp() override {
    // The second policy member is true, for full access. Under false the pages of the loopback
    // site would be refused unless their address had been allowed first.
    for (auto& t : backgroundBrowserTools(session, {profiles.path(), true})) registry.Register(t);
  }
  // Expects the call itself to succeed even when the browser step failed, since such failures are
  // records with "ok" false. The error message is evaluated only when the expectation fails, so a
  // good result is never asked for its error.
  ToolResult call(const std::string& name, const OJson& args = OJson::object()) {
    auto r = registry.Execute(ctx, name, args);
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : ToolResult{};
  }
  // The assertion leaves this helper and not the test that called it, so later checks still run
  // after a failed open. It does not suit /login, which opens with "ok" false.
  void open(const std::string& path) {
    auto r = call("background_browser_open", {{"url", site.url(path)}});
    ASSERT_EQ(r.result["ok"], true) << r.result;
  }
};

// A registry build takes each hidden-browser tool from one making of its set on the build's
// session; a build on another session, or a second one on the same, never gets another's tools.
TEST(HiddenBrowserEntries, EachBuildGetsEveryToolOfItsOwnSets) {
  auto build = [](std::shared_ptr<HeadlessBrowserSession> session) {
    Registry r;
    ToolSupplies s;
    s.Session = std::move(session);
    toolCatalogue().build(r, s, [](const CatalogueEntry& e) { return e.Group == ToolGroup::HiddenBrowser; });
    return r;
  };
  auto first = std::make_shared<HeadlessBrowserSession>();
  // The first and third registries share a session and the second has its own, which covers both
  // ways in which tools could be mixed up.
  auto a = build(first);
  auto b = build(std::make_shared<HeadlessBrowserSession>());
  auto again = build(first);
  size_t entries = 0;
  for (const auto* e : toolCatalogue().entries()) {
    if (e->Group != ToolGroup::HiddenBrowser) continue;
    ++entries;
    SCOPED_TRACE(e->Name);
    // The registries live until the end of the test and keep their tools alive, so an address
    // cannot be reused. Three distinct pointers therefore mean three distinct tools.
    std::set<const Tool*> seen;
    for (const auto* r : {&a, &b, &again}) {
      auto t = r->Get(e->Name);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->Name(), e->Name);
      seen.insert(t.get());
    }
    EXPECT_EQ(seen.size(), 3u);
  }
  // Without this count the test would also pass if the group were empty and the loop checked
  // nothing.
  EXPECT_EQ(entries, 30u);
}

// The table holds the edges of the rule: null and an array fail for not being objects, a blank or
// numeric error is ignored, and "pageReady" counts only as a real boolean. An empty object passes,
// so a record needs no explicit sign of success.
TEST(HiddenBrowserErrorResult, DecidesOkForEveryBrowserTool) {
  struct Case {
    OJson record;
    bool error;
  } cases[] = {
      {OJson(), true},
      {OJson::array(), true},
      {OJson::object(), false},
      {{{"error", " \t"}}, false},
      {{{"error", "gone"}}, true},
      {{{"error", 3}}, false},
      {{{"pageReady", false}}, true},
      {{{"pageReady", "false"}}, false},
      {{{"pageReady", true}, {"error", ""}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasHiddenBrowserErrorResult(c.record), c.error) << c.record;
}

TEST(BrowserArgs, ReadLeniently) {
  OJson args = {{"n", 2.9}, {"neg", -2.9}, {"i", 7}, {"digits", "12"}, {"flag", true}, {"flagText", "true"},
                {"text", " a "}, {"num", 5}};
  EXPECT_EQ(browserIntArg(args, "n"), 2);
  // Rounding down would give -3 here; the cut is toward zero.
  EXPECT_EQ(browserIntArg(args, "neg"), -2);
  EXPECT_EQ(browserIntArg(args, "i"), 7);
  // Text is not parsed as a number. The tools then use their defaults, as the text limit of "6"
  // shows further down.
  EXPECT_EQ(browserIntArg(args, "digits"), std::nullopt);
  EXPECT_EQ(browserIntArg(args, "flag"), std::nullopt);
  EXPECT_EQ(browserIntArg(args, "missing"), std::nullopt);
  EXPECT_TRUE(browserFlagArg(args, "flag"));
  EXPECT_FALSE(browserFlagArg(args, "flagText"));
  EXPECT_EQ(browserTextArg(args, "text"), " a ");
  EXPECT_EQ(browserTextArg(args, "num"), "");
}

TEST_F(BackgroundTools, ArgumentFaultsAreFailedRecordsAndStartNoBrowser) {
  auto open = call("background_browser_open");
  // Comparing the whole record also shows that nothing besides the echoed url is added.
  EXPECT_EQ(open.result, OJson({{"ok", false}, {"error", "url is required"}, {"url", ""}}));
  EXPECT_EQ(open.summary, "The hidden background browser hit an issue while opening the page.");
  auto notText = call("background_browser_open", {{"url", 5}});
  EXPECT_EQ(notText.result["error"], "url is required");

  auto click = call("background_browser_click", {{"selector", " "}, {"text", "\t"}});
  // The blanks come back untrimmed: they count as missing for the check but are echoed as sent.
  EXPECT_EQ(click.result,
            OJson({{"ok", false}, {"error", "selector or text is required"}, {"selector", " "}, {"text", "\t"}}));
  EXPECT_EQ(click.summary, "The hidden background browser could not click that element just now.");
  EXPECT_EQ(call("background_browser_type", {{"selector", "#a"}}).result["error"], "text is required");
  EXPECT_EQ(call("background_browser_type", {{"text", "x"}}).result["error"], "selector or label is required");
  EXPECT_EQ(call("background_browser_press_key", {{"key", " "}}).result["error"], "key is required");
  // -1 means that no browser process is running. The check stands last so that it covers each of
  // the calls above.
  EXPECT_EQ(session->browserPid(), -1);
}

// Without full access the hidden browser keeps to the scope of the other tools: workspace files,
// and this machine or its network only at a local service the user allowed, after redirects too.
TEST_F(BackgroundTools, WithoutFullAccessOpensOnlyWhatTheOtherToolsMayReach) {
  platform::TempDir work;
  platform::TempDir outside;
  ASSERT_TRUE(platform::writeFileAtomic(work.file("page.html"),
                                        "<html><head><title>Mine</title></head><body>mine</body></html>"));
  ASSERT_TRUE(platform::writeFileAtomic(outside.file("secret.html"), "<html><body>secret</body></html>"));
  Registry scoped;
  // These tools use the fixture's session under a narrower policy, with the work directory as the
  // workspace. The fixture's own registry can therefore look at the same browser afterwards.
  for (auto& t : backgroundBrowserTools(session, {work.path(), false})) scoped.Register(t);
  auto open = [&](const std::string& url) {
    auto r = scoped.Execute(ctx, "background_browser_open", {{"url", url}});
    EXPECT_TRUE(r) << url;
    return r ? r->result : OJson();
  };
  // It listens on another port, so allowing the first site does not allow this one.
  Site other;
  // Each address is paired with a part of the refusal it must get. The view-source entry wraps a
  // site address to show that the scheme itself is refused, and the localhost entry needs no
  // listener because the refusal comes before any connection.
  for (const auto& [url, refusal] : std::vector<std::pair<std::string, std::string>>{
           {"file://" + outside.file("secret.html"), "is outside the allowed workspace"},
           {"file:///etc/passwd", "is outside the allowed workspace"},
           {site.url("/form"), "add " + site.url("") + " to Features → Allowed local services"},
           {"http://localhost:9/", "loopback address"},
           {"view-source:" + site.url("/form"), "opens only http, https and workspace file addresses"}}) {
    auto rec = open(url);
    EXPECT_EQ(rec["ok"], false) << url;
    EXPECT_THAT(rec["error"].get<std::string>(), HasSubstr(refusal)) << url;
  }
  // This has to come before the first permitted address, which does start the browser.
  EXPECT_EQ(session->browserPid(), -1) << "a refused address starts no browser";

  auto mine = open("file://" + work.file("page.html"));
  EXPECT_EQ(mine["ok"], true) << mine;
  EXPECT_EQ(mine["title"], "Mine");

  // An allowed service that sends the browser on to another one: the page is left at once.
  setAllowedLocalServices({site.url("/")});
  // The allowed list now holds this site, so the address refused in the table above opens.
  EXPECT_EQ(open(site.url("/form"))["ok"], true);
  // Escaping keeps the second address whole as one query value. The first check passes because the
  // redirecting site is allowed, so the refusal must come from the check on where the browser
  // landed.
  auto sent = open(site.url("/redirect?to=") + http::queryEscape(other.url("/form")));
  EXPECT_EQ(sent["ok"], false);
  EXPECT_THAT(sent["error"].get<std::string>(), HasSubstr("add " + other.url("") + " to Features"));
  // The list is set by a free function and not through the session, so it is emptied again to keep
  // it from reaching later tests.
  setAllowedLocalServices({});
  auto state = call("background_browser_state");
  // The refusal alone would not show that the browser moved away; this asks the shared session
  // where it is now.
  EXPECT_NE(state.result.value("url", ""), other.url("/form"));
}

TEST_F(BackgroundTools, TypeSubmitsTheFormAndTheAnswerPageIsRead) {
  open("/form");
  // The label on the page reads "Your name", so this also covers a match that ignores case. The
  // text has 9 characters, and its ampersand must be escaped in the posted form.
  auto typed = call("background_browser_type", {{"label", "your name"}, {"text", "Ada & Bob"}, {"submit", true}});
  EXPECT_EQ(typed.result["ok"], true) << typed.result;
  EXPECT_EQ(typed.result["tag"], "input");
  EXPECT_EQ(typed.result["valueLength"], 9);
  EXPECT_EQ(typed.summary, "Filled the requested field in the hidden background browser.");
  auto text = call("background_browser_extract_text");
  EXPECT_EQ(text.result["ok"], true);
  // The colour was never chosen, so the select posts its first option.
  EXPECT_EQ(text.result["text"], "Thanks for the form: name=Ada+%26+Bob&colour=red");
  // A ready page has no such member, which is why its absence must not count as a failure.
  EXPECT_FALSE(text.result.contains("pageReady"));
  EXPECT_EQ(call("background_browser_extract_text", {{"limit", 6}}).result["text"], "Thanks");
  // The limit sent as text is ignored and the whole body comes back: 21 characters of greeting, 16
  // for the name field and 11 for the colour make 48.
  EXPECT_EQ(call("background_browser_extract_text", {{"limit", "6"}}).result["text"].get<std::string>().size(), 48u);
}

TEST_F(BackgroundTools, TypeFindsSelectsAndEditablesAndRefusesPlainElements) {
  open("/form");
  EXPECT_EQ(call("background_browser_type", {{"label", "Colour"}, {"text", "blue"}}).result["tag"], "select");
  EXPECT_EQ(call("background_browser_type", {{"selector", "#edit"}, {"text", "hi"}}).result["found"], true);
  // The div exists but is neither a field nor marked as editable. The record keeps the precise
  // reason in "error", while the summary is the general not-found one, because "found" is not
  // true.
  auto plain = call("background_browser_type", {{"selector", "#plain"}, {"text", "hi"}});
  EXPECT_EQ(plain.result["error"], "Target is not editable");
  EXPECT_EQ(plain.result["ok"], false);
  EXPECT_EQ(plain.summary, "Could not find a matching field to type into in the hidden background browser.");
  auto state = call("background_browser_extract_text");
  EXPECT_THAT(state.result["text"].get<std::string>(), HasSubstr("hi"));
  OJson values;
  // Reads the page directly, so the check does not depend on what the type tool reported about
  // itself.
  ASSERT_TRUE(session->eval(ctx, "[document.getElementById('c').value, document.getElementById('edit').textContent]",
                            &values, 0ms));
  EXPECT_EQ(values, OJson({"blue", "hi"}));
}

TEST_F(BackgroundTools, TypeIntoASelectPicksTheOptionOrFails) {
  open("/topic");
  // Returns the value of the select and the title, which the page's change handler sets. A select
  // altered without a change event would show the right value beside an old title.
  auto value = [&] {
    OJson v;
    EXPECT_TRUE(session->eval(ctx, "[document.getElementById('t').value, document.title]", &v, 0ms));
    return v;
  };
  // By visible text, by value, by a part of the text; the page hears the change.
  const std::pair<const char*, const char*> picks[] = {{"Support", "support"}, {"billing-2", "billing-2"}, {"sales enq", "sales"}};
  // "Support" is an option's text, "billing-2" is a value whose text is "Billing", and "sales enq"
  // is the start of "Sales enquiry" in another case. The last pick leaves "sales" selected, which
  // the check after the refused text relies on.
  for (const auto& [text, want] : picks) {
    auto r = call("background_browser_type", {{"label", "Topic"}, {"text", text}});
    EXPECT_EQ(r.result["ok"], true) << text << ": " << r.result;
    EXPECT_EQ(value(), OJson({want, std::string("topic:") + want})) << text;
  }
  auto none = call("background_browser_type", {{"label", "Topic"}, {"text", "Refund"}});
  EXPECT_EQ(none.result["ok"], false) << none.result;
  // The message lists the visible texts in page order, so the model can retry with one of them.
  // The entry with an empty value is listed too.
  EXPECT_EQ(none.result["error"], "No option of the select matches \"Refund\"; its options are: Choose one, Sales enquiry, "
                                  "Support, Billing");
  // A text that matches no option leaves the earlier choice and the title as they were.
  EXPECT_EQ(value(), OJson({"sales", "topic:sales"}));
}

TEST_F(BackgroundTools, ClickScoresCandidatesAndFollowsLabels) {
  open("/buttons");
  // Handlers on the page put a different word in the title for each target, so the title tells
  // which one took the click.
  auto title = [&] { return call("background_browser_state").result["title"]; };
  // The exact button (10 + 100 + 30) beats the longer link (10 + 30 - 12).
  auto hit = call("background_browser_click", {{"text", "sign in"}});
  // The scores come to 140 for the button and 28 for the link, although the link stands first on
  // the page.
  EXPECT_EQ(hit.result["ok"], true);
  EXPECT_EQ(hit.result["tag"], "button");
  EXPECT_EQ(hit.summary, "Clicked the requested element in the hidden background browser.");
  EXPECT_EQ(title(), "button");
  // The wrapper whose whole text equals the needle comes first in document order and wins the tie.
  call("background_browser_click", {{"text", "Go on"}});
  // The handler adds the id of the event's target. A click on the inner button would have bubbled
  // up and left "wrap:inner".
  EXPECT_EQ(title(), "wrap:wrap");
  // The text belongs to the label, yet the tag reported is that of the checkbox inside it.
  EXPECT_EQ(call("background_browser_click", {{"text", "I agree"}}).result["tag"], "input");
  OJson checked;
  ASSERT_TRUE(session->eval(ctx, "document.getElementById('agree').checked", &checked, 0ms));
  // The box starts unchecked, so this also shows that it was toggled once; a second toggle through
  // the label would have cleared it.
  EXPECT_EQ(checked, true);

  // A selector that matches nothing does not fall back to a search by an empty text.
  auto miss = call("background_browser_click", {{"selector", "#nothing"}});
  // With the text left out, an empty needle could match anything, so the miss must stay a miss.
  EXPECT_EQ(miss.result["found"], false);
  EXPECT_EQ(miss.result["ok"], false);
  EXPECT_EQ(miss.summary, "Could not find a matching element to click in the hidden background browser.");
  // A malformed selector is reported with its own message, so the model can tell it from one that
  // is valid but matches nothing.
  auto bad = call("background_browser_click", {{"selector", "[["}});
  EXPECT_EQ(bad.result["ok"], false);
  EXPECT_THAT(bad.result["error"].get<std::string>(), HasSubstr("not a valid selector"));
}

TEST_F(BackgroundTools, ElementsWaitKeysAndScroll) {
  open("/buttons");
  auto els = call("background_browser_elements", {{"maxResults", 100}});
  EXPECT_EQ(els.result["ok"], true);
  EXPECT_EQ(els.result["count"], els.result["elements"].size());
  // The request for 100 is cut to at most 30 entries.
  EXPECT_LE(els.result["count"].get<int>(), 30);
  const OJson& first = els.result["elements"][0];
  EXPECT_EQ(first["tag"], "a");
  EXPECT_EQ(first["text"], "Sign in to continue");
  // The link target is given as written in the page and not resolved against its address.
  EXPECT_EQ(first["href"], "#more");
  EXPECT_EQ(first["selector"], "html > body > a");
  EXPECT_EQ(els.summary, fmt::format("Found {} interactive element(s) in the hidden browser.", els.result["count"].get<int>()));
  EXPECT_EQ(call("background_browser_elements", {{"maxResults", 2}}).result["count"], 2);

  // The page fills in "Arrived" 300 ms after its script runs, so the wait may have to look more
  // than once. The lower-case text must match it all the same.
  auto arrived = call("background_browser_wait", {{"text", "arrived"}, {"timeoutSeconds", 5}});
  EXPECT_EQ(arrived.result["found"], true);
  EXPECT_EQ(arrived.result["ok"], true);
  // 1.9 is cut to 1 second.
  auto timedOut = call("background_browser_wait", {{"selector", "#never"}, {"timeoutSeconds", 1.9}});
  EXPECT_EQ(timedOut.result["found"], false);
  EXPECT_EQ(timedOut.result["ok"], false);
  // The page itself was ready. The failure comes from the missing element alone, which is why
  // "found" and not the state of the page decides "ok".
  EXPECT_EQ(timedOut.result["readyReason"], "ready");
  EXPECT_EQ(timedOut.result["selector"], "#never");
  EXPECT_EQ(timedOut.summary, "Timed out waiting in the hidden background browser.");

  open("/keys");
  auto tab = call("background_browser_press_key", {{"key", "Tab"}});
  EXPECT_EQ(tab.result["activeTag"], "input");  // no focus moved
  EXPECT_EQ(tab.summary, "Pressed Tab in the hidden background browser.");
  // Enter submits the form from its focused field. The page's submit handler sets the title and
  // returns false, so the browser stays on the page and the title can be read.
  call("background_browser_press_key", {{"key", "Enter"}});
  EXPECT_EQ(call("background_browser_state").result["title"], "sent");

  open("/tall");
  // Without arguments the default of 700 pixels down applies, and the page is 5000 pixels tall so
  // that it can move that far.
  auto down = call("background_browser_scroll");
  EXPECT_EQ(down.result["deltaX"], 0);
  EXPECT_EQ(down.result["deltaY"], 700);
  EXPECT_EQ(down.result["y"], 700);
  EXPECT_EQ(down.summary, "Scrolled the hidden background browser by (0, 700).");
  // With a horizontal distance the vertical default drops to 0. The summary gives the distance
  // asked for, not how far the page moved.
  EXPECT_EQ(call("background_browser_scroll", {{"deltaX", 300}}).summary,
            "Scrolled the hidden background browser by (300, 0).");
  // Explicit zeros are kept and not replaced by the default, so the page stays at 700.
  EXPECT_EQ(call("background_browser_scroll", {{"deltaX", 0}, {"deltaY", 0}}).result["y"], 700);
}

TEST_F(BackgroundTools, ScreenshotsStateReloadAndSignInPages) {
  // This must run before any page is opened: it shows that a new session has a blank page which
  // counts as usable.
  auto fresh = call("background_browser_state");
  EXPECT_EQ(fresh.result["url"], "about:blank");
  EXPECT_EQ(fresh.result["ok"], true);
  open("/tall");
  for (const char* name : {"background_browser_screenshot", "background_browser_capture"}) {
    auto shot = call(name);
    EXPECT_EQ(shot.result["ok"], true);
    auto png = base::base64::decode(shot.result["imageB64"].get<std::string>());
    ASSERT_TRUE(png);
    // The first eight bytes are the PNG signature, so the decoded data is an image and not an
    // error text.
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
  EXPECT_EQ(call("background_browser_reload").summary, "Reloaded and checked the hidden background browser page.");

  auto login = call("background_browser_open", {{"url", site.url("/login")}});
  // The password field marks the page as a sign-in page. It did load, but "ok" is false so that
  // the model learns a login is needed.
  EXPECT_EQ(login.result["ok"], false);
  EXPECT_EQ(login.result["readyReason"], "login-required");
  EXPECT_EQ(login.result["loginRequired"], true);
  EXPECT_EQ(login.summary,
            "The hidden background browser opened in an unstable state and could not confirm the page loaded correctly.");
  // A sign-in page is usable: the tools act on it, and its state says it is not ready.
  auto state = call("background_browser_state");
  EXPECT_EQ(state.result["ok"], false);
  // This is just the failure text of the state tool; the page is still open behind it.
  EXPECT_EQ(state.summary, "The hidden background browser has no usable page to inspect yet.");
}

TEST_F(BackgroundTools, APageThatNeverBecomesUsableFailsEveryTool) {
  // A second session with its own options, and tools of its own, since those of the fixture are
  // tied to the fixture's session.
  auto slow = std::make_shared<HeadlessBrowserSession>(
      HeadlessBrowserOptions{.waitScale = 0.1, .profileRoot = profiles.path()});
  Registry tools;
  for (auto& t : backgroundBrowserTools(slow, {profiles.path(), true})) tools.Register(t);
  // Navigates through the session directly and so passes by the open tool with its readiness
  // check; the other tools then meet a page that is still loading.
  ASSERT_TRUE(slow->run(ctx, {navigateAction(site.url("/never"))}));
  auto els = tools.Execute(ctx, "background_browser_elements", OJson::object());
  ASSERT_TRUE(els);
  EXPECT_EQ(els->result["ok"], false);
  // The one entry counted is the error object and not an element of the page.
  EXPECT_EQ(els->result["count"], 1);
  EXPECT_THAT(els->result["elements"][0]["error"].get<std::string>(), HasSubstr("reason=\"document-loading\""));
  EXPECT_EQ(els->summary, "The hidden background browser could not inspect page elements just now.");
  auto text = tools.Execute(ctx, "background_browser_extract_text", OJson::object());
  ASSERT_TRUE(text);
  // Here it is "pageReady" that makes the result a failure, through the plain rule.
  EXPECT_EQ(text->result["pageReady"], false);
  EXPECT_EQ(text->result["text"], "");
  EXPECT_EQ(text->result["ok"], false);
  EXPECT_EQ(text->summary, "The hidden background browser could not read the current page just now.");
  auto click = tools.Execute(ctx, "background_browser_click", {{"text", "x"}});
  ASSERT_TRUE(click);
  // The click reports a miss, so the not-found summary is used even though the real cause is the
  // unfinished page.
  EXPECT_EQ(click->result["found"], false);
  EXPECT_EQ(click->summary, "Could not find a matching element to click in the hidden background browser.");
  // Ends the browser, which also releases the site's handler still waiting on that request.
  slow->Close();
}

TEST_F(BackgroundTools, AnEndedRequestEndsAWaitAtOnce) {
  open("/tall");
  // The context ends after 1.5 seconds while the tool is told to wait for 600, so whichever limit
  // is honoured shows in the elapsed time.
  auto [limited, cancel] = Context::background().withTimeout(1500ms);
  auto start = std::chrono::steady_clock::now();
  auto r = registry.Execute(limited, "background_browser_wait", {{"selector", "#never"}, {"timeoutSeconds", 600}});
  // Cancelling after the call leaves the deadline as the thing that ends the wait, which the error
  // text below depends on.
  cancel();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result["ok"], false);
  EXPECT_EQ(r->result["error"], "context deadline exceeded");
  // The bound is loose to allow for a slow machine, yet far below the 600 seconds of the wait
  // itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(BackgroundTools, HumanInputBoundsAndItsEffectOnThePage) {
  // No page was opened yet. These two calls do not start a browser the way the tools do; they
  // report an ended session.
  EXPECT_EQ(session->HumanFrame(ctx).error().message(), "browser session has ended");
  EXPECT_EQ(session->HumanInput(ctx, "key", "Enter", 0, 0).error().message(), "browser session has ended");
  open("/echo");
  // NaN compares false with every number, so a check written as "below 0 or above the limit" would
  // let it through; the table makes sure it is refused.
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // The cases stand on both sides of each limit: coordinates from 0 to 8192 inclusive, a scroll of
  // up to 1000 either way, and key names in exact case. The text limit counts bytes: 4095 + 2 +
  // 4096 is 8193 bytes but 8192 characters, and it is refused. Both text cases are refused, so the
  // field is still empty afterwards.
  struct Case {
    const char* kind;
    std::string text;
    double x, y;
    const char* error;  // nullptr: sent
  } cases[] = {
      {"click", "", 0, 0, nullptr},
      {"click", "", 8192, 8192, nullptr},
      {"click", "", 8192.5, 10, "invalid coordinates"},
      {"click", "", -1, 10, "invalid coordinates"},
      {"scroll", "", nan, 10, "invalid coordinates"},
      {"scroll", "", 0, inf, "invalid coordinates"},
      {"scroll", "", 0, 1000, nullptr},
      {"scroll", "", 0, -1000, nullptr},
      {"scroll", "", 0, 1000.5, "invalid scroll"},
      {"key", "enter", 0, 0, "unsupported key"},
      {"key", "Tab", 0, 0, nullptr},
      {"text", std::string(8193, 'a'), 0, 0, "input is too long"},
      {"text", std::string(4095, 'a') + "\xC3\xA9" + std::string(4096, 'a'), 0, 0, "input is too long"},
      {"drag", "", 0, 0, "unsupported browser action"},
  };
  for (const auto& c : cases) {
    auto r = session->HumanInput(ctx, c.kind, c.text, c.x, c.y);
    if (c.error) {
      ASSERT_FALSE(r) << c.kind << " " << c.x << "," << c.y;
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      EXPECT_TRUE(r) << c.kind << " " << c.x << "," << c.y << ": " << r.error().message();
    }
  }
  // Focus the field by a click at its centre, then text reaches it as typed input.
  OJson centre;
  // The rectangle is relative to the viewport, and its centre is passed on unchanged as the click
  // position. The click is needed because the clicks and the Tab key above may have moved the
  // focus.
  ASSERT_TRUE(session->eval(ctx, "(() => { const r = document.getElementById('f').getBoundingClientRect(); "
                                 "return [r.left + r.width / 2, r.top + r.height / 2]; })()",
                            &centre, 0ms));
  ASSERT_TRUE(session->HumanInput(ctx, "click", "", centre[0].get<double>(), centre[1].get<double>()));
  // With "hi" in front this makes 8192 bytes, the longest text that is accepted.
  std::string exact(8190, 'b');
  ASSERT_TRUE(session->HumanInput(ctx, "text", "hi" + exact, 0, 0));
  auto state = session->pageState(ctx);
  ASSERT_TRUE(state);
  // The page repeats the field's content from its input handler, so this shows that the text
  // arrived as input events and not as a silently set value.
  EXPECT_EQ((*state)["previewText"].get<std::string>().substr(0, 10), "typed:hibb");
  // Six characters of "typed:" and the 8192 that were sent, so nothing was cut off.
  EXPECT_EQ((*state)["bodyTextLength"], 6 + 8192);

  auto frame = session->HumanFrame(ctx);
  ASSERT_TRUE(frame) << frame.error().message();
  EXPECT_EQ((*frame)["url"], site.url("/echo"));
  EXPECT_EQ((*frame)["width"], 1440);
  EXPECT_EQ(session->currentURL(), site.url("/echo"));

  session->Close();
  // After Close the session gives the same answer as one that was never started, and does not open
  // a new browser.
  EXPECT_EQ(session->HumanInput(ctx, "text", "x", 0, 0).error().message(), "browser session has ended");
}

}  // namespace
}  // namespace velunor::tools
