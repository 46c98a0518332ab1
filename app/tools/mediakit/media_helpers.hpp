#pragma once
// Small helpers of the ffmpeg tools: argument readers, number text, filter-string escapes, the
// codec choice by extension, tempo and pitch stages, and the nanosecond clock.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

// A JSON number cut toward zero; `fallback` for anything else (numeric strings included).
int64_t intValue(const OJson& value, int64_t fallback);
// One number per list item (floatValue with fallback 1); [] for anything but a list.
std::vector<double> floatSliceValue(const OJson& value);
// The shortest text that reads back as `v`, without an exponent or trailing zeros ("80", "0.85",
// "0.0000001"); "+Inf", "-Inf" and "NaN" for the values that have no digits.
std::string formatFloat(double v);

// atempo stages (each within 0.5..2) whose product is `factor`; a factor that is not a positive
// finite number gives the neutral "atempo=1.0".
std::vector<std::string> buildATempoFilterChain(double factor);
// The pitch factor of a shift: 2 to the power semitones / 12.
double pitchFactor(double semitones);
// The pitch stage for a shift in semitones: the audio is brought to 44100 Hz first, so that the
// relabelling gives the asked shift whatever the source's rate, then relabelled as 44100 times the
// factor and resampled back; with `keepDuration` the atempo stages for 1 / factor follow.
std::vector<std::string> pitchShiftFilters(double semitones, bool keepDuration);

// Whether the trimmed, lower-cased extension (dot included) is one of the six video extensions.
bool isLikelyVideoExtension(std::string_view ext);
// The last path element's extension from its last "." (dot included); "" when it has none.
std::string pathExtension(std::string_view path);
// The encoder arguments for the output's extension (a dot in a folder name counts for nothing).
std::vector<std::string> audioCodecArgsForOutput(std::string_view outputPath);

// A backslash before every backslash, colon, single quote, "[", "]" and comma.
std::string escapeFFmpegText(std::string_view text);
// The trimmed colour escaped as a text; "white" when blank.
std::string escapeFFmpegColor(std::string_view color);
// Backslashes turned into "/", then escaped as a text; meant for subtitles='...'.
std::string escapeFFmpegSubtitlePath(std::string_view path);

// Makes the folder of a resolved output path and its parents (0755) through the policy's scope;
// "<context>: ..." when that fails.
base::Result<> createOutputDir(const FileAccessPolicy& policy, const std::string& outputPath,
                               std::string_view context = "create output directory");

// The temporary files a tool call made, removed (errors ignored) when it ends on any way out.
class TempFileList {
 public:
  TempFileList() = default;
  TempFileList(const TempFileList&) = delete;
  TempFileList& operator=(const TempFileList&) = delete;
  ~TempFileList();
  void add(std::string path) { paths_.push_back(std::move(path)); }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
};

// The object with its members in sorted key order, as the tools' results are written.
OJson sortedKeys(const OJson& object);

// Nanoseconds since the Unix epoch, read from the tools' clock (nowFunc).
int64_t timeNowUnixNano();

}  // namespace velunor::tools
