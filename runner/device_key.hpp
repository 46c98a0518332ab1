#pragma once
// The device's key: the runner makes it at its first start where the program reads it, and the
// program only ever reads it.
#include <string>

#include "base/error.hpp"

namespace velunor::runner {

// When the program started the runner (its isolated runtime): makes an Ed25519 key in the OpenSSH
// format, mode 0600, at the key path unless the program's read path already holds a file. Returns
// the path made, or "" when none was made.
base::Result<std::string> EnsureDeviceKey();

}  // namespace velunor::runner
