#include "app/tools/mediakit/ffmpeg.hpp"

#include <fmt/format.h>

#include <chrono>

#include "app/tools/command.hpp"
#include "app/tools/command_output.hpp"
#include "base/path.hpp"
#include "platform/env.hpp"
#include "platform/file_info.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace velunor::tools {

namespace {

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

std::string absolute(const std::string& path) { return base::path::abs(path).value_or(path); }

}  // namespace

base::Result<std::string> findFFmpegPath() { return findFFmpegPath(platform::executableDir(), platform::getEnv("PATH")); }

base::Result<std::string> findFFmpegPath(const std::string& programDir, std::string_view pathValue) {
  if (!programDir.empty()) {
    for (const char* candidate : kCandidates) {
      std::string path = base::path::clean(base::path::join(programDir, candidate));
      if (usable(path)) return absolute(path);
    }
  }
  // Relative and empty PATH entries are skipped, so the current folder is never searched.
  if (auto found = platform::lookPath("ffmpeg", pathValue)) return absolute(*found);
  return base::fail("ffmpeg not found", base::ErrorKind::NotFound);
}

FFmpegRun runFFmpegProcess(const base::Context& ctx, const std::string& ffmpeg, const std::vector<std::string>& args,
                           FFmpegEnvironment env) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(ffmpeg);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::pair<std::string, std::string>> extra;
  if (env == FFmpegEnvironment::NoFontConfig) extra.emplace_back("FONTCONFIG_FILE", "NUL");
  CommandRun run = runHiddenCommand(ctx, argv, "", std::chrono::milliseconds::zero(), extra);
  return {!run.failed, std::move(run.reason), std::move(run.output)};
}

base::Result<> runFFmpeg(const base::Context& ctx, const std::string& ffmpeg, const std::vector<std::string>& args,
                         std::string_view context, FFmpegEnvironment env) {
  FFmpegRun run = runFFmpegProcess(ctx, ffmpeg, args, env);
  if (run.ok) return {};
  return base::fail(fmt::format("{}: {} ({})", context, run.reason, truncateCommandOutput(run.output)));
}

}  // namespace velunor::tools
