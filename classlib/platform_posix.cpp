/*
 * Answers the platform calls with the C library: errno, malloc and the real-time clock. Both error
 * pairs share errno, so setting one changes the other.
 */
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace sorbel {

uint32_t lastError() { return static_cast<uint32_t>(errno); }
void setLastError(uint32_t code) { errno = static_cast<int>(code); }
uint32_t lastSocketError() { return static_cast<uint32_t>(errno); }
void setLastSocketError(uint32_t code) { errno = static_cast<int>(code); }

void systemMessage(uint32_t code, WString& out) {
  // strerror_r makes up "Unknown error N" for codes it has no text for; those count as none.
  if (code == 0 || code > 0x7fffffff || strerrordesc_np(static_cast<int>(code)) == nullptr) {
    out.assign("", 0);
    return;
  }
  char text[256];
  // This strerror_r may answer a fixed string and leave text unused, so its result is what gets
  // copied.
  out.assign(strerror_r(static_cast<int>(code), text, sizeof text));
}

void* heapAlloc(uint32_t size) { return std::malloc(size); }
void* heapRealloc(void* block, uint32_t size) { return std::realloc(block, size); }
void heapFree(void* block) { std::free(block); }

uint64_t systemFileTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Seconds from 1601 to 1970 are added, then scaled to 100 ns units; 250 ns adds 2.
  return (static_cast<uint64_t>(now.tv_sec) + 11644473600u) * 10000000u +
         static_cast<uint64_t>(now.tv_nsec) / 100;
}

}  // namespace sorbel
