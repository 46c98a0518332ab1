/*
 * Turns loosely typed tool arguments into the exact strings that ffmpeg command lines take, and
 * looks after the files around a run. The pitch path goes from semitones through pitchFactor to
 * the asetrate stage, and the inverse factor goes on to the atempo chain. The codec choice reads
 * the extension through pathExtension, and the colour and subtitle escapes both end in
 * escapeFFmpegText. The functions keep no state here; the clock reads the shared nowFunc.
 */
#include "app/tools/mediakit/media_helpers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "app/tools/args.hpp"
#include "app/tools/tables.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

int64_t intValue(const OJson& value, int64_t fallback) { return truncatedInt(value).value_or(fallback); }

std::vector<double> floatSliceValue(const OJson& value) {
  std::vector<double> out;
  if (!value.is_array()) return out;
  out.reserve(value.size());
  // An item that cannot be read becomes 1 instead of being dropped, so out[i] still belongs to
  // value[i].
  for (const auto& item : value) out.push_back(floatValue(item, 1));
  return out;
}

std::string formatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Fixed notation without a precision is the shortest text that reads back the same.
  std::array<char, 400> buf;
  // 400 bytes hold any finite double in fixed notation: the largest has 309 digits, the tiniest
  // need fewer than 350 characters.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf.data(), end);
}

std::vector<std::string> buildATempoFilterChain(double factor) {
  // A factor that is not finite would keep the halving loop going for ever.
  if (!(factor > 0) || !std::isfinite(factor)) return {"atempo=1.0"};
  std::vector<std::string> stages;
  // Each stage takes its share out of `factor`, so stages times remainder stay equal to the input:
  // 0.2 becomes 0.4, then 0.8, giving 0.5, 0.5 and 0.8.
  while (factor < 0.5) {
    stages.emplace_back("atempo=0.5");
    factor *= 2;
  }
  while (factor > 2) {
    stages.emplace_back("atempo=2.0");
    factor /= 2;
  }
  stages.push_back(fmt::format("atempo={:.6f}", factor));
  return stages;
}

double pitchFactor(double semitones) { return std::pow(2.0, semitones / 12.0); }

std::vector<std::string> pitchShiftFilters(double semitones, bool keepDuration) {
  double factor = pitchFactor(semitones);
  std::vector<std::string> stages = {"aresample=44100", fmt::format("asetrate=44100*{:.6f}", factor),
                                     "aresample=44100"};
  if (keepDuration) {
    // Relabelling the rate by `factor` also plays the audio that much faster, so the inverse tempo
    // restores the length: 12 semitones give 2, then atempo 0.5.
    for (auto& s : buildATempoFilterChain(1 / factor)) stages.push_back(std::move(s));
  }
  return stages;
}

bool isLikelyVideoExtension(std::string_view ext) {
  std::string e = base::toLowerAscii(base::trimSpace(ext));
  for (const char* video : {".mp4", ".mov", ".mkv", ".m4v", ".avi", ".webm"}) {
    if (e == video) return true;
  }
  return false;
}

std::string pathExtension(std::string_view path) {
  // `i` is one past the character looked at, so the unsigned count can stop at 0. A separator met
  // before a dot means no extension; "a.tar.gz" gives ".gz".
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::vector<std::string> audioCodecArgsForOutput(std::string_view outputPath) {
  std::string e = base::toLowerAscii(base::trimSpace(pathExtension(outputPath)));
  if (e == ".aac" || e == ".m4a") return {"-codec:a", "aac", "-b:a", "192k"};
  if (e == ".mp3") return {"-codec:a", "libmp3lame", "-q:a", "2"};
  if (e == ".ogg") return {"-codec:a", "libvorbis", "-q:a", "5"};
  if (e == ".flac") return {"-codec:a", "flac"};
  return {"-codec:a", "pcm_s16le"};
}

std::string escapeFFmpegText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
      case ':':
      case '\'':
      case '[':
      case ']':
      case ',':
        out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

std::string escapeFFmpegColor(std::string_view color) {
  std::string_view c = base::trimSpace(color);
  if (c.empty()) return "white";
  return escapeFFmpegText(c);
}

std::string escapeFFmpegSubtitlePath(std::string_view path) {
  // The slashes must be turned before escaping, or the backslashes that escaping adds would be
  // turned too.
  return escapeFFmpegText(base::replaceAll(path, "\\", "/"));
}

base::Result<> createOutputDir(const FileAccessPolicy& policy, const std::string& outputPath,
                               std::string_view context) {
  auto files = ScopedFiles::open(policy, true);
  if (!files) return base::fail(files.error().wrap(context));
  if (auto made = files->makeDirs(base::path::dir(outputPath), 0755); !made) {
    return base::fail(made.error().wrap(context));
  }
  return {};
}

TempFileList::~TempFileList() {
  // A failed removal is dropped, so a path may be listed before its file exists.
  for (const auto& p : paths_) (void)platform::removeFile(p);
}

OJson sortedKeys(const OJson& object) {
  if (!object.is_object()) return object;
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  OJson out = OJson::object();
  // Only the top level is reordered; nested values are copied as they stand.
  for (const auto& k : keys) out[k] = object.at(k);
  return out;
}

int64_t timeNowUnixNano() { return nowFunc().unixNano(); }

}  // namespace velunor::tools
