#pragma once
// "inspect_enhancement_profiles": the built-in catalogue of descriptive capability packs, listed
// whole or looked up by name.
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "app/tools/tool.hpp"

namespace velunor::tools {

struct enhancementProfile {
  std::string_view Name;
  std::string_view Description;
  std::array<std::string_view, 3> Capabilities;
};

// The fourteen profiles, in catalogue order.
const std::vector<enhancementProfile>& enhancementProfiles();

std::shared_ptr<Tool> NewEnhancementProfilesTool();

}  // namespace velunor::tools
