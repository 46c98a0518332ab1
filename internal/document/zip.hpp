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
#include "platform/beneath.hpp"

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

// The setting that bounds one extraction: bytes actually inflated, 8 GiB when unset.
inline constexpr std::string_view kExtractLimitVariable = "VELUNOR_ZIP_EXTRACT_MAX_BYTES";
uint64_t defaultExtractMaxBytes();
// A limit of bytes as the messages tell it: "8 GiB", "512 MiB", "1000 bytes".
std::string limitText(uint64_t bytes);

struct ExtractOptions {
  bool overwrite = false;  // replace files that exist; folders are merged either way
  uint64_t maxBytes = defaultExtractMaxBytes();
  uint64_t maxEntries = 200'000;
};

// Extracts the entries below `destDir` (made when missing) in archive order. Every name is checked
// first: ".." that leaves the folder or a NUL byte refuses the archive before anything is written
// ("zip entry %q would extract outside the destination"); leading "/" are dropped, so "/etc/x"
// lands in etc/x. Links already below the destination are followed only while they stay inside
// it (else the same refusal); entries become regular files and folders, with their permission bits
// masked to 0777. Each file is written under a temporary name and renamed into place, so an entry
// that fails leaves no part of itself and an existing file as it was; entries before it stay.
// Without `overwrite` an existing target stops with "destination file already exists: %s". Past
// the bytes or entries limit: "zip archive exceeds the extraction limit of %s". Returns the files
// written, as cleaned "/"-separated names in archive order. A name whose path below the destination
// would be longer than a path may be, or with an element longer than a name may be, refuses the
// archive before anything is made ("zip entry %q is too long to extract: ...").
base::Result<std::vector<std::string>> extractZip(const std::string& archivePath, const std::string& destDir,
                                                  const ExtractOptions& options = {});
// The same into the folder `destRel` beneath `scope` (made, as with makeDirs, once every name is
// checked, and then held open); the archive may be a descriptorName, and scope.shown(destRel)
// names the files in messages.
base::Result<std::vector<std::string>> extractZip(const std::string& archivePath, const platform::Beneath& scope,
                                                  std::string_view destRel, const ExtractOptions& options = {});

// A new archive; nothing appears at its path until close() succeeds, and a writer destroyed
// without close() leaves nothing behind.
class ZipWriter {
 public:
  // An existing file at `path` is an error unless `overwrite`.
  static base::Result<ZipWriter> create(const std::string& path, bool overwrite = false);
  // The archive `name` in the folder held open by `dir`, written under a temporary name there and
  // renamed over `name` (a link standing there is replaced, never followed); `shown` names it in
  // messages.
  static base::Result<ZipWriter> createIn(platform::Fd dir, const std::string& name, const std::string& shown,
                                          bool overwrite = false);
  // An archive built in memory and handed over by closeToBytes().
  static base::Result<ZipWriter> createInMemory();
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // A file's content under `name` ("\" becomes "/"), Deflate-compressed, with the file's
  // modification time and permission bits; links are followed. The file is read at close().
  base::Result<> addFile(std::string_view name, const std::string& sourcePath);
  // The same of the file `rel` beneath `root`, opened beneath it again when the archive is written,
  // so that nothing swapped in meanwhile leads outside it; `shown` names it in messages.
  base::Result<> addFileAt(std::string_view name, std::shared_ptr<const platform::Beneath> root, std::string rel,
                           const std::string& shown);
  base::Result<> addBytes(std::string_view name, std::string data, base::Time modified, uint32_t mode = 0644);
  // A folder entry: `name` with one trailing "/".
  base::Result<> addFolder(std::string_view name, base::Time modified);
  // Writes the archive and puts it in place.
  base::Result<> close();
  // The archive's bytes, for a writer made by createInMemory().
  base::Result<std::string> closeToBytes();
  // Where the archive goes ("" in memory); for createIn a name below the folder's descriptorName.
  const std::string& path() const;

 private:
  struct Impl;
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A link met on a packing walk that was left out, and why: "dangling link", "link loop", or the
// reason the caller's filter gave.
struct ZipSkipped {
  std::string path;  // the link as the walk met it
  std::string reason;
};

// An item below the packed folder as the entry filter sees it.
struct ZipItem {
  const std::string& path;      // as the walk met it
  std::string_view relative;    // "/"-separated, below the packed folder ("src/main.ts")
  bool isDir = false;           // after following a link
};

struct ZipAddOptions {
  // Asked about each link the walk meets below the path it was given: the reason to leave the link
  // out, or "" to pack what it leads to. Null packs every link that leads somewhere.
  std::function<std::string(const std::string& link)> linkFilter;
  // Asked about each file and folder below the path it was given, before it is read: the reason to
  // leave it (a folder: with everything in it) out, or "" to pack it. Null packs everything.
  std::function<std::string(const ZipItem& item)> entryFilter;
};

struct ZipAdded {
  int64_t files = 0;
  uint64_t bytes = 0;
  std::vector<ZipSkipped> skipped;   // links, in walk order
  std::vector<ZipSkipped> excluded;  // what the entry filter left out, in walk order
};

// Adds the file or folder at `path` (absolute, already confined; links followed) under
// `entryName` ("\" becomes "/"): a file is one Deflate entry with its time and permission bits; a
// folder adds its items depth first in byte order of their names, under "entryName/item"; an
// empty folder is the one entry "entryName/". Left out and listed in `skipped`: a dangling link
// (also as `path` itself), a link back to a folder on the walk's path or to itself, and a link
// the options' filter refuses. The writer's own archive is left out silently. The first error is
// returned as it is; entries added before it stay in the writer.
base::Result<ZipAdded> addPathToZip(ZipWriter& writer, const std::string& path, std::string_view entryName,
                                    const ZipAddOptions& options = {});
// The same walk of `rel` beneath `root`: every file and folder is opened beneath it (links followed
// only while they stay inside a confined root; one that leads out is skipped as `leavesReason`, or
// at `rel` itself refused), and files are read beneath it again when the archive is written.
// Paths in messages and `skipped` are root.shown(...).
base::Result<ZipAdded> addPathToZip(ZipWriter& writer, const platform::Beneath& root, std::string_view rel,
                                    std::string_view entryName, const ZipAddOptions& options = {},
                                    std::string_view leavesReason = "outside the folder");

}  // namespace velunor::document
