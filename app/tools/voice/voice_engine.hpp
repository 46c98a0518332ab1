#pragma once
// The voice engine: a text spoken into an audio file by Kokoro (the default, a Python helper over
// the kokoro-onnx model) or by espeak-ng ("system"), converted to MP3 with ffmpeg when the output
// asks for it. Plain functions; the only state is the cache folder on disk, shared with the desktop
// window's speech output (app/speech/).
#include <string>
#include <utility>
#include <vector>

#include "app/speech/speech.hpp"
#include "app/tools/file_access.hpp"
#include "app/tools/python.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {

// The output path with ".wav" appended when it has no extension, and the path the engine renders
// to: the same, except for ".mp3", where a trailing ".mp3" becomes ".wav" (another letter case gets
// ".wav" appended to the whole path).
struct VoicePaths {
  std::string output, render, extension;  // extension lower-cased, dot included
};
VoicePaths voiceTrackPaths(const std::string& outputPath);

// espeak-ng's words per minute for a rate of -10..10 (clamped): round(175 × 2^(rate/10)).
int espeakWordsPerMinute(int rate);

// "system" or "kokoro"; the voice name has no say.
std::string normalizeVoiceEngine(const std::string& voiceEngine, const std::string& voiceName);
using speech::normalizeKokoroVoiceName;

// The "-v" argument espeak-ng gets for a voice name (speech::espeakVoiceArgument): empty for no
// name, an error listing espeak-ng's voices for a name it has no voice for.
base::Result<std::string> systemVoiceFor(const std::string& voiceName, const speech::SpeechOptions& options);

// The finished file's path. `options` defaults to the environment's (speech::defaultSpeechOptions).
base::Result<std::string> synthesizeVoiceTrack(const base::Context& ctx, const std::string& outputPath,
                                               const std::string& text, const std::string& voiceName, int rate,
                                               const std::string& voiceEngine);
base::Result<std::string> synthesizeVoiceTrack(const base::Context& ctx, const std::string& outputPath,
                                               const std::string& text, const std::string& voiceName, int rate,
                                               const std::string& voiceEngine, const speech::SpeechOptions& options);
// synthesizeVoiceTrack for `outputPath` as resolvePath returned it: the engine writes into a
// private folder and what it wrote (a render left by a failed MP3 conversion too) is moved in
// beneath the workspace; the path and errors name the real place.
base::Result<std::string> synthesizeVoiceTrackBeneath(const base::Context& ctx, const FileAccessPolicy& policy,
                                                      const std::string& outputPath, const std::string& text,
                                                      const std::string& voiceName, int rate,
                                                      const std::string& voiceEngine);

// A Python 3.9 to 3.12 (the system's first, the managed runtime when none qualifies) on which every
// requirement imports.
base::Result<PythonCommand> ensureKokoroPythonRequirements(const base::Context& ctx,
                                                           const std::vector<PythonRequirement>& requirements);
base::Result<PythonCommand> ensureKokoroPythonRequirements(const base::Context& ctx,
                                                           const std::vector<PythonRequirement>& requirements,
                                                           const speech::SpeechOptions& options);

// The helper script that renders one Kokoro voice track.
const std::string& kokoroVoiceScript();

}  // namespace velunor::tools
