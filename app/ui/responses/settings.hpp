#pragma once
// The replies of the settings and runner panels: the settings row, the inference hardware and the
// model upstream check.
#include <nlohmann/json_fwd.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "app/store/settings.hpp"

namespace velunor::responses {

// {"settings": the row, keys as the record names its fields}.
struct SettingsResponse {
  store::Settings Settings;

  nlohmann::ordered_json toJson() const;
};

// One compute device as the runner reported it.
struct InferenceCompute {
  std::string Library;
  std::string Variant;
  std::string Compute;
  std::string Driver;
  std::string Name;
  std::string VRAM;

  nlohmann::ordered_json toJson() const;
};

// {"inferenceComputes": [...] (an empty list as []), "defaultContextLength": n}.
struct InferenceComputeResponse {
  std::vector<InferenceCompute> InferenceComputes;
  int64_t DefaultContextLength = 0;

  nlohmann::ordered_json toJson() const;
};

// {"stale": always, "error": only when set}.
struct ModelUpstreamResponse {
  bool Stale = false;
  std::string Error;

  nlohmann::ordered_json toJson() const;
};

}  // namespace velunor::responses
