#include "internal/document/zip.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <deque>
#include <map>
#include <random>

#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::document {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kDefaultLimitMiB = 512;
constexpr uint64_t kDefaultMaxEntries = 100'000;

std::string codeText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// An open file descriptor closed on every way out.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// An open libzip archive, discarded (nothing written) unless it was closed.
struct Archive {
  zip_t* za = nullptr;
  Archive() = default;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive() {
    if (za) zip_discard(za);
  }
};

}  // namespace

ZipLimits defaultZipLimits() {
  uint64_t mib = kDefaultLimitMiB;
  std::string v = base::trim(platform::getEnv(kArchiveLimitVariable));
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec == std::errc() && end == v.data() + v.size() && n > 0 && n < (uint64_t{1} << 40)) mib = n;
  return {mib * kMiB, mib * kMiB, kDefaultMaxEntries};
}

// ---- reading ----

struct ZipReader::Impl {
  std::string data;  // the bytes of openBytes, alive as long as the archive (declared first)
  Archive archive;
  ZipLimits limits;
  uint64_t total = 0;
  std::vector<ZipEntry> entries;
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

namespace {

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
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    if (st.valid & ZIP_STAT_MTIME) e.modified = base::Time::fromUnix(static_cast<int64_t>(st.mtime));
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    bool unixDir = false;
    if (zip_file_get_external_attributes(r.archive.za, e.index, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
      e.mode = (attr >> 16) & 07777;
      unixDir = S_ISDIR(attr >> 16);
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
  if (!impl->archive.za) return base::fail(codeText(err), err == ZIP_ER_NOENT ? base::ErrorKind::NotFound : base::ErrorKind::Parse);
  if (auto listed = listEntries(*impl); !listed) return std::unexpected(listed.error());
  return ZipReader(std::move(impl));
}

base::Result<ZipReader> ZipReader::openBytes(std::string data, ZipLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  impl->data = std::move(data);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(impl->data.data(), impl->data.size(), 0, &error);
  if (src) impl->archive.za = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!impl->archive.za) {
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

const ZipEntry* ZipReader::find(std::string_view name) const {
  for (const auto& e : impl_->entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

base::Result<> ZipReader::read(const ZipEntry& entry, const std::function<base::Result<>(std::string_view)>& sink) {
  Impl& r = *impl_;
  auto tooLarge = [&] {
    return base::fail(fmt::format("zip entry {} is larger than the limit of {} bytes", base::quote(entry.name),
                                  r.limits.maxEntryBytes),
                      base::ErrorKind::InvalidArgument);
  };
  if (entry.size > r.limits.maxEntryBytes) return tooLarge();
  zip_file_t* zf = zip_fopen_index(r.archive.za, entry.index, 0);
  if (!zf) return base::fail(zip_strerror(r.archive.za), base::ErrorKind::Parse);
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

namespace {

// The entry's name cleaned lexically; nullopt when it leaves the folder (absolute, "..", NUL); ""
// for a name that names the folder itself.
std::optional<std::vector<std::string>> cleanName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || base::startsWith(name, "/")) return std::nullopt;
  std::vector<std::string> parts;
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

std::string joined(const std::vector<std::string>& parts, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out.push_back('/');
    out += parts[i];
  }
  return out;
}

struct Planned {
  const ZipEntry* entry;
  std::vector<std::string> parts;
};

struct Staged {
  std::vector<std::string> parts;  // the target, below the destination
  std::string tmpName;             // beside it
  std::string entry;               // the entry's name as stored
};

class Extraction {
 public:
  Extraction(std::string dest, int destFd, bool overwrite) : dest_(std::move(dest)), destFd_(destFd), overwrite_(overwrite) {}

  // The folder of the first `n` parts, opened without following any link; made when `create`.
  // `entry` names the archive entry in errors.
  base::Result<Fd> openFolder(const std::vector<std::string>& parts, size_t n, bool create, std::string_view entry) {
    Fd cur(::dup(destFd_));
    if (cur.fd < 0) return base::fail(base::errnoError("dup", dest_, errno));
    for (size_t i = 0; i < n; ++i) {
      const std::string& part = parts[i];
      int next = ::openat(cur.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT && create) {
        if (::mkdirat(cur.fd, part.c_str(), 0755) == 0) {
          created_.push_back(joined(parts, i + 1));
        } else if (errno != EEXIST) {
          return base::fail(base::errnoError("mkdir", target(parts, i + 1), errno).wrap("create extract directory"));
        }
        next = ::openat(cur.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) {
        int e = errno;
        struct stat st {};
        if (::fstatat(cur.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
          return base::fail(fmt::format("zip entry {} would extract outside the destination through the link {}",
                                        base::quote(entry), target(parts, i + 1)),
                            base::ErrorKind::PermissionDenied);
        }
        return base::fail(base::errnoError("open", target(parts, i + 1), e).wrap("create extract directory"));
      }
      cur = Fd(next);
    }
    return cur;
  }

  base::Result<> stage(ZipReader& reader, const Planned& p) {
    size_t n = p.parts.size();
    auto parent = openFolder(p.parts, p.entry->isDir ? n : n - 1, true, p.entry->name);
    if (!parent) return std::unexpected(parent.error());
    if (p.entry->isDir) return {};

    const std::string& base = p.parts.back();
    std::string where = target(p.parts, n);
    struct stat st {};
    if (::fstatat(parent->fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!overwrite_) return base::fail(fmt::format("destination file already exists: {}", where), base::ErrorKind::AlreadyExists);
      if (S_ISDIR(st.st_mode)) return base::fail(base::errnoError("replace", where, EISDIR).wrap("create extracted file"));
    }

    mode_t mode = p.entry->mode ? (p.entry->mode & 0777) : 0644;
    Staged s{p.parts, "", p.entry->name};
    Fd out;
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
      s.tmpName = fmt::format(".velunor-extract-{:016x}", (uint64_t{rd()} << 32) | rd());
      out = Fd(::openat(parent->fd, s.tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (out.fd < 0 && errno != EEXIST) break;
    }
    if (out.fd < 0) {
      return base::fail(base::errnoError("create", where, errno).wrap(fmt::format("create extracted file {}", base::quote(where))));
    }
    staged_.push_back(s);
    auto copied = reader.read(*p.entry, [&](std::string_view piece) -> base::Result<> {
      while (!piece.empty()) {
        ssize_t w = ::write(out.fd, piece.data(), piece.size());
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return base::fail(base::errnoError("write", where, errno));
        piece.remove_prefix(static_cast<size_t>(w));
      }
      return {};
    });
    if (!copied) return base::fail(copied.error().wrap(fmt::format("write extracted file {}", base::quote(where))));
    if (::close(std::exchange(out.fd, -1)) != 0) {
      return base::fail(base::errnoError("close", where, errno).wrap(fmt::format("write extracted file {}", base::quote(where))));
    }
    return {};
  }

  // Every staged file takes its own name.
  base::Result<> commit() {
    for (; next_ < staged_.size(); ++next_) {
      const Staged& s = staged_[next_];
      auto parent = openFolder(s.parts, s.parts.size() - 1, false, s.entry);
      if (!parent) return std::unexpected(parent.error());
      if (auto placed = place(parent->fd, s); !placed) return placed;
    }
    return {};
  }

  // Removes what a failed extraction left: the temporary files, then the folders it made.
  void rollBack() {
    for (; next_ < staged_.size(); ++next_) {
      const Staged& s = staged_[next_];
      if (auto parent = openFolder(s.parts, s.parts.size() - 1, false, s.entry)) ::unlinkat(parent->fd, s.tmpName.c_str(), 0);
    }
    staged_.clear();
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::unlinkat(destFd_, it->c_str(), AT_REMOVEDIR);
    created_.clear();
  }

 private:
  // The temporary file takes the target's name; without `overwrite` an existing target stays.
  base::Result<> place(int dir, const Staged& s) {
    const std::string& name = s.parts.back();
    std::string where = target(s.parts, s.parts.size());
    int flags = overwrite_ ? 0 : RENAME_NOREPLACE;
    int rc = ::renameat2(dir, s.tmpName.c_str(), dir, name.c_str(), flags);
    if (rc != 0 && errno == EINVAL && flags) {
      // File systems without the flag: a hard link fails on an existing name just the same.
      rc = ::linkat(dir, s.tmpName.c_str(), dir, name.c_str(), 0);
      if (rc == 0) ::unlinkat(dir, s.tmpName.c_str(), 0);
    }
    if (rc == 0) return {};
    int e = errno;
    if (e == EEXIST) return base::fail(fmt::format("destination file already exists: {}", where), base::ErrorKind::AlreadyExists);
    return base::fail(base::errnoError("rename", where, e).wrap("create extracted file"));
  }

  std::string target(const std::vector<std::string>& parts, size_t n) const {
    return base::path::join(dest_, joined(parts, n));
  }

  std::string dest_;
  int destFd_;
  bool overwrite_;
  std::vector<Staged> staged_;
  size_t next_ = 0;  // the first staged file not yet in place
  std::vector<std::string> created_;  // folders made, below the destination, in order
};

}  // namespace

base::Result<std::vector<std::string>> extractZip(const std::string& archivePath, const std::string& destDir,
                                                  const ExtractOptions& options) {
  auto reader = ZipReader::open(archivePath, options.limits);
  if (!reader) return std::unexpected(reader.error());

  // Every name first, so that a refused archive writes nothing.
  std::vector<Planned> plan;
  std::map<std::string, size_t> fileAt;  // cleaned file name -> its place in the plan
  for (const ZipEntry& e : reader->entries()) {
    auto parts = cleanName(e.name);
    if (!parts) {
      return base::fail(fmt::format("zip entry {} would extract outside the destination", base::quote(e.name)),
                        base::ErrorKind::PermissionDenied);
    }
    if (parts->empty()) continue;
    if (!e.isDir) {
      std::string name = joined(*parts, parts->size());
      if (auto seen = fileAt.find(name); seen != fileAt.end()) {
        // A later entry of the same name replaces the earlier one, as extracting in order would.
        if (!options.overwrite) {
          return base::fail(fmt::format("destination file already exists: {}", base::path::join(destDir, name)),
                            base::ErrorKind::AlreadyExists);
        }
        plan[seen->second].entry = nullptr;
      }
      fileAt[name] = plan.size();
    }
    plan.push_back({&e, std::move(*parts)});
  }

  std::vector<std::string> madeAbove;  // missing folders of the destination itself, deepest first
  for (std::string d = destDir; !d.empty() && d != "/" && !platform::fileExists(d); d = base::path::dir(d)) {
    madeAbove.push_back(d);
  }
  if (auto made = platform::makeDirs(destDir, 0755); !made) return std::unexpected(made.error().wrap("create destination directory"));
  Fd destFd(::open(destDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto removeMadeAbove = [&] {
    for (const auto& d : madeAbove) ::rmdir(d.c_str());
  };
  if (destFd.fd < 0) {
    int e = errno;
    removeMadeAbove();
    return base::fail(base::errnoError("open", destDir, e).wrap("create destination directory"));
  }

  Extraction x(destDir, destFd.fd, options.overwrite);
  std::vector<std::string> files;
  base::Result<> done;
  for (const Planned& p : plan) {
    if (!p.entry) continue;
    done = x.stage(*reader, p);
    if (!done) break;
    if (!p.entry->isDir) files.push_back(joined(p.parts, p.parts.size()));
  }
  if (done) done = x.commit();
  if (!done) {
    x.rollBack();
    removeMadeAbove();
    return std::unexpected(done.error());
  }
  return files;
}

// ---- writing ----

struct ZipWriter::Impl {
  std::deque<std::string> buffers;  // the data of addBytes, alive until the archive is written
  Archive archive;
  std::string path;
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
  if (!src) return base::fail(zip_strerror(za));
  zip_int64_t idx = zip_file_add(za, entryName(name).c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    return base::fail(fmt::format("add {}: {}", base::quote(name), zip_strerror(za)));
  }
  if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0) {
    return base::fail(zip_strerror(za));
  }
  return describe(za, idx, modified, S_IFREG | (mode & 07777));
}

}  // namespace

base::Result<ZipWriter> ZipWriter::create(const std::string& path, bool overwrite) {
  if (!overwrite && platform::fileExists(path)) {
    return base::fail(fmt::format("zip archive {} already exists", base::quote(path)), base::ErrorKind::AlreadyExists);
  }
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  int err = 0;
  // libzip writes a temporary file beside the archive and renames it at close.
  impl->archive.za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!impl->archive.za) return base::fail(fmt::format("create zip archive {}: {}", base::quote(path), codeText(err)));
  return ZipWriter(std::move(impl));
}

base::Result<> ZipWriter::addFile(std::string_view name, const std::string& sourcePath) {
  struct stat st {};
  if (::stat(sourcePath.c_str(), &st) != 0) return base::fail(base::errnoError("stat", sourcePath, errno));
  if (!S_ISREG(st.st_mode)) return base::fail(base::errnoError("read", sourcePath, EISDIR));
  // Opened now so that an unreadable file is reported here, not when the archive is written.
  Fd probe(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (probe.fd < 0) return base::fail(base::errnoError("open", sourcePath, errno));
  zip_source_t* src = zip_source_file(impl_->archive.za, sourcePath.c_str(), 0, 0);  // length 0: to the end
  return addDeflated(impl_->archive.za, name, src, base::Time::fromUnix(st.st_mtim.tv_sec), st.st_mode);
}

base::Result<> ZipWriter::addBytes(std::string_view name, std::string data, base::Time modified, uint32_t mode) {
  const std::string& kept = impl_->buffers.emplace_back(std::move(data));
  zip_source_t* src = zip_source_buffer(impl_->archive.za, kept.data(), kept.size(), 0);
  return addDeflated(impl_->archive.za, name, src, modified, mode);
}

base::Result<> ZipWriter::addFolder(std::string_view name, base::Time modified) {
  std::string n = entryName(name);
  if (base::endsWith(n, "/")) n.pop_back();
  zip_int64_t idx = zip_dir_add(impl_->archive.za, n.c_str(), ZIP_FL_ENC_UTF_8);
  if (idx < 0) return base::fail(fmt::format("add {}: {}", base::quote(name), zip_strerror(impl_->archive.za)));
  return describe(impl_->archive.za, idx, modified, S_IFDIR | 0755);
}

base::Result<> ZipWriter::close() {
  Impl& w = *impl_;
  if (!w.archive.za) return base::fail("zip archive already closed");
  if (zip_get_num_entries(w.archive.za, 0) == 0) {
    // libzip writes no file for an archive without entries; an empty archive is its end record.
    zip_discard(std::exchange(w.archive.za, nullptr));
    static const std::string kEmpty = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    return platform::writeFileAtomic(w.path, kEmpty);
  }
  if (zip_close(w.archive.za) != 0) {
    std::string text = zip_strerror(w.archive.za);
    zip_discard(std::exchange(w.archive.za, nullptr));
    return base::fail(fmt::format("write zip archive {}: {}", base::quote(w.path), text));
  }
  w.archive.za = nullptr;
  return {};
}

}  // namespace velunor::document
