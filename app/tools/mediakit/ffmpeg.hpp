#pragma once
// Where ffmpeg is found and how the media tools run it.
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {

// ffmpeg beside the program or in its tools folders (the program's folder, then its parent), else
// on PATH; "ffmpeg not found" otherwise. Looked up afresh on every call.
base::Result<std::string> findFFmpegPath();
// The same search from the folder `programDir` (empty: skip the folders) and the search path
// `pathValue`.
base::Result<std::string> findFFmpegPath(const std::string& programDir, std::string_view pathValue);

// The length in seconds of a media file as ffprobe reads it (its container's duration): ffprobe
// beside `ffmpeg`, else on PATH. An error when there is no ffprobe or it reads no duration.
base::Result<double> probeDurationSeconds(const base::Context& ctx, const std::string& ffmpeg, const std::string& path);

// How a run's environment is made.
enum class FFmpegEnvironment {
  NoFontConfig,  // ours with FONTCONFIG_FILE=NUL added
  Inherited,     // ours unchanged
};

// One ffmpeg run: argv only, no folder and no time-out of its own, bound to `ctx`, standard input
// empty, output and error collected together.
struct FFmpegRun {
  bool ok = false;
  std::string reason;  // why it failed: "exit status 1", "context canceled", a start error
  std::string output;  // the collected output, its version banner left out
};
// ffmpeg's output without the version banner it prints first (version, build, configuration,
// library versions), which says nothing of why a run failed.
std::string withoutFFmpegBanner(std::string_view output);
FFmpegRun runFFmpegProcess(const base::Context& ctx, const std::string& ffmpeg, const std::vector<std::string>& args,
                           FFmpegEnvironment env = FFmpegEnvironment::NoFontConfig);

// Runs ffmpeg; a failure is "<context>: <reason> (<output cut by truncateCommandOutput>)".
base::Result<> runFFmpeg(const base::Context& ctx, const std::string& ffmpeg, const std::vector<std::string>& args,
                         std::string_view context, FFmpegEnvironment env = FFmpegEnvironment::NoFontConfig);

// The loudness stage of a two-pass normalisation: a first run measures the sound that
// `inputArgs` (the input options and "-i", path) give after `before` (filters, may be empty), and
// the answer is the filter text that brings it to `targetLUFS` (LRA 11, true peak −1.5) with one
// linear gain from that measurement, and the input's own sample rate, for "-ar" (loudnorm itself
// runs at 192 kHz; a filter resampling after it cannot be linked when the input names no channel
// layout). Silence, which has no level to reach, gets the one-pass filter. A failed run is
// "<context>: <reason> (…)"; no measurement in its output is "<context>: ffmpeg reported no
// loudness measurement".
struct LoudnormStage {
  std::string filter;
  int sampleRate = 0;  // 0 when ffmpeg named none
};
base::Result<LoudnormStage> measuredLoudnorm(const base::Context& ctx, const std::string& ffmpeg,
                                                 const std::vector<std::string>& inputArgs,
                                                 const std::vector<std::string>& before, double targetLUFS,
                                                 std::string_view context);

// The parts of a first loudnorm run's output: its JSON report and the first audio input's rate.
struct LoudnessReport {
  std::string inputI, inputTP, inputLRA, inputThresh, targetOffset;  // as printed; "" when missing
  int sampleRate = 0;                                                // 0 when not found
};
LoudnessReport parseLoudnessReport(std::string_view output);

// The second-pass filter for `report` (see above), without the rate.
std::string loudnormFilterFor(const LoudnessReport& report, double targetLUFS);

}  // namespace velunor::tools
