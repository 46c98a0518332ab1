#pragma once
// Files opened by path and bytes moved through descriptors, interrupted calls resumed.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/beneath.hpp"

namespace velunor::platform {

// open(2) with O_CLOEXEC added; errors name `path`.
base::Result<Fd> openPath(const std::string& path, int flags, mode_t mode = 0);
// One read of up to `n` bytes; 0 at the end. Errors name `shown`.
base::Result<size_t> readSome(int fd, char* buf, size_t n, const std::string& shown);
// All of `data`; errors name `shown`.
base::Result<> writeFully(int fd, std::string_view data, const std::string& shown);
// fsync: whether what was written has reached the disk.
bool syncFile(int fd);
// Closes `fd`, reporting a failed close (a write the kernel could not finish) as an error.
base::Result<> closeChecked(Fd fd, const std::string& shown);
// Everything left in `in`, written to `out`; a failed read names `inShown`, a failed write `outShown`.
base::Result<> copyStream(int in, int out, const std::string& inShown, const std::string& outShown);

}  // namespace velunor::platform
