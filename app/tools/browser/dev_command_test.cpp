// `velunor-dev browser` from the outside: the program, its lines and what it leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "app/tools/tool.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "net/http/server.hpp"
#include "app/tools/browser/profile_watch_test_util.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using base::Context;
using ::testing::HasSubstr;

// Runs the built program as a child process against an HTTP site served inside the test. The
// child's stdout carries the result lines; its stderr carries the log, from which browser starts
// and profiles are counted. HOME is a temporary folder made for each test, so that anything the
// child leaves there can be noticed.
class DevBrowser : public ::testing::Test {
 protected:
  platform::TempDir homeDir;
  // Guards `posted`: the site's handler runs while the test's own thread is waiting for the child.
  std::mutex postedMu;
  std::string posted;
  http::Server site{[this](http::ResponseWriter& w, http::Request& r) {
    w.header().set("Content-Type", "text/html");
    if (r.url.path == "/form") {
      (void)w.write("<html><body><form method=post action=/answer><label>Your name <input name=who></label></form>"
                    "</body></html>");
    } else if (r.url.path == "/answer") {
      std::lock_guard lk(postedMu);
      posted = r.readBody().value_or("");
      (void)w.write("<html><body>Welcome aboard, " + posted + "</body></html>");
    } else if (r.url.path == "/tall") {
      (void)w.write("<html><body><div style='height:4000px'>tall</div></body></html>");
    } else if (r.url.path == "/echo") {
      (void)w.write("<html><body><input id=f autofocus oninput=\"document.getElementById('o').textContent="
                    "'got:'+this.value\"><p id=o>none</p><script>document.getElementById('f').focus()</script>"
                    "</body></html>");
    } else {
      (void)w.write("<html><head><title>Fixture</title></head><body>Hello</body></html>");
    }
  }};

  // Port 0 lets the system pick a free port; home() then reads the real one from the server's
  // address.
  void SetUp() override { ASSERT_TRUE(site.listen("127.0.0.1:0")); }
  std::string home() { return "http://" + site.address() + "/"; }

  // `command` is the program's first word: "browser" for the operations, "tool" for calls of the
  // agent tools by name.
  platform::ProcessOptions dev(std::vector<std::string> args, const char* command = "browser") {
    platform::ProcessOptions o;
    o.argv = {std::string(VELUNOR_BIN_DIR) + "/velunor-dev", command};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + homeDir.path()};
    o.out = platform::Output::capture();
    o.err = platform::Output::capture();
    return o;
  }
  // A line that is not JSON is kept as a JSON string, so a stray print shows up in a comparison
  // and is not lost.
  static std::vector<OJson> lines(const std::string& out) {
    std::vector<OJson> v;
    for (auto& l : base::split(base::trim(out), "\n")) v.push_back(base::json::parseOrdered(l).value_or(OJson(l)));
    return v;
  }
  // Browser starts are counted by their log text, which tells a reused browser from a restarted
  // one. The ++at moves past the match just found; otherwise find would return it again.
  static size_t starts(const std::string& err) {
    size_t n = 0;
    for (size_t at = 0; (at = err.find("hidden browser started", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // Nothing left: none of the run's profiles, nothing written to the home folder.
  bool leftNothing(const std::string& err) {
    return allRemoved(startedProfiles(err)) && fs::is_empty(homeDir.path());
  }
};

TEST_F(DevBrowser, KilledBrowserRecoversWithOneRestart) {
  // "kill" ends the browser but not the session object, so "state" has to bring up a second
  // browser. That one begins at about:blank, not at the page opened before, and has a profile of
  // its own: two starts, two profiles.
  auto r = platform::run(Context::background(), dev({"open", home(), "kill", "state"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.exitCode(), 0) << r->err;
  auto out = lines(r->out);
  ASSERT_EQ(out.size(), 3u) << r->out;
  EXPECT_EQ(out[0]["op"], "open");
  EXPECT_EQ(out[0]["result"]["pageReady"], true);
  EXPECT_EQ(out[0]["result"]["title"], "Fixture");
  EXPECT_EQ(out[1], OJson({{"op", "kill"}, {"result", nullptr}}));
  EXPECT_EQ(out[2]["result"]["url"], "about:blank");
  EXPECT_EQ(out[2]["result"]["pageReady"], true);
  EXPECT_EQ(starts(r->err), 2u);
  EXPECT_THAT(r->err, HasSubstr("path=/usr/bin/chromium mode=headless"));
  EXPECT_TRUE(leftNothing(r->err));
  EXPECT_EQ(startedProfiles(r->err).size(), 2u);
}

TEST_F(DevBrowser, ErrorsAreLinesAndBadCommandLinesRunNothing) {
  // A URL of blanks counts as none and is refused before a browser starts. "close" still runs
  // after the failure, hence two lines and exit code 1.
  auto r = platform::run(Context::background(), dev({"open", "  ", "close"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.exitCode(), 1);
  auto out = lines(r->out);
  ASSERT_EQ(out.size(), 2u) << r->out;
  EXPECT_EQ(out[0], OJson({{"op", "open"}, {"error", "url is required"}}));
  EXPECT_EQ(starts(r->err), 0u);

  // In order: an unknown word after a good one, a missing operand, a duration that is not a
  // number, one that is not finite, and no operation at all. The first case shows that "state"
  // does not run when a later word is unreadable.
  for (auto args : {std::vector<std::string>{"state", "fly"}, {"open"}, {"sleep", "soon"}, {"sleep", "inf"}, {}}) {
    auto bad = platform::run(Context::background(), dev(args));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status.exitCode(), 2);
    EXPECT_EQ(bad->out, "");
    EXPECT_EQ(starts(bad->err), 0u);
  }
}

TEST_F(DevBrowser, FramesAndTheUsersInput) {
  // Input needs a browser that is already there: unlike "state", it reports an error and starts
  // none.
  auto none = platform::run(Context::background(), dev({"input", "key", "Enter", "0", "0"}));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status.exitCode(), 1);
  EXPECT_EQ(lines(none->out)[0], OJson({{"op", "input"}, {"error", "browser session has ended"}}));
  EXPECT_EQ(starts(none->err), 0u);

  // The click at "nan" fails inside the method and alone accounts for exit code 1. The text typed
  // next still arrives, because a failed operation does not end the run.
  auto r = platform::run(Context::background(), dev({"open", home() + "echo", "frame", "input", "click", "", "nan", "0",
                                                     "input", "text", "hello", "0", "0", "state"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.exitCode(), 1) << r->err;
  auto out = lines(r->out);
  ASSERT_EQ(out.size(), 5u) << r->out;
  const OJson& frame = out[1]["result"];
  EXPECT_EQ(frame["url"], home() + "echo");
  EXPECT_EQ(frame["width"], 1440);
  auto png = base::base64::decode(frame["image"].get<std::string>());
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 24u);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  // A PNG has 8 signature bytes, then the first chunk's 4-byte length and 4-byte type, so the
  // width is at byte 16 and the height at 20, both big-endian. That is why more than 24 bytes are
  // required above. The uint8_t casts keep bytes over 0x7F from being sign-extended.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t((*png)[at])) << 24) | (uint32_t(uint8_t((*png)[at + 1])) << 16) |
           (uint32_t(uint8_t((*png)[at + 2])) << 8) | uint32_t(uint8_t((*png)[at + 3]));
  };
  EXPECT_EQ(be32(16), frame["width"].get<uint32_t>());
  EXPECT_EQ(be32(20), frame["height"].get<uint32_t>());
  EXPECT_EQ(out[2], OJson({{"op", "input"}, {"error", "invalid coordinates"}}));
  EXPECT_EQ(out[3], OJson({{"op", "input"}, {"result", true}}));
  // The page writes "got:" from its oninput handler, so this text proves that the typing raised a
  // real input event.
  EXPECT_EQ(out[4]["result"]["previewText"], "got:hello");
  EXPECT_TRUE(leftNothing(r->err));
}

TEST_F(DevBrowser, ToolCallsRunInOrderOnOneBrowser) {
  platform::TempDir work;
  std::string w = "--workdir=" + work.path();
  // JSON arguments may follow a tool's name; no_such_tool and the text extraction are given none.
  // Six calls make six lines, and the unknown tool does not stop the calls after it.
  auto r = platform::run(Context::background(),
                         // The pages are a service on this machine: full access reaches it.
                         dev({w, "--full-access", "background_browser_open", OJson({{"url", home() + "form"}}).dump(),
                              "background_browser_type",
                              R"({"label":"Your name","text":"Ada","submit":true})", "no_such_tool",
                              "background_browser_extract_text", "background_browser_open",
                              OJson({{"url", home() + "tall"}}).dump(), "background_browser_scroll", "{}"},
                             "tool"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.exitCode(), 1) << r->err;
  auto out = lines(r->out);
  ASSERT_EQ(out.size(), 6u) << r->out;
  EXPECT_EQ(out[0]["result"]["ok"], true);
  EXPECT_EQ(out[1]["result"]["ok"], true);
  EXPECT_EQ(out[2], OJson({{"error", "unknown tool: no_such_tool"}}));
  // The answer page echoes the request body, so the form was both submitted and followed to its
  // result.
  EXPECT_EQ(out[3]["result"]["text"], "Welcome aboard, who=Ada");
  {
    std::lock_guard lk(postedMu);
    EXPECT_EQ(posted, "who=Ada");
  }
  // Empty arguments scroll by the default, 0 across and 700 down. The page is 4000 pixels tall,
  // which leaves room for the full distance.
  const OJson& scrolled = out[5]["result"];
  EXPECT_EQ(scrolled["deltaX"], 0);
  EXPECT_EQ(scrolled["deltaY"], 700);
  EXPECT_EQ(scrolled["y"], 700);
  EXPECT_EQ(out[5]["summary"], "Scrolled the hidden background browser by (0, 700).");
  // One start for all the calls: they share a browser, and the second open reuses it.
  EXPECT_EQ(starts(r->err), 1u);
  EXPECT_TRUE(allRemoved(startedProfiles(r->err)));

  // An argument fault starts no browser.
  auto open = platform::run(Context::background(), dev({w, "background_browser_open", "{}"}, "tool"));
  ASSERT_TRUE(open);
  EXPECT_EQ(lines(open->out)[0],
            OJson({{"result", {{"ok", false}, {"error", "url is required"}, {"url", ""}}},
                   {"summary", "The hidden background browser hit an issue while opening the page."}}));
  EXPECT_EQ(starts(open->err), 0u);
}

TEST_F(DevBrowser, InterruptEndsTheRunningOperationAndClosesTheBrowser) {
  std::mutex mu;
  std::condition_variable cv;
  std::string seen;
  auto o = dev({"open", home(), "sleep", "600", "state"});
  o.onOutput = [&](platform::Stream st, std::string_view d) {
    // Only stdout is watched, since log text on stderr could contain a newline before the first
    // result.
    if (st != platform::Stream::Stdout) return;
    std::lock_guard lk(mu);
    seen.append(d);
    cv.notify_all();
  };
  auto p = platform::Process::start(std::move(o));
  ASSERT_TRUE(p);
  {
    std::unique_lock lk(mu);
    // The first newline means "open" has been reported, so the interrupt cannot fall into the
    // browser's start or the page load.
    cv.wait(lk, [&] { return seen.find('\n') != std::string::npos; });
  }
  p->interrupt();
  auto st = p->wait(Context::background());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->exitCode(), 1);
  auto out = lines(p->takeStdout());
  // Two lines for three operations: the sleep reports its error, and "state" is not run once the
  // context has ended.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], OJson({{"op", "sleep"}, {"error", "context canceled"}}));
  std::string err = p->takeStderr();
  EXPECT_EQ(startedProfiles(err).size(), 1u);
  EXPECT_TRUE(leftNothing(err));
}

}  // namespace
}  // namespace velunor::tools
