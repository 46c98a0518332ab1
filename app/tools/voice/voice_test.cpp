// The voice engine and "synthesize_voice_track": real espeak-ng renders (read back with ffprobe),
// MP3 through ffmpeg, and Kokoro against a download server of the test's own with stand-in
// kokoro_onnx and onnxruntime modules (a tone comes back) on Debian's python3, numpy and soundfile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>

#include "app/tools/link_swap_test_util.hpp"
#include "app/tools/mediakit/media_test_util.hpp"
#include "app/tools/voice/voice_engine.hpp"
#include "app/tools/voice/voice_test_util.hpp"
#include "app/tools/voice/voice_tools.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"
#include "net/http/server.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

using mediatest::systemProgram;

TEST(VoiceEngine, EnginesVoicesPathsAndRates) {
  // "system" is recognised in any letter case and with spaces around it.
  for (const char* e : {"system", "System", " system ", "SYSTEM"}) EXPECT_EQ(normalizeVoiceEngine(e, "x"), "system") << e;
  // Everything else means Kokoro, even "espeak" and the near miss "systems". The voice name passed
  // here is "system", to show that it cannot switch the engine.
  for (const char* e : {"", "auto", "kokoro", "espeak", "systems"}) EXPECT_EQ(normalizeVoiceEngine(e, "system"), "kokoro") << e;

  // The "kokoro:" prefix is dropped in either case and the rest is trimmed and lower-cased.
  // Nothing left over means bf_emma, while a name such as "Microsoft Zira" is only lower-cased,
  // not refused.
  struct {
    const char *in, *out;
  } voices[] = {{"KOKORO:AF_Sarah", "af_sarah"}, {"kokoro: bf_emma ", "bf_emma"}, {"kokoro:", "bf_emma"},
                {"", "bf_emma"},                  {"Microsoft Zira", "microsoft zira"}, {"am_adam", "am_adam"}};
  for (const auto& v : voices) EXPECT_EQ(normalizeKokoroVoiceName(v.in), v.out) << v.in;

  // Covers each branch of voiceTrackPaths: exact ".mp3", another letter case, no extension, a dot
  // only in the folder name, and an extension that passes through unchanged.
  struct {
    const char *in, *output, *render, *ext;
  } paths[] = {
      {"/w/a.mp3", "/w/a.mp3", "/w/a.wav", ".mp3"},
      {"/w/a.MP3", "/w/a.MP3", "/w/a.MP3.wav", ".mp3"},
      {"/w/a", "/w/a.wav", "/w/a.wav", ".wav"},
      {"/w.d/a", "/w.d/a.wav", "/w.d/a.wav", ".wav"},
      {"/w/a.flac", "/w/a.flac", "/w/a.flac", ".flac"},
  };
  for (const auto& p : paths) {
    VoicePaths got = voiceTrackPaths(p.in);
    EXPECT_EQ(got.output, p.output) << p.in;
    EXPECT_EQ(got.render, p.render) << p.in;
    EXPECT_EQ(got.extension, p.ext) << p.in;
  }

  // Rate 5 is 175 × 1.4142 = 247.5 before rounding, just under the half, so 247; -10 is exactly
  // 87.5 and goes up to 88. The values 25 and -30 lie outside the range and must equal the results
  // for 10 and -10.
  struct {
    int rate, wpm;
  } rates[] = {{0, 175}, {10, 350}, {-10, 88}, {5, 247}, {-3, 142}, {25, 350}, {-30, 88}};
  for (const auto& r : rates) EXPECT_EQ(espeakWordsPerMinute(r.rate), r.wpm) << r.rate;
}

// An espeak-ng on PATH that logs its arguments and the voice variables, then speaks for real.
class SystemVoice : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::makeDirs(bin.file("bin"));
    std::string log = bin.file("espeak.log");
    // The script skips logging for --voices, so calls() counts only runs that speak. Each line is
    // arguments, voice name, output and rate, parted by bars. The real program's path is written
    // into the exec line before PATH changes below; a bare name there would find this wrapper
    // again and loop.
    ASSERT_TRUE(platform::writeFileAtomic(bin.file("bin/espeak-ng"),
                                          "#!/bin/sh\n"
                                          "[ \"$1\" = --voices ] || printf '%s|%s|%s|%s\\n' \"$*\" \"$VELUNOR_VOICE_NAME\" "
                                          "\"$VELUNOR_VOICE_OUTPUT\" \"$VELUNOR_VOICE_RATE\" >> '" + log + "'\n"
                                          "exec '" + systemProgram("espeak-ng") + "' \"$@\"\n",
                                          0755));
    // Put in front of the old PATH rather than replacing it, so ffmpeg and the other programs are
    // still found.
    path.set("PATH", bin.file("bin") + ":" + platform::getEnv("PATH"));
  }

  base::Result<ToolResult> run(OJson args) {
    // The tool would pick Kokoro for a call without an engine, so these tests default to "system";
    // an engine already in the arguments is kept.
    args["voiceEngine"] = args.value("voiceEngine", "system");
    return NewVoiceTrackTool({work.path(), false})->Execute(base::Context::background(), args);
  }
  // Each call with the private folder espeak-ng wrote into shown as "STAGED".
  std::vector<std::string> calls() {
    auto raw = platform::readFile(bin.file("espeak.log"));
    // The log first appears when something is spoken, so an unreadable log counts as no calls.
    if (!raw) return {};
    // The folder name changes from run to run, so everything up to "dir" with its number and
    // underscore is cut: "/tmp/x/stage-ab/dir0_/v.wav" becomes "STAGED/v.wav". Leaving out spaces
    // and bars at the start keeps a match from beginning in an earlier argument or field.
    static const std::regex staged("/[^ |]*/stage-[^/]+/dir[0-9]+_");
    return base::split(base::trim(std::regex_replace(*raw, staged, "STAGED")), "\n");
  }

  // The wrapper and its log live apart from the workspace, so only the tool's own files appear in
  // `work`.
  platform::TempDir work, bin;
  platform::ScopedEnv path;
};

TEST_F(SystemVoice, RendersANonSilent16BitWAV) {
  // One call exercises several conversions: padded text, a path without an extension, a voice code
  // in capitals and a fractional rate.
  auto res = run({{"text", "  Hello there "}, {"outputPath", "v"}, {"voiceName", "EN-GB"}, {"rate", 3.9}});
  ASSERT_TRUE(res.has_value());
  const OJson& r = res->result;
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["outputPath"], work.file("v.wav"));
  EXPECT_EQ(r["format"], "wav");
  EXPECT_EQ(r["voiceEngine"], "system");
  EXPECT_EQ(r["voiceName"], "EN-GB");
  // Counted after trimming: "Hello there" has 11 characters.
  EXPECT_EQ(r["textLength"], 11);
  // The fraction is dropped, not rounded: 3.9 becomes 3.
  EXPECT_EQ(r["rate"], 3);
  EXPECT_EQ(res->summary, "Created the voice track at " + work.file("v.wav") + ".");
  OJson audio = mediatest::stream(mediatest::probe(work.file("v.wav")), "audio");
  ASSERT_TRUE(audio.is_object());
  EXPECT_EQ(audio["codec_name"], "pcm_s16le");
  auto samples = mediatest::samples(work.file("v.wav"), 22050);
  // A valid WAV header could still hold silence, so more than 1000 samples must exceed 1000 in
  // size on the 16-bit scale.
  int loud = 0;
  for (int16_t s : samples) loud += std::abs(s) > 1000;
  EXPECT_GT(loud, 1000);
  auto c = calls();
  ASSERT_EQ(c.size(), 1u);
  // Speed 215 is 175 × 2^0.3 = 215.4 rounded. The text is missing from the arguments because it
  // goes through standard input.
  EXPECT_EQ(c[0], "-w STAGED/v.wav -s 215 -v EN-GB --stdin|EN-GB|STAGED/v.wav|3");
}

TEST_F(SystemVoice, AnUnknownVoiceIsRefusedWithTheVoicesAndTheRateIsClamped) {
  auto res = run({{"text", "Café"}, {"outputPath", "out/deep/a.wav"}, {"voiceName", "Elvish"}});
  ASSERT_TRUE(res.has_value());
  const OJson& r = res->result;
  EXPECT_FALSE(r["ok"].get<bool>()) << r.dump();
  std::string error = r["error"].get<std::string>();
  EXPECT_THAT(error, ::testing::StartsWith("espeak-ng has no voice \"Elvish\"; give a language code or name, or one of: "));
  // espeak-ng lists this name with underscores; the message must show spaces.
  EXPECT_THAT(error, ::testing::HasSubstr("fr-fr (French (France))"));
  EXPECT_FALSE(platform::fileExists(work.file("out/deep/a.wav")));
  // The voices were listed to find the mismatch, but the wrapper does not log that run, so an
  // empty log means no speech.
  EXPECT_TRUE(calls().empty()) << "nothing spoken";

  auto fast = run({{"text", "Café, naïve — 日本"}, {"outputPath", "out/deep/a.wav"}, {"rate", 40}});
  ASSERT_TRUE(fast.has_value());
  ASSERT_TRUE(fast->result["ok"].get<bool>()) << fast->result.dump();
  // The result repeats the rate as asked, 40, while the log line below shows the clamped 10 and
  // its speed of 350.
  EXPECT_EQ(fast->result["rate"], 40);
  // Characters, not bytes: the same text takes 24 bytes in UTF-8.
  EXPECT_EQ(fast->result["textLength"], 16);
  EXPECT_GT(platform::readFile(work.file("out/deep/a.wav")).value_or("").size(), 1000u);
  auto c = calls();
  ASSERT_EQ(c.size(), 1u);
  // With no voice given there is no -v, and the name field between the first two bars is empty.
  EXPECT_EQ(c[0], "-w STAGED/a.wav -s 350 --stdin||STAGED/a.wav|10");
}

TEST_F(SystemVoice, LanguageCodesAndNamesSpeakThatLanguage) {
  // The reference: espeak-ng's own French and Polish voices, and its default, on the same text.
  const std::string text = "Bonjour, je m'appelle Hélène et j'habite à Besançon.";
  // Runs the real espeak-ng past the wrapper, so these runs are not logged. The speed 175 is what
  // the tool uses at rate 0; any other would make the files differ and the byte comparison below
  // fail.
  auto own = [&](const std::string& voice, const std::string& out) {
    std::vector<std::string> argv = {systemProgram("espeak-ng"), "-w", work.file(out), "-s", "175"};
    if (!voice.empty()) argv.insert(argv.end(), {"-v", voice});
    argv.push_back(text);
    mediatest::runProgram(argv);
    return platform::readFile(work.file(out)).value_or("");
  };
  const std::string french = own("fr", "ref-fr.wav"), polish = own("pl", "ref-pl.wav"), fallback = own("", "ref.wav");
  // If French came out the same as the default voice, the comparisons below could not tell a wrong
  // voice from the right one.
  ASSERT_NE(french, fallback);
  // Each entry is the name asked for, the voice the result must report, and the reference it must
  // match. "fr", "French" and "FR_fr" all lead to "fr-fr".
  const std::tuple<const char*, const char*, const std::string*> cases[] = {
      {"fr", "fr-fr", &french}, {"French", "fr-fr", &french}, {"FR_fr", "fr-fr", &french},
      {"Polish", "Polish", &polish}, {"pl", "pl", &polish}};
  for (const auto& [voice, used, want] : cases) {
    auto res = run({{"text", text}, {"outputPath", std::string("v-") + voice + ".wav"}, {"voiceName", voice}});
    ASSERT_TRUE(res.has_value());
    ASSERT_TRUE(res->result["ok"].get<bool>()) << voice << ": " << res->result.dump();
    EXPECT_EQ(res->result["systemVoice"], std::string(used)) << voice;
    // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two whole audio
    // files.
    EXPECT_TRUE(platform::readFile(work.file(std::string("v-") + voice + ".wav")).value_or("") == *want)
        << voice << " speaks as espeak-ng's own " << used;
  }
}

TEST_F(SystemVoice, MP3ReplacesTheWAVAndNeedsFFmpeg) {
  auto res = run({{"text", "Hello there"}, {"outputPath", "x.mp3"}});
  ASSERT_TRUE(res.has_value());
  ASSERT_TRUE(res->result["ok"].get<bool>()) << res->result.dump();
  EXPECT_EQ(res->result["format"], "mp3");
  EXPECT_EQ(res->result["outputPath"], work.file("x.mp3"));
  EXPECT_EQ(mediatest::stream(mediatest::probe(work.file("x.mp3")), "audio")["codec_name"], "mp3");
  // The intermediate WAV must be gone once the MP3 is written.
  EXPECT_FALSE(platform::fileExists(work.file("x.wav")));

  // Only espeak-ng is on PATH now: the voice is rendered, the conversion cannot run.
  platform::makeDirs(bin.file("only"));
  // This script calls the first wrapper by its full path, and that one calls the real program the
  // same way, so speaking works although PATH holds a single folder.
  ASSERT_TRUE(platform::writeFileAtomic(bin.file("only/espeak-ng"),
                                        "#!/bin/sh\nexec '" + bin.file("bin/espeak-ng") + "' \"$@\"\n", 0755));
  path.set("PATH", bin.file("only"));
  // The capital extension also checks the second naming rule: the render is "y.MP3.wav", not
  // "y.wav".
  res = run({{"text", "Hello there"}, {"outputPath", "y.MP3"}});
  ASSERT_TRUE(res.has_value());
  const OJson& r = res->result;
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_EQ(r["error"], "ffmpeg is required to convert voice tracks to mp3");
  // The failed result still names the MP3 that was asked for, although the file left behind is the
  // WAV checked at the end.
  EXPECT_EQ(r["outputPath"], work.file("y.MP3"));
  EXPECT_EQ(r["voiceEngine"], "system");
  EXPECT_EQ(res->summary, "Velunor could not generate the requested voice track.");
  // The render was made in the staged folder, so finding it here shows that the commit happens
  // even when the conversion fails.
  EXPECT_TRUE(platform::fileExists(work.file("y.MP3.wav")));
}

TEST_F(SystemVoice, ArgumentFaultsStartNothing) {
  // An empty `error` means the wording is not compared. The number 5 as text must be treated like
  // a missing text, not turned into "5".
  struct {
    OJson args;
    std::string error, summary;
  } cases[] = {
      {{{"text", "   "}, {"outputPath", "a.wav"}}, "text is required", "Voice synthesis needs text to speak."},
      {{{"text", 5}, {"outputPath", "a.wav"}}, "text is required", "Voice synthesis needs text to speak."},
      {{{"text", "Hi"}}, "outputPath is required", "Voice synthesis needs an output file path."},
      {{{"text", "Hi"}, {"outputPath", "../outside"}}, "", "The requested voice output path is not allowed."},
  };
  for (const auto& c : cases) {
    auto res = run(c.args);
    ASSERT_TRUE(res.has_value());
    EXPECT_FALSE(res->result["ok"].get<bool>()) << c.args.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(res->result["error"], c.error);
    }
    EXPECT_EQ(res->summary, c.summary);
  }
  auto outside = run({{"text", "Hi"}, {"outputPath", "../outside"}});
  // A refused path is reported with ".wav" already added, so the extension rule runs before the
  // refusal is returned.
  EXPECT_EQ(outside->result["outputPath"], "../outside.wav");
  // Covers the whole loop as well as the last call: none of them may reach espeak-ng.
  EXPECT_TRUE(calls().empty());
}

TEST_F(SystemVoice, KokoroIsTheDefaultAndNeedsItsPackages) {
  // The system python3 has neither kokoro_onnx nor onnxruntime, and nothing is pinned to install.
  auto res = run({{"text", "Hello"}, {"outputPath", "k.wav"}, {"voiceEngine", "auto"}, {"voiceName", "af_bella"}});
  ASSERT_TRUE(res.has_value());
  const OJson& r = res->result;
  EXPECT_FALSE(r["ok"].get<bool>());
  // The fixed requirement text is expected, not the import error beneath it.
  EXPECT_EQ(r["error"],
            "kokoro voices need Python 3.9 to 3.12 plus the kokoro-onnx, soundfile, and onnxruntime packages");
  EXPECT_EQ(r["voiceEngine"], "kokoro");
  EXPECT_EQ(r["voiceName"], "af_bella");
  // A Kokoro failure must not fall back to espeak-ng.
  EXPECT_TRUE(calls().empty());
}

// The output folder swapped with a link to the outside while espeak-ng speaks: no track lands
// outside, and the last one, spoken with the folder back in place, is where it was asked for.
TEST_F(SystemVoice, NeverWritesThroughASwappedFolder) {
  platform::TempDir outside;
  std::filesystem::create_directories(work.file("d"));
  // The link stands beside the real folder, so the two can trade places while a call is running.
  std::filesystem::create_directory_symlink(outside.path(), work.file("l"));
  {
    testing::LinkSwapper swapper(work.file("d"), work.file("l"));
    for (int i = 0; i < 15; ++i)
      (void)run({{"text", "Hi"}, {"outputPath", "d/t" + std::to_string(i) + ".wav"}, {"voiceName", "en"}});
  }
  EXPECT_EQ(testing::treeOf(outside.path()), std::vector<std::string>{});
  auto res = run({{"text", "Hi"}, {"outputPath", "d/t.wav"}, {"voiceName", "en"}});
  ASSERT_TRUE(res.has_value());
  ASSERT_TRUE(res->result["ok"].get<bool>()) << res->result.dump();
  EXPECT_EQ(res->result["outputPath"], work.file("d/t.wav"));
  EXPECT_GT(platform::readFile(work.file("d/t.wav")).value_or("").size(), 1000u);
}

// Kokoro with stand-in modules and a loopback server for the two model files.
class KokoroVoice : public ::testing::Test {
 protected:
  base::Result<std::string> speak(const std::string& out, const std::string& voice) {
    // Calls the engine directly and not the tool, so paths are absolute and there is no staging.
    // The padded text lets the tests see that it is trimmed.
    return synthesizeVoiceTrack(base::Context::background(), out, " Good evening ", voice, 0, "kokoro", opts_);
  }
  std::vector<OJson> seen() { return stub_.seen(); }
  std::string file(const std::string& name) { return work_.file(name); }

  static constexpr const char* kModel = voicetest::KokoroStub::kModel;
  static constexpr const char* kVoices = voicetest::KokoroStub::kVoices;
  // Must stay above opts_: members are initialised in the order they are declared, and opts_ is
  // built from this one.
  voicetest::KokoroStub stub_;
  platform::TempDir work_;
  speech::SpeechOptions opts_ = stub_.options();
};

TEST_F(KokoroVoice, FetchesTheModelOnceAndSpeaksWithTheMappedVoice) {
  // Checks two things at once: the extension is added to "out/a", and the prefixed, mixed-case
  // voice reaches the model as af_sarah.
  auto wav = speak(file("out/a"), "KOKORO:AF_Sarah");
  ASSERT_TRUE(wav.has_value()) << wav.error().message();
  EXPECT_EQ(*wav, file("out/a.wav"));
  EXPECT_EQ(mediatest::stream(mediatest::probe(*wav), "audio")["sample_rate"], "24000");

  auto mp3 = speak(file("out/b.mp3"), "bm_george");
  ASSERT_TRUE(mp3.has_value()) << mp3.error().message();
  EXPECT_EQ(*mp3, file("out/b.mp3"));
  EXPECT_EQ(mediatest::stream(mediatest::probe(*mp3), "audio")["codec_name"], "mp3");
  EXPECT_FALSE(platform::fileExists(file("out/b.wav")));

  auto s = seen();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0]["voice"], "af_sarah");
  // The language goes with the voice: en-us for af_sarah here, en-gb for bm_george below.
  EXPECT_EQ(s[0]["lang"], "en-us");
  EXPECT_EQ(s[0]["text"], "Good evening");
  EXPECT_EQ(s[0]["model"], kModel);
  EXPECT_EQ(s[0]["voices"], kVoices);
  EXPECT_EQ(s[1]["voice"], "bm_george");
  EXPECT_EQ(s[1]["lang"], "en-gb");
  // Two tracks were spoken, so one hit on each file shows that the second call used the cache.
  EXPECT_EQ(stub_.modelHits, 1);
  EXPECT_EQ(stub_.voicesHits, 1);
  EXPECT_TRUE(platform::fileExists(opts_.cacheDir + "/kokoro/kokoro-v1.0.onnx"));
  EXPECT_TRUE(platform::fileExists(opts_.cacheDir + "/.velunor/scripts/velunor_kokoro_voice_tool.py"));
  // A relative path, so this looks in the folder the test runs from, where the helper script must
  // not appear.
  EXPECT_FALSE(platform::fileExists(".velunor/scripts/velunor_kokoro_voice_tool.py"));
}

TEST_F(KokoroVoice, ADigestMismatchKeepsNoFileAndAChangedCacheIsFetchedAgain) {
  // The server still sends the usual voices file, so the digest of other content makes the check
  // fail.
  opts_.kokoroVoices.sha256 = base::crypto::sha256Hex("another table");
  auto res = speak(file("a.wav"), "");
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(base::startsWith(res.error().message(), "download kokoro voices: ")) << res.error().message();
  EXPECT_FALSE(platform::fileExists(opts_.cacheDir + "/kokoro/voices-v1.0.bin"));
  // The partial file must go too, not only the finished name.
  EXPECT_FALSE(platform::fileExists(opts_.cacheDir + "/kokoro/voices-v1.0.bin.download"));
  // The helper never ran, because the files are fetched before it is started.
  EXPECT_TRUE(seen().empty());

  // A cached model that no longer has its digest is replaced before use.
  opts_.kokoroVoices.sha256 = base::crypto::sha256Hex(kVoices);
  ASSERT_TRUE(platform::writeFileAtomic(opts_.cacheDir + "/kokoro/kokoro-v1.0.onnx", "tampered"));
  ASSERT_TRUE(speak(file("a.wav"), "").has_value());
  // One hit comes from the failed call above, which had fetched the model before the voices were
  // refused, and the second from replacing the changed file.
  EXPECT_EQ(stub_.modelHits, 2);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0]["model"], kModel);
  // A blank voice name ends up as bf_emma.
  EXPECT_EQ(seen()[0]["voice"], "bf_emma");
  EXPECT_EQ(seen()[0]["lang"], "en-gb");

  // No location or digest: the download is refused and names both settings.
  opts_.kokoroModel = {"", "", "VELUNOR_KOKORO_MODEL"};
  // A good model is already in the cache from the call before, yet without a digest to check it
  // against it is not used.
  res = speak(file("a.wav"), "");
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message(),
            "download kokoro model: no download location or SHA-256 digest is set for kokoro-v1.0.onnx (settings "
            "VELUNOR_KOKORO_MODEL_URL and VELUNOR_KOKORO_MODEL_SHA256)");
}

}  // namespace
}  // namespace velunor::tools
