/*
 * Passes the whole write on to the platform's own writeAll.
 */
#include "runner/output.hpp"

#include "platform/terminal.hpp"

namespace velunor::runner {

bool writeAll(int fd, std::string_view data) { return platform::writeAll(fd, data); }

}  // namespace velunor::runner
