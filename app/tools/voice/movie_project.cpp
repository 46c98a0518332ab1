// "build_movie_project": a movie project pack (storyboard, visual prompts, narration script and
// project JSON) written by a script of ours from fixed templates, with an optional narration track
// from the voice engine.
#include <fmt/format.h>

#include <algorithm>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/command.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "app/tools/python.hpp"
#include "app/tools/staged_files.hpp"
#include "app/tools/voice/embedded_text.hpp"
#include "app/tools/voice/voice_engine.hpp"
#include "app/tools/voice/voice_tools.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Turns a title and a few style hints into a folder of project files by running an embedded Python
// script on a JSON payload. Execute resolves and creates the folder, lets the script write into a
// staged one, commits the files, and only then asks the voice engine to speak the narration text
// the script returned. A fault up to and including the commit goes through this helper: the Result
// holds a value whose JSON has ok false, so callers must read ok and not just test the Result. A
// narration fault leaves ok true and adds voiceoverError.
ToolResult failed(OJson result, std::string summary) { return {std::move(result), std::move(summary)}; }

class movieProjectTool : public Tool {
 public:
  explicit movieProjectTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "build_movie_project"; }
  std::string Description() const override {
    return fmt::format(
        "Create a full movie project pack in {} with scene outlines, dialogue, narration, image prompts, and optional "
        "voice-over audio. Use compose_video_asset afterwards to render the final cut from generated images, clips, "
        "logos, and audio.",
        scopeDescription(policy));
  }
  // Required are just outputDir and title. The ranges for sceneCount and durationSeconds are not
  // stated here: movieProjectPayload clamps what arrives instead of refusing it.
  OJson Schema() const override {
    return objectSchema(
        {
            {"outputDir", "string", "Folder for the generated movie project files."},
            {"title", "string", "Movie or video title."},
            {"genre", "string",
             "Genre such as sci-fi, documentary, promo, thriller, fantasy, tutorial, or social campaign."},
            {"setting", "string", "Main location or setting."},
            {"mood", "string", "Mood such as dramatic, hopeful, intense, playful, cinematic, or inspirational."},
            {"style", "string", "Visual style such as cinematic, realistic, neon, minimal, anime, or brand promo."},
            {"characters", "array", "Optional character or speaker names.", "string"},
            {"sceneCount", "integer", "Number of scenes to generate. Defaults to 5."},
            {"durationSeconds", "integer", "Target total duration. Defaults to 60."},
            {"includeVoiceover", "boolean", "Generate a combined narration WAV track when possible."},
            {"voiceName", "string", "Optional voice name for narration audio."},
            {"voiceEngine", "string",
             "Optional voice engine for narration: kokoro, system, or auto. Auto defaults to Kokoro."},
        },
        {"outputDir", "title"});
  }

  // The order matters: arguments are checked before a folder is made, and the folder is ready
  // before the script runs.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string outputDir = base::trim(textArg(args, "outputDir"));
    std::string title = base::trim(textArg(args, "title"));
    if (outputDir.empty())
      return failed({{"ok", false}, {"error", "outputDir is required"}},
                    "Movie project generation needs an output folder.");
    if (title.empty())
      return failed({{"ok", false}, {"error", "title is required"}}, "Movie project generation needs a title.");
    // Later steps use the resolved path and not the raw argument, so the payload, the placed files
    // and the narration all agree on one folder.
    auto resolved = resolvePath(policy, outputDir);
    if (!resolved)
      return failed({{"ok", false}, {"error", resolved.error().message()}, {"outputDir", outputDir}},
                    "The requested movie project folder is not allowed.");
    // The folder itself is made: its parent's creation makes everything above it.
    if (auto made = createOutputDir(policy, base::path::join(*resolved, "movie_project.json")); !made)
      return failed({{"ok", false}, {"error", made.error().message()}, {"outputDir", *resolved}},
                    "Velunor could not prepare the movie project folder.");

    // The payload carries the final folder as outputDir. The script also needs writeDir, which is
    // added once the staged folder exists.
    OJson payload = movieProjectPayload(*resolved, title, args);
    auto python = resolvePythonCommand();
    if (!python)
      return failed({{"ok", false}, {"error", "python is required for movie project generation"}},
                    "Movie project generation needs Python on this machine.");
    // The script writes into a private folder whose files are moved into the project folder.
    auto staged = StagedFiles::open(policy);
    // A failed open has no StagedFiles to ask for a folder, so its error is carried over in the
    // same Result type and the one check below covers both cases.
    auto folder = staged ? staged->outputFolder(*resolved) : base::Result<std::string>(std::unexpected(staged.error()));
    if (!folder)
      return failed({{"ok", false}, {"error", folder.error().message()}, {"outputDir", *resolved}},
                    "Velunor could not prepare the movie project folder.");
    // Two folders go to the script: writeDir is where it puts the files now, while outputDir is
    // where they end up, so the paths it records are still right after the commit.
    payload["writeDir"] = *folder;
    auto result = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_movie_project_tool.py",
                                    std::string(embedded::voice::movie_project_py()),
                                    payload, 240);
    // The files are placed only when the script succeeded. A commit error replaces the script's
    // result, so the next check reports either fault the same way.
    if (result)
      if (auto placed = staged->commit(); !placed) result = base::fail(placed.error());
    if (!result)
      return failed({{"ok", false}, {"error", staged->reveal(result.error().message())}, {"outputDir", *resolved}},
                    "Velunor could not build the movie project files.");

    std::string narration = base::trim(stringValue(result->value("narrationText", OJson())));
    // The flag is read from the payload, where it is already a real boolean, because get<bool>()
    // throws on other JSON types and the raw argument may be text or absent. Empty narration skips
    // the voice engine, and then neither voiceover key is set.
    if (payload["includeVoiceover"].get<bool>() && !narration.empty()) {
      // The track goes straight to the project folder after the commit, so movie_project.json is
      // already written and says nothing of a voiceover; its path appears only in the returned
      // result.
      auto voice = synthesizeVoiceTrackBeneath(ctx, policy, base::path::join(*resolved, "narration.wav"),
                                               narration, base::trim(textArg(args, "voiceName")), 0,
                                               base::trim(textArg(args, "voiceEngine")));
      // The path reported is the one the engine returns. A fault is recorded next to the finished
      // pack, whose files stay in place.
      if (voice) (*result)["voiceoverPath"] = *voice;
      else (*result)["voiceoverError"] = voice.error().message();
    }
    (*result)["ok"] = true;
    // The script's own message becomes the summary, with a fixed sentence when it is missing or
    // blank. The summary is a separate string, so moving the result away below does not touch it.
    std::string message = base::trim(stringValue(result->value("message", OJson())));
    std::string summary = message.empty() ? "Created the movie project pack successfully." : message;
    return ToolResult{std::move(*result), std::move(summary)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

// Normalises the optional arguments so that the script always gets the full set of keys; a missing
// text becomes an empty string. A sceneCount of 40 becomes 12 and -3 becomes 1, while a duration
// of 5 becomes 15 and 5000 becomes 1800. Null, or a number sent as text such as "7", gives the
// default of 5 scenes or 60 seconds.
OJson movieProjectPayload(const std::string& outputDir, const std::string& title, const OJson& args) {
  OJson characters = OJson::array();
  // Blank and non-text entries drop out here: A, two spaces, 3 and B leave just A and B. With no
  // names left the array is empty and the script puts in its own.
  for (const auto& c : stringSliceValue(argValue(args, "characters"))) characters.push_back(c);
  return {{"outputDir", outputDir},
          {"title", title},
          {"genre", base::trim(textArg(args, "genre"))},
          {"setting", base::trim(textArg(args, "setting"))},
          {"mood", base::trim(textArg(args, "mood"))},
          {"style", base::trim(textArg(args, "style"))},
          {"characters", std::move(characters)},
          {"sceneCount", std::clamp<int64_t>(intValue(argValue(args, "sceneCount"), 5), 1, 12)},
          {"durationSeconds", std::clamp<int64_t>(intValue(argValue(args, "durationSeconds"), 60), 15, 1800)},
          {"includeVoiceover", boolValue(argValue(args, "includeVoiceover"))}};
}

std::shared_ptr<Tool> NewMovieProjectTool(const FileAccessPolicy& policy) {
  return std::make_shared<movieProjectTool>(policy);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The two members are JSON keys whose names the Python script also uses, so renaming one there
  // means changing it here too.
  catalogue.add({"build_movie_project", ToolGroup::Workspace, ToolCategory::Creative,
                 [](const ToolSupplies& s) { return NewMovieProjectTool(s.Policy); }, "",
                 {.MovesWorkingDir = {.Take = WorkingDirMove::Folder::OfFile, .Members = {"storyboardPath", "projectJsonPath"}}}});
}

}  // namespace velunor::tools
