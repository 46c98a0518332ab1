#pragma once
// One launch: resolve the integration, check its installation, settle its models, make them ready,
// write the agent's configuration where it keeps one, record the choice and run the agent.
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "cmd/launch/client.hpp"

namespace velunor::launch {

base::Result<std::string> ResolveRunModel(const base::Context& ctx, bool forceSelection,
                                          std::optional<LaunchPolicy> policy);

// Returns when the agent's run is over.
base::Result<> LaunchIntegration(const base::Context& ctx, const std::string& name, const std::string& model,
                                 bool forceSelection, bool configureOnly, const std::vector<std::string>& extraArgs,
                                 std::optional<LaunchPolicy> policy);

}  // namespace velunor::launch
