#pragma once
// One model as offered to the web application, as every catalogue returns it.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"

namespace velunor::responses {

struct Model {
  std::string Model;                        // "model", always written
  std::string Digest;                       // the rest are left out when empty or false
  std::optional<base::Time> ModifiedAt;     // "modified_at"
  bool Cloud = false;
  std::string Provider;
  std::string DisplayName;                  // "displayName"
  std::string Description;
  bool Vision = false;
  bool Free = false;
  bool SupportsTools = false;               // "supportsTools"
  int64_t ContextLength = 0;                // "contextLength": as the provider's list states it

  nlohmann::ordered_json toJson() const;
  friend bool operator==(const responses::Model&, const responses::Model&) = default;
};

// {"models": [...]}; an absent list is written as null.
struct ModelsResponse {
  std::optional<std::vector<responses::Model>> Models;
  nlohmann::ordered_json toJson() const;
};

// {"capabilities": [...]}, the runner's capability words ("completion", "tools", "vision", ...).
struct ModelCapabilitiesResponse {
  std::vector<std::string> Capabilities;
  nlohmann::ordered_json toJson() const;
};

}  // namespace velunor::responses
