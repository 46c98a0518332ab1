#pragma once
// The voice tools over the voice engine (voice_engine.hpp): voice tracks, movie project packs,
// PDF to speech and transcription.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

std::shared_ptr<Tool> NewVoiceTrackTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewMovieProjectTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewPdfToAudioTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewAudioToTextTool(const FileAccessPolicy& policy);

// What the movie script is sent: the trimmed texts, the non-blank character names, the scene count
// clamped to 1..12 and the duration to 15..1800 seconds.
OJson movieProjectPayload(const std::string& outputDir, const std::string& title, const OJson& args);

// NUL and carriage returns removed, each line trimmed, blank lines dropped, joined by line feeds.
std::string cleanNarrationText(std::string_view text);
// The first `limit` bytes of UTF-8 text, backed off to the last whole character.
std::string cutUTF8(std::string_view text, size_t limit);

// The Whisper models audio_to_text loads by name.
const std::vector<std::string>& whisperModelNames();

}  // namespace velunor::tools
