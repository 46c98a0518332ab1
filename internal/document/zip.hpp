#pragma once
// ZIP archives over libzip: capped reading, safe extraction and writing. Reading counts the bytes
// actually inflated, so an archive whose headers lie about sizes is bounded all the same.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"

namespace velunor::document {

// What reading one archive may inflate.
struct ZipLimits {
  uint64_t maxEntryBytes = 0;  // one entry
  uint64_t maxTotalBytes = 0;  // everything read through one reader
  uint64_t maxEntries = 0;     // entries in the archive
};

// The setting that bounds archives: whole mebibytes per entry and per archive.
inline constexpr std::string_view kArchiveLimitVariable = "VELUNOR_ARCHIVE_LIMIT_MB";
// 512 MiB per entry and per archive (or the setting's value when it is a positive number) and
// 100,000 entries.
ZipLimits defaultZipLimits();

struct ZipEntry {
  uint64_t index = 0;
  std::string name;  // as stored, in UTF-8
  bool isDir = false;
  uint64_t size = 0;  // uncompressed, as the archive declares it
  uint64_t compressedSize = 0;
  base::Time modified;
  uint32_t mode = 0;  // permission bits; 0 when the archive records none
};

class ZipReader {
 public:
  // "open zip archive"-level faults (not a ZIP file, unreadable, too many entries) are errors.
  static base::Result<ZipReader> open(const std::string& path, ZipLimits limits = defaultZipLimits());
  static base::Result<ZipReader> openBytes(std::string data, ZipLimits limits = defaultZipLimits());
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // In the order of the central directory.
  const std::vector<ZipEntry>& entries() const;
  // The entry of exactly this name, or null.
  const ZipEntry* find(std::string_view name) const;

  // The entry's bytes, handed to `sink` piece by piece; the CRC and size are checked at the end.
  // Fails as soon as the entry or this reader's total passes its bound; an error of `sink` ends
  // the read and is returned.
  base::Result<> read(const ZipEntry& entry, const std::function<base::Result<>(std::string_view)>& sink);
  base::Result<std::string> readAll(const ZipEntry& entry);

  struct Impl;

 private:
  explicit ZipReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct ExtractOptions {
  bool overwrite = false;  // replace files that exist; folders are merged either way
  ZipLimits limits = defaultZipLimits();
};

// Extracts every entry below `destDir` (made when missing), all or nothing: every name is checked
// before anything is written, and files are written under temporary names that take their own
// names only once every entry is whole. Refused, before anything is written: absolute names, ".."
// that leaves the folder, NUL bytes ("zip entry %q would extract outside the destination"), and an
// existing file without `overwrite` ("destination file already exists: %s"). A link met on the
// way down (one the archive never makes: entries become regular files and folders only) is
// refused too. Returns the files written, as cleaned "/"-separated names in archive order.
base::Result<std::vector<std::string>> extractZip(const std::string& archivePath, const std::string& destDir,
                                                  const ExtractOptions& options = {});

// A new archive; nothing appears at its path until close() succeeds, and a writer destroyed
// without close() leaves nothing behind.
class ZipWriter {
 public:
  // An existing file at `path` is an error unless `overwrite`.
  static base::Result<ZipWriter> create(const std::string& path, bool overwrite = false);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // A file's content under `name` ("\" becomes "/"), Deflate-compressed, with the file's
  // modification time and permission bits; links are followed. The file is read at close().
  base::Result<> addFile(std::string_view name, const std::string& sourcePath);
  base::Result<> addBytes(std::string_view name, std::string data, base::Time modified, uint32_t mode = 0644);
  // A folder entry: `name` with one trailing "/".
  base::Result<> addFolder(std::string_view name, base::Time modified);
  // Writes the archive and puts it in place.
  base::Result<> close();

 private:
  struct Impl;
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velunor::document
