// The operating-system file calls under WFile: Win32 (file_win32.cpp) or POSIX (file_posix.cpp).
// Errors are left in the thread's last error (sorbel::lastError).
#pragma once

#include <cstdio>

#include "sorbel.h"

namespace sorbel::fs {

enum class OpenFailure { NotFound, Other };

// Null on failure. A path of more than 259 UTF-16 units is refused as Other.
void* open(const char* path, unsigned long mode, OpenFailure& why);
void close(void* handle);
// One read; false on a failure. A broken pipe is the end: true with what came.
bool read(void* handle, void* buffer, uint32_t count, uint32_t& got);
bool write(void* handle, const void* data, uint32_t count, uint32_t& put);
// origin 0 start, 1 current, 2 end.
bool seek(void* handle, int64_t offset, int origin, uint64_t& position);
bool size(void* handle, uint64_t& out);
// Seconds since 1970-01-01 UTC.
bool times(void* handle, uint64_t& created, uint64_t& accessed, uint64_t& modified);
bool flush(void* handle);
// A binary read-write stream over the handle, which then belongs to the stream.
FILE* stream(void* handle);

#if !defined(_WIN32)
// Natively a handle is a descriptor plus one, so that descriptor 0 is not the null handle.
SORBEL_API void* fromDescriptor(int fd);
SORBEL_API int toDescriptor(void* handle);
#endif

}  // namespace sorbel::fs
