#pragma once
// The music tools: the beat synthesiser, the instrument catalogue and the MIDI composer.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

std::shared_ptr<Tool> NewBeatTrackTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewMusicInstrumentCatalogTool();
std::shared_ptr<Tool> NewMusicPyCompositionTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewScoreSongTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewSongVariationTool(const FileAccessPolicy& policy);
// The audio-to-MIDI step of the variation tool: only Execute is meaningful (it has no name).
std::shared_ptr<Tool> NewAudioToMIDITool(const FileAccessPolicy& policy);

// Family name -> its eight instrument names; built afresh on each call.
using instrumentCatalog = std::map<std::string, std::vector<std::string>>;
instrumentCatalog generalMIDIFamilies();
// Alias word -> the families it stands for.
instrumentCatalog musicInstrumentFamilyAliases();
// Trimmed, lower-cased, "_" and "-" as blanks, "(", ")", "." and "'" dropped, blanks collapsed.
std::string normalizeMusicInstrumentName(std::string_view name);
// The family names in byte order.
std::vector<std::string> keysFromInstrumentCatalog(const instrumentCatalog& catalog);

// The composer's script (scripts/compose_midi.py) and the payload the tool sends it for one call's arguments.
const std::string& musicPyScript();
OJson musicPyPayload(const std::string& outputPath, const OJson& args);
// The scripts of the audio-to-MIDI step and of the score tool as they run (scripts/audio_to_midi.py,
// scripts/score_song.py after the helper protocol), and the score tool's payload.
const std::string& audioToMIDIScript();
const std::string& scoreSongScript();
OJson scoreSongPayload(const std::string& input, const std::string& midi, const std::string& audio, const OJson& args);

}  // namespace velunor::tools
