/*
 * Lists a folder's entries through the Win32 find calls, with names in UTF-8 on the caller's side.
 * The constructor's search already delivers the first entry into found, and nextEntry() converts
 * that one before it fetches the next. waiting says whether found still holds an entry to give.
 */
#include <windows.h>

#include <cstring>

#include "sorbel.h"
#include "wide_win32.h"

WDirectoryEntries::WDirectoryEntries(const char* folder, const char* pattern)
    : search(INVALID_HANDLE_VALUE), waiting(false), found() {
  char text[260];
  size_t f = std::strlen(folder), p = std::strlen(pattern);
  // The separator counts only with a pattern: 200 + 1 + 58 = 259 still fits and leaves one byte
  // for the terminator.
  if (f + (p > 0 ? 1 + p : 0) > 259) return;
  std::memcpy(text, folder, f);
  size_t n = f;
  if (p > 0) {
    text[n++] = '\\';
    std::memcpy(text + n, pattern, p);
    n += p;
  }
  text[n] = 0;
  wchar_t wide[MAX_PATH];
  if (!sorbel::utf8ToUtf16(text, wide, MAX_PATH)) return;
  search = FindFirstFileW(wide, &found);
  waiting = search != INVALID_HANDLE_VALUE;
}

WDirectoryEntries& WDirectoryEntries::operator=(const WDirectoryEntries& other) {
  search = other.search;
  waiting = other.waiting;
  found = other.found;
  return *this;
}

WDirectoryEntries::~WDirectoryEntries() {
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

bool WDirectoryEntries::nextEntry(WFileInfo& info) {
  if (!waiting) return false;
  char name[MAX_PATH];
  sorbel::utf16ToUtf8Cut(found.cFileName, name, sizeof name);
  info.filename.assign(name);
  info.type = found.dwFileAttributes;
  // Widened first, since a 32-bit value can't be shifted by 32; high 1 and low 5 give 4294967301.
  info.size = static_cast<int64_t>((static_cast<uint64_t>(found.nFileSizeHigh) << 32) |
                                   found.nFileSizeLow);
  auto seconds = [](const FILETIME& t) {
    uint64_t s = 0;
    WSystem::windowsTime2CTime((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime,
                               s);
    return s;
  };
  info.created = seconds(found.ftCreationTime);
  info.accessed = seconds(found.ftLastAccessTime);
  info.modified = seconds(found.ftLastWriteTime);
  // Comes last because it overwrites found; the end of the list and an error both end the listing.
  waiting = FindNextFileW(search, &found) != 0;
  return true;
}
