// The few places where the library's portable code meets the system. Windows: the Win32 calls
// (platform_win32.cpp); natively: their POSIX stand-ins (platform_posix.cpp).
#pragma once

#include "sorbel.h"

namespace sorbel {

// The calling thread's last error: GetLastError, natively errno. The setters are for tests.
SORBEL_API uint32_t lastError();
SORBEL_API void setLastError(uint32_t code);
// The last socket error: WSAGetLastError, natively errno.
SORBEL_API uint32_t lastSocketError();
SORBEL_API void setLastSocketError(uint32_t code);

// The system's own description of an error code; empty when it has none.
void systemMessage(uint32_t code, WString& out);

// Blocks of the process heap; null when the heap refuses.
void* heapAlloc(uint32_t size);
void* heapRealloc(void* block, uint32_t size);
void heapFree(void* block);

// The system's clock as a UTC file time (100 ns units since 1601-01-01).
uint64_t systemFileTime();

// Throws WMemoryException "Out of memory. Cannot <verb> <size> bytes." (id -2). The size is
// 64 bits wide for string growth whose size does not fit 32 bits.
[[noreturn]] void throwOutOfMemory(const char* verb, uint64_t size);

}  // namespace sorbel
