/*
 * Implements DiskFile over Win32 file handles. handle_ holds what CreateFileA returned, and the
 * destructor closes it; reads and writes advance the one file pointer that seek sets and remaining
 * measures from.
 */
#include <windows.h>

#include "files.h"

namespace setup {

std::unique_ptr<DiskFile> DiskFile::openRead(const std::string& path, uint32_t& err) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_RANDOM_ACCESS, nullptr);
  // CreateFileA reports failure as INVALID_HANDLE_VALUE, not null. GetLastError comes next, before
  // another API call can replace the code.
  if (h == INVALID_HANDLE_VALUE) {
    err = GetLastError();
    return nullptr;
  }
  return std::unique_ptr<DiskFile>(new DiskFile(h));
}

std::unique_ptr<DiskFile> DiskFile::create(const std::string& path, uint32_t& err) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = GetLastError();
    return nullptr;
  }
  return std::unique_ptr<DiskFile>(new DiskFile(h));
}

DiskFile::~DiskFile() { CloseHandle(handle_); }

uint32_t DiskFile::read(void* buf, uint32_t n) {
  DWORD got = 0;
  // A failed read gives 0, the same result as reading at the end of the file.
  if (!ReadFile(handle_, buf, n, &got, nullptr)) return 0;
  return got;
}

bool DiskFile::seek(uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) != 0;
}

uint64_t DiskFile::remaining() {
  LARGE_INTEGER size, here, zero;
  zero.QuadPart = 0;
  // Moving by zero from the current position only reports it, so nothing has to be restored.
  if (!GetFileSizeEx(handle_, &size) || !SetFilePointerEx(handle_, zero, &here, FILE_CURRENT))
    return 0;
  return size.QuadPart > here.QuadPart ? static_cast<uint64_t>(size.QuadPart - here.QuadPart) : 0;
}

bool DiskFile::write(const void* buf, uint32_t n) {
  DWORD put = 0;
  return WriteFile(handle_, buf, n, &put, nullptr) && put == n;
}

}  // namespace setup
