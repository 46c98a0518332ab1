#pragma once
// The runner's side of the model store: pulls write manifests and blobs in the layout the manifest
// package reads, and the installed models are read back from there. The store is the models
// folder of the manifest package (TARNIK_MODELS).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/types.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "runner/catalog.hpp"
#include "types/model/name.hpp"

namespace velunor::runner {

// What the config blob of an installed model says about it.
struct ModelConfig {
  api::ModelDetails details;
  Behaviour behaviour = Behaviour::Echo;
  std::vector<model::Capability> capabilities{"completion"};
  int64_t contextLength = 4096;
  std::string remoteHost;
  std::string remoteModel;
};

// Lenient: missing or mistyped keys keep their defaults, so a foreign model still answers.
ModelConfig ParseModelConfig(std::string_view text);

struct Installed {
  model::Name name;  // as stored on disk
  manifest::Manifest manifest;
  ModelConfig config;
};

// The installed model of a fully qualified name; an exact match first, then one ignoring letter
// case. nullopt when there is none.
base::Result<std::optional<Installed>> FindInstalled(const model::Name& name);

// Every installed model, in name order, as "/api/tags" lists them.
base::Result<api::ListResponse> ListInstalled();

// The whole text of a layer's blob; empty when it cannot be read.
std::string ReadLayerText(const manifest::Layer& layer);

// Called with each progress line; an error ends the pull (the client went away).
using ProgressFn = std::function<base::Result<>(const api::ProgressResponse&)>;

// Writes the model's blobs and then its manifest, reporting each step and the progress of each
// layer, with `delay` between progress lines. Blobs are written whole through a temporary file,
// so a cancelled pull leaves no partial blob and no manifest.
base::Result<> Pull(const base::Context& ctx, const BuiltinModel& m, std::chrono::milliseconds delay,
                    const ProgressFn& progress);

}  // namespace velunor::runner
