// Speech: espeak-ng to a WAV file, and Kokoro's preparation against a download server of the
// test's own, with stand-ins for the interpreter, the player and espeak-ng that report over FIFOs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "app/speech/speech.hpp"
#include "base/crypto.hpp"
#include "internal/document/zip.hpp"
#include "base/text.hpp"
#include "net/http/server.hpp"
#include "platform/fs.hpp"

namespace velunor::speech {
namespace {

// Only "system" picks espeak-ng; an empty name, "auto" and even "espeak" give "kokoro". For voices
// the prefix is dropped in any letter case, then the blanks round the rest: "KOKORO: AF_Heart"
// leaves "af_heart", and a bare "kokoro:" leaves nothing, which gives the default voice.
TEST(Speech, EnginesAndVoiceNames) {
  EXPECT_EQ(normalizeVoiceEngine("  SYSTEM "), "system");
  for (const char* e : {"", "auto", "Kokoro", "espeak"}) EXPECT_EQ(normalizeVoiceEngine(e), "kokoro") << e;
  EXPECT_EQ(normalizeKokoroVoiceName("KOKORO: AF_Heart"), "af_heart");
  EXPECT_EQ(normalizeKokoroVoiceName("kokoro:"), "bf_emma");
  EXPECT_EQ(normalizeKokoroVoiceName("  "), "bf_emma");
  EXPECT_EQ(kokoroLanguage("bm_george"), "en-gb");
  EXPECT_EQ(kokoroLanguage("bf_emma"), "en-gb");
  EXPECT_EQ(kokoroLanguage("af_heart"), "en-us");
}

// Uses the default options, so the real espeak-ng must be installed where the test runs.
TEST(Speech, EspeakWritesAWAVFileAndListsItsVoices) {
  platform::TempDir dir("velunor-speech-");
  SpeechOutput s({});
  std::string wav = dir.file("hello.wav");
  ASSERT_TRUE(s.synthesizeToFile("Hello from the desktop.", "en-gb", wav));
  auto bytes = platform::readFile(wav);
  ASSERT_TRUE(bytes.has_value());
  // A plain WAV header takes 44 bytes, so more than 1000 shows that samples were written too.
  EXPECT_GT(bytes->size(), 1000u);
  EXPECT_EQ(bytes->substr(0, 4), "RIFF");
  // Bytes 4 to 7 hold the RIFF chunk's size, which varies with the speech, so they are skipped.
  EXPECT_EQ(bytes->substr(8, 4), "WAVE");
  // A voice it does not have speaks with the default one.
  ASSERT_TRUE(s.synthesizeToFile("Hello.", "no-such-voice", wav));
  auto voices = s.listInstalledVoices();
  ASSERT_TRUE(voices.has_value());
  EXPECT_TRUE(std::any_of(voices->begin(), voices->end(), [](const installedVoice& v) { return v.Lang == "en-gb"; }));
  // Blank text starts no process, so the stop that follows has nothing to end and reports false as
  // well.
  EXPECT_FALSE(s.speakText("   ", "", "system"));
  EXPECT_FALSE(s.stopSpeech());
}

// A FIFO whose lines stand-in programs write; read with a time limit.
class Fifo {
 public:
  // The reading end is opened at once and without blocking: open returns though nobody writes yet,
  // and a script's redirection into the FIFO, which would wait for a reader, goes straight
  // through.
  explicit Fifo(std::string path) : path_(std::move(path)) {
    ::mkfifo(path_.c_str(), 0600);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~Fifo() { ::close(fd_); }
  const std::string& path() const { return path_; }
  // Collects what a writer sends until it closes its end, when read returns 0, and so returns one
  // script's whole output. If nothing comes for 20 seconds, it returns what it has, perhaps an
  // empty string, and the caller's comparison fails instead of the test hanging.
  std::string next() {
    std::string got;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd_);
    // Once a writer has come and gone, the old descriptor keeps reporting the hang-up, and the
    // next poll would return at once with no data. A newly opened one waits for the next writer.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return got;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Gives each test its own folder, FIFOs and local server. SpeechOutput takes its options by value,
// so a test must change opts_ before it constructs one; later changes would not reach it.
class Kokoro : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<http::Server>([this](http::ResponseWriter& w, http::Request& r) {
      if (r.url.path == "/model.onnx") {
        // The hit counts let a test tell a fresh download from a file used again. They are atomic
        // because the handler adds to them while the test's own thread is waiting in a speech
        // call.
        ++modelHits_;
        (void)w.write(kModel);
      } else if (r.url.path == "/voices.bin") {
        ++voicesHits_;
        (void)w.write(kVoices);
      } else if (r.url.path == "/python.zip") {
        ++runtimeHits_;
        (void)w.write(runtimeZip_);
      } else if (r.url.path == "/get-pip.py") {
        (void)w.write(kGetPip);
      } else {
        // Other paths get a 404, which the test of a missing address relies on.
        w.writeHeader(404);
      }
    });
    // Port 0 has the system pick a free port, so test runs side by side do not collide; the
    // addresses below are built from port() once it is known.
    ASSERT_TRUE(server_->listen("127.0.0.1:0").has_value());
    // The interpreter: 3.11, with the packages; the reply script writes a WAV and names its voice.
    script("python", "#!/bin/sh\n"
                     "case \"$1\" in\n"
                     " --version) echo 'Python 3.11.2'; exit 0;;\n"
                     " -c) case \"$2\" in import\\ sys*) echo 3.11;; esac; exit 0;;\n"
                     "esac\n"
                     "text=$(cat)\n"
                     "printf 'RIFF' > \"$VELUNOR_VOICE_OUTPUT\"\n"
                     "printf '%s|%s|%s\\n' \"$VELUNOR_VOICE_NAME\" \"$text\" \"$(cat \"$VELUNOR_KOKORO_MODEL\")\" > '" +
                         synth_.path() + "'\n");
    // Sends on the content of the file it is given, so reading "RIFF" from the FIFO proves that
    // the player got the synthesised WAV while it still existed.
    script("player", "#!/bin/sh\nprintf '%s\\n' \"$(cat \"$1\")\" > '" + played_.path() + "'\n");
    // Lists two voices for --voices; otherwise it reports its arguments, each followed by a blank,
    // which explains the blank at the end of the expected text. It then reads its input to the
    // end, so that whoever pipes text in does not meet a closed pipe.
    script("espeak", "#!/bin/sh\n"
                     "if [ \"$1\" = --voices ]; then\n"
                     " echo 'Pty Language       Age/Gender VoiceName          File                 Other Languages'\n"
                     " echo ' 5  en-gb           --/M      English_(Great_Britain) gmw/en'\n"
                     " echo ' 5  en-us           --/M      English_(America)  gmw/en-US'\n"
                     " exit 0\nfi\n"
                     "printf '%s ' \"$@\" > '" + spoken_.path() + "'\ncat > /dev/null\n");
    opts_.cacheDir = dir_.file("cache");
    opts_.tempDir = dir_.file("tmp");
    opts_.espeak = dir_.file("espeak");
    opts_.player = {dir_.file("player")};
    // Replaces the default candidates, so an interpreter installed on the machine has no say in
    // the result.
    opts_.pythonCandidates = [this] { return std::vector<PythonCommand>{{dir_.file("python")}}; };
    // The variable does not hide the namespace of the same name: before "::" only namespaces and
    // types are looked up, so base::crypto still resolves below.
    std::string base = "http://127.0.0.1:" + std::to_string(server_->port());
    opts_.kokoroModel = {base + "/model.onnx", base::crypto::sha256Hex(kModel)};
    opts_.kokoroVoices = {base + "/voices.bin", base::crypto::sha256Hex(kVoices)};
  }

  // ASSERT_TRUE leaves the function with a plain return, so a helper that uses it must return
  // void. Mode 0755 lets the file be run as a program.
  void script(const std::string& name, const std::string& text) {
    ASSERT_TRUE(platform::writeFileAtomic(dir_.file(name), text, 0755));
  }

  // A runtime archive whose interpreter records what it was asked to run.
  void serveRuntime() {
    // Call this before constructing the SpeechOutput, as it fills in opts_.
    auto w = document::ZipWriter::createInMemory();
    ASSERT_TRUE(w.has_value());
    // The path file arrives with "import site" commented out and CRLF line ends, so the test can
    // see the line being switched on.
    ASSERT_TRUE(w->addBytes("python312._pth", "python312.zip\r\n.\r\n#import site\r\n", base::Time::now()));
    ASSERT_TRUE(w->addBytes("bin/python3", "#!/bin/sh\nprintf '%s ' \"$@\" >> \"$(dirname \"$0\")/../ran\"\n",
                            base::Time::now(), 0755));
    runtimeZip_ = w->closeToBytes().value();
    std::string base = "http://127.0.0.1:" + std::to_string(server_->port());
    opts_.managedPython = {base + "/python.zip", base::crypto::sha256Hex(runtimeZip_), "VELUNOR_MANAGED_PYTHON"};
    opts_.getPip = {base + "/get-pip.py", base::crypto::sha256Hex(kGetPip), "VELUNOR_GET_PIP"};
  }

  static constexpr const char* kModel = "model bytes";
  static constexpr const char* kVoices = "voice table";
  static constexpr const char* kGetPip = "# pip bootstrap";
  std::string runtimeZip_;
  std::atomic<int> runtimeHits_{0};
  // Must stay above the FIFOs: members are initialised in the order they are declared, and the
  // FIFOs' paths come from this folder. It is also destroyed after them.
  platform::TempDir dir_{"velunor-kokoro-"};
  Fifo synth_{dir_.file("synth.fifo")}, played_{dir_.file("played.fifo")}, spoken_{dir_.file("spoken.fifo")};
  std::unique_ptr<http::Server> server_;
  std::atomic<int> modelHits_{0}, voicesHits_{0};
  SpeechOptions opts_;
};

// The line from the interpreter holds voice, text and model content, so it checks three things at
// once: the voice name normalised, the text trimmed, and the path of the downloaded model passed
// on in the environment.
TEST_F(Kokoro, DownloadsOnceThenSynthesisesAndPlaysEachReply) {
  SpeechOutput s(opts_);
  ASSERT_TRUE(s.speakText("  Good morning ", "kokoro: BM_George", "auto"));
  EXPECT_EQ(synth_.next(), "bm_george|Good morning|model bytes\n");
  // Waiting for the player matters before the next speakText, because a new utterance stops the
  // current one and could cut this one off before it reports.
  EXPECT_EQ(played_.next(), "RIFF\n");
  ASSERT_TRUE(s.speakText("Again", "", "kokoro"));
  EXPECT_EQ(synth_.next(), "bf_emma|Again|model bytes\n");
  EXPECT_EQ(played_.next(), "RIFF\n");
  // Two replies but one hit each: the second finds both files with the right digests.
  EXPECT_EQ(modelHits_, 1);
  EXPECT_EQ(voicesHits_, 1);
}

// The model has the right digest and is kept, while the voice table is refused, so one bad file
// does not discard the other. Neither the final name nor the ".download" file may remain for the
// refused one.
TEST_F(Kokoro, ADigestMismatchKeepsNoFileAndSpeechFallsBackToEspeak) {
  opts_.kokoroVoices.sha256 = base::crypto::sha256Hex("something else");
  SpeechOutput s(opts_);
  auto assets = s.ensureKokoroAssets();
  ASSERT_FALSE(assets.has_value());
  EXPECT_TRUE(base::startsWith(assets.error().message(), "download kokoro voices: ")) << assets.error().message();
  EXPECT_FALSE(platform::fileExists(opts_.cacheDir + "/kokoro/voices-v1.0.bin"));
  EXPECT_FALSE(platform::fileExists(opts_.cacheDir + "/kokoro/voices-v1.0.bin.download"));
  EXPECT_TRUE(platform::fileExists(opts_.cacheDir + "/kokoro/kokoro-v1.0.onnx"));

  // Speaking still succeeds because espeak-ng takes over. It lists no "bf_emma", and the voice it
  // is given is "en-gb", the language kokoroLanguage returns for a bf_ name.
  ASSERT_TRUE(s.speakText("Hello", "bf_emma", "kokoro"));
  EXPECT_EQ(spoken_.next(), "-b 1 -v en-gb ");
}

TEST_F(Kokoro, AnEmptyAddressRefusesTheDownloadAndAMissingOneFails) {
  opts_.kokoroModel.url.clear();
  SpeechOutput s(opts_);
  EXPECT_FALSE(s.ensureKokoroAssets().has_value());
  // The refusal comes before any request is made, not after a failed one.
  EXPECT_EQ(modelHits_, 0);
  // The added "x" makes the path "/voices.binx", which the server answers with 404; the error body
  // must not end up as the file.
  auto missing = downloadFileIfMissing({opts_.kokoroVoices.url + "x", opts_.kokoroVoices.sha256}, dir_.file("x"),
                                       std::chrono::minutes(1));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "download failed with status 404");
  EXPECT_FALSE(platform::fileExists(dir_.file("x")));
  // A non-empty file counts as downloaded; an empty one is fetched again.
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("y"), ""));
  ASSERT_TRUE(downloadFileIfMissing(opts_.kokoroVoices, dir_.file("y"), std::chrono::minutes(1)));
  EXPECT_EQ(platform::readFile(dir_.file("y")).value(), kVoices);
}

// The first object has no pinned pip and fails, leaving a folder without its marker; the second
// works on that same folder and must complete it.
TEST_F(Kokoro, TheManagedRuntimeIsReadyOnlyOncePinnedPipIsIn) {
  serveRuntime();
  std::string dir = opts_.cacheDir + "/python-3.12.10";
  {
    SpeechOutput s(opts_);
    auto none = s.ensureManagedPythonForVoice();
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "install pip: no pinned version to install");
    EXPECT_FALSE(platform::fileExists(dir + "/.ready"));
    // Without a pinned version the interpreter is not even started.
    EXPECT_FALSE(platform::fileExists(dir + "/ran"));
  }
  opts_.pins = {{"pip", "24.0"}};
  SpeechOutput s(opts_);
  auto exe = s.ensureManagedPythonForVoice();
  ASSERT_TRUE(exe.has_value()) << exe.error().message();
  EXPECT_EQ(*exe, dir + "/bin/python3");
  // Exactly one run, with get-pip.py first and the version taken from pins: "pip" and "24.0"
  // become "pip==24.0".
  EXPECT_EQ(platform::readFile(dir + "/ran").value(), dir + "/get-pip.py --no-warn-script-location pip==24.0 ");
  EXPECT_EQ(platform::readFile(dir + "/python312._pth").value(), "python312.zip\r\n.\r\nimport site\r\n");
  EXPECT_TRUE(platform::fileExists(dir + "/.ready"));
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: access for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Ready: nothing is fetched or run again.
  ASSERT_TRUE(s.ensureManagedPythonForVoice().has_value());
  // The count covers all three calls, the failed first one included, so the archive was fetched a
  // single time.
  EXPECT_EQ(runtimeHits_, 1);
  EXPECT_EQ(platform::readFile(dir + "/ran").value(), dir + "/get-pip.py --no-warn-script-location pip==24.0 ");
}

// In the first case "./" is the output folder itself and "lib/a/../b.py" comes out as "lib/b.py",
// so a ".." that stays inside is accepted. "lib/../../evil.txt" goes down one level and up two,
// which ends outside.
TEST(Speech, ARuntimeEntryThatClimbsOutStopsTheExtraction) {
  platform::TempDir dir("velunor-unzip-");
  struct Case {
    std::vector<std::string> names;
    std::string error;  // "" when it extracts
  } cases[] = {
      {{"bin/python3", "./", "lib/a/../b.py"}, ""},
      {{"ok.txt", "../evil.txt"}, "zip entry escaped output dir: ../evil.txt"},
      {{"lib/../../evil.txt"}, "zip entry escaped output dir: lib/../../evil.txt"},
  };
  for (const auto& c : cases) {
    auto w = document::ZipWriter::create(dir.file("a.zip"), true);
    ASSERT_TRUE(w.has_value());
    for (const auto& n : c.names) ASSERT_TRUE(w->addBytes(n, "x", base::Time::now()));
    ASSERT_TRUE(w->close());
    // A new folder for each case keeps one case's files out of the next one's checks. Extracting
    // into "rt" below it means that "../evil.txt" would land in this folder, where the last check
    // looks for it.
    platform::TempDir out("velunor-unzip-out-");
    auto got = unzipManagedPython(dir.file("a.zip"), out.file("rt"));
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_TRUE(platform::fileExists(out.file("rt/bin/python3")));
      EXPECT_TRUE(platform::fileExists(out.file("rt/lib/b.py")));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
      // "ok.txt" comes before the bad entry in its archive, so its absence shows that the names
      // are checked before the first write.
      EXPECT_FALSE(platform::fileExists(out.file("rt/ok.txt")));
      EXPECT_FALSE(platform::fileExists(out.file("evil.txt")));
    }
  }
}

// The fifth field, Description, carries espeak-ng's file name here, and "gmw/AF" is matched
// against it.
TEST(Speech, EspeakVoicesAreMatchedByLanguageNameOrFile) {
  // As espeak-ng lists them, "Other Languages" included.
  std::vector<installedVoice> installed = {{"English_(Great_Britain)", "en-gb", "Male", "", "gmw/en"},
                                           {"Afrikaans", "af", "Male", "", "gmw/af"},
                                           {"Spanish_(Spain)", "es", "Male", "", "roa/es"},
                                           {"Spanish_(Latin_America)", "es-419", "Male", "", "roa/es-419", {{"es-mx", 6}, {"es", 6}}},
                                           {"French_(Belgium)", "fr-be", "Male", "", "roa/fr-BE", {{"fr", 8}}},
                                           {"French_(France)", "fr-fr", "Male", "", "roa/fr", {{"fr", 5}}},
                                           {"Portuguese_(Brazil)", "pt-br", "Male", "", "roa/pt-BR", {{"pt", 6}}}};
  // A direct match on language or file keeps the caller's spelling, while a match on name returns
  // the listed name with blanks. For "fr" no voice has exactly that language; Belgium lists it
  // with priority 8 and France with 5, so the smaller one gives "fr-fr". "Spanish" gives "es", the
  // voice whose own language it is, ahead of the Latin American one that lists "es" as a further
  // language. "f" must not match as the start of "fr".
  struct {
    const char* voice;
    std::optional<std::string> arg;
  } cases[] = {{"EN-GB", "EN-GB"},
               {"gmw/AF", "gmw/AF"},
               {"afrikaans", "Afrikaans"},
               {"english_(great_britain)", "English (Great Britain)"},
               {"English (Great Britain)", "English (Great Britain)"},
               {"Microsoft Zira", std::nullopt},
               {"en", "en-gb"},
               {"fr", "fr-fr"},
               {"FR", "fr-fr"},
               {"French", "fr-fr"},
               {"french", "fr-fr"},
               {"Spanish", "es"},
               {"pt_BR", "pt-br"},
               {"pt", "pt-br"},
               {"Portuguese", "pt-br"},
               {"f", std::nullopt},
               {"Elvish", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(espeakVoiceArgument(installed, c.voice), c.arg) << c.voice;
}

// A commented line is switched on, a missing one takes the place of the blank last line, and an
// active one leaves the file as it was. The line ends already in the file, CRLF or LF, are kept.
TEST(Speech, TheManagedRuntimesPathFileTurnsSiteOn) {
  platform::TempDir dir("velunor-pth-");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"python312.zip\r\n.\r\n#import site\r\n", "python312.zip\r\n.\r\nimport site\r\n"},
      {"python312.zip\r\n.\r\n\r\n", "python312.zip\r\n.\r\nimport site\r\n"},
      {"python312.zip\nimport site\n", "python312.zip\nimport site\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::writeFileAtomic(dir.file("python312._pth"), c.in));
    ASSERT_TRUE(ensureEmbeddedPythonSitePackages(dir.path()));
    EXPECT_EQ(platform::readFile(dir.file("python312._pth")).value(), c.out);
  }
}

}  // namespace
}  // namespace velunor::speech
