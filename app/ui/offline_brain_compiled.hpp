#pragma once
// Whether a compiled Offline Brain is there to be chosen: switched on, its model switched on, and
// both a compile time and a base model recorded.
namespace velunor::store {
struct VelunorConfig;
}

namespace velunor::ui {

bool velunorOfflineBrainCompiled(const store::VelunorConfig& cfg);

}  // namespace velunor::ui
