/*
 * Wraps the settings row, the compute devices and the upstream check in JSON objects, with nested
 * records supplying their own toJson().
 */
#include "app/ui/responses/settings.hpp"

#include <nlohmann/json.hpp>

namespace velunor::responses {

using OJson = nlohmann::ordered_json;

OJson SettingsResponse::toJson() const { return {{"settings", Settings.toJson()}}; }

OJson InferenceCompute::toJson() const {
  return {{"library", Library}, {"variant", Variant}, {"compute", Compute},
          {"driver", Driver},   {"name", Name},       {"vram", VRAM}};
}

OJson InferenceComputeResponse::toJson() const {
  // Starting from an array makes an empty device list [] and not null.
  OJson list = OJson::array();
  for (const auto& c : InferenceComputes) list.push_back(c.toJson());
  return {{"inferenceComputes", std::move(list)}, {"defaultContextLength", DefaultContextLength}};
}

OJson ModelUpstreamResponse::toJson() const {
  // False is written too; only the error depends on its content.
  OJson j = {{"stale", Stale}};
  if (!Error.empty()) j["error"] = Error;
  return j;
}

}  // namespace velunor::responses
