/*
 * Sends chats through the program's real window by running xdotool for each mouse or keyboard
 * step. chats() first finds the window and its size, picks the model, then for each chat clicks,
 * types and waits until the database holds the expected number of messages. Click positions are
 * computed from the size findWindow() stored, so it has to run before any click.
 */
#include "bench/outside/page.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/path.hpp"
#include "base/text.hpp"
#include "bench/outside/fixtures.hpp"
#include "platform/process.hpp"

namespace velunor::bench {

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
}  // namespace

base::Result<> Page::chats(int n, const std::function<bool()>& stopped, const std::function<void(int)>& done) {
  if (auto found = findWindow(); !found) return found;
  if (auto c = click(350, height_ - 55); !c) return c;  // the model picker
  std::this_thread::sleep_for(700ms);
  if (auto t = xdo({"type", "--delay", "1", "velunor/echo"}); !t) return std::unexpected(t.error());
  std::this_thread::sleep_for(700ms);
  if (auto k = xdo({"key", "Tab", "Return"}); !k) return std::unexpected(k.error());
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < n; ++i) {
    if (stopped()) return base::fail("stopped");
    if (auto c = click(68, 22); !c) return c;  // "New chat"
    std::this_thread::sleep_for(150ms);
    // The middle of the area right of the sidebar: a window 1000 wide gives 260 + 740 / 2 = 630.
    if (auto c = click(260 + (width_ - 260) / 2, height_ - 110); !c) return c;  // the composer
    if (auto t = xdo({"type", "--delay", "1", fmt::format("Question {} for the window", i)}); !t)
      return std::unexpected(t.error());
    if (auto k = xdo({"key", "Return"}); !k) return std::unexpected(k.error());
    // Each chat adds a question and an answer, so i = 0 waits for 2 messages and i = 2 for 6. The
    // count covers the whole store, which therefore has to start without messages.
    if (auto w = waitForMessages(2 * (i + 1), i, stopped); !w) return w;
    if (done) done(i + 1);
  }
  return {};
}

// Two kinds of failure are told apart: xdotool could not be run to its end within 10 s, or it ran
// and exited with an error, whose stderr text then goes into the message.
base::Result<std::string> Page::xdo(const std::vector<std::string>& args) {
  platform::ProcessOptions o;
  o.argv = {"xdotool"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = std::vector<std::string>{"DISPLAY=" + display_, "PATH=/usr/bin:/bin"};
  o.out = platform::Output::capture();
  o.err = platform::Output::capture();
  auto r = platform::run(base::Context::background(), std::move(o), 10s);
  if (!r) return base::fail("xdotool (scripts/setup installs it): " + r.error().message());
  if (!r->status.success()) return base::fail("xdotool " + base::join(args, " ") + ": " + base::trim(r->err));
  return r->out;
}

// With --window the coordinates count from the window's top left corner, so the window's place on
// the screen does not matter.
base::Result<> Page::click(int x, int y) {
  auto r = xdo({"mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"});
  if (!r) return std::unexpected(r.error());
  return {};
}

// The window id is kept, so a later chats() skips the search but still reads the size afresh.
base::Result<> Page::findWindow() {
  const auto until = Clock::now() + 30s;
  while (window_.empty()) {
    // xdotool fails while no window matches.
    if (auto ids = xdo({"search", "--onlyvisible", "--pid", std::to_string(inst_.pid())})) {
      auto lines = base::split(base::trim(*ids), "\n");
      if (!lines.empty()) window_ = base::trim(lines.front());
    }
    if (!window_.empty()) break;
    if (Clock::now() > until) return base::fail("the window did not show");
    std::this_thread::sleep_for(100ms);
  }
  auto geometry = xdo({"getwindowgeometry", window_});
  if (!geometry) return std::unexpected(geometry.error());
  // The 10 skipped characters are "Geometry: " itself; "Geometry: 1280x800" then gives width 1280
  // and height 800. Both numbers must be read, or the click positions would be meaningless.
  size_t at = geometry->find("Geometry: ");
  if (at == std::string::npos || std::sscanf(geometry->c_str() + at + 10, "%dx%d", &width_, &height_) != 2)
    return base::fail("no window geometry: " + *geometry);
  std::this_thread::sleep_for(2s);  // the page's first load
  return {};
}

base::Result<> Page::waitForMessages(int64_t want, int chat, const std::function<bool()>& stopped) {
  const std::string db = base::path::join(inst_.dataDir(), "db.sqlite");
  const auto until = Clock::now() + 20s;
  while (storedMessages(db) < want) {
    if (stopped()) return base::fail("stopped");
    if (Clock::now() > until) return base::fail(fmt::format("the page did not send chat {} (its layout may differ)", chat));
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(100ms);  // the rest of the answer
  return {};
}

}  // namespace velunor::bench
