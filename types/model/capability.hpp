#pragma once
#include <string>

namespace velunor::model {

// What a model can do, as the runner reports it ("completion", "tools", "vision", ...).
using Capability = std::string;

}  // namespace velunor::model
