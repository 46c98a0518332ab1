/*
 * Copies file content from one path to another and computes SHA-256 digests of files or open
 * descriptors. Hashing reads through one fixed buffer, so its memory use does not grow with the
 * file.
 */
#include "app/tools/file_copy.hpp"

#include <cerrno>

#include "base/crypto.hpp"
#include "platform/beneath.hpp"
#include "platform/file_info.hpp"
#include "platform/file_io.hpp"

namespace velunor::tools {

namespace {

constexpr size_t kBlock = 256 * 1024;

}  // namespace

base::Result<> copyFile(const std::string& source, const std::string& destination) {
  auto in = platform::openPath(source, O_RDONLY);
  if (!in) return base::fail(in.error());
  // Truncating the source itself would lose it; it already holds what a copy would write.
  auto from = platform::descriptorInfo(in->get(), source);
  // If either lookup fails, as for a destination not there yet, the test is skipped and the open
  // below decides.
  if (auto to = platform::fileInfo(destination); from && to && from->sameFile(*to)) return {};
  auto out = platform::openPath(destination, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!out) return base::fail(out.error());
  if (auto c = platform::copyStream(in->get(), out->get(), source, destination); !c) return c;
  // Some file systems report a failed write only on close, so the result of closing is returned
  // too.
  return platform::closeChecked(std::move(*out), destination);
}

base::Result<std::string> sha256Of(int fd, const std::string& shown) {
  base::crypto::Sha256 hash;
  std::string buf(kBlock, '\0');
  for (;;) {
    auto n = platform::readSome(fd, buf.data(), buf.size(), shown);
    if (!n) return base::fail(n.error());
    if (*n == 0) break;
    // A read may fill only part of the buffer; the bytes after *n are left over from earlier
    // reads.
    hash.update(std::string_view(buf.data(), *n));
  }
  return hash.hexDigest();
}

base::Result<std::string> sha256File(const std::string& path) {
  auto fd = platform::openPath(path, O_RDONLY);
  if (!fd) return base::fail(fd.error());
  return sha256Of(fd->get(), path);
}

}  // namespace velunor::tools
