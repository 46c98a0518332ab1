/*
 * Builds the argument list for one ffmpeg run from a spec whose values are already decided, and
 * holds the check a scroller colour has to pass first. The inputs are laid down before the
 * filters, because their order fixes the numbers the filters refer to. The picture then passes
 * through the chosen overlays, each reading the label the one before it left, and the sound is
 * mixed beside it. Overlay texts are written to files along the way, so building the list touches
 * the disk and can fail there.
 */
#include "app/tools/media/video_compose_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "app/tools/mediakit/media_helpers.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

namespace {

bool hasText(const std::string& s) { return !base::isBlank(s); }

std::string word(std::string_view s) { return base::toLowerAscii(base::trimSpace(s)); }

bool hexDigits(std::string_view s) {
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return !s.empty();
}

// Takes "0x80", "0.5", ".5" and "1.", and refuses "1.5", a sign or an exponent. The hex form needs
// exactly four characters; "0x8" falls through to the decimal loop and fails at the x.
bool validOpacity(std::string_view s) {
  if (s.size() == 4 && (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X")) return hexDigits(s.substr(2));
  // Digits with at most one point, and at least one digit.
  bool point = false, digit = false;
  for (char c : s) {
    if (c == '.') {
      if (point) return false;
      point = true;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      digit = true;
    } else {
      return false;
    }
  }
  if (!digit) return false;
  double v = 0;
  std::string t(s);
  if (t.front() == '.') t.insert(t.begin(), '0');
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && v >= 0 && v <= 1;
}

}  // namespace

bool validScrollerColor(std::string_view color) {
  std::string_view base = color, opacity;
  bool hasOpacity = false;
  if (auto at = color.find('@'); at != std::string_view::npos) {
    base = color.substr(0, at);
    opacity = color.substr(at + 1);
    hasOpacity = true;
  }
  if (hasOpacity && !validOpacity(opacity)) return false;
  std::string_view hex;
  if (base.starts_with('#')) {
    hex = base.substr(1);
  } else if (base.starts_with("0x") || base.starts_with("0X")) {
    hex = base.substr(2);
  } else {
    if (base.empty()) return false;
    // Letters alone keep out the colon, comma and quote that have meaning in a filter graph.
    // Whether ffmpeg knows the name is not checked here.
    for (char c : base) {
      if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }
  return (hex.size() == 6 || hex.size() == 8) && hexDigits(hex);
}

int countInputs(const std::vector<std::string>& args) {
  int n = 0;
  for (const auto& a : args) n += a == "-i";
  return n;
}

// Gives x and y joined by a colon, ready to follow "overlay=". In overlay, W and H are the frame
// and w and h the image on top: a popout 420 wide at the right of a 1280 frame starts at 1280 -
// 420 - 60 = 800. An unknown word centres it.
std::string flashOverlayExpr(std::string_view position) {
  std::string w = word(position);
  if (w == "top") return "(W-w)/2:70";
  if (w == "bottom") return "(W-w)/2:H-h-80";
  if (w == "left") return "60:(H-h)/2";
  if (w == "right") return "W-w-60:(H-h)/2";
  return "(W-w)/2:(H-h)/2";
}

// In drawtext w is the frame's width, not that of the item on top as in overlay, so the two sets
// of expressions cannot be exchanged. Top, bottom and unknown words stay centred across.
std::string flashTextXExpr(std::string_view position) {
  std::string w = word(position);
  if (w == "left") return "54";
  if (w == "right") return "W-text_w-54";
  return "(w-text_w)/2";
}

std::string flashTextYExpr(std::string_view position) {
  std::string w = word(position);
  if (w == "top") return "84";
  if (w == "bottom") return "h-text_h-96";
  if (w == "left" || w == "right") return "(h-text_h)/2";
  return "(h-text_h)/2";
}

// A still of 1000 by 1000 in a 1280 by 720 frame is scaled to 720 by 720 and padded with 280
// pixels on each side.
std::string stillChain(int input, int64_t width, int64_t height, double seconds) {
  // Each still is brought to the output's size, shape and format on its own, so that the concat and
  // the overlays never see a change mid-stream; it is decoded once (a still that does not decode
  // fails the run) and repeated in the graph.
  std::string chain = fmt::format(
      "[{}:v]scale={}:{}:force_original_aspect_ratio=decrease,pad={}:{}:(ow-iw)/2:(oh-ih)/2,setsar=1,format=yuv420p,"
      "loop=loop=-1:size=1,fps=25",
      input, width, height, width, height);
  // Without the trim the loop never ends, and concat would never reach the next still.
  if (seconds > 0) chain += fmt::format(",trim=duration={:.3f}", seconds);
  return chain;
}

double pictureSeconds(const videoComposeSpec& spec) {
  return spec.sourceVideo.empty() ? double(spec.duration) : spec.sourceVideoSeconds;
}

// The margin of 0.05 s lets 12.04 s of sound over a 12 s picture pass without a fade. With 30 s of
// sound, a 12 s picture gives min(2, 3) = 2 and a 6 s picture gives 1.5.
double soundFadeSeconds(const videoComposeSpec& spec) {
  double picture = pictureSeconds(spec);
  if (picture <= 0 || spec.soundSeconds <= picture + 0.05) return 0;
  return std::min(2.0, picture / 4);
}

// Expects at least one visual source: with none, the slideshow branch would divide by a count of
// zero. If a text cannot be written it returns at once, with the files made so far already on
// temps.
std::expected<std::vector<std::string>, composeArgsFailure> buildVideoComposeArgs(const videoComposeSpec& spec,
                                                                                  const std::string& tempDir,
                                                                                  TempFileList& temps) {
  std::vector<std::string> args = {"-y"};
  std::string duration = std::to_string(spec.duration);
  std::vector<std::string> chains;
  // The first kind that is set supplies the picture: video, then background, then slides. Its
  // inputs come first and so are numbered from 0.
  if (!spec.sourceVideo.empty()) {
    args.insert(args.end(), {"-i", spec.sourceVideo});
    chains.push_back(fmt::format(
        "[0:v]scale={}:{}:force_original_aspect_ratio=decrease,pad={}:{}:(ow-iw)/2:(oh-ih)/2,format=yuv420p[v0]",
        spec.width, spec.height, spec.width, spec.height));
  } else if (!spec.backgroundImage.empty()) {
    args.insert(args.end(), {"-i", spec.backgroundImage});
    chains.push_back(stillChain(0, spec.width, spec.height, 0) + "[v0]");
  } else {
    std::string labels;
    // Divided as doubles, so 12 s over 5 stills gives 2.4 s each rather than 2.
    double per = double(spec.duration) / double(spec.images.size());
    for (size_t i = 0; i < spec.images.size(); ++i) {
      args.insert(args.end(), {"-i", spec.images[i]});
      // The last still runs until the output's own end.
      bool last = i + 1 == spec.images.size();
      chains.push_back(stillChain(int(i), spec.width, spec.height, last ? 0 : per) + fmt::format("[s{}]", i));
      labels += fmt::format("[s{}]", i);
    }
    // concat needs at least two inputs, so a single still goes through null to get the [v0] label.
    chains.push_back(spec.images.size() == 1 ? labels + "null[v0]"
                                             : fmt::format("{}concat=n={}:v=1:a=0[v0]", labels, spec.images.size()));
  }
  auto addInput = [&](const std::string& path) {
    int n = countInputs(args);
    args.insert(args.end(), {"-i", path});
    return n;
  };
  // addInput counts before it appends, which gives ffmpeg's zero-based number: after three slides
  // the logo is 3 and the music 4. Minus one marks an input not in use.
  int logoInput = spec.logo.empty() ? -1 : addInput(spec.logo);
  int musicInput = spec.music.empty() ? -1 : addInput(spec.music);
  int voiceInput = spec.voiceover.empty() ? -1 : addInput(spec.voiceover);
  int flashInput = spec.flashImage.empty() ? -1 : addInput(spec.flashImage);

  // Texts reach drawtext through files of their own, read without expansion, so that quotes,
  // colons, percent signs and backslashes are drawn as they are.
  auto textFile = [&](const std::string& text) -> std::expected<std::string, composeArgsFailure> {
    auto path = platform::createExclusiveFile(tempDir, "velunor-video-text-*.txt", text);
    if (!path) return std::unexpected(composeArgsFailure{path.error().message()});
    temps.add(*path);
    return "textfile='" + escapeFFmpegText(*path) + "':expansion=none";
  };

  // Names the newest picture. Each overlay in use reads it and leaves its own label there, so a
  // skipped overlay makes no gap. Later ones are drawn over earlier ones, from the logo up to the
  // flash text.
  std::string current = "[v0]";
  if (logoInput >= 0) {
    chains.push_back(fmt::format("[{}:v]scale=180:-1[logo]", logoInput));
    chains.push_back(fmt::format("{}[logo]overlay={}[v1]", current, spec.layout.LogoPosition));
    current = "[v1]";
  }
  if (hasText(spec.title)) {
    auto text = textFile(spec.title);
    if (!text) return std::unexpected(text.error());
    chains.push_back(fmt::format("{}drawtext={}:fontcolor=white:fontsize={}:box=1:boxcolor=black@0.42:boxborderw=20:"
                                 "x={}:y={}[v2]",
                                 current, *text, spec.titleFontSize, spec.layout.TitleX, spec.layout.TitleY));
    current = "[v2]";
  }
  if (hasText(spec.subtitle)) {
    auto text = textFile(spec.subtitle);
    if (!text) return std::unexpected(text.error());
    chains.push_back(fmt::format("{}drawtext={}:fontcolor=white:fontsize={}:box=1:boxcolor=black@0.36:boxborderw=16:"
                                 "x={}:y={}[v3]",
                                 current, *text, spec.subtitleFontSize, spec.layout.SubtitleX, spec.layout.SubtitleY));
    current = "[v3]";
  }
  if (hasText(spec.scrollerText)) {
    auto text = textFile(spec.scrollerText);
    if (!text) return std::unexpected(text.error());
    std::string y = "h-72";
    if (spec.scrollerPosition == "top") {
      y = "44";
    } else if (spec.scrollerPosition == "center" || spec.scrollerPosition == "middle") {
      y = "(h-text_h)/2";
    }
    // The comma inside mod() is escaped because a bare one would end the drawtext filter.
    chains.push_back(fmt::format("{}drawtext={}:fontcolor={}:fontsize={}:box=1:boxcolor=black@0.52:boxborderw=14:"
                                 "x=w-mod(t*{}\\,(w+text_w))-text_w:y={}[vscroll]",
                                 current, *text, escapeFFmpegColor(spec.scrollerColor), spec.scrollerFontSize,
                                 spec.scrollerSpeed, y));
    current = "[vscroll]";
  }
  double flashEnd = spec.flashStart + spec.flashDuration;
  if (flashInput >= 0) {
    // Only shrinks: 800 by 400 becomes 420 by 210, while an image 200 wide keeps its size. The
    // quotes shield the comma in min().
    chains.push_back(fmt::format("[{}:v]scale='min(420,iw)':'-1'[flashimg]", flashInput));
    chains.push_back(fmt::format("{}[flashimg]overlay={}:enable='between(t,{:.2f},{:.2f})'[vflashimg]", current,
                                 flashOverlayExpr(spec.flashPosition), spec.flashStart, flashEnd));
    current = "[vflashimg]";
  }
  if (hasText(spec.flashText)) {
    auto text = textFile(spec.flashText);
    if (!text) return std::unexpected(text.error());
    chains.push_back(fmt::format("{}drawtext={}:fontcolor=white:fontsize={}:box=1:boxcolor={}@0.75:boxborderw=18:"
                                 "x={}:y={}:enable='between(t,{:.2f},{:.2f})'[vflashtext]",
                                 current, *text, spec.layout.FlashFontSize, escapeFFmpegColor(spec.layout.AccentColor),
                                 flashTextXExpr(spec.flashPosition), flashTextYExpr(spec.flashPosition),
                                 spec.flashStart, flashEnd));
    current = "[vflashtext]";
  }
  bool sound = musicInput >= 0 || voiceInput >= 0;
  if (sound) {
    std::string labels;
    int n = 0;
    // Music has to come before voice, so that the weights '0.5 1' fall on the right inputs.
    for (int input : {musicInput, voiceInput}) {
      if (input < 0) continue;
      labels += fmt::format("[{}:a]", input);
      ++n;
    }
    // Fixed weights: amix's own scaling by the inputs still playing would lift the music when the
    // voice-over ends. The music sits under the voice; the limiter keeps their sum from clipping.
    std::string mix = n == 1 ? labels + "anull"
                             : labels + "amix=inputs=2:duration=longest:normalize=0:weights='0.5 1',"
                                        "alimiter=limit=0.95:level=0:latency=1";
    // Sound longer than the picture fades out with it and ends there.
    if (double fade = soundFadeSeconds(spec); fade > 0) {
      double picture = pictureSeconds(spec);
      mix += fmt::format(",afade=t=out:st={:.3f}:d={:.3f},atrim=end={:.3f}", picture - fade, fade, picture);
    }
    chains.push_back(mix + "[aout]");
  }

  args.insert(args.end(), {"-filter_complex", base::join(chains, ";"), "-map", current});
  if (sound) args.insert(args.end(), {"-map", "[aout]"});
  // Stills loop without end, so -t is what stops the run. A source video without sound ends by
  // itself; with sound it is cut at the probed length, or by -shortest when that is unknown.
  if (spec.sourceVideo.empty()) {
    args.insert(args.end(), {"-t", duration});
  } else if (sound) {
    // The file ends with the source's picture, never with a longer sound.
    if (spec.sourceVideoSeconds > 0) args.insert(args.end(), {"-t", fmt::format("{:.3f}", spec.sourceVideoSeconds)});
    else args.push_back("-shortest");
  }
  args.insert(args.end(), {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-movflags", "+faststart"});
  if (sound) {
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
  } else {
    args.push_back("-an");
  }
  // ffmpeg applies output options to the output path that follows them, so the path has to come
  // last.
  args.push_back(spec.outputPath);
  return args;
}

}  // namespace velunor::tools
