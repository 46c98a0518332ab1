#pragma once
// The runner's model store on disk, read and tidied: one manifest file per installed model name
// under <models>/manifests/<host>/<namespace>/<model>/<tag>, and content-addressed blobs under
// <models>/blobs/sha256-<hex>. The runner writes the store; this package only reads and removes.
// Nothing is cached between calls.
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "types/model/name.hpp"

namespace velunor::manifest {

inline constexpr std::string_view kManifestsDir = "manifests";
inline constexpr std::string_view kBlobsDir = "blobs";
// The media type of a layer that holds a named JSON configuration file.
inline constexpr std::string_view kJSONConfigMediaType = "application/vnd.tarnik.image.json";

// The shared error "invalid digest format"; test with err.is(ErrInvalidDigestFormat()).
const base::Error& ErrInvalidDigestFormat();

// "sha256:" or "sha256-" followed by 64 hex digits of either case.
bool ValidDigest(std::string_view digest);

// What was known about a manifest file when it was read.
struct FileStat {
  int64_t size = 0;
  base::Time modTime;
};

// A blob opened for reading; closed by close() or on destruction.
class BlobReader {
 public:
  enum class Whence { Start, Current, End };
  explicit BlobReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  BlobReader(const BlobReader&) = delete;
  BlobReader& operator=(const BlobReader&) = delete;
  ~BlobReader();
  // Up to n bytes into buf; 0 at the end of the blob.
  base::Result<size_t> read(char* buf, size_t n);
  // The new offset from the start.
  base::Result<int64_t> seek(int64_t offset, Whence whence = Whence::Start);
  base::Result<> close();

 private:
  int fd_;
  std::string path_;
};

struct Layer {
  std::string MediaType;
  std::string Digest;
  int64_t Size = 0;
  std::string From;    // written only when non-empty
  std::string Name;    // written only when non-empty; the configuration path of a JSON config layer
  std::string Status;  // never written

  base::Result<std::unique_ptr<BlobReader>> Open() const;
  // Removes the blob unless a manifest on disk still uses it.
  base::Result<> Remove() const;
};

class Manifest {
 public:
  int SchemaVersion = 0;
  std::string MediaType;
  Layer Config;
  std::vector<Layer> Layers;

  // Sum of the sizes of every layer and the config.
  int64_t Size() const;
  // SHA-256 of the manifest file's bytes, lowercase hex.
  const std::string& Digest() const { return digest_; }
  const FileStat& FileInfo() const { return fileInfo_; }
  const std::string& FilePath() const { return filepath_; }

  // Decodes the first layer of type kJSONConfigMediaType named configPath.
  base::Result<> ReadConfigJSON(std::string_view configPath, nlohmann::json& target) const;
  // Removes the manifest file, then every folder of the manifests tree that became empty.
  base::Result<> Remove() const;
  // Removes this manifest's blobs that no manifest on disk uses. Call after Remove: a manifest
  // still on disk protects its own blobs.
  base::Result<> RemoveLayers() const;

 private:
  friend base::Result<Manifest> ParseNamedManifest(const model::Name& name);
  std::string filepath_;
  FileStat fileInfo_;
  std::string digest_;
};

// The manifest's JSON text (schemaVersion, mediaType, config, layers), and its reading.
std::string MarshalManifest(const Manifest& m);
base::Result<Manifest> UnmarshalManifest(std::string_view text);

// <models>/manifests, created with its parents.
base::Result<std::string> Path();
// <models>/blobs/<digest with ":" written "-">, its folder created; the blobs folder itself for an
// empty digest. A malformed digest fails with ErrInvalidDigestFormat.
base::Result<std::string> BlobsPath(std::string_view digest);

// The manifest of a fully qualified name.
base::Result<Manifest> ParseNamedManifest(const model::Name& name);

struct NameLess {
  bool operator()(const model::Name& a, const model::Name& b) const;
};
using ManifestMap = std::map<model::Name, Manifest, NameLess>;

// Every manifest on disk. With continueOnError, bad entries are logged as warnings and left out;
// without it, the first bad entry fails the listing.
base::Result<ManifestMap> Manifests(bool continueOnError);

// Removes the empty folders below and at path; a file anywhere keeps the folders on its way.
base::Result<> PruneDirectory(const std::string& path);

}  // namespace velunor::manifest
