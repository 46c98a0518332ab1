#pragma once
// The media production tools built on ffmpeg.
#include <memory>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

std::shared_ptr<Tool> NewAudioEditTool(const FileAccessPolicy& policy);

}  // namespace velunor::tools
