/*
 * Reads, lists and deletes model manifests and the blob files they name, all under the configured
 * models folder. A manifest sits at host/namespace/model/tag, so a listing walks four levels and
 * loads each entry through ParseNamedManifest, which also records the path, file status and
 * digest. Blobs are shared between manifests: before a blob is deleted, the manifests on disk are
 * listed again to see which digests are still named. For that reason a manifest's file has to go
 * before its layers can.
 */
#include "manifest/manifest.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "envconfig/envconfig.hpp"
#include "platform/beneath.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"

namespace velunor::manifest {

using base::errnoError;
using base::Error;
using base::fail;
using base::Result;
namespace bpath = base::path;

namespace {

constexpr platform::FileMode kDirMode = 0755;

Error traversable(const Error& cause) {
  return cause.rewrap(cause.message() + ": ensure path elements are traversable");
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Both digest spellings name the same blob file, so uses are compared in the file's form.
std::string blobKey(std::string_view digest) { return base::replaceAll(digest, ":", "-"); }

// Sorting makes the result independent of the order in which the file system returns entries.
Result<std::vector<std::string>> listNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(errnoError("open", dir, errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and errno alone tells them apart, so it
  // must start at zero.
  errno = 0;
  while (dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // Saved before closedir, which may change errno.
  int e = errno;
  ::closedir(d);
  if (e != 0) return fail(errnoError("readdirent", dir, e));
  std::sort(names.begin(), names.end());
  return names;
}

// Every entry four levels below root (host/namespace/model/tag), in sorted order. Entries on the
// way that are not folders, or cannot be read, lead nowhere.
void collectLevel(const std::string& dir, const std::string& rel, int depthLeft, std::vector<std::string>& out) {
  auto names = listNames(dir);
  if (!names) return;
  for (const auto& n : *names) {
    std::string path = dir + "/" + n;
    std::string relPath = rel.empty() ? n : rel + "/" + n;
    // From the root with depthLeft 4, host, namespace and model are entered at 4, 3 and 2, and the
    // tag is recorded at 1. The tag's type is not checked here; Manifests skips folders found at
    // that level.
    if (depthLeft == 1) {
      out.push_back(relPath);
    } else if (platform::isDirectory(path)) {
      collectLevel(path, relPath, depthLeft - 1, out);
    }
  }
}

Error fieldError(std::string_view field, const base::json::Json& v, std::string_view want) {
  return Error("json: cannot unmarshal " + base::json::typeName(v) + " into manifest field " + std::string(field) +
                   " of type " + std::string(want),
               base::ErrorKind::Parse);
}

// A missing or null member leaves the zero value, as the runner's own decoder does; keys match
// exactly first, then ignoring letter case.
Result<> readString(const base::json::Json& obj, std::string_view key, std::string& out) {
  const auto* v = base::json::find(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return fail(fieldError(key, *v, "string"));
  out = v->get<std::string>();
  return {};
}

// Reads an integer that fits Int and leaves out untouched when the member is missing or null. A
// number held as floating point is refused even when it is whole.
template <class Int>
Result<> readInt(const base::json::Json& obj, std::string_view key, Int& out) {
  const auto* v = base::json::find(obj, key);
  if (!v || v->is_null()) return {};
  // is_number_integer is also true for unsigned values, so the second test sends those to the
  // other branch, where values above the int64 range can be compared.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    auto x = v->get<int64_t>();
    if (x >= std::numeric_limits<Int>::min() && x <= std::numeric_limits<Int>::max()) {
      out = static_cast<Int>(x);
      return {};
    }
  } else if (v->is_number_unsigned()) {
    auto x = v->get<uint64_t>();
    // Both sides are unsigned here, so no lower bound is needed. With a 32-bit Int, 2147483648 is
    // refused instead of wrapping to a negative number.
    if (x <= static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
      out = static_cast<Int>(x);
      return {};
    }
  }
  return fail(fieldError(key, *v, "integer"));
}

// A null layer decodes to an empty one, so a null inside the layers array still adds an element.
// The field name serves the error for a value that is not an object; errors in members name the
// member instead.
Result<Layer> decodeLayer(const base::json::Json& v, std::string_view field) {
  Layer l;
  if (v.is_null()) return l;
  if (!v.is_object()) return fail(fieldError(field, v, "object"));
  if (auto r = readString(v, "mediaType", l.MediaType); !r) return fail(r.error());
  if (auto r = readString(v, "digest", l.Digest); !r) return fail(r.error());
  if (auto r = readInt(v, "size", l.Size); !r) return fail(r.error());
  if (auto r = readString(v, "from", l.From); !r) return fail(r.error());
  if (auto r = readString(v, "name", l.Name); !r) return fail(r.error());
  return l;
}

// The media type, digest and size are written even when empty or zero, while the two optional
// members are left out when empty.
nlohmann::ordered_json encodeLayer(const Layer& l) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["mediaType"] = l.MediaType;
  o["digest"] = l.Digest;
  o["size"] = l.Size;
  if (!l.From.empty()) o["from"] = l.From;
  if (!l.Name.empty()) o["name"] = l.Name;
  return o;
}

std::string joinModels(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  return bpath::join({a, b, c});
}

}  // namespace

const Error& ErrInvalidDigestFormat() {
  static const Error e =
      Error::sentinel("manifest.invalid-digest-format", "invalid digest format", base::ErrorKind::InvalidArgument);
  return e;
}

bool ValidDigest(std::string_view d) {
  // The length is 71: "sha256", one separator and 64 hex digits. It is tested first, so the
  // indexing at 6 and the iterator at 7 stay in range.
  if (d.size() != 6 + 1 + 64 || !base::startsWith(d, "sha256")) return false;
  if (d[6] != ':' && d[6] != '-') return false;
  return std::all_of(d.begin() + 7, d.end(), isHex);
}

// --- reading and writing the JSON form ---

std::string MarshalManifest(const Manifest& m) {
  // The ordered object fixes the order of members in the output, and with it the bytes that a
  // digest of the written file depends on.
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["schemaVersion"] = m.SchemaVersion;
  o["mediaType"] = m.MediaType;
  o["config"] = encodeLayer(m.Config);
  nlohmann::ordered_json layers = nlohmann::ordered_json::array();
  for (const auto& l : m.Layers) layers.push_back(encodeLayer(l));
  o["layers"] = std::move(layers);
  return base::json::write(o);
}

// Members not read here are ignored, and a missing config or layers member leaves that part empty.
// The first member of a wrong type fails the whole manifest.
Result<Manifest> UnmarshalManifest(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed) return fail(parsed.error());
  const auto& v = *parsed;
  if (!v.is_object())
    return fail(Error("json: cannot unmarshal " + base::json::typeName(v) + " into manifest", base::ErrorKind::Parse));
  Manifest m;
  if (auto r = readInt(v, "schemaVersion", m.SchemaVersion); !r) return fail(r.error());
  if (auto r = readString(v, "mediaType", m.MediaType); !r) return fail(r.error());
  if (const auto* c = base::json::find(v, "config")) {
    auto l = decodeLayer(*c, "config");
    if (!l) return fail(l.error());
    m.Config = std::move(*l);
  }
  if (const auto* ls = base::json::find(v, "layers"); ls && !ls->is_null()) {
    if (!ls->is_array()) return fail(fieldError("layers", *ls, "array"));
    for (const auto& item : *ls) {
      auto l = decodeLayer(item, "layers");
      if (!l) return fail(l.error());
      m.Layers.push_back(std::move(*l));
    }
  }
  return m;
}

// --- paths ---

Result<std::string> Path() {
  auto models = envconfig::Models();
  if (!models) return fail(models.error());
  std::string path = joinModels(*models, kManifestsDir);
  // The folder is created on demand, so even a lookup or a listing can create it.
  if (auto r = platform::makeDirs(path, kDirMode); !r) return fail(traversable(r.error()));
  return path;
}

// An empty digest gives the blobs folder itself. Otherwise "sha256:" plus the hex digits becomes a
// file name starting "sha256-". Folders are created as needed, but the blob file may not exist.
Result<std::string> BlobsPath(std::string_view digest) {
  if (!digest.empty() && !ValidDigest(digest)) return fail(ErrInvalidDigestFormat());
  auto models = envconfig::Models();
  if (!models) return fail(models.error());
  std::string file = blobKey(digest);
  std::string path = joinModels(*models, kBlobsDir, file);
  std::string dir = digest.empty() ? path : bpath::dir(path);
  if (auto r = platform::makeDirs(dir, kDirMode); !r) return fail(traversable(r.error()));
  return path;
}

// --- manifests ---

Result<Manifest> ParseNamedManifest(const model::Name& name) {
  if (!name.IsFullyQualified()) return fail(model::Unqualified(name));
  auto root = Path();
  if (!root) return fail(root.error());
  std::string path = bpath::join({*root, name.Filepath()});

  auto fd = platform::openForRead(path);
  if (!fd) return fail(errnoError("open", path, fd.error()));
  // Status and contents come from the same descriptor, so replacing the file at this path
  // meanwhile cannot pair one file's size with another's data.
  auto st = platform::fdStatus(fd->get());
  if (!st) return fail(errnoError("stat", path, st.error()));
  auto read = platform::readAll(fd->get(), path);
  if (!read) return fail(read.error());
  const std::string& data = *read;

  auto m = UnmarshalManifest(data);
  if (!m) return fail(m.error());
  m->filepath_ = path;
  m->fileInfo_.size = st->size;
  m->fileInfo_.modTime = base::Time::fromUnix(st->mtimeSec, st->mtimeNsec, base::localOffsetAt(st->mtimeSec));
  // The hash covers the bytes as read, not a new encoding, so spacing and ignored members count
  // too.
  m->digest_ = base::crypto::sha256Hex(data);
  return m;
}

bool NameLess::operator()(const model::Name& a, const model::Name& b) const {
  // The scheme is compared last, so names that differ in nothing else stay separate keys and sort
  // next to each other.
  return std::tie(a.Host, a.Namespace, a.Model, a.Tag, a.ProtocolScheme) <
         std::tie(b.Host, b.Namespace, b.Model, b.Tag, b.ProtocolScheme);
}

// continueOnError covers names that are not fully qualified and manifests that fail to load.
// Failing to find the root or to read an entry's status still ends the listing.
Result<ManifestMap> Manifests(bool continueOnError) {
  auto root = Path();
  if (!root) return fail(root.error());
  // The folder is walked literally, so a models folder whose path holds wildcard characters lists
  // like any other.
  std::vector<std::string> matches;
  collectLevel(*root, "", 4, matches);

  ManifestMap out;
  for (const auto& rel : matches) {
    std::string path = *root + "/" + rel;
    auto st = platform::fileStatus(path);
    if (!st) return fail(errnoError("stat", path, st.error()));
    if (st->isDir) continue;

    model::Name n = model::ParseNameFromFilepath(rel);
    if (!n.IsFullyQualified()) {
      if (continueOnError) {
        base::log::warn("bad manifest name", {{"path", rel}});
        continue;
      }
      return fail(Error(rel + ": not a fully qualified model name", base::ErrorKind::InvalidArgument));
    }

    // The path is built again from the parsed name rather than taken from rel.
    auto m = ParseNamedManifest(n);
    if (!m) {
      if (continueOnError) {
        base::log::warn("bad manifest", {{"name", n.String()}, {"error", m.error()}});
        continue;
      }
      return fail(m.error().rewrap(n.String() + " " + m.error().message()));
    }
    // If two entries parse to the same name, emplace keeps the first one in sorted order.
    out.emplace(std::move(n), std::move(*m));
  }
  return out;
}

// Removes path and the folders below it that hold no files, deepest first. With a/b/c all empty, c
// goes first, which empties b and then a. The starting folder is removed too if nothing is left in
// it.
Result<> PruneDirectory(const std::string& path) {
  auto st = platform::linkStatus(path);
  if (!st) return fail(errnoError("lstat", path, st.error()));
  // Files are left in place, which keeps every folder above them.
  if (!st->isDir) return {};

  auto names = listNames(path);
  if (!names) return fail(names.error());
  for (const auto& n : *names) {
    if (auto r = PruneDirectory(path + "/" + n); !r) return r;
  }
  // Listed again because the recursion may have removed some or all of the children.
  auto again = listNames(path);
  if (!again) return fail(again.error());
  if (!again->empty()) return {};
  if (auto r = platform::removeDirPath(path); !r) return fail(errnoError("remove", path, r.error()));
  return {};
}

int64_t Manifest::Size() const {
  // Adds up the sizes the manifest declares without looking at the blob files. A layer listed
  // twice counts twice.
  int64_t total = Config.Size;
  for (const auto& l : Layers) total += l.Size;
  return total;
}

Result<> Manifest::ReadConfigJSON(std::string_view configPath, nlohmann::json& target) const {
  for (const auto& l : Layers) {
    // Both the media type and the name must match, and the first such layer decides the result,
    // even if its blob cannot be read.
    if (l.MediaType != kJSONConfigMediaType || l.Name != configPath) continue;
    auto path = BlobsPath(l.Digest);
    if (!path) return fail(path.error());
    auto data = platform::readFile(*path);
    if (!data) return fail(data.error());
    auto v = base::json::parse(*data);
    if (!v) return fail(v.error());
    // Assigned after the parse succeeds, so a failure leaves target as it was.
    target = std::move(*v);
    return {};
  }
  return fail(Error("config " + base::quote(configPath) + " not found in manifest", base::ErrorKind::NotFound));
}

Result<> Manifest::Remove() const {
  // The file goes first so that pruning can drop the tag's parent folders if this was their last
  // entry. Blobs are not touched here.
  if (auto r = platform::unlinkPath(filepath_); !r) return fail(errnoError("remove", filepath_, r.error()));
  auto root = Path();
  if (!root) return fail(root.error());
  return PruneDirectory(*root);
}

namespace {

// The blob-file forms of every digest that some manifest on disk names.
Result<std::set<std::string>> digestsInUse() {
  auto all = Manifests(true);
  if (!all) return fail(all.error());
  std::set<std::string> used;
  for (const auto& [name, m] : *all) {
    for (const auto& l : m.Layers)
      if (!l.Digest.empty()) used.insert(blobKey(l.Digest));
    // The config is a blob like the layers and is kept in use the same way.
    if (!m.Config.Digest.empty()) used.insert(blobKey(m.Config.Digest));
  }
  return used;
}

Result<> removeBlob(const std::string& path) {
  if (auto r = platform::unlinkPath(path); !r) return fail(errnoError("remove", path, r.error()));
  return {};
}

}  // namespace

// Deletes the blobs that no listed manifest names. Call it after Remove: while this manifest's own
// file is still listed, its digests count as in use and its blobs stay.
Result<> Manifest::RemoveLayers() const {
  auto used = digestsInUse();
  if (!used) return fail(used.error());
  std::vector<const Layer*> mine;
  for (const auto& l : Layers) mine.push_back(&l);
  mine.push_back(&Config);
  for (const Layer* l : mine) {
    if (l->Digest.empty() || used->contains(blobKey(l->Digest))) continue;
    auto path = BlobsPath(l->Digest);
    if (!path) return fail(path.error());
    if (auto r = removeBlob(*path); !r) {
      // A digest listed twice reaches this point on its second turn, because the first already
      // deleted the file. A missing blob therefore does not stop the rest.
      if (r.error().is(base::ErrorKind::NotFound)) {
        base::log::debug("layer does not exist", {{"digest", l->Digest}});
        continue;
      }
      return r;
    }
  }
  return {};
}

Result<std::unique_ptr<BlobReader>> Layer::Open() const {
  if (Digest.empty()) return fail("opening layer with empty digest", base::ErrorKind::InvalidArgument);
  auto path = BlobsPath(Digest);
  if (!path) return fail(path.error());
  auto fd = platform::openForRead(*path);
  if (!fd) return fail(errnoError("open", *path, fd.error()));
  // release hands the descriptor to the reader, which closes it from then on.
  return std::make_unique<BlobReader>(fd->release(), *path);
}

// An empty digest or a blob still in use counts as success with nothing deleted. Unlike
// RemoveLayers, a blob file that is already missing is returned as an error.
Result<> Layer::Remove() const {
  if (Digest.empty()) return {};
  auto used = digestsInUse();
  if (!used) return fail(used.error());
  if (used->contains(blobKey(Digest))) return {};
  auto path = BlobsPath(Digest);
  if (!path) return fail(path.error());
  return removeBlob(*path);
}

// --- blob reader ---

BlobReader::~BlobReader() {
  // A destructor cannot report a failed close; callers who need to know call close themselves.
  if (fd_ >= 0) (void)platform::closeChecked(fd_);
}

Result<size_t> BlobReader::read(char* buf, size_t n) {
  if (fd_ < 0) return fail(Error("read " + path_ + ": file already closed", base::ErrorKind::Io));
  // Makes a single readSome call and returns its count, without looping to fill buf.
  auto got = platform::readSome(fd_, buf, n);
  if (!got) return fail(errnoError("read", path_, got.error()));
  return *got;
}

Result<int64_t> BlobReader::seek(int64_t offset, Whence whence) {
  if (fd_ < 0) return fail(Error("seek " + path_ + ": file already closed", base::ErrorKind::Io));
  auto from = whence == Whence::Start     ? platform::SeekFrom::Start
              : whence == Whence::Current ? platform::SeekFrom::Current
                                          : platform::SeekFrom::End;
  auto pos = platform::seekTo(fd_, offset, from);
  if (!pos) return fail(errnoError("seek", path_, pos.error()));
  return *pos;
}

Result<> BlobReader::close() {
  if (fd_ < 0) return fail(Error("close " + path_ + ": file already closed", base::ErrorKind::Io));
  int fd = fd_;
  // Cleared before the close, so even a failed close is not repeated by the destructor, when the
  // same number might already belong to another open file.
  fd_ = -1;
  if (auto r = platform::closeChecked(fd); !r) return fail(errnoError("close", path_, r.error()));
  return {};
}

}  // namespace velunor::manifest
