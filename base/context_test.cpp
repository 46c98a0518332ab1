/*
 * Exercises cancellation contexts and chained errors through their public calls. The context tests
 * end a context by cancel or by deadline, then read its state, error and callback effects. The
 * last test wraps errors and looks back through the chain.
 */
#include "base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velunor::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenAndCallbacks) {
  auto [parent, cancel] = Context::background().withCancel();
  auto [child, cancelChild] = parent.withTimeout(1h);
  std::atomic<int> fired{0};
  // Must stay in scope until the cancel, since destroying it unregisters the callback.
  auto reg = child.onDone([&] { fired++; });
  EXPECT_FALSE(child.done());
  cancel();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(child.err()->is(ErrorKind::Cancelled));
  EXPECT_EQ(child.err()->message(), "context canceled");
  EXPECT_EQ(fired.load(), 1);
  // The child already ended with its parent, so this second cancel must not run the callback
  // again.
  cancelChild();
  EXPECT_EQ(fired.load(), 1);
}

TEST(Context, DeadlineFiresByItself) {
  auto [ctx, cancel] = Context::background().withTimeout(20ms);
  // Returns once the 20ms deadline fires; 5s only bounds a failing run.
  EXPECT_TRUE(ctx.waitFor(5s));
  EXPECT_TRUE(ctx.err()->is(Context::deadlineError()));
  EXPECT_FALSE(ctx.err()->is(Context::canceledError()));
  // A child of a finished context starts out done, with the parent's error.
  auto [late, c2] = ctx.withCancel();
  EXPECT_TRUE(late.done());
  EXPECT_EQ(late.err()->message(), "context deadline exceeded");
}

TEST(Context, UnregisteredCallbackDoesNotRun) {
  auto [ctx, cancel] = Context::background().withCancel();
  bool ran = false;
  { auto reg = ctx.onDone([&] { ran = true; }); }
  cancel();
  EXPECT_FALSE(ran);
}

TEST(Error, WrapKeepsKindSentinelAndDetail) {
  struct Status : ErrorDetail {
    int code = 404;
  };
  static const Error notFound = Error::sentinel("test.nf", "not found", ErrorKind::NotFound);
  // rewrap replaces the whole text, then wrap puts "load: " in front.
  Error e = notFound.rewrap("not found: chat 1").wrap("load");
  EXPECT_EQ(e.message(), "load: not found: chat 1");
  EXPECT_TRUE(e.is(notFound));
  EXPECT_TRUE(e.is(ErrorKind::NotFound));
  Error d = Error::withDetail("404 Not Found", std::make_shared<Status>()).wrap("pull");
  ASSERT_NE(d.as<Status>(), nullptr);
  EXPECT_EQ(d.as<Status>()->code, 404);
  EXPECT_FALSE(d.is(notFound));
}

}  // namespace
}  // namespace velunor::base
