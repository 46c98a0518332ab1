#pragma once
// The complete environment of a runner process.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/store/settings.hpp"

namespace velunor::server {

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// The parent's variables (every "TARNIK_" name, in any letter case, dropped) with the runner's
// listen address, library folder, origins, models folder, context length, MemPalace and cloud
// switches, runners folder and search path set from the settings. `programDir` is the runner
// program's folder.
std::map<std::string, std::string> runnerEnvironment(const EnvEntries& parent, const store::Settings& settings,
                                                     bool cloudDisabled, const std::string& programDir);

}  // namespace velunor::server
