#pragma once
// Test support of the media generation tools: a clock that only the replaced sleep moves.
#include <chrono>

#include "app/tools/mediagen/media_gen.hpp"

namespace velunor::tools::testing {

struct FakePace {
  base::Time now = base::Time::fromUnix(1'700'000'000);
  int sleeps = 0;
  std::chrono::nanoseconds slept{0};
  MediaPacing pacing() {
    return {[this] { return now; },
            [this](std::chrono::nanoseconds d) {
              ++sleeps;
              slept += d;
              now = now.add(d);
            }};
  }
};

}  // namespace velunor::tools::testing
