// "build_movie_project": the pack its script writes (run on Debian's python3), the payload's clamps,
// and the narration track through espeak-ng or the missing Kokoro engine.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tools/link_swap_test_util.hpp"
#include "app/tools/mediakit/media_test_util.hpp"
#include "app/tools/voice/voice_tools.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

// Checks the movie project tool by running it in throwaway folders and comparing the files on disk
// with the returned JSON. This helper runs the tool with a policy rooted in the test's TempDir, so
// relative output folders land there; only the clamp test skips it and calls movieProjectPayload
// directly. The expected storyboard, prompts and narration are spelled out word for word, so a
// change to the script's templates has to be repeated here.
base::Result<ToolResult> build(const platform::TempDir& work, OJson args) {
  return NewMovieProjectTool({work.path(), false})->Execute(base::Context::background(), args);
}

// Covers both ends of each range, values already on the upper limit, and input of the wrong type.
// Fractions are cut and not rounded: 3.8 scenes give 3 and 90.9 seconds give 90. Null and numbers
// sent as text fall back to 5 and 60.
TEST(MovieProject, ClampsTheSceneCountAndDuration) {
  struct {
    OJson scenes, duration;
    int64_t sceneCount, durationSeconds;
  } cases[] = {
      {0, 5, 1, 15},         {-3, 5000, 1, 1800}, {40, 60, 12, 60}, {nullptr, nullptr, 5, 60},
      {3.8, 90.9, 3, 90},    {"7", "100", 5, 60}, {12, 1800, 12, 1800},
  };
  for (const auto& c : cases) {
    // These arguments are the same for each row and test the other conversions: the text "true"
    // does not count as a boolean true, the blank name and the number 3 are dropped from the
    // characters, and the genre loses its outer spaces. The mood is left out and must still arrive
    // as an empty string.
    OJson args = {{"sceneCount", c.scenes}, {"durationSeconds", c.duration}, {"includeVoiceover", "true"},
                  {"characters", OJson::array({"A", "  ", 3, "B"})}, {"genre", "  noir "}};
    OJson p = movieProjectPayload("/w/m", "T", args);
    EXPECT_EQ(p["sceneCount"], c.sceneCount) << c.scenes.dump();
    EXPECT_EQ(p["durationSeconds"], c.durationSeconds) << c.duration.dump();
    EXPECT_EQ(p["includeVoiceover"], false);
    EXPECT_EQ(p["characters"], OJson::array({"A", "B"}));
    EXPECT_EQ(p["genre"], "noir");
    EXPECT_EQ(p["mood"], "");
  }
}

// A title with an accent follows the text through each file format, and the system engine gives a
// real audio track to probe.
TEST(MovieProject, WritesThePackWithUTF8TextsAndEscapedJSON) {
  platform::TempDir work;
  auto res = build(work, {{"outputDir", "m"}, {"title", "Café"}, {"sceneCount", 3}, {"includeVoiceover", true},
                          {"voiceEngine", "system"}, {"characters", OJson::array({"Ana", "Bo"})}});
  ASSERT_TRUE(res.has_value());
  const OJson& r = res->result;
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // The result must name the final place of the track, and success must not leave an error key
  // beside it.
  EXPECT_EQ(r["voiceoverPath"], work.file("m/narration.wav"));
  EXPECT_FALSE(r.contains("voiceoverError"));
  EXPECT_EQ(res->summary, "Built a movie project pack for Café in " + work.file("m") + ".");
  EXPECT_EQ(mediatest::stream(mediatest::probe(work.file("m/narration.wav")), "audio")["codec_name"], "pcm_s16le");

  // Genre, setting, mood and style were not passed, so the words seen here are the script's
  // defaults for empty payload fields. The 60 seconds come from the payload's default.
  std::string storyboard = platform::readFile(work.file("m/storyboard.md")).value_or("");
  EXPECT_TRUE(base::startsWith(storyboard, "# Café\n\n- Genre: cinematic\n- Setting: a bold production world\n"
                                           "- Mood: dramatic\n- Style: cinematic\n- Duration: 60 seconds\n"
                                           "- Characters: Ana, Bo\n\n## Scene 1: Café\n- Summary: A dramatic "
                                           "cinematic moment set in a bold production world, presented in a "
                                           "cinematic style.\n"))
      << storyboard;
  std::string json = platform::readFile(work.file("m/movie_project.json")).value_or("");
  EXPECT_NE(json.find("\"title\": \"Caf\\u00e9\""), std::string::npos) << json;
  // The narration is made after this file is written, so no voiceover key may appear in it
  // although the track exists.
  EXPECT_EQ(json.find("voiceover"), std::string::npos);
  EXPECT_EQ(OJson::parse(json)["scenes"].size(), 3u);
  // The script writes into a staged folder, so this checks that the path it recorded is the final
  // one.
  EXPECT_EQ(OJson::parse(json)["storyboardPath"], work.file("m/storyboard.md"));
  EXPECT_EQ(r["projectJsonPath"], work.file("m/movie_project.json"));
  // The whole file is compared: one prompt for each of the three scenes, a blank line between them
  // and a single newline at the end.
  std::string prompts = platform::readFile(work.file("m/image_prompts.txt")).value_or("");
  EXPECT_EQ(prompts,
            "cinematic shot of a bold production world, scene 1 of 3, dramatic lighting, rich detail, production-ready "
            "composition\n\ncinematic shot of a bold production world, scene 2 of 3, dramatic lighting, rich detail, "
            "production-ready composition\n\ncinematic shot of a bold production world, scene 3 of 3, dramatic "
            "lighting, rich detail, production-ready composition\n");
  // The file must hold exactly the text that is returned and spoken, with no newline added at its
  // end.
  EXPECT_EQ(platform::readFile(work.file("m/narration.txt")).value_or(""), r["narrationText"].get<std::string>());

  // Without an engine the default Kokoro is missing here: the pack still counts as made.
  res = build(work, {{"outputDir", "m"}, {"title", "Café"}, {"includeVoiceover", true}});
  ASSERT_TRUE(res.has_value());
  EXPECT_TRUE(res->result["ok"].get<bool>());
  EXPECT_EQ(res->result["voiceoverError"],
            "kokoro voices need Python 3.9 to 3.12 plus the kokoro-onnx, soundfile, and onnxruntime packages");
  EXPECT_FALSE(res->result.contains("voiceoverPath"));
  // No sceneCount was given this time, so the default of 5 has to reach the script and come back.
  // This run also reuses the folder of the first, so existing pack files must not make it fail.
  EXPECT_EQ(res->result["sceneCount"], 5);
}

// The storyboard lists the whole cast but the narration names only the first three: A to E are all
// listed, while A, B and C are featured. An empty list brings in the script's three stock names in
// both places.
TEST(MovieProject, NarrationFeaturesAtMostThreeCharacters) {
  struct {
    OJson characters;
    std::string listed, featured;
  } cases[] = {
      {OJson::array(), "Narrator, Lead, Support", "Narrator, Lead, Support"},
      {OJson::array({"Ana", "Bo"}), "Ana, Bo", "Ana, Bo"},
      {OJson::array({"A", "B", "C", "D", "E"}), "A, B, C, D, E", "A, B, C"},
  };
  for (const auto& c : cases) {
    platform::TempDir work;
    auto res = build(work, {{"outputDir", "p"}, {"title", "Run"}, {"sceneCount", 2}, {"mood", "tense"},
                            {"genre", "thriller"}, {"characters", c.characters}});
    ASSERT_TRUE(res.has_value());
    const OJson& r = res->result;
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    // The scenes are joined by one newline with none after the last. Mood and genre are set, so
    // they replace the defaults, while setting and style keep them.
    EXPECT_EQ(r["narrationText"],
              "Scene 1: Run. A tense thriller moment set in a bold production world, presented in a cinematic style. "
              "Feature " + c.featured + " and move the story forward with a tense tone.\n"
              "Scene 2: Run. A tense thriller moment set in a bold production world, presented in a cinematic style. "
              "Feature " + c.featured + " and move the story forward with a tense tone.");
    std::string storyboard = platform::readFile(work.file("p/storyboard.md")).value_or("");
    EXPECT_NE(storyboard.find("- Characters: " + c.listed + "\n"), std::string::npos) << storyboard;
    // The array counts from 0 and the scene numbers from 1, so index 1 is scene 2.
    EXPECT_EQ(r["scenes"][1]["dialoguePrompt"], "Write the key dialogue beat for scene 2 in Run.");
  }
}

// Each fault comes back as a value with ok false and not as an error Result. The outputDir is
// looked at first, so the row with neither a usable folder nor a title reports the folder.
TEST(MovieProject, ArgumentFaultsWriteNothing) {
  platform::TempDir work;
  struct {
    OJson args;
    std::string error, summary;
  } cases[] = {
      {{{"title", "T"}}, "outputDir is required", "Movie project generation needs an output folder."},
      {{{"outputDir", " "}}, "outputDir is required", "Movie project generation needs an output folder."},
      {{{"outputDir", "m"}}, "title is required", "Movie project generation needs a title."},
      {{{"outputDir", "../m"}, {"title", "T"}}, "", "The requested movie project folder is not allowed."},
  };
  for (const auto& c : cases) {
    auto res = build(work, c.args);
    ASSERT_TRUE(res.has_value());
    EXPECT_FALSE(res->result["ok"].get<bool>());
    // The wording for the path outside the workspace comes from the path resolver, so that row
    // leaves the error empty and only its summary is compared.
    if (!c.error.empty()) {
      EXPECT_EQ(res->result["error"], c.error);
    }
    EXPECT_EQ(res->summary, c.summary);
  }
  // The row without a title names the folder m, so its absence shows that the arguments are
  // checked before a folder is created.
  EXPECT_FALSE(platform::fileExists(work.file("m")));
}

// The project's parent folder swapped with a link to the outside while the script writes the pack:
// nothing lands outside.
TEST(MovieProject, NeverWritesThroughASwappedFolder) {
  // Two separate roots: the tool may write in work, and outside is the target of the link that
  // gets swapped in for d.
  platform::TempDir work, outside;
  std::filesystem::create_directories(work.file("d"));
  std::filesystem::create_directory_symlink(outside.path(), work.file("l"));
  {
    testing::LinkSwapper swapper(work.file("d"), work.file("l"));
    // A build may succeed or be refused depending on when the swap hits, so its result is ignored.
    // Each run has its own folder name, from d/m0 to d/m9, so each has a new folder to create
    // while the swapping goes on.
    for (int i = 0; i < 10; ++i) (void)build(work, {{"outputDir", "d/m" + std::to_string(i)}, {"title", "T"}});
  }
  // The inner block has ended the swapper's life by now, so the trees are read while nothing
  // moves. A single entry in the outside folder fails the test.
  EXPECT_EQ(testing::treeOf(outside.path()), std::vector<std::string>{});
  // A last build without swapping proves that the tool still works here; otherwise refusing
  // everything would also pass. The exact list shows that no staging leftovers remain, and there
  // is no narration.wav because no voiceover was asked for.
  auto res = build(work, {{"outputDir", "d/m"}, {"title", "T"}});
  ASSERT_TRUE(res.has_value());
  ASSERT_TRUE(res->result["ok"].get<bool>()) << res->result.dump();
  EXPECT_EQ(testing::treeOf(work.file("d/m")),
            (std::vector<std::string>{"image_prompts.txt", "movie_project.json", "narration.txt", "storyboard.md"}));
}

}  // namespace
}  // namespace velunor::tools
