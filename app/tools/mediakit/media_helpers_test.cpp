/*
 * Pins the exact strings and numbers the media helpers return, mostly through tables of inputs and
 * wanted results, without starting ffmpeg. Text is compared in full, so a change in digits, stage
 * order or escaping shows up here. The last test replaces the shared nowFunc and has to put it
 * back for whatever runs after it.
 */
#include "app/tools/mediakit/media_helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/tools/tables.hpp"

namespace velunor::tools {
namespace {

using Stages = std::vector<std::string>;

TEST(MediaHelpers, ATempoStagesMultiplyBackToTheFactor) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double factor;
    Stages want;
  } cases[] = {
      {0, {"atempo=1.0"}},
      {-3, {"atempo=1.0"}},
      {kInf, {"atempo=1.0"}},
      {std::nan(""), {"atempo=1.0"}},
      {1, {"atempo=1.000000"}},
      {2, {"atempo=2.000000"}},
      {0.25, {"atempo=0.5", "atempo=0.500000"}},
      {0.2, {"atempo=0.5", "atempo=0.5", "atempo=0.800000"}},
      {4, {"atempo=2.0", "atempo=2.000000"}},
      {5, {"atempo=2.0", "atempo=2.0", "atempo=1.250000"}},
  };
  // The factor is printed on a mismatch to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(buildATempoFilterChain(c.factor), c.want) << c.factor;
  // Extreme but finite factors end too.
  auto extreme = buildATempoFilterChain(1e300);
  // 1e300 is about 2 to the power 996.6, so 996 halvings and one closing stage give 997 entries.
  EXPECT_LT(extreme.size(), 1100u);
  EXPECT_EQ(extreme.front(), "atempo=2.0");
}

TEST(MediaHelpers, PitchStageStartsAt44100WhateverTheSource) {
  EXPECT_EQ(pitchShiftFilters(12, true),
            (Stages{"aresample=44100", "asetrate=44100*2.000000", "aresample=44100", "atempo=0.500000"}));
  EXPECT_EQ(pitchShiftFilters(-12, true),
            (Stages{"aresample=44100", "asetrate=44100*0.500000", "aresample=44100", "atempo=2.000000"}));
  // 2 to the power 7/12 is 1.498307, and its inverse 0.667420 is above 0.5, so a single atempo
  // stage is enough.
  EXPECT_EQ(pitchShiftFilters(7, true),
            (Stages{"aresample=44100", "asetrate=44100*1.498307", "aresample=44100", "atempo=0.667420"}));
  EXPECT_EQ(pitchShiftFilters(0, true),
            (Stages{"aresample=44100", "asetrate=44100*1.000000", "aresample=44100", "atempo=1.000000"}));
  EXPECT_EQ(pitchShiftFilters(12, false), (Stages{"aresample=44100", "asetrate=44100*2.000000", "aresample=44100"}));
  // A pitch so low that the factor underflows keeps a bounded chain.
  EXPECT_EQ(pitchShiftFilters(-20000, true).back(), "atempo=1.0");
}

TEST(MediaHelpers, CodecByLastElementsExtension) {
  // The wanted result for paths without a listed extension, including those whose only dot sits in
  // a folder name.
  const Stages pcm = {"-codec:a", "pcm_s16le"};
  struct Case {
    const char* path;
    Stages want;
  } cases[] = {
      {"/w/song.MP3", {"-codec:a", "libmp3lame", "-q:a", "2"}},
      {"take.M4A", {"-codec:a", "aac", "-b:a", "192k"}},
      {"a.aac", {"-codec:a", "aac", "-b:a", "192k"}},
      {"a.ogg", {"-codec:a", "libvorbis", "-q:a", "5"}},
      {"a.flac", {"-codec:a", "flac"}},
      {"a.wav", pcm},
      {"clip.opus", pcm},
      {"/w/media.mp3/take", pcm},
      {"C:\\media.old\\take", pcm},
      {"noext", pcm},
  };
  for (const auto& c : cases) EXPECT_EQ(audioCodecArgsForOutput(c.path), c.want) << c.path;
}

TEST(MediaHelpers, Escapes) {
  // The C++ literal doubles each backslash; the text itself reads It\'s 5\:30\, \[live\].
  EXPECT_EQ(escapeFFmpegText("It's 5:30, [live]"), "It\\'s 5\\:30\\, \\[live\\]");
  EXPECT_EQ(escapeFFmpegText("a\\b"), "a\\\\b");
  EXPECT_EQ(escapeFFmpegColor("  "), "white");
  EXPECT_EQ(escapeFFmpegColor(" a:b "), "a\\:b");
  // "#", "@" and "." are outside the escaped set, so a colour with an opacity passes unchanged.
  EXPECT_EQ(escapeFFmpegColor("#00d4ff@0.5"), "#00d4ff@0.5");
  EXPECT_EQ(escapeFFmpegSubtitlePath("C:\\Users\\me\\subs.srt"), "C\\:/Users/me/subs.srt");
}

TEST(MediaHelpers, FormatFloat) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {80, "80"}, {0.85, "0.85"}, {-16, "-16"}, {2.50, "2.5"}, {1e-7, "0.0000001"}, {3.5, "3.5"},
      {1e21, "1000000000000000000000"}, {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "+Inf"}, {std::nan(""), "NaN"},
  };
  // formatFloat returns a std::string, so this compares the characters and not the pointers. The
  // sum 0.1 + 0.2 needs all its 17 digits to read back the same.
  for (const auto& c : cases) EXPECT_EQ(formatFloat(c.v), c.want);
}

TEST(MediaHelpers, Readers) {
  struct IntCase {
    OJson value;
    int64_t want;
  } ints[] = {{7.9, 7}, {-7.9, -7}, {12, 12}, {"7", 5}, {true, 5}, {nullptr, 5}, {OJson::array({3}), 5}};
  // The fallback 5 differs from every number in the rows, so a 5 can only mean that the value was
  // refused.
  for (const auto& c : ints) EXPECT_EQ(intValue(c.value, 5), c.want) << c.value;

  // The numeric string is read as 0.8, while "loud" and null each keep their place as 1.
  EXPECT_EQ(floatSliceValue(OJson::parse(R"([0.5, "0.8", "loud", null])")), (std::vector<double>{0.5, 0.8, 1, 1}));
  EXPECT_TRUE(floatSliceValue("1,2").empty());
  EXPECT_TRUE(floatSliceValue(nullptr).empty());

  EXPECT_TRUE(isLikelyVideoExtension(" .MP4 "));
  EXPECT_TRUE(isLikelyVideoExtension(".webm"));
  EXPECT_FALSE(isLikelyVideoExtension(".mpg"));
  // The leading dot is part of the match.
  EXPECT_FALSE(isLikelyVideoExtension("mp4"));
}

TEST(MediaHelpers, NanosecondClockReadsTheToolsClock) {
  auto saved = nowFunc;
  nowFunc = [] { return base::Time::fromUnix(1700000000, 250); };
  // 1700000000 seconds times 1e9, plus 250. EXPECT_EQ does not leave the test on a mismatch, so
  // the clock is restored below either way.
  EXPECT_EQ(timeNowUnixNano(), 1700000000000000250);
  nowFunc = saved;
}

}  // namespace
}  // namespace velunor::tools
