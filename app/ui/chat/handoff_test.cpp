/*
 * Drives a hand-off from both ends: the wait runs on its own thread while the test thread sends
 * requests through the real route handler or moves the clock. The fixture joins a server, a fake
 * browser and a clock that stands still until told to move, so ten minutes pass without real
 * waiting. A test first calls startWaiting, which returns once the wait has registered with the
 * clock, then causes one ending (an answer, a cancelled context or the deadline) and reads the
 * outcome from the future. Each test must bring about such an ending, because the hand-moved clock
 * never ends a wait by itself.
 */
#include "app/ui/chat/handoff.hpp"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/tools/hidden_browser_session.hpp"
#include "app/ui/routes/route_table.hpp"
#include "app/ui/server.hpp"
#include "app/ui/server_test_support.hpp"
#include "app/ui/test_support.hpp"
#include "base/json.hpp"
#include "net/http/recorder.hpp"

namespace velunor::ui {
namespace {

using OJson = nlohmann::ordered_json;

// A clock moved by hand: waiters block until advance() wakes them.
class handClock final : public HandoffClock {
 public:
  time_point now() override {
    std::lock_guard lk(mu);
    return t;
  }
  // The caller holds lk from here until cv.wait releases it, and advance() locks that same mutex
  // before it notifies. A wake-up therefore cannot fall between the registration and the wait.
  void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, time_point until) override {
    {
      std::lock_guard g(mu);
      if (t >= until) return;  // moved on between the caller's look and this wait
      waiting.push_back({&cv, lk.mutex()});
      waitingCv.notify_all();
    }
    // No timeout is given: only a notification, from advance(), put() or the end of the context,
    // or a spurious wake-up returns from this.
    cv.wait(lk);
    std::lock_guard g(mu);
    // Runs after every wake-up, whatever its cause, so that advance() does not later touch the
    // condition variable of a finished wait.
    std::erase_if(waiting, [&](auto& w) { return w.first == &cv; });
  }
  void awaitWaiter() {
    std::unique_lock lk(mu);
    waitingCv.wait(lk, [&] { return !waiting.empty(); });
  }
  void advance(std::chrono::seconds d) {
    std::vector<std::pair<std::condition_variable*, std::mutex*>> wake;
    {
      std::lock_guard lk(mu);
      t += d;
      // Copied so that mu is free before the waiters' mutexes are taken. waitUntil locks in the
      // order lk, then mu; holding mu while locking *m would be the reverse order and could
      // deadlock.
      wake = waiting;
    }
    for (auto [cv, m] : wake) {
      std::lock_guard g(*m);
      cv->notify_all();
    }
  }

  std::mutex mu;
  std::condition_variable waitingCv;
  time_point t{};
  std::vector<std::pair<std::condition_variable*, std::mutex*>> waiting;
};

class fakeBrowser final : public tools::HiddenBrowserSession {
 public:
  void Close() override {}
  base::Result<OJson> pageState(const base::Context&) override { return OJson{{"url", "https://example.org/"}}; }
  base::Result<OJson> HumanFrame(const base::Context&) override {
    if (!frameWorks) return base::fail("browser session has ended");
    return OJson{{"image", "iVBORw0K"}, {"url", "https://example.org/"}, {"width", 800}, {"height", 600}};
  }
  base::Result<> HumanInput(const base::Context&, std::string_view kind, std::string_view text, double x,
                            double y) override {
    // Recorded before the outcome is decided, so a refused key is listed too. Coordinates are cut
    // to whole numbers: text "hello" at 1, 2 becomes "text:hello:1,2".
    inputs.push_back(std::string(kind) + ":" + std::string(text) + ":" + std::to_string(int(x)) + "," +
                     std::to_string(int(y)));
    if (kind == "key" && text != "Enter") return base::fail("unsupported key");
    return {};
  }
  bool frameWorks = true;
  std::vector<std::string> inputs;
};

class Handoff : public ::testing::Test {
 protected:
  void SetUp() override {
    ui.Token = "t";
    // The wait started by startWaiting takes its clock from here.
    ui.handoffClock = clock;
  }
  // Runs the handler on the calling thread and returns the finished response; the token matches
  // the one given to the server in SetUp.
  http::ResponseRecorder send(std::string_view method, const std::string& id, std::string body = {},
                              std::string_view fetchSite = "same-origin") {
    auto r = testing::makeRequest(method, "/api/v1/computer/handoff/" + id);
    r.header.set("X-Velunor-Desktop-Token", "t");
    r.header.set("Sec-Fetch-Site", std::string(fetchSite));
    r.body = http::stringBody(std::move(body));
    http::ResponseRecorder w;
    handler(w, r);
    return w;
  }
  // Starts a hand-off and its wait on a thread of its own.
  std::pair<std::string, std::future<base::Result<>>> startWaiting(base::Context ctx = base::Context::background()) {
    auto started = startComputerHandoff(ui.computerHandoffs, browser);
    EXPECT_TRUE(started);
    auto [id, h] = *started;
    // The thread gets its own copies of ctx, id and h but uses the fixture through `this`. The
    // future of std::async blocks in its destructor until the thread ends, so a wait left open
    // would hang the test.
    auto done = std::async(std::launch::async, [this, ctx, id, h] { return waitComputerHandoff(ui.computerHandoffs, ui.handoffClock, ctx, id, h); });
    // Without this, a test could act before the wait has fixed its deadline, and an advance()
    // would then move the starting point as well.
    clock->awaitWaiter();
    return {id, std::move(done)};
  }
  static void expectPlain(const http::ResponseRecorder& w, int status, std::string_view text) {
    EXPECT_EQ(w.code, status);
    // The error reply ends its text with a newline.
    EXPECT_EQ(w.body, std::string(text) + "\n");
    EXPECT_EQ(w.resultHeader().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.resultHeader().get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.resultHeader().get("Cache-Control"), "no-store");
  }

  std::shared_ptr<handClock> clock = std::make_shared<handClock>();
  std::shared_ptr<fakeBrowser> browser = std::make_shared<fakeBrowser>();
  // Members are initialised in the order they are declared: ui refers into own, and handler is
  // built from ui, so these three must stay in this order.
  testing::StoredServer own;
  Server& ui = own.server;
  http::Handler handler = routeHandler(ui);
};

TEST_F(Handoff, ContinueEndsTheWaitAndTheIdThenAnswersGone) {
  auto [id, done] = startWaiting();
  EXPECT_EQ(id.size(), 48u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;

  auto frame = send("GET", id);
  EXPECT_EQ(frame.code, 200);
  // The members come in the order the fake wrote them, since ordered_json does not sort its keys.
  EXPECT_EQ(frame.body, R"({"image":"iVBORw0K","url":"https://example.org/","width":800,"height":600})" "\n");
  EXPECT_EQ(frame.resultHeader().get("Cache-Control"), "no-store");

  auto typed = send("POST", id, R"({"kind":"text","text":"hello","x":1,"y":2})");
  EXPECT_EQ(typed.body, "{\"ok\":true}\n");
  auto ok = send("POST", id, R"({"kind":"continue"})");
  EXPECT_EQ(ok.code, 200);
  EXPECT_EQ(ok.body, "{\"ok\":true}\n");
  EXPECT_EQ(ok.resultHeader().get("Content-Type"), "application/json");
  // The wait returns only after it has erased the id, so the two requests below find no record at
  // all.
  EXPECT_TRUE(done.get());
  expectPlain(send("POST", id, R"({"kind":"continue"})"), 410, "This browser handoff has ended.");
  expectPlain(send("GET", id), 410, "This browser handoff has ended.");
  // "continue" is handled by the route itself and never reaches the browser.
  EXPECT_EQ(browser->inputs, (std::vector<std::string>{"text:hello:1,2"}));
  EXPECT_EQ(ui.computerHandoffs.load(id), nullptr);
}

TEST_F(Handoff, RefusalsLeaveTheHandoffOpen) {
  auto [id, done] = startWaiting();
  expectPlain(send("GET", id, {}, "cross-site"), 403, "forbidden");
  expectPlain(send("POST", id, R"({"kind":"continue"})", "cross-site"), 403, "forbidden");
  expectPlain(send("GET", "0123"), 410, "This browser handoff has ended.");
  // In turn: JSON that breaks off, an array instead of an object, a numeric kind, a string for x,
  // and a body above 16384 bytes whose text is cut before its closing quote.
  for (std::string body : {std::string("{\"kind\":"), std::string("[1]"), std::string(R"({"kind":1})"),
                           std::string(R"({"kind":"text","x":"1"})"),
                           R"({"kind":"text","text":")" + std::string(16400, 'a') + "\"}"})
    expectPlain(send("POST", id, body), 400, "invalid action");
  // Well-formed, so it reaches the browser; the fake accepts no key but Enter.
  expectPlain(send("POST", id, R"({"kind":"key","text":"F5"})"), 400,
              "Browser action failed. Retry or cancel the handoff.");
  browser->frameWorks = false;
  expectPlain(send("GET", id), 502, "Unable to read the active browser. Try again or cancel the handoff.");
  // Still open: the user can cancel, which ends the wait with its own error.
  EXPECT_EQ(send("POST", id, R"({"kind":"cancel"})").body, "{\"ok\":true}\n");
  auto r = done.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "browser handoff cancelled by user");
}

TEST_F(Handoff, TenMinutesWithoutAnAnswerExpire) {
  auto [id, done] = startWaiting();
  // One second short of the 600 second limit: the woken loop finds the deadline still ahead and
  // waits again.
  clock->advance(std::chrono::seconds(599));
  clock->awaitWaiter();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock->advance(std::chrono::seconds(1));
  auto r = done.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "browser handoff expired after ten minutes");
  expectPlain(send("POST", id, R"({"kind":"continue"})"), 410, "This browser handoff has ended.");
}

TEST_F(Handoff, TheRequestEndingEndsTheWait) {
  auto [ctx, cancel] = base::Context::background().withCancel();
  auto [id, done] = startWaiting(ctx);
  cancel();
  auto r = done.get();
  ASSERT_FALSE(r);
  // The wait passes on the context's own error, not a hand-off message as for cancel and expiry.
  EXPECT_EQ(r.error().kind(), base::ErrorKind::Cancelled);
  EXPECT_EQ(ui.computerHandoffs.load(id), nullptr);
}

}  // namespace
}  // namespace velunor::ui
