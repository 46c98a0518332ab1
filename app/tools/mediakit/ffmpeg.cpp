/*
 * Finds an ffmpeg program, runs it and ffprobe as child processes, and turns the text they print
 * into values. Both runFFmpeg and measuredLoudnorm go through runFFmpegProcess, which sets up the
 * environment and strips the banner before an error message is built from the output. Loudness
 * work takes two passes: measuredLoudnorm runs ffmpeg once to measure, parseLoudnessReport picks
 * the numbers and sample rate out of that output, and loudnormFilterFor writes the filter for the
 * caller's second run. No state is kept between calls.
 */
#include "app/tools/mediakit/ffmpeg.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "app/tools/command.hpp"
#include "app/tools/command_output.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "base/text.hpp"
#include "base/path.hpp"
#include "platform/env.hpp"
#include "platform/file_info.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace velunor::tools {

namespace {

// Order is priority: the first usable entry wins, so the program's own folder is tried before its
// parent.
constexpr const char* kCandidates[] = {
    "ffmpeg",
    "tools/ffmpeg/ffmpeg",
    "tools/ffmpeg/bin/ffmpeg",
    "lib/ffmpeg/tools/ffmpeg/bin/ffmpeg",
    "../ffmpeg",
    "../tools/ffmpeg/ffmpeg",
    "../tools/ffmpeg/bin/ffmpeg",
    "../lib/ffmpeg/tools/ffmpeg/bin/ffmpeg",
};

// Something that exists (links followed) and is not a folder.
bool usable(const std::string& path) {
  auto st = platform::fileInfo(path);
  return st && !st->directory();
}

// Falls back to the path as given when it cannot be made absolute, so a found program is still
// returned.
std::string absolute(const std::string& path) { return base::path::abs(path).value_or(path); }

}  // namespace

base::Result<std::string> findFFmpegPath() { return findFFmpegPath(platform::executableDir(), platform::getEnv("PATH")); }

base::Result<std::string> findFFmpegPath(const std::string& programDir, std::string_view pathValue) {
  if (!programDir.empty()) {
    for (const char* candidate : kCandidates) {
      // Cleaning folds the parent steps away: from /app/bin, "../tools/ffmpeg/ffmpeg" becomes
      // /app/tools/ffmpeg/ffmpeg.
      std::string path = base::path::clean(base::path::join(programDir, candidate));
      if (usable(path)) return absolute(path);
    }
  }
  // Relative and empty PATH entries are skipped, so the current folder is never searched.
  if (auto found = platform::lookPath("ffmpeg", pathValue)) return absolute(*found);
  return base::fail("ffmpeg not found", base::ErrorKind::NotFound);
}

base::Result<double> probeDurationSeconds(const base::Context& ctx, const std::string& ffmpeg, const std::string& path) {
  std::string probe = base::path::join(base::path::dir(ffmpeg), "ffprobe");
  if (!usable(probe)) {
    auto found = platform::lookPath("ffprobe", platform::getEnv("PATH"));
    if (!found) return base::fail("ffprobe not found", base::ErrorKind::NotFound);
    probe = *found;
  }
  // The output options drop the section wrapper and the key, leaving a bare number that strtod can
  // read from the first character. Unlike the ffmpeg runs, this one is cut off after 60 seconds.
  CommandRun run = runHiddenCommand(ctx,
                                    {probe, "-v", "error", "-show_entries", "format=duration", "-of",
                                     "default=noprint_wrappers=1:nokey=1", path},
                                    "", std::chrono::seconds(60));
  std::string text = base::trim(run.output);
  char* end = nullptr;
  // A failed run or empty output becomes -1, which the next test rejects before it looks at `end`,
  // still null in that case. Text such as "N/A" converts nothing and leaves `end` at the start, so
  // it is an error too, while a real 0 is accepted.
  double seconds = run.failed || text.empty() ? -1 : std::strtod(text.c_str(), &end);
  if (seconds < 0 || end == text.c_str() || !std::isfinite(seconds))
    return base::fail(fmt::format("ffprobe read no duration of {}", path), base::ErrorKind::Parse);
  return seconds;
}

std::string withoutFFmpegBanner(std::string_view output) {
  // "ffmpeg version …" and its indented "built with", "configuration:" and "libav…" lines.
  std::string out;
  out.reserve(output.size());
  bool inBanner = false;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    // The newline stays with its line, so kept lines are copied byte for byte and a last line
    // without one gains none.
    std::string_view line = output.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at + 1);
    at = end == std::string_view::npos ? output.size() : end + 1;
    if (line.starts_with("ffmpeg version ") || line.starts_with("ffprobe version ")) {
      inBanner = true;
      continue;
    }
    // The indented lines are dropped only directly after a version line; the same text elsewhere
    // is kept. The first line that does not fit ends the banner and is itself kept: "ffmpeg
    // version X", "  built with Y", "a.wav: No such file" leaves just the last.
    if (inBanner) {
      std::string_view t = base::trimSpace(line);
      if (line.starts_with("  ") && (t.starts_with("built with") || t.starts_with("configuration:") || t.starts_with("lib"))) {
        continue;
      }
      inBanner = false;
    }
    out.append(line);
  }
  return out;
}

FFmpegRun runFFmpegProcess(const base::Context& ctx, const std::string& ffmpeg, const std::vector<std::string>& args,
                           FFmpegEnvironment env) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(ffmpeg);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::pair<std::string, std::string>> extra;
  if (env == FFmpegEnvironment::NoFontConfig) extra.emplace_back("FONTCONFIG_FILE", "NUL");
  // Zero means no time-out, as an encode may take long; stopping it early is up to `ctx`.
  CommandRun run = runHiddenCommand(ctx, argv, "", std::chrono::milliseconds::zero(), extra);
  return {!run.failed, std::move(run.reason), withoutFFmpegBanner(run.output)};
}

base::Result<> runFFmpeg(const base::Context& ctx, const std::string& ffmpeg, const std::vector<std::string>& args,
                         std::string_view context, FFmpegEnvironment env) {
  FFmpegRun run = runFFmpegProcess(ctx, ffmpeg, args, env);
  if (run.ok) return {};
  return base::fail(fmt::format("{}: {} ({})", context, run.reason, truncateCommandOutput(run.output)));
}

LoudnessReport parseLoudnessReport(std::string_view output) {
  LoudnessReport r;
  // The report is the last brace block; input streams are listed before it.
  size_t open = output.rfind('{'), close = output.rfind('}');
  // Needs an opening brace before the closing one, so output without a complete block leaves the
  // fields empty.
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    // The false argument makes bad JSON come back as a discarded value instead of throwing, and
    // is_object then refuses it.
    auto j = OJson::parse(output.substr(open, close - open + 1), nullptr, false);
    if (j.is_object()) {
      // contains comes first because indexing a missing key would insert it; a value that is not a
      // string counts as missing.
      auto field = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : ""; };
      r.inputI = field("input_i");
      r.inputTP = field("input_tp");
      r.inputLRA = field("input_lra");
      r.inputThresh = field("input_thresh");
      r.targetOffset = field("target_offset");
    }
  }
  std::string_view rest = output;
  while (true) {
    size_t at = rest.find("Stream #");
    if (at == std::string_view::npos) break;
    // Stepping past the 8 characters of "Stream #" makes each round start further on, so the loop
    // ends.
    rest = rest.substr(at + 8);
    std::string_view line = rest.substr(0, rest.find('\n'));
    size_t audio = line.find(": Audio: ");
    size_t hz = line.find(" Hz");
    if (audio == std::string_view::npos || hz == std::string_view::npos || hz < audio) continue;
    // `hz` is the space before "Hz", so the search back from hz - 1 finds the space before the
    // digits. For ", 22050 Hz" the loop builds 2, 22, 220, 2205, 22050. A non-digit resets the
    // rate to 0 and the next stream line is tried.
    size_t from = line.rfind(' ', hz - 1);
    int rate = 0;
    for (size_t i = from + 1; i < hz; ++i) {
      if (line[i] < '0' || line[i] > '9') {
        rate = 0;
        break;
      }
      rate = rate * 10 + (line[i] - '0');
    }
    if (rate > 0) {
      r.sampleRate = rate;
      break;
    }
  }
  return r;
}

std::string loudnormFilterFor(const LoudnessReport& report, double targetLUFS) {
  // The whole text must be a finite number. strtod accepts "-inf", which silence gives, so
  // isfinite is what turns it away.
  auto finite = [](const std::string& v) {
    char* end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    return !v.empty() && end && *end == '\0' && std::isfinite(d);
  };
  std::string filter = fmt::format("loudnorm=I={}:LRA=11:TP=-1.5", formatFloat(targetLUFS));
  // All five values are needed for the linear pass; one unusable value gives the plain one-pass
  // filter. They are inserted as printed, so nothing is rounded.
  if (finite(report.inputI) && finite(report.inputTP) && finite(report.inputLRA) && finite(report.inputThresh) &&
      finite(report.targetOffset)) {
    filter += fmt::format(":measured_I={}:measured_TP={}:measured_LRA={}:measured_thresh={}:offset={}:linear=true",
                          report.inputI, report.inputTP, report.inputLRA, report.inputThresh, report.targetOffset);
  }
  return filter;
}

base::Result<LoudnormStage> measuredLoudnorm(const base::Context& ctx, const std::string& ffmpeg,
                                                 const std::vector<std::string>& inputArgs,
                                                 const std::vector<std::string>& before, double targetLUFS,
                                                 std::string_view context) {
  // loudnorm goes last so that it measures the sound after the `before` filters. The second pass
  // must apply the same filters ahead of the returned one, or the measurement no longer fits.
  std::vector<std::string> filters = before;
  filters.push_back(fmt::format("loudnorm=I={}:LRA=11:TP=-1.5:print_format=json", formatFloat(targetLUFS)));
  std::vector<std::string> args = {"-hide_banner", "-nostats"};
  args.insert(args.end(), inputArgs.begin(), inputArgs.end());
  // The null output discards the encoded sound, as only the printed report matters. It is printed
  // at ffmpeg's info log level, so `inputArgs` must not lower that level.
  args.insert(args.end(), {"-vn", "-af", base::join(filters, ","), "-f", "null", "-"});
  FFmpegRun run = runFFmpegProcess(ctx, ffmpeg, args);
  if (!run.ok) {
    return base::fail(fmt::format("{}: {} ({})", context, run.reason, truncateCommandOutput(run.output)));
  }
  LoudnessReport report = parseLoudnessReport(run.output);
  // Only a missing input_i is an error. Silence reports "-inf", which is not empty, and goes on to
  // the one-pass filter.
  if (report.inputI.empty()) return base::fail(fmt::format("{}: ffmpeg reported no loudness measurement", context));
  return LoudnormStage{loudnormFilterFor(report, targetLUFS), report.sampleRate};
}

}  // namespace velunor::tools
