#pragma once
// Small descriptor helpers shared by the modules that hand descriptors to children.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velunor::platform::detail {

inline void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Our own descriptors live at 3 and above so that placing them at 0..2 in a child never
// overwrites one another, even when this program was started with a standard stream closed.
inline int moveHigh(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int e = errno;
  ::close(fd);
  errno = e;
  return high;
}

}  // namespace velunor::platform::detail
