/*
 * Runs PipeChannel against real /bin/sh children, checking which descriptors they see and that a
 * child that never reads does not hold up send(). Inbox gathers bytes on the channel's thread;
 * waitEnd() blocks the test until the end callback, after which no more data comes and it can be
 * read without the lock.
 */
#include "platform/pipe_channel.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/process.hpp"

namespace velunor::platform {
namespace {

using base::Context;

// What a channel received, with a wait for its end.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::string data;
  std::optional<std::string> end;

  void start(PipeChannel& c) {
    ASSERT_TRUE(c.start(
        [this](std::string_view d) {
          std::lock_guard lk(mu);
          data.append(d);
        },
        [this](const std::string& why) {
          std::lock_guard lk(mu);
          end = why;
          cv.notify_all();
        }));
  }
  std::string waitEnd() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return end.has_value(); });
    return *end;
  }
};

base::Result<Process> startWith(PipeChannel& c, const std::string& script) {
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", script};
  o.extraFds = c.childFds();
  auto p = Process::start(std::move(o));
  // Done even when the start failed; with our copy of the writing end open, waitEnd() would never
  // return.
  c.closeChildEnds();
  return p;
}

TEST(PipeChannel, ChildTalksOnDescriptorsThreeAndFourOnly) {
  auto c = PipeChannel::open();
  ASSERT_TRUE(c);
  Inbox in;
  in.start(**c);
  auto p = startWith(**c,
                     "read line <&3; echo \"got $line\" >&4; "
                     "for fd in 0 1 2 5 6; do test -e /proc/$$/fd/$fd && echo \"open $fd\" >&4; done; true");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_TRUE((*c)->send("ping\n"));
  EXPECT_EQ(in.waitEnd(), "end of input");
  ASSERT_TRUE(p->wait(Context::background()));
  // Standard streams go to /dev/null as usual; nothing past the two handed over.
  EXPECT_EQ(in.data, "got ping\nopen 0\nopen 1\nopen 2\n");
  // The channel marks itself ended before the end callback, so this is false without a race.
  EXPECT_FALSE((*c)->send("late"));
}

TEST(PipeChannel, ChildThatNeverReadsBlocksNoSender) {
  auto c = PipeChannel::open();
  ASSERT_TRUE(c);
  Inbox in;
  in.start(**c);
  // With exec, sleep is the child itself, so no second process keeps the writing end open after
  // kill().
  auto p = startWith(**c, "exec sleep 60");
  ASSERT_TRUE(p);
  // Far more than a pipe holds.
  EXPECT_TRUE((*c)->send(std::string(4 << 20, 'x')));
  EXPECT_TRUE((*c)->send("more"));
  p->kill();
  EXPECT_EQ(in.waitEnd(), "end of input");
}

}  // namespace
}  // namespace velunor::platform
