/*
 * Lists a folder's entries with opendir and readdir, giving Windows-style wildcards and
 * attributes. The constructor opens the folder, and advance() reads ahead to the next entry that
 * matches and can be described, keeping it in found. nextEntry() hands out that stored entry and
 * advances again, so waiting tells whether found holds an entry not yet given.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "sorbel.h"

namespace {

// Windows' wildcards without case: "*" any run, "?" one character; "*.*" matches every name.
bool matches(const char* pattern, const char* name) {
  // Tested apart because the loop would ask for a dot, and "Makefile" would not match.
  if (std::strcmp(pattern, "*.*") == 0) return true;
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != 0) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' ||
               std::tolower(static_cast<unsigned char>(*pattern)) ==
                   std::tolower(static_cast<unsigned char>(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      // On a mismatch the latest star takes one more character. For "*.txt" and "a.b.txt" the "."
      // first fits the first dot, "t" fails on "b", and the retries go on until the star covers
      // "a.b".
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

bool describe(const char* path, const char* name, WFileInfo& info) {
  struct statx sx{};
  // Flags of 0 follow symbolic links, so a dangling link fails here and advance() passes over it.
  if (::statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  info.filename.assign(name);
  bool directory = S_ISDIR(sx.stx_mode);
  info.type = directory ? 0x10 : 0x80;        // directory, normal
  if (!(sx.stx_mode & 0222)) info.type |= 1;  // read-only
  info.size = directory ? 0 : static_cast<int64_t>(sx.stx_size);
  info.accessed = static_cast<uint64_t>(sx.stx_atime.tv_sec);
  info.modified = static_cast<uint64_t>(sx.stx_mtime.tv_sec);
  // Not every file system records a birth time; the mask tells whether one came back.
  info.created = (sx.stx_mask & STATX_BTIME) ? static_cast<uint64_t>(sx.stx_btime.tv_sec)
                                             : info.modified;
  return true;
}

}  // namespace

WDirectoryEntries::WDirectoryEntries(const char* dir, const char* pat)
    : search(nullptr), waiting(false), folder(dir), pattern(pat) {
  // The search text has room for 259 bytes, as the system's has.
  if (std::strlen(dir) + 1 + std::strlen(pat) > 259) return;
  if (*pat == 0) {
    // The folder alone names itself.
    WString name;
    WSystem::extractPath(dir, name, true);
    waiting = describe(dir, name, found);
    return;
  }
  // A folder that can't be opened gives null, and advance() then leaves the listing empty.
  search = ::opendir(dir);
  advance();
}

WDirectoryEntries& WDirectoryEntries::operator=(const WDirectoryEntries& other) {
  if (&other == this) return *this;
  search = other.search;
  waiting = other.waiting;
  found = other.found;
  folder.assign(other.folder);
  pattern.assign(other.pattern);
  return *this;
}

WDirectoryEntries::~WDirectoryEntries() {
  if (search != nullptr) ::closedir(static_cast<DIR*>(search));
}

void WDirectoryEntries::advance() {
  waiting = false;
  if (search == nullptr) return;
  while (dirent* e = ::readdir(static_cast<DIR*>(search))) {
    if (!matches(pattern, e->d_name)) continue;
    // The name alone would be looked up in the current directory, so the folder goes in front.
    WString path(folder);
    path.append("/");
    path.append(e->d_name);
    if (describe(path, e->d_name, found)) {
      waiting = true;
      return;
    }
  }
}

bool WDirectoryEntries::nextEntry(WFileInfo& info) {
  if (!waiting) return false;
  // Copied out first, since advance() overwrites found.
  info = found;
  advance();
  return true;
}
