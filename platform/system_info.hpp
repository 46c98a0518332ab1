#pragma once
// Facts about the machine the system-information tool reports (host name and kernel release are
// in platform/paths.hpp).
#include <cstdint>
#include <optional>
#include <string>

namespace velunor::platform {

// The processors this process may run on (its affinity mask), else those online; at least 1.
int usableProcessorCount();

// Space of the file system holding a path, in bytes.
struct FileSystemSpace {
  uint64_t available = 0;  // free to an unprivileged user
  uint64_t used = 0;       // total less every free block
  uint64_t total = 0;
};
std::optional<FileSystemSpace> fileSystemSpace(const std::string& path);

}  // namespace velunor::platform
