#pragma once
// Byte counts and durations as the launcher's terminal display writes them.
#include <chrono>
#include <cstdint>
#include <string>

namespace velunor::format {

// Decimal units: "999 B", "1.5 KB", "10 KB", "1.2 GB".
std::string HumanBytes(int64_t n);
// "99h+" from 100 hours; under an hour whole seconds as "1m5s"; else "1h0m".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace velunor::format
