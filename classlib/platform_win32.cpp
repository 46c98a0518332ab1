/*
 * Answers the platform calls with Win32. Thread errors and socket errors come from separate calls,
 * blocks come from the process heap, and the clock is already in file time units.
 */
#include "platform.h"

#include <windows.h>

namespace sorbel {

uint32_t lastError() { return GetLastError(); }
void setLastError(uint32_t code) { SetLastError(code); }
uint32_t lastSocketError() { return static_cast<uint32_t>(WSAGetLastError()); }
void setLastSocketError(uint32_t code) { WSASetLastError(static_cast<int>(code)); }

void systemMessage(uint32_t code, WString& out) {
  char* text = nullptr;
  DWORD n = 0;
  if (code != 0)
    n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<char*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) {
    out.assign("", 0);
    return;
  }
  // The system allocated the text, so it must be freed here even when the copy throws.
  try {
    out.assign(text, n);
  } catch (...) {
    LocalFree(text);
    throw;
  }
  LocalFree(text);
}

void* heapAlloc(uint32_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void* heapRealloc(void* block, uint32_t size) {
  return HeapReAlloc(GetProcessHeap(), 0, block, size);
}
void heapFree(void* block) { HeapFree(GetProcessHeap(), 0, block); }

uint64_t systemFileTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // The halves are joined by hand: high 1 and low 5 give 4294967296 + 5.
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace sorbel
