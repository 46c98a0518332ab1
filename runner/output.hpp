#pragma once
// Whole writes to a descriptor, for lines that must not be interleaved or cut.
#include <string_view>

namespace velunor::runner {

// Writes all of data, retrying after interruptions; false on a write error.
bool writeAll(int fd, std::string_view data);

}  // namespace velunor::runner
