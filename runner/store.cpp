/*
 * Installs built-in models into the store on disk and reads installed models back from it. A pull
 * builds the model's files in memory, stores them as blobs named by their hash, checks them again
 * from disk and writes the manifest last, since that is what makes a model show up. Lookups go the
 * other way, from the manifests to the config blob of each match. Nothing is cached here, so the
 * disk is the only state that pulls and lookups share.
 */
#include "runner/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "platform/fs.hpp"

namespace velunor::runner {

namespace {

using base::fail;
using base::Result;
using OJson = nlohmann::ordered_json;

// Large layers are reported in steps of this size, as a download would.
constexpr size_t kProgressStep = 64 * 1024;

// A missing key and a value of another type both give an empty string, so {"model_format": 7}
// reads like no format at all.
std::string stringAt(const OJson& o, const char* key) {
  const OJson* v = base::json::find(o, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

Result<std::string> blobText(std::string_view digest) {
  auto path = manifest::BlobsPath(digest);
  if (!path) return fail(path.error());
  return platform::readFile(*path);
}

// Does not fail: a missing or unreadable config blob gives the defaults, so one damaged model does
// not break the whole list.
ModelConfig configOf(const manifest::Manifest& m) {
  if (m.Config.Digest.empty()) return {};
  auto text = blobText(m.Config.Digest);
  return text ? ParseModelConfig(*text) : ModelConfig{};
}

// "pulling 1a2b3c4d5e6f": the first twelve hex digits name a layer in progress lines.
std::string pullingStatus(const std::string& digest) {
  // Without a colon, find returns npos, and adding 1 wraps it to 0, so the whole string is used.
  std::string hex = digest.substr(digest.find(':') + 1);
  return "pulling " + hex.substr(0, 12);
}

// A blob already in the store with the right bytes is kept as it is.
bool blobPresent(const std::string& path, const BlobFile& b) {
  // Reads and hashes the whole file. An unreadable or damaged blob counts as absent, which makes
  // the next pull write it again.
  auto have = platform::readFile(path);
  return have && "sha256:" + base::crypto::sha256Hex(*have) == b.digest;
}

manifest::Layer layerOf(const BlobFile& b) {
  manifest::Layer l;
  l.MediaType = b.mediaType;
  l.Digest = b.digest;
  l.Size = static_cast<int64_t>(b.data.size());
  return l;
}

}  // namespace

ModelConfig ParseModelConfig(std::string_view text) {
  ModelConfig c;
  auto parsed = base::json::parseOrdered(text);
  if (!parsed || !parsed->is_object()) return c;
  const OJson& o = *parsed;
  c.details.format = stringAt(o, "model_format");
  c.details.family = stringAt(o, "model_family");
  if (const OJson* fams = base::json::find(o, "model_families"); fams && fams->is_array())
    for (const auto& f : *fams)
      if (f.is_string()) c.details.families.push_back(f.get<std::string>());
  // The keys "model_type" and "file_type" hold the parameter size and the quantization level.
  c.details.parameterSize = stringAt(o, "model_type");
  c.details.quantizationLevel = stringAt(o, "file_type");
  c.behaviour = behaviourFromName(stringAt(o, "behaviour"));
  if (const OJson* caps = base::json::find(o, "capabilities"); caps && caps->is_array()) {
    // The default "completion" is dropped only when the key holds an array, so an empty array
    // means no capabilities at all.
    c.capabilities.clear();
    for (const auto& cap : *caps)
      if (cap.is_string()) c.capabilities.push_back(cap.get<std::string>());
  }
  // Zero, negative and fractional values leave the default of 4096 in place.
  if (const OJson* n = base::json::find(o, "context_length"); n && n->is_number_integer() && n->get<int64_t>() > 0)
    c.contextLength = n->get<int64_t>();
  c.remoteHost = stringAt(o, "remote_host");
  c.remoteModel = stringAt(o, "remote_model");
  return c;
}

Result<std::optional<Installed>> FindInstalled(const model::Name& name) {
  auto all = manifest::Manifests(true);
  if (!all) return fail(all.error().wrap("list models"));
  // Points into the list above, so it is valid only while that list lives; the result is copied
  // out before returning.
  const std::pair<const model::Name, manifest::Manifest>* found = nullptr;
  for (const auto& entry : *all) {
    const model::Name& n = entry.first;  // read from the folders: no scheme
    if (n.Host == name.Host && n.Namespace == name.Namespace && n.Model == name.Model && n.Tag == name.Tag) {
      found = &entry;
      break;
    }
    // Only the first match that ignores case is remembered, and the search goes on because an
    // exact match may still follow.
    if (!found && entry.first.EqualFold(name)) found = &entry;
  }
  if (!found) return std::nullopt;
  return Installed{found->first, found->second, configOf(found->second)};
}

Result<api::ListResponse> ListInstalled() {
  auto all = manifest::Manifests(true);
  if (!all) return fail(all.error().wrap("list models"));
  api::ListResponse list;
  for (const auto& [name, m] : *all) {
    ModelConfig c = configOf(m);
    api::ListModelResponse e;
    e.name = name.DisplayShortest();
    e.model = e.name;
    e.remoteModel = c.remoteModel;
    e.remoteHost = c.remoteHost;
    e.modifiedAt = m.FileInfo().modTime;
    e.size = m.Size();
    e.digest = m.Digest();
    e.details = c.details;
    list.models.push_back(std::move(e));
  }
  return list;
}

std::string ReadLayerText(const manifest::Layer& layer) {
  if (layer.Digest.empty()) return "";
  return blobText(layer.Digest).value_or("");
}

Result<> Pull(const base::Context& ctx, const BuiltinModel& m, std::chrono::milliseconds delay,
              const ProgressFn& progress) {
  // Waits between lines; false when the request ended meanwhile.
  auto pause = [&] { return !ctx.waitFor(delay); };
  // Sends a line, then waits, so each report is also a point where a cancelled request stops the
  // pull. The context's error is read only once the wait has found it ended.
  auto report = [&](api::ProgressResponse p) -> Result<> {
    if (auto r = progress(p); !r) return r;
    if (!pause()) return fail(*ctx.err());
    return {};
  };

  if (auto r = report({"pulling manifest"}); !r) return r;
  ModelFiles files = BuildFiles(m);
  std::vector<const BlobFile*> blobs;
  for (const auto& l : files.layers) blobs.push_back(&l);
  // The pointers refer into files, which must not change or go away while they are in use.
  blobs.push_back(&files.config);

  for (const BlobFile* b : blobs) {
    auto path = manifest::BlobsPath(b->digest);
    if (!path) return fail(path.error());
    const auto total = static_cast<int64_t>(b->data.size());
    std::string status = pullingStatus(b->digest);
    if (blobPresent(*path, *b)) {
      if (auto r = report({status, b->digest, total, total}); !r) return r;
      continue;
    }
    // The first line announces the layer, as a download does before its first bytes arrive.
    if (auto r = report({status, b->digest, total, 0}); !r) return r;
    // The steps only pace the progress lines; the bytes are written once, after the loop. A blob
    // of 150,000 bytes reports 65,536, 131,072 and 150,000. An empty one skips the loop and is
    // still written.
    for (size_t done = 0; done < b->data.size();) {
      done = std::min(b->data.size(), done + kProgressStep);
      if (auto r = report({status, b->digest, total, static_cast<int64_t>(done)}); !r) return r;
    }
    if (auto r = platform::writeFileAtomic(*path, b->data); !r) return fail(r.error().wrap("write blob"));
  }

  if (auto r = report({"verifying sha256 digest"}); !r) return r;
  // Checks what is on disk, not the copies in memory, before a manifest refers to it.
  for (const BlobFile* b : blobs) {
    auto path = manifest::BlobsPath(b->digest);
    if (!path) return fail(path.error());
    if (!blobPresent(*path, *b)) return fail(fmt::format("digest mismatch, file must be downloaded again: {}", *path));
  }

  if (auto r = report({"writing manifest"}); !r) return r;
  manifest::Manifest man;
  man.SchemaVersion = 2;
  man.MediaType = std::string(kManifestMediaType);
  man.Config = layerOf(files.config);
  for (const auto& l : files.layers) man.Layers.push_back(layerOf(l));
  auto root = manifest::Path();
  if (!root) return fail(root.error());
  std::string file = base::path::join({*root, m.qualifiedName().Filepath()});
  if (auto r = platform::makeDirs(base::path::dir(file)); !r) return fail(r.error().wrap("create manifest folder"));
  if (auto r = platform::writeFileAtomic(file, manifest::MarshalManifest(man)); !r)
    return fail(r.error().wrap("write manifest"));

  // Calls progress directly, without the wait and cancellation check, because the model is already
  // installed. An error here is returned but undoes nothing.
  return progress({"success"});
}

}  // namespace velunor::runner
