// "compose_song_from_score" (a score re-timed and transposed into MIDI, with a rendered preview) and
// "create_song_variation" (a recording's guide melody fed through the score tool).
#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "app/tools/music/music_tools.hpp"
#include "app/tools/python.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Inputs music21 parses; MIDI and KAR need mido alone.
bool notationInput(const std::string& path) {
  std::string ext = base::toLowerAscii(pathExtension(path));
  for (const char* e : {".musicxml", ".xml", ".mxl", ".abc", ".krn"}) {
    if (ext == e) return true;
  }
  return false;
}

// The file name without its extension.
std::string stem(const std::string& path) {
  std::string name = base::path::base(path);
  return name.substr(0, name.size() - pathExtension(name).size());
}

class scoreSongTool : public Tool {
 public:
  explicit scoreSongTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "compose_song_from_score"; }
  std::string Description() const override {
    return fmt::format(
        "Turn uploaded sheet-style score files in {} into a playable song by parsing MusicXML, MXL, MIDI, or KAR "
        "score data into a MIDI arrangement and optional rendered WAV or MP3 preview. Best for composer exports and "
        "machine-readable notation files.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"inputPath", "string",
             "MusicXML, MXL, MIDI, or KAR score path. For scanned PDFs or images, export to MusicXML or MIDI first for "
             "reliable playback."},
            {"midiOutputPath", "string", "Where to save the arranged MIDI output."},
            {"audioOutputPath", "string", "Optional rendered song preview path, usually .wav or .mp3."},
            {"tempo", "integer", "Optional BPM override. Defaults to the score tempo or 110."},
            {"transposeSemitones", "integer", "Optional transposition from about -12 to +12 semitones."},
            {"waveform", "string",
             "Optional preview synth tone such as sine, square, triangle, saw, warm-pad, or soft-lead."},
            {"velocityScale", "number", "Optional volume scaling for the rendered preview, from about 0.4 to 1.5."},
        },
        {"inputPath", "midiOutputPath"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string inputRaw = base::trim(textArg(args, "inputPath"));
    if (inputRaw.empty()) return base::fail("inputPath is required", base::ErrorKind::InvalidArgument);
    std::string midiRaw = base::trim(textArg(args, "midiOutputPath"));
    if (midiRaw.empty()) return base::fail("midiOutputPath is required", base::ErrorKind::InvalidArgument);
    std::string audioRaw = base::trim(textArg(args, "audioOutputPath"));
    auto input = resolvePath(policy, inputRaw);
    if (!input) return base::fail(input.error());
    auto files = ScopedFiles::open(policy);
    if (!files || !files->openFile(*input, O_PATH | O_CLOEXEC)) {
      return ToolResult{{{"error", "input file does not exist: " + *input}, {"ok", false}},
                        "The uploaded score file could not be found."};
    }
    auto midi = resolvePath(policy, midiRaw);
    if (!midi) return base::fail(midi.error());
    if (auto made = createOutputDir(policy, *midi, "create midi output directory"); !made) return base::fail(made.error());
    std::string audio;
    if (!audioRaw.empty()) {
      auto resolved = resolvePath(policy, audioRaw);
      if (!resolved) return base::fail(resolved.error());
      audio = *resolved;
      if (auto made = createOutputDir(policy, audio, "create audio output directory"); !made) {
        return base::fail(made.error());
      }
    }
    std::vector<PythonRequirement> needs = {{"mido", "mido"}};
    if (notationInput(*input)) needs.push_back({"music21", "music21"});
    auto python = ensurePythonRequirements(ctx, needs);
    if (!python) {
      return ToolResult{{{"audioOutputPath", audio},
                         {"error", python.error().message()},
                         {"midiOutputPath", *midi},
                         {"ok", false}},
                        "Score-to-song rendering needs Python plus music notation support on this machine."};
    }
    auto result = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_score_song_tool.py", scoreSongScript(),
                                    scoreSongPayload(*input, *midi, audio, args), 300);
    if (!result) return base::fail(result.error());
    return ToolResult{std::move(*result), "Built a playable song from the uploaded score successfully."};
  }

 private:
  FileAccessPolicy policy;
};

class songVariationTool : public Tool {
 public:
  explicit songVariationTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "create_song_variation"; }
  std::string Description() const override {
    return fmt::format(
        "Create a new song variation in {} from an uploaded MP3, WAV, M4A, FLAC, OGG, or video-audio source. "
        "Extracts a guide melody, rewrites it into a fresh MIDI sketch, and can render a lighter instrumental-style "
        "preview for testing ideas or cloning a song into a new safe arrangement.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"inputPath", "string", "Uploaded MP3, WAV, M4A, FLAC, OGG, AAC, or video path to reinterpret."},
            {"guideMidiPath", "string", "Optional path for the extracted guide MIDI sketch."},
            {"midiOutputPath", "string", "Optional path for the final variation MIDI arrangement."},
            {"audioOutputPath", "string", "Optional path for the rendered variation preview, usually .wav or .mp3."},
            {"tempo", "integer", "Optional BPM override for the new variation."},
            {"transposeSemitones", "integer", "Optional transposition for the new variation."},
            {"instrument", "string", "Optional lead instrument hint for the guide extraction."},
            {"waveform", "string",
             "Optional preview synth tone such as sine, square, triangle, saw, warm-pad, or soft-lead."},
            {"velocityScale", "number", "Optional render intensity from about 0.4 to 1.5."},
        },
        {"inputPath"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string inputRaw = base::trim(textArg(args, "inputPath"));
    if (inputRaw.empty()) return base::fail("inputPath is required", base::ErrorKind::InvalidArgument);
    auto input = resolvePath(policy, inputRaw);
    if (!input) return base::fail(input.error());
    auto files = ScopedFiles::open(policy);
    if (!files || !files->openFile(*input, O_PATH | O_CLOEXEC)) {
      return ToolResult{{{"error", "input file does not exist: " + *input}, {"ok", false}},
                        "The uploaded audio file could not be found."};
    }
    std::string name = stem(*input);
    std::string guideRaw = base::trim(textArg(args, "guideMidiPath"));
    if (guideRaw.empty()) guideRaw = base::path::join(base::path::dir(*input), name + "-guide.mid");
    auto guide = resolvePath(policy, guideRaw);
    if (!guide) return base::fail(guide.error());
    if (auto made = createOutputDir(policy, *guide, "create guide midi directory"); !made) {
      return base::fail(made.error());
    }
    int64_t tempo = std::clamp<int64_t>(intValue(argValue(args, "tempo"), 110), 40, 220);

    auto guideStep = NewAudioToMIDITool(policy)->Execute(
        ctx, {{"inputPath", *input},
              {"outputPath", *guide},
              {"tempo", tempo},
              {"instrument", base::trim(textArg(args, "instrument"))},
              {"trackName", stem(*guide)}});
    if (!guideStep) return base::fail(guideStep.error());
    OJson result = {{"guideMidiPath", *guide}, {"guideResult", guideStep->result}, {"ok", true}, {"sourcePath", *input}};
    // A failed step ends the variation as a failure; a guide left by an earlier run is never read.
    auto failed = [](const OJson& step) { return step.is_object() && step.value("ok", OJson()) == OJson(false); };
    if (failed(guideStep->result)) {
      result["ok"] = false;
      result["error"] = guideStep->result.value("error", OJson(""));
      return ToolResult{sortedKeys(result), guideStep->summary};
    }

    std::string midiOut = base::trim(textArg(args, "midiOutputPath"));
    if (midiOut.empty()) midiOut = base::path::join(base::path::dir(*guide), name + "-variation.mid");
    std::string audioOut = base::trim(textArg(args, "audioOutputPath"));
    if (audioOut.empty()) audioOut = base::path::join(base::path::dir(*guide), name + "-variation.wav");
    auto scoreStep = NewScoreSongTool(policy)->Execute(
        ctx, {{"inputPath", *guide},
              {"midiOutputPath", midiOut},
              {"audioOutputPath", audioOut},
              {"tempo", tempo},
              {"transposeSemitones", intValue(argValue(args, "transposeSemitones"), 0)},
              {"waveform", base::trim(textArg(args, "waveform"))},
              {"velocityScale", floatValue(argValue(args, "velocityScale"), 1)}});
    if (!scoreStep) return base::fail(scoreStep.error());
    result["variation"] = scoreStep->result;
    if (failed(scoreStep->result)) {
      result["ok"] = false;
      result["error"] = scoreStep->result.value("error", OJson(""));
      return ToolResult{sortedKeys(result), scoreStep->summary};
    }
    return ToolResult{sortedKeys(result), "Created a lighter song variation from the uploaded audio successfully."};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

OJson scoreSongPayload(const std::string& input, const std::string& midi, const std::string& audio, const OJson& args) {
  int64_t tempo = intValue(argValue(args, "tempo"), 0);
  return {
      {"inputPath", input},
      {"midiOutputPath", midi},
      {"audioOutputPath", audio},
      // Without a tempo of the call's own, the score keeps its tempos.
      {"tempo", tempo > 0 ? OJson(std::clamp<int64_t>(tempo, 40, 220)) : OJson(nullptr)},
      {"transposeSemitones", std::clamp<int64_t>(intValue(argValue(args, "transposeSemitones"), 0), -24, 24)},
      {"waveform", base::trim(textArg(args, "waveform"))},
      {"velocityScale", std::clamp(floatValue(argValue(args, "velocityScale"), 1), 0.25, 2.0)},
  };
}

const std::string& scoreSongScript() {
  static const std::string script = R"PY(import json
import math
import os
import shutil
import subprocess
import sys
import wave

import mido

RATE = 22050
ATTACK = 220
RELEASE = 1102
MIDI_EXTENSIONS = (".mid", ".midi", ".kar")
NOTATION_EXTENSIONS = (".musicxml", ".xml", ".mxl", ".abc", ".krn")


def expand(path):
    return os.path.abspath(os.path.expanduser(str(path))) if path else ""


def source_midi_path(midi_output):
    return os.path.splitext(midi_output)[0] + ".source.mid"


def load_source(path, midi_output):
    extension = os.path.splitext(path)[1].lower()
    if extension in MIDI_EXTENSIONS:
        return mido.MidiFile(path)
    if extension in NOTATION_EXTENSIONS:
        import music21

        intermediate = source_midi_path(midi_output)
        parent = os.path.dirname(intermediate)
        if parent:
            os.makedirs(parent, exist_ok=True)
        music21.converter.parse(path).write("midi", fp=intermediate)
        return mido.MidiFile(intermediate)
    raise SystemExit("Unsupported score format. Use MusicXML, MXL, MIDI, or KAR. For photographed or scanned sheet "
                     "images, export to MusicXML or MIDI first for reliable playback.")


def arrange(source, tempo, transpose):
    # tempo None keeps the score's own tempos (110 where it has none); the answer's tempo is the
    # song's first.
    song = mido.MidiFile(ticks_per_beat=source.ticks_per_beat)
    note_count = 0
    has_tempo = False
    first_tempo = None
    for track in source.tracks:
        copy = mido.MidiTrack()
        for message in track:
            if message.type == "set_tempo":
                if tempo is not None:
                    message = message.copy(tempo=mido.bpm2tempo(tempo))
                if first_tempo is None:
                    first_tempo = message.tempo
                has_tempo = True
            elif hasattr(message, "note"):
                message = message.copy(note=max(0, min(127, message.note + transpose)))
                if message.type == "note_on" and message.velocity > 0:
                    note_count += 1
            copy.append(message)
        song.tracks.append(copy)
    if not has_tempo:
        first_tempo = mido.bpm2tempo(tempo if tempo is not None else 110)
        first = mido.MidiTrack()
        first.append(mido.MetaMessage("set_tempo", tempo=first_tempo, time=0))
        song.tracks.insert(0, first)
    return song, note_count, int(round(mido.tempo2bpm(first_tempo)))


def note_events(song, tempo):
    current = mido.bpm2tempo(tempo)
    now = 0.0
    waiting = {}
    events = []
    for message in mido.merge_tracks(song.tracks):
        now += mido.tick2second(message.time, song.ticks_per_beat, current)
        if message.type == "set_tempo":
            current = message.tempo
        elif message.type == "note_on" and message.velocity > 0:
            waiting.setdefault(message.note, []).append((now, message.velocity))
        elif message.type in ("note_off", "note_on"):
            queue = waiting.get(message.note)
            if queue:
                start, velocity = queue.pop(0)
                events.append((message.note, start, max(now, start + 0.08), velocity))
    return events


def wave_value(name, phase):
    p = phase - math.floor(phase)
    if name == "square":
        return 1.0 if p < 0.5 else -1.0
    if name == "triangle":
        return 1 - 4 * abs(p - 0.5)
    if name == "saw":
        return 2 * p - 1
    if name == "soft-lead":
        return 0.75 * math.sin(2 * math.pi * p) + 0.15 * math.sin(4 * math.pi * p)
    if name == "warm-pad":
        return 0.6 * math.sin(2 * math.pi * p) + 0.2 * math.sin(4 * math.pi * p) + 0.08 * math.sin(6 * math.pi * p)
    return math.sin(2 * math.pi * p)


def envelope(elapsed, remaining):
    level = 1.0
    if elapsed < ATTACK:
        level *= elapsed / ATTACK
    if remaining < RELEASE:
        level *= remaining / RELEASE
    return level


def render(events, duration, waveform, velocity_scale):
    buffer = [0.0] * max(1, int(duration * RATE))
    for note, start, end, velocity in events:
        frequency = 440 * 2 ** ((note - 69) / 12)
        first = max(0, int(start * RATE))
        last = min(len(buffer), int(end * RATE))
        amplitude = max(0.05, min(1.25, velocity / 127 * velocity_scale)) * 0.25
        for index in range(first, last):
            elapsed = index - first
            buffer[index] += wave_value(waveform, elapsed * frequency / RATE) * amplitude * envelope(elapsed, last - index)
    peak = max(abs(v) for v in buffer)
    if peak > 0:
        buffer = [v / peak * 0.92 for v in buffer]
    return [int(max(-1.0, min(1.0, v)) * 32767) for v in buffer]


def write_wav(path, samples):
    parent = os.path.dirname(path)
    if parent:
        os.makedirs(parent, exist_ok=True)
    with wave.open(path, "wb") as handle:
        handle.setnchannels(1)
        handle.setsampwidth(2)
        handle.setframerate(RATE)
        handle.writeframes(b"".join(int(v).to_bytes(2, "little", signed=True) for v in samples))


def write_preview(requested, samples):
    if requested.lower().endswith(".wav"):
        write_wav(requested, samples)
        return requested
    wav_path = os.path.splitext(requested)[0] + ".wav"
    write_wav(wav_path, samples)
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        return wav_path
    run = subprocess.run([ffmpeg, "-y", "-i", wav_path, requested], capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit("ffmpeg could not convert the rendered WAV preview into the requested output format: "
                         + (run.stderr or "").strip())
    os.remove(wav_path)
    return requested


def main():
    with open(sys.argv[1], "r", encoding="utf-8") as handle:
        payload = json.load(handle)
    source_path = expand(payload.get("inputPath"))
    midi_output = expand(payload.get("midiOutputPath"))
    audio_output = expand(payload.get("audioOutputPath"))
    tempo = int(payload["tempo"]) if payload.get("tempo") else None
    transpose = int(payload.get("transposeSemitones") or 0)
    waveform = str(payload.get("waveform") or "warm-pad").strip().lower() or "warm-pad"
    velocity_scale = float(payload.get("velocityScale") or 1.0)

    song, note_count, tempo = arrange(load_source(source_path, midi_output), tempo, transpose)
    parent = os.path.dirname(midi_output)
    if parent:
        os.makedirs(parent, exist_ok=True)
    song.save(midi_output)

    events = note_events(mido.MidiFile(midi_output), tempo)
    duration = max([end for _, _, end, _ in events], default=0) + 0.5
    written = ""
    if audio_output:
        written = write_preview(audio_output, render(events, duration, waveform, velocity_scale))
    print(json.dumps({
        "ok": True,
        "inputPath": source_path,
        "midiOutputPath": midi_output,
        "audioOutputPath": written,
        "noteCount": note_count,
        "durationSeconds": round(duration, 2),
        "tempo": tempo,
        "waveform": waveform,
        "message": "Built the score into a playable song arrangement.",
    }))


if __name__ == "__main__":
    main()
)PY";
  return script;
}

std::shared_ptr<Tool> NewScoreSongTool(const FileAccessPolicy& policy) { return std::make_shared<scoreSongTool>(policy); }
std::shared_ptr<Tool> NewSongVariationTool(const FileAccessPolicy& policy) {
  return std::make_shared<songVariationTool>(policy);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add(
      {"compose_song_from_score", ToolGroup::Workspace, [](const ToolSupplies& s) { return NewScoreSongTool(s.Policy); }});
  catalogue.add({"create_song_variation", ToolGroup::Workspace,
                 [](const ToolSupplies& s) { return NewSongVariationTool(s.Policy); }});
}

}  // namespace velunor::tools
