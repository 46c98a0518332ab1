#pragma once
// Whether an installed runner model is older than the same model in the upstream registry: the
// registry's manifest digest and push time, asked with HEAD, against the local manifest.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/ui/responses/settings.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::ui {

struct UpstreamManifest {
  std::string Digest;
  int64_t PushTime = 0;  // Unix seconds; 0 when the registry gives none
};

// HEAD <registryBase>/v2/<namespace/name>/manifests/<tag>, bounded by `timeout`.
base::Result<UpstreamManifest> checkModelUpstream(const base::Context& ctx, std::string_view registryBase,
                                                  std::string_view model, std::chrono::milliseconds timeout);

// The upstream route's answer for a model (not empty): registry failures are answered, not raised.
responses::ModelUpstreamResponse modelUpstreamStatus(const base::Context& ctx, std::string_view registryBase,
                                                     std::string_view model);

}  // namespace velunor::ui
