#pragma once
// A separately installed upstream runner: where it is on disk, its models (asked over its API at
// the external address), and those models added to a model list when the user switched them on.
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/responses/model.hpp"

namespace velunor::store {
struct VelunorConfig;
}

namespace velunor::ui {

// The runner's program in its install folders, else `tarnik` on the search path; empty when none.
std::string tarnikExternalInstallPath();
// ~/.tarnik/models/manifests; empty without a home folder.
std::string tarnikExternalModelRoot();
bool hasExternalTarnikInstall();
// The models the separate runner lists, in its order; empty when it cannot be asked within 3 s.
std::vector<responses::Model> scanExternalTarnikModelsFromCLI();
// The same without duplicate ids (ignoring case), sorted by lower-cased id.
std::vector<responses::Model> scanExternalTarnikModels();
// `search` is trimmed and lower-cased already (may be empty).
std::vector<responses::Model> appendConfiguredExternalTarnikModels(std::vector<responses::Model> models,
                                                                   std::string_view search,
                                                                   const store::VelunorConfig& cfg);

}  // namespace velunor::ui
