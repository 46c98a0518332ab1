/*
 * Converts a span between its nanosecond count and JSON. Any negative input, as number or text, is
 * read as kForever, so a negative span written as -1 comes back as the largest span.
 */
#include "api/duration.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "base/json.hpp"
#include "base/time.hpp"

namespace velunor::api {

namespace {
constexpr auto kForever = std::chrono::nanoseconds(std::numeric_limits<int64_t>::max());
}

nlohmann::ordered_json Duration::toJson() const {
  if (value.count() < 0) return -1;
  return base::formatDuration(value);
}

base::Result<Duration> Duration::fromJson(const nlohmann::ordered_json& j) {
  Duration d;
  if (j.is_number()) {
    double seconds = j.get<double>();
    if (seconds < 0) {
      d.value = kForever;
    } else {
      // 1.5 seconds becomes 1500000000 ns, and anything finer than a nanosecond is dropped. The
      // bound equals 2^63, so the cast only sees values an int64_t can hold.
      double ns = std::trunc(seconds * 1e9);
      // Out of range saturates rather than wrapping.
      d.value = ns >= 9.223372036854775807e18 ? kForever : std::chrono::nanoseconds(static_cast<int64_t>(ns));
    }
    return d;
  }
  if (j.is_string()) {
    auto parsed = base::parseDuration(j.get_ref<const std::string&>());
    if (!parsed) return std::unexpected(parsed.error());
    d.value = parsed->count() < 0 ? kForever : *parsed;
    return d;
  }
  return base::fail("Unsupported type: '" + base::json::typeName(j) + "'", base::ErrorKind::InvalidArgument);
}

}  // namespace velunor::api
