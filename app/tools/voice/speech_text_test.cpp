// "pdf_to_audio" and "audio_to_text": the narration cleaner and the byte cut, a PDF read by the
// stand-in Kokoro, and transcription with a stand-in whisper module that reports the input it got.
#include <gtest/gtest.h>
#include <dirent.h>

#include "app/tools/mediakit/media_test_util.hpp"
#include "app/tools/voice/voice_test_util.hpp"
#include "app/tools/voice/voice_tools.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

// Tests the text helpers on their own and the two tools with real files but replaced speech
// models. The PDF tests talk to a Kokoro stub that records each request, and the transcription
// tests put a small Python module named whisper on the import path, which logs its input and
// returns fixed segments. Both tools run with a policy rooted in a TempDir, so the checks can
// compare exact paths, see which input reached the model and look for files left behind.
std::string fixture(const std::string& name) {
  return std::string(VELUNOR_TESTDATA) + "/" + name;
}

// The cleaner and the cut are checked as plain functions, since the edge bytes used here are hard
// to put into a PDF.
TEST(NarrationText, CleansLinesAndCutsWholeCharacters) {
  struct {
    // The third row gives its length, 7, so that the NUL does not end the text early. Those bytes
    // run up to the first space of the second line, which puts a space before the added d that has
    // to be trimmed.
    std::string in, out;
  } clean[] = {
      {"", ""},
      {"  one  \r\n\r\n   \n two\t\n\n", "one\ntwo"},
      {std::string("a\0b\rc\n  \n", 7) + "d", "abc\nd"},
      {"first page\n\n\nsecond page\n\n", "first page\nsecond page"},
  };
  for (const auto& c : clean) EXPECT_EQ(cleanNarrationText(c.in), c.out) << c.in;

  // "é" is two bytes: a cut through it keeps the text before it.
  struct {
    std::string in;
    size_t limit;
    std::string out;
  } cuts[] = {{"Café!", 3, "Caf"}, {"Café!", 4, "Caf"}, {"Café!", 5, "Café"}, {"Café!", 9, "Café!"},
              {"日本", 2, ""},     {"日本", 3, "日"},   {"abc", 0, ""}};
  // "Café!" is six bytes long, so a limit of 9 returns it whole. Each of the two Japanese
  // characters takes three bytes: a limit of 2 backs off to nothing, and 3 keeps the first one.
  for (const auto& c : cuts) EXPECT_EQ(cutUTF8(c.in, c.limit), c.out) << c.in << " " << c.limit;
}

class PdfToAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    // The PDFs are copied into the work folder because the policy is rooted there and the tool
    // opens its input through that policy.
    for (const char* name : {"text.pdf", "scanned.pdf"})
      ASSERT_TRUE(platform::writeFileAtomic(work.file(name), platform::readFile(fixture(name)).value_or("")));
  }
  base::Result<ToolResult> run(OJson args) {
    return NewPdfToAudioTool({work.path(), false})->Execute(base::Context::background(), args);
  }
  voicetest::KokoroStub stub;
  platform::TempDir work;
};

TEST_F(PdfToAudio, ReadsEachPageAloudWithKokoro) {
  stub.useSettings();
  // The output has no extension, and the small maxChars is raised to 500 by the tool, so the text
  // is spoken uncut.
  auto res = run({{"inputPath", "text.pdf"}, {"outputPath", "out/speech"}, {"maxChars", 100}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  const OJson& r = res->result;
  // Both pages end up in one text with single newlines, which shows the page break and the
  // cleaning together. It has 51 bytes for 50 letters, spaces and newlines, since é takes two, and
  // the characters value has to match the bytes.
  std::string spoken = "Café opening line\nsecond line here\nLast page words";
  EXPECT_EQ(r["outputPath"], work.file("out/speech.wav"));
  EXPECT_EQ(r["pages"], 2);
  EXPECT_EQ(r["characters"], spoken.size());
  EXPECT_EQ(r["voiceName"], "bf_emma");
  EXPECT_EQ(r["voiceEngine"], "kokoro");
  EXPECT_FALSE(r.contains("ok"));
  EXPECT_EQ(res->summary, "Converted the PDF into spoken audio at " + work.file("out/speech.wav") + ".");
  auto seen = stub.seen();
  // The whole document has to reach the engine as a single request and not one for each page.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["text"], spoken);
  EXPECT_EQ(seen[0]["voice"], "bf_emma");
  EXPECT_EQ(mediatest::stream(mediatest::probe(work.file("out/speech.wav")), "audio")["sample_rate"], "24000");
}

TEST_F(PdfToAudio, RefusesWhatItCannotRead) {
  stub.useSettings();
  struct {
    OJson args;
    std::string error;
  } cases[] = {
      {{{"inputPath", "scanned.pdf"}, {"outputPath", "a.wav"}}, "the PDF did not contain readable text"},
      {{{"inputPath", "text.pdf"}}, "inputPath and outputPath are required"},
      {{{"inputPath", work.file("none.pdf")}, {"outputPath", "a.wav"}}, "open pdf: "},
  };
  // Only the start of each message is compared, because what follows "open pdf: " depends on the
  // PDF code.
  for (const auto& c : cases) {
    auto res = run(c.args);
    ASSERT_FALSE(res.has_value()) << c.args.dump();
    EXPECT_TRUE(base::startsWith(res.error().message(), c.error)) << res.error().message();
  }
  // None of these cases may get as far as the voice engine: no request was recorded and no model
  // was fetched.
  EXPECT_TRUE(stub.seen().empty());
  EXPECT_EQ(stub.modelHits, 0);
}

// Names of the transcription scratch files left in a folder.
std::vector<std::string> scratchFiles(const std::string& dir) {
  std::vector<std::string> out;
  // A folder that cannot be opened gives an empty list. An opened one is closed after the loop,
  // when the names are already copied, as readdir may reuse its entry.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d))
      if (base::startsWith(e->d_name, "velunor-transcribe-")) out.push_back(e->d_name);
    ::closedir(d);
  }
  return out;
}

class AudioToText : public ::testing::Test {
 protected:
  void SetUp() override {
    // A generated tone is enough as input, since the stub returns the same words whatever it
    // hears.
    platform::makeDirs(work.file("in"));
    mediatest::makeTone(work.file("in/tone.wav"));
  }
  base::Result<ToolResult> run(OJson args) {
    // Fills in the usual input only when the key is absent, so a test can still pass a blank or a
    // missing file on purpose.
    if (!args.contains("inputPath")) args["inputPath"] = "in/tone.wav";
    return NewAudioToTextTool({work.path(), false})->Execute(base::Context::background(), args);
  }
  // A whisper module that logs what it was given and returns fixed segments.
  void useStub() {
    // A folder with an __init__.py is a Python package, and PYTHONPATH is searched before
    // installed packages, so this one is imported even where the real Whisper is present.
    platform::makeDirs(py.file("whisper"));
    // The segments are chosen for the subtitle clock: a start below zero, fractions finer than a
    // millisecond and a time past ten hours. The text has outer spaces so that trimming shows.
    ASSERT_TRUE(platform::writeFileAtomic(py.file("whisper/__init__.py"), R"py(import json
import os
import wave


class _Model:
    def __init__(self, name):
        self.name = name

    def transcribe(self, path, language=None, fp16=True, verbose=False):
        with wave.open(path) as w:
            rate, channels = w.getframerate(), w.getnchannels()
        with open(os.environ["VELUNOR_TEST_WHISPER_LOG"], "a") as log:
            log.write(json.dumps({"model": self.name, "path": path, "language": language, "fp16": fp16,
                                  "verbose": verbose, "rate": rate, "channels": channels}) + "\n")
        segments = [{"start": -0.5, "end": 1.5, "text": " Hello there "},
                    {"start": 1.2345, "end": 61.0019, "text": "Caf\u00e9"},
                    {"start": 36061.001, "end": 36062, "text": "late"}]
        return {"text": " Hello there Caf\u00e9 late ", "segments": segments, "language": language or "en"}


def load_model(name):
    return _Model(name)
)py"));
    pythonPath.set("PYTHONPATH", py.path());
    log.set("VELUNOR_TEST_WHISPER_LOG", py.file("whisper.log"));
  }
  // Parses the whole log as one JSON value, so it fits exactly one transcription; a second run
  // appends another line, and the parse would then throw. With no log the result is null.
  OJson seen() { return OJson::parse(platform::readFile(py.file("whisper.log")).value_or("null")); }

  platform::TempDir work, py;
  platform::ScopedEnv pythonPath, log, path;
};

// useStub is not called here, so the run stops at the Python requirement. By then ffmpeg has
// already written its copy, so this covers the clean-up on a failing path.
TEST_F(AudioToText, WithoutWhisperReportsTheRequirementAndLeavesNoScratchFile) {
  auto res = run({{"outputPath", "t.txt"}});
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(base::startsWith(res.error().message(), "install python package openai-whisper: no pinned version to "
                                                      "install ("))
      << res.error().message();
  EXPECT_TRUE(scratchFiles(work.file("in")).empty());
  EXPECT_FALSE(platform::fileExists(work.file("t.txt")));
}

TEST_F(AudioToText, RefusesBadArgumentsBeforeFFmpegRuns) {
  mediatest::FFmpegShim shim(mediatest::FFmpegShim::LogOnly);
  path.set("PATH", shim.pathFirst());
  std::string models = "model must be one of tiny, tiny.en, base, base.en, small, small.en, medium, medium.en, "
                       "large, large-v1, large-v2, large-v3, large-v3-turbo, turbo";
  struct {
    OJson args;
    std::string error;
  } cases[] = {
      {{{"model", "../x.pt"}}, models},
      {{{"model", "/tmp/evil.pt"}}, models},
      {{{"format", "vtt"}}, "format must be text, srt, or json"},
      {{{"inputPath", " "}}, "inputPath is required"},
      {{{"inputPath", "in/none.mp3"}}, "input file does not exist: " + work.file("in/none.mp3")},
      {{{"outputPath", "../t.txt"}}, ""},
  };
  for (const auto& c : cases) {
    auto res = run(c.args);
    ASSERT_FALSE(res.has_value()) << c.args.dump();
    // The last row's message comes from the path resolver, so there only the failure itself is
    // checked.
    if (!c.error.empty()) {
      EXPECT_EQ(res.error().message(), c.error);
    }
  }
  // An empty log proves that each of these arguments is refused before the conversion starts.
  EXPECT_TRUE(shim.runs().empty());
  EXPECT_TRUE(scratchFiles(work.file("in")).empty());
}

TEST_F(AudioToText, WritesSubtitlesFromAMonoSixteenKilohertzCopy) {
  useStub();
  // Format and model are given with spaces and mixed case to show that both are normalised before
  // they are checked.
  auto res = run({{"outputPath", "out/t.srt"}, {"format", " SRT "}, {"model", " Base.EN "}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  const OJson& r = res->result;
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["format"], "srt");
  // The helper wrote to a staged file, so this checks that the caller gets the real destination,
  // and the next line that the source is the user's file and not the converted copy.
  EXPECT_EQ(r["outputPath"], work.file("out/t.srt"));
  EXPECT_EQ(r["sourcePath"], work.file("in/tone.wav"));
  EXPECT_EQ(r["text"], "Hello there Café late");
  EXPECT_EQ(r["segmentCount"], 3);
  EXPECT_EQ(r["language"], "en");
  EXPECT_EQ(res->summary, r["message"].get<std::string>());
  // The start of -0.5 is raised to zero. Times are cut to whole milliseconds and not rounded:
  // 1.2345 gives 00:00:01,234 and 61.0019 gives 00:01:01,001. 36061.001 seconds is ten hours, one
  // minute and 1.001 seconds.
  EXPECT_EQ(platform::readFile(work.file("out/t.srt")).value_or(""),
            "1\n00:00:00,000 --> 00:00:01,500\nHello there\n\n"
            "2\n00:00:01,234 --> 00:01:01,001\nCafé\n\n"
            "3\n10:01:01,001 --> 10:01:02,000\nlate\n");
  OJson s = seen();
  EXPECT_EQ(s["model"], "base.en");
  // With no language given, the model must receive None and not an empty string. The "en" in the
  // result above is the stub's own fallback.
  EXPECT_EQ(s["language"], nullptr);
  EXPECT_EQ(s["fp16"], false);
  EXPECT_EQ(s["verbose"], nullptr);
  // The stub reads these from the WAV header, so they show what ffmpeg really produced.
  EXPECT_EQ(s["rate"], 16000);
  EXPECT_EQ(s["channels"], 1);
  // The logged name shows that the model was handed the scratch copy and not tone.wav, and the
  // next check that the copy did not stay next to the input.
  EXPECT_TRUE(base::startsWith(base::path::base(s["path"].get<std::string>()), "velunor-transcribe-"));
  EXPECT_TRUE(scratchFiles(work.file("in")).empty());
}

TEST_F(AudioToText, TextAndJSONTranscripts) {
  useStub();
  // No output path is passed, so the transcript is only returned and outputPath comes back empty.
  // The language hint loses its spaces on the way to the model.
  auto res = run({{"language", " fr "}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->result["outputPath"], "");
  EXPECT_EQ(res->result["format"], "text");
  EXPECT_EQ(res->result["language"], "fr");
  EXPECT_EQ(seen()["language"], "fr");

  // The log is not read again after this second run, since it now holds two lines.
  res = run({{"outputPath", "t.json"}, {"format", "json"}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  std::string json = platform::readFile(work.file("t.json")).value_or("");
  // The JSON transcript keeps the model's text as it came, outer spaces included, and writes é
  // unescaped; the trimmed form is found in the tool's result.
  EXPECT_NE(json.find("\"text\": \" Hello there Café late \""), std::string::npos) << json;
  EXPECT_EQ(OJson::parse(json)["segments"].size(), 3u);
  EXPECT_TRUE(scratchFiles(work.file("in")).empty());
}

}  // namespace
}  // namespace velunor::tools
