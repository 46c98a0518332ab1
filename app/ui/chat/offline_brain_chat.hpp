#pragma once
// The compiled Offline Brain at chat time: whether one is there to be chosen, the installed base
// model its pseudo model runs on, and the short context that makes the model act as the user's
// own local assistant.
#include <string>

#include "base/error.hpp"

namespace velunor::api {
struct Client;
}
namespace velunor::base {
class Context;
}
namespace velunor::store {
struct VelunorConfig;
}

namespace velunor::ui {

// The installed model that matches the recorded base model (without ":latest"), or an error.
base::Result<std::string> velunorOfflineBrainModel(const base::Context& ctx, const api::Client& client,
                                                   const store::VelunorConfig& cfg);
// "" when the Offline Brain is not compiled; at most 1,400 estimated tokens.
std::string velunorOfflineBrainContext(const store::VelunorConfig& cfg);

}  // namespace velunor::ui
