/*
 * Carries out the layer's file calls with POSIX descriptors, packed into pointer-sized handles
 * that each call unpacks again. Failures leave their code in errno, including those found here
 * before any system call is made. Path length is counted in UTF-16 units, so the limit matches the
 * one that the Windows side gets from its wide buffer.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "file_layer.h"

namespace sorbel::fs {

void* fromDescriptor(int fd) { return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1); }
int toDescriptor(void* handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1); }

namespace {

// The UTF-16 units of a UTF-8 text, terminator included; 0 for text that is not UTF-8.
size_t utf16Units(const char* text) {
  size_t units = 1;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
    // The lead byte gives the sequence length: 0xE2 shifted right by 4 is 14, so three bytes. The
    // terminator is no continuation byte, so a sequence cut short returns 0 without reading past
    // the end.
    int n = *p < 0x80 ? 1 : (*p >> 5) == 6 ? 2 : (*p >> 4) == 14 ? 3 : (*p >> 3) == 30 ? 4 : 0;
    if (n == 0) return 0;
    for (int i = 1; i < n; ++i)
      if ((p[i] & 0xC0) != 0x80) return 0;
    // A four-byte sequence lies outside the basic plane and takes a surrogate pair in UTF-16.
    units += n == 4 ? 2 : 1;
    p += n;
  }
  return units;
}

}  // namespace

void* open(const char* path, unsigned long mode, OpenFailure& why) {
  why = OpenFailure::Other;
  size_t units = utf16Units(path);
  // 260 includes the terminator, so 259 units of text still pass. Text that is not UTF-8 is
  // refused in the same way.
  if (units == 0 || units > 260) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  int flags = O_CLOEXEC;
  bool r = mode & 1, w = mode & 2;
  flags |= r && w ? O_RDWR : w ? O_WRONLY : O_RDONLY;
  // 8 must be tested before 4, because mode 15 holds both and must not truncate.
  if (mode & 8)
    flags |= O_CREAT;
  else if (mode & 4)
    flags |= O_CREAT | O_TRUNC;
  int fd = ::open(path, flags, 0666);
  if (fd < 0) {
    if (errno == ENOENT) why = OpenFailure::NotFound;
    return nullptr;
  }
  return fromDescriptor(fd);
}

void close(void* handle) { ::close(toDescriptor(handle)); }

// A signal that arrives before any data makes the call fail with EINTR, so it is repeated. Zero
// bytes is the end of the file and counts as success.
bool read(void* handle, void* buffer, uint32_t count, uint32_t& got) {
  ssize_t n;
  do n = ::read(toDescriptor(handle), buffer, count);
  while (n < 0 && errno == EINTR);
  got = n > 0 ? static_cast<uint32_t>(n) : 0;
  return n >= 0;
}

bool write(void* handle, const void* data, uint32_t count, uint32_t& put) {
  ssize_t n;
  do n = ::write(toDescriptor(handle), data, count);
  while (n < 0 && errno == EINTR);
  put = n > 0 ? static_cast<uint32_t>(n) : 0;
  return n >= 0;
}

bool seek(void* handle, int64_t offset, int origin, uint64_t& position) {
  static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // Checked before use, since origin indexes the table below.
  if (origin < 0 || origin > 2) {
    errno = EINVAL;
    return false;
  }
  off_t at = ::lseek(toDescriptor(handle), offset, whence[origin]);
  if (at < 0) return false;
  position = static_cast<uint64_t>(at);
  return true;
}

bool size(void* handle, uint64_t& out) {
  struct stat st{};
  if (::fstat(toDescriptor(handle), &st) != 0) return false;
  // Pipes and terminals have no size.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISBLK(st.st_mode)) {
    errno = ESPIPE;
    return false;
  }
  out = static_cast<uint64_t>(st.st_size);
  return true;
}

bool times(void* handle, uint64_t& created, uint64_t& accessed, uint64_t& modified) {
  struct statx sx{};
  // The empty path with AT_EMPTY_PATH asks about the open descriptor itself, so no file name is
  // needed.
  if (::statx(toDescriptor(handle), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  accessed = static_cast<uint64_t>(sx.stx_atime.tv_sec);
  modified = static_cast<uint64_t>(sx.stx_mtime.tv_sec);
  // A file system that keeps no birth time: the modification time stands in.
  created = (sx.stx_mask & STATX_BTIME) ? static_cast<uint64_t>(sx.stx_btime.tv_sec) : modified;
  return true;
}

bool flush(void* handle) {
  if (::fsync(toDescriptor(handle)) == 0) return true;
  return errno == EINVAL || errno == EROFS;  // pipes and the like hold nothing to flush
}

// "rb+" where the descriptor allows both ways; fdopen refuses a mode wider than its access.
FILE* stream(void* handle) {
  int fd = toDescriptor(handle);
  // F_GETFL returns other flags as well; the mask leaves just the access mode.
  int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
  return ::fdopen(fd, access == O_RDONLY ? "rb" : access == O_WRONLY ? "ab" : "rb+");
}

}  // namespace sorbel::fs
