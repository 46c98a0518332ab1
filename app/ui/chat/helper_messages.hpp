#pragma once
// Standing instructions from the product configuration: the helper behaviours chosen in the
// settings with the separately configured media and SMS services, the user's business details,
// and how far a hosted web preview may be shared. Secrets are only tested for presence.
#include <string>

namespace velunor::store {
struct Settings;
struct VelunorConfig;
}

namespace velunor::ui {

// Never empty.
std::string velunorHelperAgentsMessage(const store::VelunorConfig& cfg);
// "" unless business profile mode is on with at least one detail.
std::string velunorBusinessProfileMessage(const store::VelunorConfig& cfg);
// Never empty.
std::string velunorDevHostingSystemMessage(const store::VelunorConfig& cfg, const store::Settings& settings);

}  // namespace velunor::ui
