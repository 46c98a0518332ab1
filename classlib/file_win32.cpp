/*
 * Carries out the layer's file calls with Win32 handles, where a null handle means a failed open.
 * Paths arrive as UTF-8 and are widened into a fixed buffer; times leave as seconds. Failures stay
 * in the thread's last error for the caller to pick up.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "file_layer.h"
#include "wide_win32.h"

namespace sorbel::fs {

void* open(const char* path, unsigned long mode, OpenFailure& why) {
  why = OpenFailure::Other;
  wchar_t wide[MAX_PATH];
  if (!utf8ToUtf16(path, wide, MAX_PATH)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  DWORD access = ((mode & 1) ? GENERIC_READ : 0) | ((mode & 2) ? GENERIC_WRITE : 0);
  // 8 goes before 4 because mode 15 holds both and must keep the contents.
  DWORD disposition = (mode & 8) ? OPEN_ALWAYS : (mode & 4) ? CREATE_ALWAYS : OPEN_EXISTING;
  // A mode with none of the low four bits asks for no access rights; Windows needs the backup flag
  // to open a directory.
  DWORD attributes = (mode & 15) ? FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS
                                 : FILE_FLAG_BACKUP_SEMANTICS;
  HANDLE h = CreateFileW(wide, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                         attributes, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, which is not null, so it is turned into
  // the null that callers test for.
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) why = OpenFailure::NotFound;
    return nullptr;
  }
  return h;
}

void close(void* handle) { CloseHandle(handle); }

bool read(void* handle, void* buffer, uint32_t count, uint32_t& got) {
  DWORD n = 0;
  BOOL ok = ReadFile(handle, buffer, count, &n, nullptr);
  got = n;
  // A closed writing end makes ReadFile fail, but for the reader that is just the end of the data.
  return ok || GetLastError() == ERROR_BROKEN_PIPE;
}

bool write(void* handle, const void* data, uint32_t count, uint32_t& put) {
  DWORD n = 0;
  BOOL ok = WriteFile(handle, data, count, &n, nullptr);
  put = n;
  return ok != 0;
}

bool seek(void* handle, int64_t offset, int origin, uint64_t& position) {
  LARGE_INTEGER move, at;
  move.QuadPart = offset;
  // Origins 0, 1 and 2 equal FILE_BEGIN, FILE_CURRENT and FILE_END, so a cast is enough.
  if (!SetFilePointerEx(handle, move, &at, static_cast<DWORD>(origin))) return false;
  position = static_cast<uint64_t>(at.QuadPart);
  return true;
}

bool size(void* handle, uint64_t& out) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(handle, &n)) return false;
  out = static_cast<uint64_t>(n.QuadPart);
  return true;
}

bool times(void* handle, uint64_t& created, uint64_t& accessed, uint64_t& modified) {
  FILETIME c, a, m;
  if (!GetFileTime(handle, &c, &a, &m)) return false;
  auto seconds = [](const FILETIME& t) {
    uint64_t s = 0;
    WSystem::windowsTime2CTime((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime,
                               s);
    return s;
  };
  created = seconds(c);
  accessed = seconds(a);
  modified = seconds(m);
  return true;
}

bool flush(void* handle) { return FlushFileBuffers(handle) != 0; }

FILE* stream(void* handle) {
  // From here the descriptor owns the handle, and fclose on the stream closes both.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
  return fd < 0 ? nullptr : _fdopen(fd, "rb+");
}

}  // namespace sorbel::fs
