// `velunor-dev browser` from the outside: the program, its lines and what it leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "app/tools/tool.hpp"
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

class DevBrowser : public ::testing::Test {
 protected:
  platform::TempDir homeDir;
  ProfileWatch profiles;
  http::Server site{[](http::ResponseWriter& w, http::Request&) {
    w.header().set("Content-Type", "text/html");
    (void)w.write("<html><head><title>Fixture</title></head><body>Hello</body></html>");
  }};

  void SetUp() override { ASSERT_TRUE(site.listen("127.0.0.1:0")); }
  std::string home() { return "http://" + site.address() + "/"; }

  platform::ProcessOptions dev(std::vector<std::string> args) {
    platform::ProcessOptions o;
    o.argv = {std::string(VELUNOR_BIN_DIR) + "/velunor-dev", "browser"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + homeDir.path()};
    o.out = platform::Output::capture();
    o.err = platform::Output::capture();
    return o;
  }
  static std::vector<OJson> lines(const std::string& out) {
    std::vector<OJson> v;
    for (auto& l : base::split(base::trim(out), "\n")) v.push_back(base::json::parseOrdered(l).value_or(OJson(l)));
    return v;
  }
  static size_t starts(const std::string& err) {
    size_t n = 0;
    for (size_t at = 0; (at = err.find("hidden browser started", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // Nothing left: no profile, nothing written to the home folder.
  bool leftNothing() { return profiles.added() == 0 && fs::is_empty(homeDir.path()); }
};

TEST_F(DevBrowser, KilledBrowserRecoversWithOneRestart) {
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
  EXPECT_TRUE(leftNothing());
}

TEST_F(DevBrowser, ErrorsAreLinesAndBadCommandLinesRunNothing) {
  auto r = platform::run(Context::background(), dev({"open", "  ", "close"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.exitCode(), 1);
  auto out = lines(r->out);
  ASSERT_EQ(out.size(), 2u) << r->out;
  EXPECT_EQ(out[0], OJson({{"op", "open"}, {"error", "url is required"}}));
  EXPECT_EQ(starts(r->err), 0u);

  for (auto args : {std::vector<std::string>{"state", "fly"}, {"open"}, {"sleep", "soon"}, {"sleep", "inf"}, {}}) {
    auto bad = platform::run(Context::background(), dev(args));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status.exitCode(), 2);
    EXPECT_EQ(bad->out, "");
    EXPECT_EQ(starts(bad->err), 0u);
  }
}

TEST_F(DevBrowser, InterruptEndsTheRunningOperationAndClosesTheBrowser) {
  std::mutex mu;
  std::condition_variable cv;
  std::string seen;
  auto o = dev({"open", home(), "sleep", "600", "state"});
  o.onOutput = [&](platform::Stream st, std::string_view d) {
    if (st != platform::Stream::Stdout) return;
    std::lock_guard lk(mu);
    seen.append(d);
    cv.notify_all();
  };
  auto p = platform::Process::start(std::move(o));
  ASSERT_TRUE(p);
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return seen.find('\n') != std::string::npos; });
  }
  p->interrupt();
  auto st = p->wait(Context::background());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->exitCode(), 1);
  auto out = lines(p->takeStdout());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], OJson({{"op", "sleep"}, {"error", "context canceled"}}));
  EXPECT_TRUE(leftNothing());
}

}  // namespace
}  // namespace velunor::tools
