#pragma once
// The accessibility walk (AT-SPI): a Python script of ours run by Debian's /usr/bin/python3
// (python3-pyatspi), since the bindings live there; its text is element_walk.py, compiled in.
#include <string>

#include "base/context.hpp"
#include "platform/screen/input.hpp"

namespace velunor::platform {

// Runs the walk with the request as JSON on standard input: {"query", "windowTitle",
// "controlType", "maxResults"}. Its last output line is the Base64 answer.
ActionOutcome walkAccessibleElements(const base::Context& ctx, const std::string& requestJson);

}  // namespace velunor::platform
