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
  std::string output;  // the collected output, raw
};
FFmpegRun runFFmpegProcess(const base::Context& ctx, const std::string& ffmpeg, const std::vector<std::string>& args,
                           FFmpegEnvironment env = FFmpegEnvironment::NoFontConfig);

// Runs ffmpeg; a failure is "<context>: <reason> (<output cut by truncateCommandOutput>)".
base::Result<> runFFmpeg(const base::Context& ctx, const std::string& ffmpeg, const std::vector<std::string>& args,
                         std::string_view context, FFmpegEnvironment env = FFmpegEnvironment::NoFontConfig);

}  // namespace velunor::tools
