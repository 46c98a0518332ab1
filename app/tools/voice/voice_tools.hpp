#pragma once
// The voice tools over the voice engine (voice_engine.hpp).
#include <memory>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

std::shared_ptr<Tool> NewVoiceTrackTool(const FileAccessPolicy& policy);

}  // namespace velunor::tools
