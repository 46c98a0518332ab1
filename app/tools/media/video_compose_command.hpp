#pragma once
// The one ffmpeg run of the video composer: inputs, the filter graph with every still, overlay and
// the sound mix, and the encode.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/media/creative_templates.hpp"
#include "app/tools/mediakit/media_helpers.hpp"

namespace velunor::tools {

// What the composer decided for one call. Paths are resolved; a text is in use only when it has a
// non-blank character.
struct videoComposeSpec {
  std::string outputPath;
  std::string sourceVideo;
  std::string backgroundImage;
  std::vector<std::string> images;
  std::string logo;
  std::string music;
  std::string voiceover;
  std::string flashImage;
  std::string title;
  std::string subtitle;
  std::string scrollerText;
  std::string flashText;
  int64_t width = 1280;
  int64_t height = 720;
  int64_t duration = 12;
  int64_t titleFontSize = 42;
  int64_t subtitleFontSize = 28;
  int64_t scrollerFontSize = 28;
  std::string scrollerPosition = "bottom";  // lower-cased
  std::string scrollerColor = "white";
  int64_t scrollerSpeed = 140;
  std::string flashPosition = "center";
  double flashStart = 1.2;
  double flashDuration = 1.6;
  videoTemplate layout;
  // How long the source video's picture and the longest sound last, as probed; 0 when unknown.
  double sourceVideoSeconds = 0;
  double soundSeconds = 0;
};

// How long the output's picture lasts: the source video's, or `duration` for stills; 0 when a
// source video's length is unknown.
double pictureSeconds(const videoComposeSpec& spec);
// The fade the sound gets when it runs past the picture: the last two seconds of the picture, a
// quarter of it when shorter; 0 when the sound ends with the picture or its length is unknown.
double soundFadeSeconds(const videoComposeSpec& spec);

// A text overlay's file could not be written.
struct composeArgsFailure {
  std::string message;  // the underlying error's text
};

// The argument list (after the program). Text files go into `tempDir` and onto `temps`.
std::expected<std::vector<std::string>, composeArgsFailure> buildVideoComposeArgs(const videoComposeSpec& spec,
                                                                                  const std::string& tempDir,
                                                                                  TempFileList& temps);

// Nothing when the decided values may be rendered, else the refusal ("error" and its fields) and
// its summary.
std::optional<ToolResult> validateVideoComposeInputs(const videoComposeSpec& spec);

// The chain of still input `input` at the output's size and format, 25 frames a second, `seconds`
// long (0: without end); without its output label.
std::string stillChain(int input, int64_t width, int64_t height, double seconds);

// Arguments that are exactly "-i".
int countInputs(const std::vector<std::string>& args);
std::string flashOverlayExpr(std::string_view position);
std::string flashTextXExpr(std::string_view position);
std::string flashTextYExpr(std::string_view position);

// A colour name of ASCII letters, or "#"/"0x" and 6 or 8 hex digits, each optionally followed by
// "@" and an opacity (a decimal from 0 to 1, or "0x" and two hex digits).
bool validScrollerColor(std::string_view color);

}  // namespace velunor::tools
