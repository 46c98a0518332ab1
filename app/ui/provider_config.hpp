#pragma once
// The live configuration as the provider routes read it: once per request, a failure to read it
// being the route's error.
#include "base/error.hpp"

namespace velunor::store {
struct VelunorConfig;
}

namespace velunor::ui {

class Server;

// "failed to load Velunor config: <cause>" when the file cannot be read.
base::Result<store::VelunorConfig> loadVelunorConfig(const Server& s);

}  // namespace velunor::ui
