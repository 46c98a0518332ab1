/*
 * Checks the exact text of bars, spinners and whole frames against a clock and a window size that
 * the tests set. The lines see time pass only when a test moves the fake clock, so rates and
 * spinner frames come out the same on each run. The frame test draws by hand without the render
 * thread, while the stop test lets the thread run and reads its output only after Stop has joined
 * it.
 */
#include "progress/progress.hpp"

#include <gtest/gtest.h>

namespace velunor::progress {
namespace {

using namespace std::chrono_literals;

// The callbacks keep a pointer to this object, so it must outlive the lines made from it and stay
// where it is. A change to t or size shows at the next call.
struct FakeTerminal {
  TimePoint t{};
  ConsoleSize size{80, 24};
  Terminal term() {
    return Terminal{[this] { return t; }, [this] { return std::optional<ConsoleSize>(size); }};
  }
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Bar, TextAtFixedWidthAndClock) {
  FakeTerminal ft;
  Bar bar("  pulling x: ", 2000, 0, ft.term());
  ft.t += 2s;
  bar.Set(1000);
  EXPECT_EQ(bar.rate(), 500);
  EXPECT_EQ(bar.String(), "pulling x:  50% ▕" + repeat("█", 14) + std::string(15, ' ') + "▏ " +
                              "  1 KB/  2 KB" + "   500 B/s" + "      2s");
  // Narrow console: no bar cells, the texts are never cut.
  ft.size.width = 40;
  // 40 columns less 15 and 31 leave -6, so neither filled nor blank cells are drawn.
  EXPECT_EQ(bar.String(), "pulling x:  50% ▕▏   1 KB/  2 KB   500 B/s      2s");
}

TEST(Bar, CompleteAtOnceShowsNoRate) {
  FakeTerminal ft;
  ft.size.width = 60;
  Bar bar("", 1000, 1000, ft.term());
  EXPECT_EQ(bar.rate(), 0);
  // 60 less a head of 4 and a tail of 31 leaves 25, all 20 cells filled. The 25 blanks are 7 for
  // the missing second size and 18 for the rate and time.
  EXPECT_EQ(bar.String(), "100% ▕" + repeat("█", 20) + "▏ " + "  1 KB" + std::string(25, ' '));
}

TEST(Bar, RateSamples) {
  FakeTerminal ft;
  Bar bar("m", 10'000, 1000, ft.term());
  EXPECT_EQ(bar.rate(), 0);  // no sample yet
  ft.t += 2s;
  bar.Set(3000);
  ft.t += 500ms;
  bar.Set(4000);  // within a second of the last sample: not sampled
  EXPECT_EQ(bar.rate(), 1000);  // (3000 - 1000) / 2 s, from the start
  ft.t += 1500ms;
  bar.Set(9000);
  EXPECT_EQ(bar.rate(), 3000);  // (9000 - 3000) / 2 s, between the samples
  ft.t += 3s;
  bar.Set(20'000);  // capped and complete: the whole run from the start, 9000 bytes in 7 s
  // The exact comparison holds because the code divides the same two doubles.
  EXPECT_EQ(bar.rate(), 9000.0 / 7);
}

TEST(Spinner, FramesAndStop) {
  FakeTerminal ft;
  Spinner sp(" resolving ", ft.term());
  EXPECT_EQ(sp.String(), "resolving ⠋ ");
  ft.t += 250ms;
  EXPECT_EQ(sp.String(), "resolving ⠹ ");
  ft.t += 1s;
  EXPECT_EQ(sp.String(), "resolving ⠹ ");  // ten frames a second, round and round
  sp.Stop();
  EXPECT_EQ(sp.String(), "resolving ");
  Spinner bare("", ft.term());
  EXPECT_EQ(bare.String(), "⠋ ");
}

TEST(Progress, DrawsTheLastLinesThatFitAndMovesBack) {
  FakeTerminal ft;
  std::vector<std::string> writes;
  Progress p([&](std::string_view s) { writes.emplace_back(s); }, ft.term(), false);
  for (int i = 0; i < 30; ++i) {
    auto sp = std::make_shared<Spinner>("l" + std::to_string(i), ft.term());
    // A stopped spinner has no turning frame, so its text is just the message and a blank.
    sp->Stop();
    p.Add("", sp);
  }
  p.renderFrame();
  p.renderFrame();
  std::string lines;
  // The first shown line is 30 - 24 = 6.
  for (int i = 6; i < 30; ++i) lines += (i > 6 ? "\n" : "") + ("l" + std::to_string(i)) + " \x1b[K";
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], "\x1b[?2026h\x1b[?25l\x1b[1G" + lines + "\x1b[?25h\x1b[?2026l");
  // The second frame goes up 29 lines, one less than all 30, although only 24 were drawn.
  EXPECT_EQ(writes[1], "\x1b[?2026h\x1b[?25l" + repeat("\x1b[A", 29) + "\x1b[1G" + lines + "\x1b[?25h\x1b[?2026l");
}

TEST(Progress, StopStopsSpinnersOnce) {
  FakeTerminal ft;
  std::string out;
  auto sp = std::make_shared<Spinner>("wait", ft.term());
  {
    Progress p([&](std::string_view s) { out += s; }, ft.term());
    p.Add("", sp);
    EXPECT_TRUE(p.Stop());
    EXPECT_TRUE(sp->stopped());
    std::string afterFirst = out;
    // Only the end is compared, since the number of timed frames before it depends on how the
    // thread was scheduled.
    EXPECT_TRUE(afterFirst.ends_with("wait \x1b[K\x1b[?25h\x1b[?2026l\n")) << afterFirst;
    EXPECT_FALSE(p.Stop());
    // The thread has been joined, so nothing else can have written in between.
    EXPECT_EQ(out, afterFirst);
  }
}

}  // namespace
}  // namespace velunor::progress
