/*
 * Implements DiskFile over C stdio. handle_ holds the FILE* of a successful fopen, and the
 * destructor closes it. Reads, writes, seek and remaining share the stream's one position.
 */
#include <cerrno>
#include <cstdio>

#include "files.h"

namespace setup {

std::unique_ptr<DiskFile> DiskFile::openRead(const std::string& path, uint32_t& err) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    // errno is taken straight after the failed fopen; on success err is left untouched.
    err = static_cast<uint32_t>(errno);
    return nullptr;
  }
  return std::unique_ptr<DiskFile>(new DiskFile(f));
}

std::unique_ptr<DiskFile> DiskFile::create(const std::string& path, uint32_t& err) {
  FILE* f = std::fopen(path.c_str(), "w+b");
  if (!f) {
    err = static_cast<uint32_t>(errno);
    return nullptr;
  }
  return std::unique_ptr<DiskFile>(new DiskFile(f));
}

DiskFile::~DiskFile() { std::fclose(static_cast<FILE*>(handle_)); }

uint32_t DiskFile::read(void* buf, uint32_t n) {
  return static_cast<uint32_t>(std::fread(buf, 1, n, static_cast<FILE*>(handle_)));
}

bool DiskFile::seek(uint64_t offset) {
  return fseeko(static_cast<FILE*>(handle_), static_cast<off_t>(offset), SEEK_SET) == 0;
}

uint64_t DiskFile::remaining() {
  FILE* f = static_cast<FILE*>(handle_);
  // The size is found by moving to the end, so the old position is put back afterwards. A position
  // at or past the end gives 0.
  const off_t here = ftello(f);
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(f);
  fseeko(f, here, SEEK_SET);
  return end > here ? static_cast<uint64_t>(end - here) : 0;
}

bool DiskFile::write(const void* buf, uint32_t n) {
  return std::fwrite(buf, 1, n, static_cast<FILE*>(handle_)) == n;
}

}  // namespace setup
