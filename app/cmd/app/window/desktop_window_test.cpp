// The desktop window: its texts and lists, and the window itself on a stand-in UI server under an
// X server of its own. The window test runs in a child run of this binary, since the toolkit keeps
// its display (and may keep a session bus) for the rest of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "app/cmd/app/window/desktop_window.hpp"
#include "app/cmd/app/test_support.hpp"
#include "app/webview/webview.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "net/http/server.hpp"
#include "platform/desktop/main_loop.hpp"
#include "platform/desktop/testing/desktop_session.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace velunor::app {
namespace {

using namespace std::chrono_literals;

TEST(DesktopWindowText, TitleAddressAndErrorBoxes) {
  EXPECT_EQ(windowTitle("3.7.0.40"), "Velunor AI v3.7.0.40");
  // The cut is at the first "-", so "3.7.0-rc1-5" loses "-rc1-5" and not just "-5"; a version
  // without one stays whole.
  EXPECT_EQ(windowTitle("3.7.0-rc1-5"), "Velunor AI v3.7.0");
  // An empty path opens "/", and the path is escaped as a query value, so "/" arrives as "%2F".
  EXPECT_EQ(windowURL(4100, "t-1", false, ""), "http://127.0.0.1:4100/auth?token=t-1&next=%2F");
  EXPECT_EQ(windowURL(4100, "t-1", false, "/settings"), "http://127.0.0.1:4100/auth?token=t-1&next=%2Fsettings");
  // In dev mode neither the port nor the token shows in the address: 3001 and "t-1" are passed and
  // both are gone.
  EXPECT_EQ(windowURL(3001, "t-1", true, ""), "http://localhost:5173");

  // The "%" shows that the error's text is never used as a format string, where "% b" would be
  // read as a conversion.
  base::Error err("100% broken");
  std::string box = desktopStartupErrorText(err, "/d/app.log");
  EXPECT_TRUE(base::startsWith(box, "Velunor AI couldn't start the desktop window.\n\n"));
  EXPECT_TRUE(base::endsWith(box, "\n\nError: 100% broken\n\nStartup log: /d/app.log"));
  EXPECT_EQ(desktopFatalErrorText("No endpoint.", &err, ""), "No endpoint.\n\nError: 100% broken");
  // A null error and a blank last argument each leave out their paragraph, so only the message
  // remains.
  EXPECT_EQ(desktopFatalErrorText("No endpoint.", nullptr, " "), "No endpoint.");
}

TEST(DesktopWindowText, ContextMenuItemsAreEnabledByPresenceAndLabelsReachThePageIntact) {
  setContextMenuItems(nlohmann::json::parse(R"([
    {"label": "Copy", "enabled": true},
    {"label": "Greyed"},
    {"separator": true},
    {"label": "Odd", "enabled": false},
    {"enabled": true},
    {"label": 5}])"));
  // Six items go in and four stay: the one with neither label nor separator and the one whose
  // label is a number are dropped.
  ASSERT_EQ(menu_get_item_count(), 4);
  const platform::ContextMenuItem* items = menu_get_items();
  ASSERT_NE(items, nullptr);
  EXPECT_STREQ(items[0].label, "Copy");
  EXPECT_EQ(items[0].enabled, 1);
  EXPECT_EQ(items[1].enabled, 0);
  EXPECT_EQ(items[2].separator, 1);
  EXPECT_EQ(items[3].enabled, 1);  // present, whatever its value
  setContextMenuItems(nlohmann::json::array());
  EXPECT_EQ(menu_get_item_count(), 0);
  EXPECT_EQ(menu_get_items(), nullptr);
  // nullptr becomes a JSON null here, which counts as an empty list just as the empty array does.
  setContextMenuItems(nullptr);
  EXPECT_EQ(menu_get_item_count(), 0);

  // The label holds quotes, a backslash and a line break. Written as a JSON string it cannot end
  // the argument early, and the single quote needs no escape.
  EXPECT_EQ(contextMenuResultScript("it's \"x\"\\\n"), R"(window.handleContextMenuResult("it's \"x\"\\\n"))");
}

TEST(DesktopWindowText, ChosenFilesAreCheckedByExtensionAndSize) {
  platform::TempDir dir("velunor-files-");
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("Report.PDF"), "%PDF-1.4 tiny"));
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("notes.txt"), "hello"));
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("archive.tar.gz"), "x"));
  // The size limit includes its last byte: 10 * 1024 * 1024 = 10485760 bytes pass, and one byte
  // more, as in big.md, is refused.
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("exact.md"), std::string(10 * 1024 * 1024, 'a')));
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("big.md"), std::string(10 * 1024 * 1024 + 1, 'a')));
  // Six paths give three entries in the order chosen. archive.tar.gz falls out by its extension,
  // missing.txt because there is nothing to read and big.md by its size; a refused file does not
  // spoil the others.
  auto answer = selectedFilesAnswer({dir.file("Report.PDF"), dir.file("archive.tar.gz"), dir.file("missing.txt"),
                                     dir.file("notes.txt"), dir.file("big.md"), dir.file("exact.md")});
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[0]["filename"], "Report.PDF");
  EXPECT_EQ(answer[0]["path"], dir.file("Report.PDF"));
  // The extension is compared without regard to case, so ".PDF" gets the PDF type while the
  // filename keeps its capitals.
  EXPECT_EQ(answer[0]["dataURL"], "data:application/pdf;base64," + base::base64::encode("%PDF-1.4 tiny"));
  EXPECT_EQ(answer[1]["dataURL"], "data:text/plain; charset=utf-8;base64," + base::base64::encode("hello"));
  EXPECT_EQ(answer[2]["filename"], "exact.md");
  EXPECT_TRUE(selectedFilesAnswer({dir.file("archive.tar.gz"), dir.file("big.md")}).is_null());
  EXPECT_TRUE(selectedFilesAnswer({}).is_null());
}

// The page of the stand-in UI server: it checks its requests, waits for the test to look at the
// still hidden window, then says it is ready; the key "x" asks for one more request.
const char* kPage = R"(<!doctype html><html><body style="background:#fff"><h1>chat</h1>
<a id="ext" href="https://example.com/docs?from=localhost">docs</a>
<iframe src="/preview"></iframe><script>
window.addEventListener('load', async () => {
  await fetch('/probe');
  try { await fetch(window.OTHER + '/probe', {mode: 'no-cors'}); } catch (e) {}
  await fetch('/before-ready');
  window.ready();
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'x') fetch('/after-key');
  if (e.key === 's') window.selectFiles();
  if (e.key === 'l') document.getElementById('ext').click();
});
window.__selectFilesCallback = (v) => fetch('/files', {method: 'POST', body: JSON.stringify(v)});
</script></body></html>)";

// What the handlers of both test servers saw, written and read under mu. The maps are keyed by tag
// and path, which keeps "other/probe" apart from "/probe"; a second request to the same key
// replaces the first one's header and cookie.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> paths;
  std::map<std::string, std::string> tokenHeader, tokenCookie;
  std::vector<std::string> filesAnswers;
  std::string frameReached;
  int pageLoads = 0;
  // Starts as true so that the check fails, rather than passes unnoticed, if the handler for
  // "/before-ready" never gets to set it.
  bool visibleBeforeReady = true;

  void note(const http::Request& r, const std::string& tag) {
    std::lock_guard lk(mu);
    paths.push_back(tag + r.url.path);
    tokenHeader[tag + r.url.path] = r.header.get("X-Velunor-Desktop-Token");
    tokenCookie[tag + r.url.path] = r.cookie("token").value_or("");
    // Only "/" on the UI server counts, so the number rises when the page is loaded again but not
    // for "/auth" or the other server.
    if (r.url.path == "/" && tag.empty()) ++pageLoads;
    cv.notify_all();
  }
  // Takes mu itself and so must not be called with mu held, since std::mutex is not recursive.
  bool has(const std::string& path) {
    std::lock_guard lk(mu);
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }
};

// xdotool's answer, trimmed; empty when it failed.
std::string xdotool(std::vector<std::string> args) {
  platform::ProcessOptions o;
  o.argv = {"xdotool"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.out = platform::Output::capture();
  auto r = platform::run(base::Context::background(), std::move(o), 20s);
  return r && r->status.success() ? base::trim(r->out) : "";
}

// Waits by running the main loop, because the window and its page only make progress while it
// turns; a plain sleep here would stall them. done runs between turns and must return quickly.
// False after 90 seconds.
bool pumpUntil(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + 90s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    platform::MainLoop::main().iterate(50ms);
  }
  return true;
}

TEST(DesktopWindowChild, ShowsThePageWhenReadyWithTheTokenOnItsOwnRequestsOnly) {
  if (platform::getEnv("VELUNOR_WINDOW_TEST_CHILD") != "1") GTEST_SKIP() << "runs in the child run";
  auto session = platform::testing::DesktopSession::start();
  ASSERT_TRUE(session) << session.error().message();
  (void)session->release();  // lives as long as the process

  const std::string token = "4d1c2a9e-0b7f-4f57-9a53-8f2f0c1d2e3b";
  // Declared before both servers, whose handlers refer to it, so that it is destroyed after them.
  Seen seen;
  // Same host, another port: for the page this is a different origin, although cookies make no
  // difference between ports.
  http::Server other([&](http::ResponseWriter& w, http::Request& r) {
    seen.note(r, "other");
    w.header().set("Access-Control-Allow-Origin", "*");
  });
  // Port 0 lets the system choose a free port, so port() and the origin built from it are only
  // known after listen.
  ASSERT_TRUE(other.listen("127.0.0.1:0").has_value());
  std::string otherOrigin = "http://127.0.0.1:" + std::to_string(other.port());
  http::Server ui([&](http::ResponseWriter& w, http::Request& r) {
    seen.note(r, "");
    // Plays the part of the real sign-in step in windowURL's address: the token becomes the cookie
    // and "next" the redirect target, so "next=%2F" leads to "/".
    if (r.url.path == "/auth") {
      w.header().set("Set-Cookie", "token=" + r.url.query().get("token") + "; Path=/; HttpOnly; SameSite=Strict");
      w.header().set("Location", r.url.query().get("next"));
      w.writeHeader(302);
    } else if (r.url.path == "/") {
      w.header().set("Content-Type", "text/html");
      (void)w.write("<script>window.OTHER='" + otherOrigin + "'</script>" + std::string(kPage));
    } else if (r.url.path == "/preview") {
      // A previewed page as the preview routes send it: sandboxed, so its origin is opaque.
      w.header().set("Content-Security-Policy", "sandbox allow-scripts");
      w.header().set("Content-Type", "text/html");
      (void)w.write("<script>let how='none';"
                    "try{window.parent.__velunorBridge.call('ready',[]);how='parent'}catch(e){}"
                    "try{window.webkit.messageHandlers.velunor.postMessage(JSON.stringify({kind:'leave',url:'https://evil.example/'}));}catch(e){}"
                    "fetch('/frame-report?reached='+how);</script>");
    } else if (r.url.path == "/frame-report") {
      std::lock_guard lk(seen.mu);
      // "parent" if the frame's call into the page's bridge went through, "none" if it threw.
      seen.frameReached = r.url.query().get("reached");
    } else if (r.url.path == "/files") {
      // The body is read before the lock is taken, so that a slow upload does not hold up the
      // other handlers.
      auto body = r.readBody();
      std::lock_guard lk(seen.mu);
      seen.filesAnswers.push_back(body.value_or(""));
    } else if (r.url.path == "/before-ready") {
      // The page awaits this answer before it calls ready, so the window has to be hidden for as
      // long as the search takes.
      std::string visible = xdotool({"search", "--onlyvisible", "--name", "^Velunor AI v"});
      std::lock_guard lk(seen.mu);
      seen.visibleBeforeReady = !visible.empty();
    }
  });
  ASSERT_TRUE(ui.listen("127.0.0.1:0").has_value());

  platform::TempDir data("velunor-window-");
  // The file dialog's stand-in answers with what the test wrote last.
  ASSERT_TRUE(platform::writeFileAtomic(data.file("zenity"), "#!/bin/sh\ncat '" + data.file("answer") + "'\n", 0755));
  ASSERT_TRUE(platform::writeFileAtomic(data.file("notes.md"), "# hi"));
  ASSERT_TRUE(platform::writeFileAtomic(data.file("tool.exe"), "MZ"));
  // Two paths with the byte 0x1f between them. tool.exe is there to be refused, so the page should
  // receive one entry.
  ASSERT_TRUE(platform::writeFileAtomic(data.file("answer"), data.file("notes.md") + "\x1f" + data.file("tool.exe") + "\n"));
  testing::BrowserStub browser(data);
  // The test's folder comes first so that its zenity is found before an installed one; the old
  // PATH stays at the end for xdotool and the shell.
  platform::ScopedEnv path("PATH", data.path() + ":" + browser.binDir() + ":" + platform::getEnv("PATH"));
  DesktopWindowOptions o;
  o.port = ui.port();
  o.token = token;
  o.version = "3.7.0.40-dev";
  o.dataDir = data.path();
  o.hasTray = [] { return false; };
  // Only the page's ready call may show the window here, however slow a loaded machine makes it.
  o.revealTimeout = std::chrono::minutes(5);
  DesktopWebview window(o);
  // Run returns once the window is open; the page loads afterwards, while pumpUntil turns the main
  // loop.
  ASSERT_TRUE(window.Run(""));
  EXPECT_TRUE(window.IsRunning());

  // The name is a regular expression, and its "$" makes sure that "-dev" has been cut from the
  // title.
  ASSERT_TRUE(pumpUntil([&] { return !xdotool({"search", "--onlyvisible", "--name", "^Velunor AI v3.7.0.40$"}).empty(); }));
  EXPECT_FALSE(seen.visibleBeforeReady);
  ASSERT_TRUE(seen.has("/before-ready"));
  {
    std::lock_guard lk(seen.mu);
    // The cookie has to be in place before the page is asked for, so "/auth" must be the very
    // first request.
    EXPECT_EQ(seen.paths.front(), "/auth");
    EXPECT_EQ(seen.tokenHeader["/probe"], token);
    EXPECT_EQ(seen.tokenCookie["/probe"], token);
    EXPECT_EQ(seen.tokenHeader["other/probe"], "");
    EXPECT_EQ(seen.tokenCookie["other/probe"], "");
  }
  // The sandboxed frame reached neither the bridge nor the token.
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard lk(seen.mu);
    return !seen.frameReached.empty();
  }));
  {
    std::lock_guard lk(seen.mu);
    // The frame comes from the UI server itself, so an address check alone would let the token
    // through; its opaque origin has to make the difference.
    EXPECT_EQ(seen.tokenHeader["/frame-report"], "");
    EXPECT_EQ(seen.tokenCookie["/frame-report"], "");
    EXPECT_EQ(seen.frameReached, "none");
  }

  // ctrl+r does not reload; the key after it still reaches the same page.
  std::string id = xdotool({"search", "--onlyvisible", "--name", "^Velunor AI v"});
  xdotool({"windowfocus", "--sync", id});
  xdotool({"key", "--window", id, "ctrl+r"});
  xdotool({"key", "--window", id, "x"});
  ASSERT_TRUE(pumpUntil([&] { return seen.has("/after-key"); }));
  {
    std::lock_guard lk(seen.mu);
    // A reload would ask for "/" again and make this 2.
    EXPECT_EQ(seen.pageLoads, 1);
  }

  // A link elsewhere goes to the browser; the window stays on its page.
  std::atomic<bool> opened{false};
  std::string openedWith;
  // browser.next() waits for the browser to be started, which needs the main loop to handle the
  // click, so it waits on a thread of its own. openedWith is read only after the join.
  std::thread reader([&] {
    openedWith = browser.next();
    opened = true;
  });
  xdotool({"key", "--window", id, "l"});
  pumpUntil([&] { return opened.load(); });
  reader.join();
  // The query contains "localhost" on purpose: the link's host decides where it opens, not a word
  // somewhere in the address.
  EXPECT_EQ(openedWith, "https://example.com/docs?from=localhost\n");

  // Files chosen in the dialog reach the page's callback; when none is accepted, null does.
  auto answers = [&] {
    std::lock_guard lk(seen.mu);
    return seen.filesAnswers.size();
  };
  xdotool({"key", "--window", id, "s"});
  ASSERT_TRUE(pumpUntil([&] { return answers() == 1; }));
  ASSERT_TRUE(platform::writeFileAtomic(data.file("answer"), data.file("tool.exe") + "\n"));
  xdotool({"key", "--window", id, "s"});
  ASSERT_TRUE(pumpUntil([&] { return answers() == 2; }));
  {
    std::lock_guard lk(seen.mu);
    // With exceptions off, text that does not parse gives a discarded value, which the is_array
    // check then reports along with the text.
    auto first = nlohmann::json::parse(seen.filesAnswers[0], nullptr, false);
    ASSERT_TRUE(first.is_array()) << seen.filesAnswers[0];
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["filename"], "notes.md");
    EXPECT_EQ(seen.filesAnswers[1], "null");
    EXPECT_EQ(seen.pageLoads, 1);
    EXPECT_TRUE(std::find(seen.paths.begin(), seen.paths.end(), "/frame-report") != seen.paths.end());
  }
  window.Terminate();
  EXPECT_FALSE(window.IsRunning());
}

TEST(DesktopWindow, WithoutADisplayNoWindowOpensAndNoBoxWaits) {
  if (!platform::getEnv("DISPLAY").empty()) GTEST_SKIP() << "a display is set";
  auto made = webview::NewWindow({});
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message(), "failed to create desktop webview");
  DesktopWebview window({});
  // Run has to come back with false on its own; an error box waiting for a click would hang the
  // test here.
  EXPECT_FALSE(window.Run("/"));
  EXPECT_FALSE(window.IsRunning());
}

TEST(DesktopWindow, OpensHiddenShowsWhenReadyAndKeepsItsTokenToItself) {
  platform::ProcessOptions o;
  o.argv = {"/proc/self/exe", "--gtest_filter=DesktopWindowChild.*"};
  // o.env is given as a full list, so the present environment is copied and the marker that lets
  // the child test run is added to it.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("VELUNOR_WINDOW_TEST_CHILD=1");
  o.env = env;
  o.out = platform::Output::capture();
  o.err = platform::Output::sameAsStdout();
  auto r = platform::run(base::Context::background(), std::move(o), 400s);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->status.success()) << r->out;
  // A skipped test also ends with exit code 0, so the exit code alone would not show that the
  // child test really ran.
  EXPECT_TRUE(base::contains(r->out, "[  PASSED  ] 1 test")) << r->out;
}

}  // namespace
}  // namespace velunor::app
