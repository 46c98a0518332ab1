#pragma once
// The built-in models of the stand-in runner: deterministic answerers that need no weights, with
// the files a pull writes into the model store for each of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/model/capability.hpp"
#include "types/model/name.hpp"

namespace velunor::runner {

// How a model answers a chat (see answer.hpp).
enum class Behaviour { Echo, Think, Tools, Vision };

std::string_view behaviourName(Behaviour b);
// Unknown names answer as Echo.
Behaviour behaviourFromName(std::string_view name);

inline constexpr std::string_view kModelMediaType = "application/vnd.tarnik.image.model";
inline constexpr std::string_view kTemplateMediaType = "application/vnd.tarnik.image.template";
inline constexpr std::string_view kParamsMediaType = "application/vnd.tarnik.image.params";
inline constexpr std::string_view kLicenseMediaType = "application/vnd.tarnik.image.license";
inline constexpr std::string_view kConfigMediaType = "application/vnd.docker.container.image.v1+json";
inline constexpr std::string_view kManifestMediaType = "application/vnd.docker.distribution.manifest.v2+json";

struct BuiltinModel {
  std::string name;  // as users type it, e.g. "velunor/echo"
  Behaviour behaviour;
  std::vector<model::Capability> capabilities;
  int64_t contextLength;
  std::string weightsSeed;  // models with the same seed share their weights blob; empty: none
  size_t weightsSize;
  std::string remoteHost;  // set for a model that runs off the machine
  std::string remoteModel;

  model::Name qualifiedName() const { return model::ParseName(name); }
};

// One file of a pulled model.
struct BlobFile {
  std::string mediaType;
  std::string data;
  std::string digest;  // "sha256:<hex>" of data
};

struct ModelFiles {
  BlobFile config;
  std::vector<BlobFile> layers;
};

const std::vector<BuiltinModel>& Catalog();
// The catalogue entry of a name (host, namespace, model and tag compared ignoring letter case).
const BuiltinModel* FindBuiltin(const model::Name& name);
// Everything a pull writes for the model, the same bytes on every call.
ModelFiles BuildFiles(const BuiltinModel& m);

}  // namespace velunor::runner
