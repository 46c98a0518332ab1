#include "app/tools/mediakit/ffmpeg.hpp"

#include <gtest/gtest.h>

#include "app/tools/mediakit/media_test_util.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

void touch(const std::string& path) {
  ASSERT_TRUE(platform::makeDirs(base::path::dir(path)).has_value());
  ASSERT_TRUE(platform::writeFileAtomic(path, "#!/bin/sh\n", 0755).has_value());
}

TEST(FindFFmpeg, ProgramFoldersComeFirstThenPath) {
  platform::TempDir root;
  std::string d = root.file("app/bin");
  std::string onPath = root.file("path");
  ASSERT_TRUE(platform::makeDirs(d).has_value());
  touch(onPath + "/ffmpeg");

  // Only on PATH, after a relative and an empty entry.
  EXPECT_EQ(findFFmpegPath(d, "relative::" + onPath).value_or(""), onPath + "/ffmpeg");
  // The parent's tools folder.
  touch(root.file("app/tools/ffmpeg/bin/ffmpeg"));
  EXPECT_EQ(findFFmpegPath(d, onPath).value_or(""), root.file("app/tools/ffmpeg/bin/ffmpeg"));
  // A folder named ffmpeg beside the program is passed over for the program's own tools folder.
  ASSERT_TRUE(platform::makeDirs(d + "/ffmpeg").has_value());
  touch(d + "/tools/ffmpeg/bin/ffmpeg");
  EXPECT_EQ(findFFmpegPath(d, onPath).value_or(""), d + "/tools/ffmpeg/bin/ffmpeg");
  // A file beside the program wins over everything.
  platform::TempDir other;
  touch(other.file("ffmpeg"));
  EXPECT_EQ(findFFmpegPath(other.path(), onPath).value_or(""), other.file("ffmpeg"));
}

TEST(FindFFmpeg, NotFoundAndNeverTheCurrentFolder) {
  platform::TempDir root;
  touch(root.file("ffmpeg"));
  auto cwd = base::path::currentDir();
  ASSERT_TRUE(cwd.has_value());
  // The folder that holds one, named relative to the current folder: a relative entry is skipped.
  std::string relative = base::path::rel(*cwd, root.path()).value_or("");
  ASSERT_FALSE(relative.empty());
  auto res = findFFmpegPath("", relative);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message(), "ffmpeg not found");
  platform::TempDir empty;
  EXPECT_FALSE(findFFmpegPath(empty.file("bin"), "").has_value());
}

TEST(RunFFmpeg, FailuresCarryTheReasonAndTheOutput) {
  mediatest::FFmpegShim shim;
  auto ok = runFFmpeg(base::Context::background(), shim.program(), {"-y", "-hide_banner", "-version"}, "probe");
  EXPECT_TRUE(ok.has_value());

  auto bad = runFFmpeg(base::Context::background(), shim.program(), {"-y", "-hide_banner", "-i", "/nonexistent.wav", "/tmp/x.wav"},
                       "edit audio asset");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(base::startsWith(bad.error().message(), "edit audio asset: exit status 1 (")) << bad.error().message();
  EXPECT_NE(bad.error().message().find("/nonexistent.wav: No such file or directory"), std::string::npos);

  auto [ctx, cancel] = base::Context::background().withCancel();
  cancel();
  auto cancelled = runFFmpeg(ctx, shim.program(), {"-y", "-version"}, "mix audio");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(base::startsWith(cancelled.error().message(), "mix audio: context canceled (")) << cancelled.error().message();

  auto missing = runFFmpeg(base::Context::background(), "/nonexistent/ffmpeg", {"-y"}, "normalize audio");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::startsWith(missing.error().message(), "normalize audio: ")) << missing.error().message();
}

TEST(RunFFmpeg, FontConfigIsSwitchedOffUnlessInherited) {
  platform::ScopedEnv env("FONTCONFIG_FILE", std::nullopt);
  mediatest::FFmpegShim shim;
  ASSERT_TRUE(runFFmpeg(base::Context::background(), shim.program(), {"-y", "-version"}, "a").has_value());
  ASSERT_TRUE(runFFmpeg(base::Context::background(), shim.program(), {"-y", "-version"}, "b",
                        FFmpegEnvironment::Inherited)
                  .has_value());
  auto runs = shim.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].fontconfig, "NUL");
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-y", "-version"}));
  EXPECT_EQ(runs[1].fontconfig, "(unset)");
}

}  // namespace
}  // namespace velunor::tools
