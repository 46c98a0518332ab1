/*
 * Shortens byte counts and durations for display: byte counts pick the largest decimal unit that
 * fits, durations switch form at one and at 100 hours.
 */
#include "format/format.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/time.hpp"

namespace velunor::format {

std::string HumanBytes(int64_t n) {
  const char* unit = nullptr;
  double div = 1;
  if (n >= 1'000'000'000'000) {
    unit = "TB", div = 1e12;
  } else if (n >= 1'000'000'000) {
    unit = "GB", div = 1e9;
  } else if (n >= 1'000'000) {
    unit = "MB", div = 1e6;
  } else if (n >= 1'000) {
    unit = "KB", div = 1e3;
  } else {
    return fmt::format("{} B", n);
  }
  double value = static_cast<double>(n) / div;
  // The test looks at the unrounded value, so 9999 is 9.999 and prints as "10.0 KB", while 10500
  // is cut to "10 KB".
  if (value < 10 && value != std::trunc(value)) return fmt::format("{:.1f} {}", value, unit);
  return fmt::format("{} {}", static_cast<int64_t>(value), unit);
}

std::string formatDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d >= hours(100)) return "99h+";
  if (d < hours(1)) {
    auto secs = duration_cast<seconds>(d + milliseconds(500));
    // duration_cast cuts towards zero, so a negative duration is rounded by its magnitude and then
    // negated.
    if (d < nanoseconds(0)) secs = -duration_cast<seconds>(-d + milliseconds(500));
    return base::formatDuration(secs);
  }
  auto h = duration_cast<hours>(d);
  auto m = duration_cast<minutes>(d - h);
  return fmt::format("{}h{}m", h.count(), m.count());
}

}  // namespace velunor::format
