/*
 * Reads, extracts and writes zip archives through libzip. A reader lists its entries once when it
 * opens and then inflates them piece by piece into a sink, counting bytes against its limits;
 * extraction plans each name before it creates anything, then sends each file through a temporary
 * name. Packing walks a folder beneath a root and hands files to a writer, which records sources
 * that libzip reads when the archive is closed. So buffers, roots and source files must last until
 * that close, and an archive dropped without it is discarded.
 */
#include "internal/document/zip.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <deque>
#include <map>
#include <limits>
#include <optional>

#include "platform/beneath.hpp"

#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"

namespace velunor::document {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kDefaultLimitMiB = 512;
constexpr uint64_t kDefaultMaxEntries = 100'000;
constexpr uint64_t kDefaultExtractMaxBytes = uint64_t{8} * 1024 * kMiB;

// Marks a failure to open an entry, as opposed to one while inflating it, so that extractZip can
// word its message to match.
struct EntryOpenFailed : base::ErrorDetail {};

// For failures of zip_open, which gives a bare code and no archive to ask for a message. The text
// is copied before zip_error_fini, since it belongs to the error object.
std::string codeText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// An open libzip archive, discarded (nothing written) unless it was closed.
struct Archive {
  zip_t* za = nullptr;
  Archive() = default;
  // A copy would hold the same handle and discard it a second time.
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  // Code that closes or discards the archive itself must set za to null first, or this would free
  // it again.
  ~Archive() {
    if (za) zip_discard(za);
  }
};

}  // namespace

ZipLimits defaultZipLimits() {
  uint64_t mib = kDefaultLimitMiB;
  std::string v = base::trim(platform::getEnv(kArchiveLimitVariable));
  uint64_t n = 0;
  // The whole trimmed value must be a positive number of MiB; "12x", an empty value or one too big
  // for 64 bits falls back to 512. Staying below 2^40 keeps the product with 2^20 below 2^60, so
  // the byte count cannot wrap.
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec == std::errc() && end == v.data() + v.size() && n > 0 && n < (uint64_t{1} << 40)) mib = n;
  return {mib * kMiB, mib * kMiB, kDefaultMaxEntries};
}

// ---- reading ----

struct ZipReader::Impl {
  std::string data;  // the bytes of openBytes, alive as long as the archive (declared first)
  Archive archive;
  ZipLimits limits;
  // Bytes inflated by this reader so far, over all entries; reading an entry twice counts it
  // twice.
  uint64_t total = 0;
  std::vector<ZipEntry> entries;
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
// Defined here, after Impl, because the unique_ptr needs the complete type to destroy it.
ZipReader::~ZipReader() = default;

namespace {

// Fills r.entries once at opening, after checking the count, so that a huge archive is refused
// before memory is reserved for its list.
base::Result<> listEntries(ZipReader::Impl& r) {
  zip_int64_t n = zip_get_num_entries(r.archive.za, 0);
  if (n < 0) return base::fail(zip_strerror(r.archive.za), base::ErrorKind::Parse);
  if (static_cast<uint64_t>(n) > r.limits.maxEntries) {
    return base::fail(fmt::format("zip archive has {} entries, more than the limit of {}", n, r.limits.maxEntries),
                      base::ErrorKind::InvalidArgument);
  }
  r.entries.reserve(static_cast<size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(r.archive.za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return base::fail(zip_strerror(r.archive.za), base::ErrorKind::Parse);
    }
    ZipEntry e;
    e.index = static_cast<uint64_t>(i);
    e.name = st.name;
    // An unknown size is recorded as 0. That passes the early size check in read(), and the
    // running count there still bounds the entry.
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    if (st.valid & ZIP_STAT_MTIME) e.modified = base::Time::fromUnix(static_cast<int64_t>(st.mtime));
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    bool unixDir = false;
    // For entries made on Unix the upper 16 bits hold the file's mode: 0100644 << 16 gives back
    // 0100644, of which e.mode keeps 0644. For other systems mode stays as ZipEntry sets it, and
    // only a trailing slash marks a folder.
    if (zip_file_get_external_attributes(r.archive.za, e.index, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
      e.mode = (attr >> 16) & 07777;
      unixDir = platform::modeIsDir(attr >> 16);
    }
    e.isDir = base::endsWith(e.name, "/") || unixDir;
    r.entries.push_back(std::move(e));
  }
  return {};
}

}  // namespace

base::Result<ZipReader> ZipReader::open(const std::string& path, ZipLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  int err = 0;
  impl->archive.za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  // A missing file is told apart from one that cannot be opened as a zip, so callers can treat
  // NotFound on its own.
  if (!impl->archive.za) return base::fail(codeText(err), err == ZIP_ER_NOENT ? base::ErrorKind::NotFound : base::ErrorKind::Parse);
  if (auto listed = listEntries(*impl); !listed) return std::unexpected(listed.error());
  return ZipReader(std::move(impl));
}

base::Result<ZipReader> ZipReader::openBytes(std::string data, ZipLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  // Moved into its final place before libzip sees it, since the source below points into these
  // bytes without copying them. Impl sits on the heap, so moving the ZipReader later leaves the
  // address unchanged.
  impl->data = std::move(data);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(impl->data.data(), impl->data.size(), 0, &error);
  if (src) impl->archive.za = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!impl->archive.za) {
    // The archive takes over the source only when opening succeeds; after a failure it is still
    // ours to free.
    if (src) zip_source_free(src);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return base::fail(text, base::ErrorKind::Parse);
  }
  zip_error_fini(&error);
  if (auto listed = listEntries(*impl); !listed) return std::unexpected(listed.error());
  return ZipReader(std::move(impl));
}

const std::vector<ZipEntry>& ZipReader::entries() const { return impl_->entries; }

// A linear search by exact name; with duplicate names the first one wins. The pointer leads into
// the reader's own list, so it must not outlive the reader. Null when no entry has the name.
const ZipEntry* ZipReader::find(std::string_view name) const {
  for (const auto& e : impl_->entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Inflates the entry in pieces of up to 64 KiB and passes each to the sink, whose error ends the
// reading and is returned as it is. An error can come after some pieces were delivered, so a sink
// must be ready to throw away what it has taken.
base::Result<> ZipReader::read(const ZipEntry& entry, const std::function<base::Result<>(std::string_view)>& sink) {
  Impl& r = *impl_;
  auto tooLarge = [&] {
    return base::fail(fmt::format("zip entry {} is larger than the limit of {} bytes", base::quote(entry.name),
                                  r.limits.maxEntryBytes),
                      base::ErrorKind::InvalidArgument);
  };
  // Refuses by the declared size before any inflating; the count in the loop covers entries whose
  // declared size is too small or unknown.
  if (entry.size > r.limits.maxEntryBytes) return tooLarge();
  zip_file_t* zf = zip_fopen_index(r.archive.za, entry.index, 0);
  if (!zf) {
    return base::fail(base::Error::withDetail(zip_strerror(r.archive.za), std::make_shared<EntryOpenFailed>(),
                                              base::ErrorKind::Parse));
  }
  // Closes the entry on each way out of the loop, the sink's errors included.
  struct Closer {
    zip_file_t* f;
    ~Closer() { zip_fclose(f); }
  } closer{zf};
  char buf[64 * 1024];
  uint64_t count = 0;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buf, sizeof buf);
    if (n < 0) return base::fail(zip_file_strerror(zf), base::ErrorKind::Parse);
    if (n == 0) return {};
    // Counted before the sink runs, so a piece that crosses a limit is not delivered. Reaching a
    // limit exactly is allowed.
    count += static_cast<uint64_t>(n);
    r.total += static_cast<uint64_t>(n);
    if (count > r.limits.maxEntryBytes) return tooLarge();
    if (r.total > r.limits.maxTotalBytes) {
      return base::fail(fmt::format("zip archive inflates to more than the limit of {} bytes", r.limits.maxTotalBytes),
                        base::ErrorKind::InvalidArgument);
    }
    if (auto ok = sink(std::string_view(buf, static_cast<size_t>(n))); !ok) return ok;
  }
}

// Holds the whole entry in memory, bounded by the reader's limits; when reading fails, the part
// already gathered is dropped and only the error returned.
base::Result<std::string> ZipReader::readAll(const ZipEntry& entry) {
  std::string out;
  auto ok = read(entry, [&out](std::string_view piece) -> base::Result<> {
    out.append(piece);
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return out;
}

// ---- extraction ----

uint64_t defaultExtractMaxBytes() {
  // Unlike the reader's limit this value is in bytes, not MiB. Zero, trailing characters or a
  // number that overflows gives the default of 8 GiB.
  std::string v = base::trim(platform::getEnv(kExtractLimitVariable));
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec == std::errc() && end == v.data() + v.size() && n > 0) return n;
  return kDefaultExtractMaxBytes;
}

std::string limitText(uint64_t bytes) {
  constexpr uint64_t kGiB = kMiB * 1024;
  if (bytes >= kGiB && bytes % kGiB == 0) return fmt::format("{} GiB", bytes / kGiB);
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

namespace {

// The entry's name cleaned lexically, with leading separators stripped first; nullopt when it
// leaves the folder ("..", NUL); empty for a name of the folder itself.
std::optional<std::vector<std::string>> cleanName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts;
  // Only "/" separates parts. "/a/./b" gives a, b; "a/../b" gives b; "a/../../b" finds nothing
  // left to pop and is refused.
  for (const auto& part : base::split(name, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts) { return base::join(parts, "/"); }

base::Error outsideError(std::string_view name) {
  return base::Error(fmt::format("zip entry {} would extract outside the destination", base::quote(name)),
                     base::ErrorKind::PermissionDenied);
}

// An error of the folder walk, with a way out through a link told as the guard tells it.
base::Error walkError(const base::Error& e, std::string_view name) {
  // Only an escape from the folder is reworded; other errors keep their own text and kind.
  return e.as<platform::LeavesFolder>() ? outsideError(name) : e;
}

}  // namespace

base::Result<std::vector<std::string>> extractZip(const std::string& archivePath, const std::string& destDir,
                                                  const ExtractOptions& options) {
  auto dest = base::path::abs(destDir);
  if (!dest) return base::fail(dest.error().wrap("create destination directory"));
  auto any = platform::Beneath::anywhere();
  if (!any) return std::unexpected(any.error());
  // The absolute path loses its leading slash because the scoped form takes a name relative to its
  // scope: "/tmp/out" becomes "tmp/out".
  return extractZip(archivePath, *any, std::string_view(*dest).substr(1), options);
}

base::Result<std::vector<std::string>> extractZip(const std::string& archivePath, const platform::Beneath& scope,
                                                  std::string_view destRel, const ExtractOptions& options) {
  // The reader's own limits are lifted, since extraction applies its entry and byte limits from
  // the options and words those errors itself.
  const uint64_t unbounded = std::numeric_limits<uint64_t>::max();
  auto reader = ZipReader::open(archivePath, {unbounded, unbounded, unbounded});
  if (!reader) return base::fail(reader.error().wrap("open zip archive"));
  auto overLimit = [&](std::string limit) {
    return base::Error(fmt::format("zip archive exceeds the extraction limit of {}", limit), base::ErrorKind::InvalidArgument);
  };
  if (reader->entries().size() > options.maxEntries) {
    return base::fail(overLimit(fmt::format("{} entries", options.maxEntries)));
  }

  // Every name first, so that an archive that tries to leave the folder, or holds a path no file
  // can have, makes nothing.
  const std::string destDir = scope.shown(destRel);
  // Holds pointers into the reader's entry list, which stays unchanged while the reader lives.
  // Names that clean to nothing, such as "./", are left out.
  std::vector<std::pair<const ZipEntry*, std::vector<std::string>>> plan;
  for (const ZipEntry& e : reader->entries()) {
    auto parts = cleanName(e.name);
    if (!parts) return base::fail(outsideError(e.name));
    if (parts->empty()) continue;
    size_t length = destDir.size();
    bool longName = false;
    for (const auto& part : *parts) {
      // Each part adds its slash: "/tmp/out" is 8 bytes and "a/b.txt" adds 2 and 6, giving 16.
      // PATH_MAX counts the closing NUL, hence the ">=" below.
      length += 1 + part.size();
      longName = longName || part.size() > NAME_MAX;
    }
    if (longName || length >= PATH_MAX) {
      // An overlong name is cut to at most 60 bytes for the message, without splitting a UTF-8
      // character.
      std::string shown(base::utf8Prefix(e.name, 60));
      if (shown.size() < e.name.size()) shown += "...";
      return base::fail(fmt::format("zip entry {} is too long to extract: a path may hold {} bytes and a name {}",
                                    base::quote(shown), PATH_MAX - 1, NAME_MAX),
                        base::ErrorKind::InvalidArgument);
    }
    plan.emplace_back(&e, std::move(*parts));
  }

  if (auto made = scope.makeDirs(destRel, 0755); !made) return base::fail(made.error().wrap("create destination directory"));
  // Links already below the destination are followed only while they stay inside it.
  auto root = scope.openFolder(destRel);
  if (!root) return base::fail(root.error().wrap("create destination directory"));

  // Runs over all entries, so options.maxBytes bounds the whole extraction and not each file. On a
  // failure the loop returns at once; files already renamed into place stay there.
  uint64_t inflated = 0;
  std::vector<std::string> files;
  for (const auto& [entry, parts] : plan) {
    std::string rel = joined(parts);
    std::string target = base::path::join(destDir, rel);
    // Folders get 0755 whatever mode the archive gives them, and they are not in the returned
    // list.
    if (entry->isDir) {
      if (auto made = root->makeDirs(rel, 0755); !made) return base::fail(walkError(made.error(), entry->name));
      continue;
    }
    auto dirError = [&](const base::Error& e) {
      return e.as<platform::LeavesFolder>() ? outsideError(entry->name) : e.wrap("create extract directory");
    };
    if (parts.size() > 1) {
      // An archive need not have entries for its folders, so those above the file are made here.
      if (auto made = root->makeDirs(base::path::dir(rel), 0755); !made) return base::fail(dirError(made.error()));
    }
    // The existence check, the creation, the rename and the cleanup all go through this one
    // descriptor, so they act in the same folder even if a path above it is changed meanwhile.
    auto parent = root->openParent(rel);
    if (!parent) return base::fail(dirError(parent.error()));
    const auto& [dir, name] = *parent;
    // Looks at the name itself without following a link, so a link whose target is missing counts
    // as existing too.
    auto st = platform::linkStatusAt(dir.get(), name);
    bool exists = st.has_value();
    if (exists && !options.overwrite) {
      return base::fail(fmt::format("destination file already exists: {}", target), base::ErrorKind::AlreadyExists);
    }
    // Even with overwrite a folder is not replaced by a file; this reports it before anything is
    // written.
    if (exists && st->isDir) {
      return base::fail(base::errnoError("open", target, EISDIR).wrap(fmt::format("create extracted file {}", base::quote(target))));
    }

    // Written under a temporary name and renamed at the end, so a failed entry leaves no half file
    // and an existing file stays as it was. The umask applies to the entry's bits.
    platform::FileMode mode = entry->mode ? (entry->mode & 0777) : 0644;
    std::string tmp = platform::tempNameFor(name);
    auto out = platform::createNewFileAt(dir.get(), tmp, mode);
    if (!out) {
      return base::fail(base::errnoError("create", target, out.error()).wrap(fmt::format("create extracted file {}", base::quote(target))));
    }
    auto removeTmp = [&] { (void)platform::unlinkAt(dir.get(), tmp); };
    // Tells the limit's error apart from others that come back through read(), so it is returned
    // without the "write extracted file" wrapping.
    bool limitHit = false;
    auto copied = reader->read(*entry, [&](std::string_view piece) -> base::Result<> {
      inflated += piece.size();
      if (inflated > options.maxBytes) {
        limitHit = true;
        return base::fail(overLimit(limitText(options.maxBytes)));
      }
      if (auto w = platform::writeAllTo(out->get(), piece); !w) {
        return base::fail(base::errnoError("write", target, w.error()));
      }
      return {};
    });
    if (!copied) {
      removeTmp();
      if (limitHit) return std::unexpected(copied.error());
      if (copied.error().as<EntryOpenFailed>()) {
        return base::fail(copied.error().wrap(fmt::format("open zip entry {}", base::quote(entry->name))));
      }
      return base::fail(copied.error().wrap(fmt::format("write extracted file {}", base::quote(target))));
    }
    // Closed with a check before the rename, because some file systems report a failed write only
    // at close; such a file must not take the final name.
    if (auto closed = platform::closeChecked(out->release()); !closed) {
      removeTmp();
      return base::fail(base::errnoError("close", target, closed.error()).wrap(fmt::format("write extracted file {}", base::quote(target))));
    }
    // The file may have appeared since the check above. Without overwrite that comes back as
    // EEXIST and gets the same message as before.
    if (auto renamed = platform::renameInFolder(dir.get(), tmp, name, options.overwrite); !renamed) {
      int e = renamed.error();
      removeTmp();
      if (e == EEXIST) return base::fail(fmt::format("destination file already exists: {}", target), base::ErrorKind::AlreadyExists);
      return base::fail(base::errnoError("rename", target, e).wrap(fmt::format("create extracted file {}", base::quote(target))));
    }
    files.push_back(rel);
  }
  return files;
}

// ---- packing ----

namespace {

// The state shared by all levels of one packing walk. `added` gathers the result as the walk goes;
// what is skipped or excluded is noted there with its reason, while an error ends the whole walk.
struct Walk {
  ZipWriter& writer;
  const platform::Beneath& root;
  std::shared_ptr<const platform::Beneath> shared;  // the root again, for the files read at close()
  const ZipAddOptions& options;
  std::string leavesReason;
  // Holds the ancestors of the current item only, each popped when its folder is done, so a match
  // here means a cycle.
  std::vector<platform::FileStatus> onPath;  // the folders being walked, outermost first
  bool haveArchive = false;
  platform::FileStatus archive;
  ZipAdded added;
};

// Zero when the error carries no errno, which callers replace by one of their own.
int openErrno(const base::Error& e) {
  auto* failed = e.as<platform::OpenFailed>();
  return failed ? failed->err : 0;
}

// `rel` is below the root, `relTop` below the path the walk was given.
base::Result<> addWalked(Walk& w, const std::string& rel, const std::string& entryName, const std::string& relTop,
                         bool top) {
  const std::string path = w.root.shown(rel);
  // Records the path and reports success, so the walk goes on with the next name.
  auto skip = [&](std::string reason) -> base::Result<> {
    w.added.skipped.push_back({path, std::move(reason)});
    return {};
  };
  bool isLink = false;
  // An empty rel is the root itself, which has no parent within the scope to look it up in, so it
  // is not treated as a link.
  if (!rel.empty()) {
    auto parent = w.root.openParent(rel);
    if (!parent) {
      // The path the caller asked for must fail loudly, while an item met further down is skipped
      // with the given reason.
      if (!top && parent.error().as<platform::LeavesFolder>()) return skip(w.leavesReason);
      return std::unexpected(parent.error());
    }
    auto linkSt = platform::linkStatusAt(parent->first.get(), parent->second);
    if (!linkSt) return base::fail(base::errnoError("stat", path, linkSt.error()));
    isLink = linkSt->isLink;
  }
  // What it is, links followed as the root allows.
  auto held = w.root.openAt(rel, O_PATH);
  if (!held) {
    if (held.error().as<platform::LeavesFolder>()) {
      if (top) return std::unexpected(held.error());
      // An absolute link into the root whose target is missing is told as what it is; it is
      // never read either way.
      if (auto there = platform::fileStatus(path); !there && (there.error() == ENOENT || there.error() == ENOTDIR)) {
        return skip("dangling link");
      }
      return skip(w.leavesReason);
    }
    int e = openErrno(held.error());
    if (isLink) {
      // One broken link (common in node_modules/.bin) must not cost the whole archive.
      if (e == ENOENT || e == ENOTDIR) return skip("dangling link");
      if (e == ELOOP) return skip("link loop");
    }
    return base::fail(base::errnoError("stat", path, e ? e : EIO));
  }
  auto followed = platform::fdStatus(held->get());
  if (!followed) return base::fail(base::errnoError("stat", path, followed.error()));
  platform::FileStatus st = *followed;
  // Filters run before anything is added and do not apply to the path the walk was given. An empty
  // answer keeps the item; a reason excludes it, and for a folder everything below it, as the walk
  // does not go in.
  if (!top && w.options.entryFilter) {
    if (std::string why = w.options.entryFilter({path, relTop, st.isDir}); !why.empty()) {
      w.added.excluded.push_back({path, std::move(why)});
      return {};
    }
  }
  if (!top && isLink && w.options.linkFilter) {
    if (std::string why = w.options.linkFilter(path); !why.empty()) return skip(std::move(why));
  }
  if (!st.isDir) {
    // The archive being written is never packed into itself.
    if (w.haveArchive && st.sameFile(w.archive)) return {};
    if (!st.isRegular) return base::fail(base::errnoError("read", path, EISDIR));
    if (auto added = w.writer.addFileAt(entryName, w.shared, rel, path); !added) return std::unexpected(added.error());
    w.added.files += 1;
    w.added.bytes += static_cast<uint64_t>(st.size);
    return {};
  }
  // A link back to a folder being walked would never end.
  for (const auto& walked : w.onPath) {
    if (walked.sameFile(st)) return skip("link loop");
  }
  std::vector<std::string> names;
  {
    // This descriptor is closed at the end of the block, before the walk goes down into the
    // children.
    auto dir = w.root.openAt(rel, O_RDONLY | O_DIRECTORY);
    if (!dir) return std::unexpected(dir.error());
    auto listed = platform::listFolder(dir->get(), path);
    if (!listed) return std::unexpected(listed.error());
    names = std::move(*listed);
  }
  // Sorted so that the order of entries does not depend on how the file system lists them.
  std::sort(names.begin(), names.end());
  // Only a folder with no names in it gets an entry of its own; others show through the names of
  // their files. A folder whose contents were all skipped therefore leaves no trace in the
  // archive.
  if (names.empty()) {
    std::string name = entryName;
    if (base::endsWith(name, "/")) name.pop_back();
    if (auto added = w.writer.addFolder(name + "/", base::Time::fromUnix(st.mtimeSec)); !added) {
      return std::unexpected(added.error());
    }
    return {};
  }
  w.onPath.push_back(st);
  for (const auto& name : names) {
    // The three names grow together: rel finds the file, the entry name goes into the archive and
    // relTop is what the filter sees. Both "docs" and "docs/" give "docs/a" for a child a.
    auto sub = addWalked(w, rel.empty() ? name : rel + "/" + name,
                         base::endsWith(entryName, "/") ? entryName + name : entryName + "/" + name,
                         relTop.empty() ? name : relTop + "/" + name, false);
    if (!sub) return std::unexpected(sub.error());
  }
  w.onPath.pop_back();
  return {};
}

}  // namespace

base::Result<ZipAdded> addPathToZip(ZipWriter& writer, const std::string& path, std::string_view entryName,
                                    const ZipAddOptions& options) {
  auto any = platform::Beneath::anywhere();
  if (!any) return std::unexpected(any.error());
  auto abs = base::path::abs(path);
  if (!abs) return std::unexpected(abs.error());
  return addPathToZip(writer, *any, std::string_view(*abs).substr(1), entryName, options);
}

base::Result<ZipAdded> addPathToZip(ZipWriter& writer, const platform::Beneath& root, std::string_view rel,
                                    std::string_view entryName, const ZipAddOptions& options,
                                    std::string_view leavesReason) {
  // The writer reads the files when it is closed, which may be after the caller's root is gone, so
  // the sources share a duplicate of it.
  auto shared = root.dup();
  if (!shared) return std::unexpected(shared.error());
  Walk w{writer, root, std::make_shared<const platform::Beneath>(std::move(*shared)), options, std::string(leavesReason),
         {}, false, {}, {}};
  // Found when the archive replaces an existing file. A new one is not on disk yet, since libzip
  // creates its output at close, and then there is nothing to exclude.
  if (auto archive = platform::fileStatus(writer.path())) {
    w.haveArchive = true;
    w.archive = *archive;
  }
  std::string name(entryName);
  // Done before the walk because addWalked tests for a trailing "/": a given "docs\" must count as
  // "docs/".
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string start = base::path::clean(rel);
  // addWalked knows the root by an empty name, not by ".".
  if (start == ".") start.clear();
  if (auto walked = addWalked(w, start, name, "", true); !walked) return std::unexpected(walked.error());
  return std::move(w.added);
}

// ---- writing ----

struct ZipWriter::Impl {
  std::deque<std::string> buffers;  // the data of addBytes, alive until the archive is written
  // Declared after buffers so that it is destroyed before them: sources in an unclosed archive
  // still point into that data.
  Archive archive;
  platform::Fd dir;  // the folder of createIn
  std::string path;
  std::string shown;  // the archive in messages
  zip_source_t* memory = nullptr;  // kept past the archive's close, for an archive in memory
  // Drops the extra reference taken in createInMemory; the archive holds and releases its own.
  ~Impl() {
    if (memory) zip_source_free(memory);
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

namespace {

std::string entryName(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Sets the time and the Unix mode of a new entry. The mode goes into the upper 16 bits, where
// listEntries looks for it.
base::Result<> describe(zip_t* za, zip_int64_t idx, base::Time modified, uint32_t unixMode) {
  auto i = static_cast<zip_uint64_t>(idx);
  if (zip_file_set_mtime(za, i, static_cast<time_t>(modified.sec), 0) != 0 ||
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, unixMode << 16) != 0) {
    return base::fail(zip_strerror(za));
  }
  return {};
}

// A file entry of the source's bytes, Deflate-compressed; the source is the archive's from here on.
base::Result<> addDeflated(zip_t* za, std::string_view name, zip_source_t* src, base::Time modified, uint32_t mode) {
  // A null source is turned into an error here, so callers may pass the result of creating one
  // without a check of their own.
  if (!src) return base::fail(zip_strerror(za));
  zip_int64_t idx = zip_file_add(za, entryName(name).c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    // libzip takes the source only when the add succeeds. After that the archive frees it, which
    // is why the failures below do not.
    zip_source_free(src);
    return base::fail(fmt::format("add {}: {}", base::quote(name), zip_strerror(za)));
  }
  if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0) {
    return base::fail(zip_strerror(za));
  }
  // The type bits are joined to the permissions, so 0644 is stored as 0100644 and unpackers can
  // see a regular file.
  return describe(za, idx, modified, platform::regularTypeBits() | (mode & 07777));
}

}  // namespace

const std::string& ZipWriter::path() const { return impl_->path; }

// Nothing is written at the path until close(), so an existing file that is to be overwritten
// stays until then.
base::Result<ZipWriter> ZipWriter::create(const std::string& path, bool overwrite) {
  if (!overwrite && platform::fileExists(path)) {
    return base::fail(fmt::format("zip archive {} already exists", base::quote(path)), base::ErrorKind::AlreadyExists);
  }
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->shown = path;
  int err = 0;
  // libzip writes a temporary file beside the archive and renames it at close.
  impl->archive.za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!impl->archive.za) return base::fail(fmt::format("create zip archive {}: {}", base::quote(path), codeText(err)));
  return ZipWriter(std::move(impl));
}

base::Result<ZipWriter> ZipWriter::createIn(platform::Fd dir, const std::string& name, const std::string& shown,
                                            bool overwrite) {
  // The name is appended to the folder's descriptor path below, so it must be a single component;
  // a slash or ".." would lead to another folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return base::fail(base::errnoError("create zip archive", shown, EINVAL));
  }
  // The name itself is looked at, so a link counts as existing even when its target is missing.
  if (!overwrite && platform::linkStatusAt(dir.get(), name)) {
    return base::fail(fmt::format("zip archive {} already exists", base::quote(shown)), base::ErrorKind::AlreadyExists);
  }
  auto impl = std::make_unique<Impl>();
  // Through the folder's descriptor: libzip's temporary file and its rename stay in that folder.
  impl->path = platform::descriptorName(dir.get()) + "/" + name;
  impl->shown = shown;
  // Keeps the descriptor open for as long as the writer lives, because impl->path refers to it by
  // number. Moving the Fd does not change that number.
  impl->dir = std::move(dir);
  int err = 0;
  impl->archive.za = zip_open(impl->path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!impl->archive.za) return base::fail(fmt::format("create zip archive {}: {}", base::quote(shown), codeText(err)));
  return ZipWriter(std::move(impl));
}

base::Result<ZipWriter> ZipWriter::createInMemory() {
  auto impl = std::make_unique<Impl>();
  zip_error_t error;
  zip_error_init(&error);
  impl->memory = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (impl->memory) {
    // Gives two references: one passes to the archive and goes when it closes, the other stays in
    // impl->memory so closeToBytes can read the result. If opening fails, the first is freed here
    // and the second by the destructor.
    zip_source_keep(impl->memory);
    impl->archive.za = zip_open_from_source(impl->memory, ZIP_TRUNCATE, &error);
    if (!impl->archive.za) zip_source_free(impl->memory);  // the reference the archive would have taken
  }
  if (!impl->archive.za) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return base::fail("create zip archive in memory: " + text);
  }
  zip_error_fini(&error);
  return ZipWriter(std::move(impl));
}

// Ends the archive and returns its bytes. It works once, and only for a writer from
// createInMemory.
base::Result<std::string> ZipWriter::closeToBytes() {
  Impl& w = *impl_;
  if (!w.archive.za || !w.memory) return base::fail("zip archive is not in memory or already closed");
  if (zip_close(w.archive.za) != 0) {
    // Copied before the discard, which frees the archive the message belongs to. zip_close leaves
    // the archive open when it fails, so it must be discarded; the exchange keeps ~Archive from
    // doing so again.
    std::string text = zip_strerror(w.archive.za);
    zip_discard(std::exchange(w.archive.za, nullptr));
    return base::fail("write zip archive: " + text);
  }
  // A successful zip_close has freed the archive, so the pointer must not reach ~Archive.
  w.archive.za = nullptr;
  zip_stat_t st;
  zip_stat_init(&st);
  // The finished archive now lives in the kept source: its size sets the length of the string,
  // then one read must fill it completely.
  if (zip_source_stat(w.memory, &st) != 0 || zip_source_open(w.memory) != 0) {
    return base::fail(std::string("read zip archive: ") + zip_error_strerror(zip_source_error(w.memory)));
  }
  std::string out(static_cast<size_t>(st.size), '\0');
  zip_int64_t n = out.empty() ? 0 : zip_source_read(w.memory, out.data(), out.size());
  zip_source_close(w.memory);
  if (n < 0 || static_cast<size_t>(n) != out.size()) return base::fail("read zip archive: short read");
  return out;
}

// libzip opens the path again when the archive is written, so the file must still be there at
// close. The time and mode recorded are those found now.
base::Result<> ZipWriter::addFile(std::string_view name, const std::string& sourcePath) {
  auto st = platform::fileStatus(sourcePath);
  if (!st) return base::fail(base::errnoError("stat", sourcePath, st.error()));
  if (!st->isRegular) return base::fail(base::errnoError("read", sourcePath, EISDIR));
  // Opened now so that an unreadable file is reported here, not when the archive is written.
  auto probe = platform::openForRead(sourcePath);
  if (!probe) return base::fail(base::errnoError("open", sourcePath, probe.error()));
  zip_source_t* src = zip_source_file(impl_->archive.za, sourcePath.c_str(), 0, 0);  // length 0: to the end
  return addDeflated(impl_->archive.za, name, src, base::Time::fromUnix(st->mtimeSec), st->mode);
}

namespace {

// A file read beneath a folder when the archive is written: opened there again, so the file
// packed is one the folder leads to at that moment, never one outside it.
struct BeneathSource {
  std::shared_ptr<const platform::Beneath> root;
  std::string rel;
  // The status from when the file was added; its size and time are what libzip is told later.
  platform::FileStatus st;
  // Open only between libzip's open and close commands, so adding many files does not hold a
  // descriptor for each.
  platform::Fd fd;
  zip_error_t error;
};

// libzip drives the source through these commands: open, read until 0, close, and at the end free.
// A failure is stored in the source's error and answered with -1; libzip then asks for the details
// with ZIP_SOURCE_ERROR.
zip_int64_t beneathSourceCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<BeneathSource*>(userdata);
  auto failWith = [&](int ze, int se) -> zip_int64_t {
    zip_error_set(&s->error, ze, se);
    return -1;
  };
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      // O_NONBLOCK keeps the open from waiting if the name has become a FIFO, and O_NOCTTY keeps a
      // terminal from becoming the controlling one. The status check then refuses whatever is not
      // a regular file.
      auto fd = s->root->openAt(s->rel, O_RDONLY | O_NOCTTY | O_NONBLOCK);
      if (!fd) return failWith(ZIP_ER_OPEN, openErrno(fd.error()) ? openErrno(fd.error()) : EPERM);
      auto now = platform::fdStatus(fd->get());
      if (!now || !now->isRegular) return failWith(ZIP_ER_OPEN, now ? EISDIR : now.error());
      s->fd = std::move(*fd);
      return 0;
    }
    case ZIP_SOURCE_READ: {
      for (;;) {
        ssize_t n = ::read(s->fd.get(), data, len);
        if (n >= 0) return n;
        // A read interrupted by a signal is tried again; other errors fail the source.
        if (errno != EINTR) return failWith(ZIP_ER_READ, errno);
      }
    }
    case ZIP_SOURCE_CLOSE:
      // Assigning an empty Fd lets go of the file while keeping the source, which may be opened
      // again.
      s->fd = platform::Fd();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->mtime = static_cast<time_t>(s->st.mtimeSec);
      st->size = static_cast<zip_uint64_t>(s->st.size);
      st->valid |= ZIP_STAT_MTIME | ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      // libzip sends this when the last reference goes, so the object made in addFileAt ends here
      // and must not be touched afterwards.
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The list ends with -1. Seeking and writing are not offered, so libzip reads the file from
      // start to end.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return failWith(ZIP_ER_OPNOTSUPP, 0);
  }
}

}  // namespace

base::Result<> ZipWriter::addFileAt(std::string_view name, std::shared_ptr<const platform::Beneath> root, std::string rel,
                                    const std::string& shown) {
  // Opened now so that an unreadable file is reported here, not when the archive is written.
  auto probe = root->openAt(rel, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!probe) return std::unexpected(probe.error());
  auto st = platform::fdStatus(probe->get());
  if (!st) return base::fail(base::errnoError("stat", shown, st.error()));
  if (!st->isRegular) return base::fail(base::errnoError("read", shown, EISDIR));
  // Owned by the libzip source once that exists, and deleted by its free command. Until then it is
  // ours, which is why a failed zip_source_function cleans it up by hand; addDeflated then reports
  // the null source.
  auto* s = new BeneathSource{std::move(root), std::move(rel), *st, {}, {}};
  zip_error_init(&s->error);
  zip_source_t* src = zip_source_function(impl_->archive.za, beneathSourceCallback, s);
  if (!src) {
    zip_error_fini(&s->error);
    delete s;
  }
  return addDeflated(impl_->archive.za, name, src, base::Time::fromUnix(st->mtimeSec), st->mode);
}

base::Result<> ZipWriter::addBytes(std::string_view name, std::string data, base::Time modified, uint32_t mode) {
  // The source points into this string without copying it. A deque leaves its elements in place as
  // more are added; a vector would move them, and with them the bytes of short strings.
  const std::string& kept = impl_->buffers.emplace_back(std::move(data));
  zip_source_t* src = zip_source_buffer(impl_->archive.za, kept.data(), kept.size(), 0);
  return addDeflated(impl_->archive.za, name, src, modified, mode);
}

base::Result<> ZipWriter::addFolder(std::string_view name, base::Time modified) {
  std::string n = entryName(name);
  // One trailing slash is taken off because zip_dir_add puts its own on, so "a" and "a/" make the
  // same entry.
  if (base::endsWith(n, "/")) n.pop_back();
  zip_int64_t idx = zip_dir_add(impl_->archive.za, n.c_str(), ZIP_FL_ENC_UTF_8);
  if (idx < 0) return base::fail(fmt::format("add {}: {}", base::quote(name), zip_strerror(impl_->archive.za)));
  return describe(impl_->archive.za, idx, modified, platform::dirTypeBits() | 0755);
}

// Writes everything added so far: the sources are read here, so a file that has vanished or become
// unreadable fails now. A second call reports an error.
base::Result<> ZipWriter::close() {
  Impl& w = *impl_;
  if (!w.archive.za) return base::fail("zip archive already closed");
  if (zip_get_num_entries(w.archive.za, 0) == 0) {
    // libzip writes no file for an archive without entries; an empty archive is its end record.
    zip_discard(std::exchange(w.archive.za, nullptr));
    // The record is 22 bytes: the 4-byte signature and 18 zero bytes, which say no entries and no
    // comment.
    static const std::string kEmpty = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    if (w.dir) {
      // What follows the last slash is the plain name given to createIn, so the file is written in
      // the held folder by descriptor.
      std::string name = w.path.substr(w.path.rfind('/') + 1);
      return platform::writeFileAt(w.dir.get(), name, kEmpty, 0644, w.shown);
    }
    return platform::writeFileAtomic(w.path, kEmpty);
  }
  if (zip_close(w.archive.za) != 0) {
    // As in closeToBytes, the message is copied before the discard frees the archive.
    std::string text = zip_strerror(w.archive.za);
    zip_discard(std::exchange(w.archive.za, nullptr));
    return base::fail(fmt::format("write zip archive {}: {}", base::quote(w.shown), text));
  }
  w.archive.za = nullptr;
  return {};
}

}  // namespace velunor::document
