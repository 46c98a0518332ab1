#pragma once
// Wall-clock instants with a zone offset (RFC 3339 text), and Go-style duration text.
#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::base {

// An instant with the zone offset it is shown in. The default value is the zero time,
// 0001-01-01T00:00:00Z, which JSON writes as such.
struct Time {
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t sec = kZeroUnix;  // Unix seconds
  int32_t nsec = 0;         // 0..999999999
  int32_t offset = 0;       // seconds east of UTC

  static Time now();        // local zone
  static Time nowUtc();
  static Time fromUnix(int64_t sec, int32_t nsec = 0, int32_t offset = 0);
  static Time fromSystem(std::chrono::system_clock::time_point tp, bool local = true);
  std::chrono::system_clock::time_point toSystem() const;

  bool isZero() const { return sec == kZeroUnix && nsec == 0; }
  Time utc() const { return fromUnix(sec, nsec, 0); }
  Time inOffset(int32_t off) const { return fromUnix(sec, nsec, off); }
  Time local() const;
  int64_t unixNano() const { return sec * 1000000000 + nsec; }
  Time add(std::chrono::nanoseconds d) const;
  std::chrono::nanoseconds sub(const Time& o) const;

  // Instants compare; the offset is only how it is shown.
  friend bool operator==(const Time& a, const Time& b) { return a.sec == b.sec && a.nsec == b.nsec; }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec <=> b.sec; c != 0) return c;
    return a.nsec <=> b.nsec;
  }
};

// "2006-01-02T15:04:05.999999999Z07:00": trailing fraction zeros dropped, "Z" for UTC.
std::string formatRFC3339Nano(const Time& t);
// "2006-01-02T15:04:05Z07:00" without fraction.
std::string formatRFC3339(const Time& t);
// Accepts an optional fraction of any length up to nine digits and "Z" or ±hh:mm.
Result<Time> parseRFC3339(std::string_view s);

// Civil date helpers.
struct CivilTime {
  int64_t year;
  int month, day, hour, minute, second;
  int32_t nsec;
};
CivilTime toCivil(const Time& t);  // in the time's own offset
Time fromCivil(const CivilTime& c, int32_t offset);
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d);
int32_t localOffsetAt(int64_t unixSec);
// The local zone's abbreviation at an instant ("CEST", "UTC"), as the C library names it.
std::string localZoneAbbrev(int64_t unixSec);

// Go's Duration.String: "1h0m0s", "1m2.5s", "1.5ms", "µs", "0s".
std::string formatDuration(std::chrono::nanoseconds d);
// Go's time.ParseDuration.
Result<std::chrono::nanoseconds> parseDuration(std::string_view s);

}  // namespace velunor::base
