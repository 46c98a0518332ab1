// Real files behind the package seams: a file to read (read access, others may read, must exist)
// and a file to write (read and write access, others may read, always created anew).
#pragma once

#include <memory>
#include <string>

#include "package.h"

namespace setup {

class DiskFile : public InFile, public OutFile {
 public:
  // nullptr on failure, with the system error code in err.
  static std::unique_ptr<DiskFile> openRead(const std::string& path, uint32_t& err);
  static std::unique_ptr<DiskFile> create(const std::string& path, uint32_t& err);
  ~DiskFile() override;
  uint32_t read(void* buf, uint32_t n) override;
  bool seek(uint64_t offset) override;
  uint64_t remaining() override;
  bool write(const void* buf, uint32_t n) override;

 private:
  explicit DiskFile(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace setup
