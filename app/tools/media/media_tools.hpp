#pragma once
// The media production tools built on ffmpeg.
#include <memory>
#include <string>
#include <vector>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

std::shared_ptr<Tool> NewAudioEditTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewVideoComposeTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewVoicePitchChangerTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewAudioMixTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewAudioNormalizeTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewVideoOverlaySubtitlesTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewImageMorphVideoTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewImageToGIFTool(const FileAccessPolicy& policy);

// The mix graph: inputs with a volume above 0 other than 1 pass a volume filter first.
std::string audioMixGraph(size_t inputs, const std::vector<double>& volumes);

// The morph's timing after its clamps: holds and cross-fade in seconds.
struct morphTiming {
  double duration = 4;
  int64_t fps = 24;
  double holdStart = 0.4;
  double holdEnd = 0.4;
  double total() const { return holdStart + duration + holdEnd; }
};
morphTiming morphTimingFromArgs(const OJson& args);
std::vector<std::string> imageMorphArgs(const std::string& from, const std::string& to, const std::string& output,
                                        const morphTiming& timing);
// What the GIF script is given, after the clamps.
OJson gifPayload(const std::string& output, const std::vector<std::string>& images, const OJson& args);

}  // namespace velunor::tools
