/*
 * Turns reply text into speech, either through espeak-ng or through a Python helper that runs the
 * Kokoro model and writes a WAV file for a player. Speaking stops the process in the shared slot,
 * starts a new one and hands it to a detached thread that feeds it the text and waits for its end.
 * The Kokoro path first needs a Python from 3.9 to 3.12, the packages and the model files,
 * fetching what is absent; if one of these cannot be had, espeak-ng speaks instead. Downloads are
 * accepted by SHA-256 digest, and the slot is guarded by a mutex in a state object that the
 * threads share.
 */
#include "app/speech/speech.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <glob.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <thread>

#include "app/speech/embedded_text.hpp"
#include "app/helpers/output.hpp"
#include "app/helpers/python.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "platform/file.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "envconfig/envconfig.hpp"
#include "internal/document/zip.hpp"
#include "net/http/client.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/private_temp.hpp"
#include "platform/process.hpp"

namespace velunor::speech {

namespace {

constexpr const char* kDefaultKokoroVoice = "bf_emma";
// These names are also the keys looked up in the pin table, so a package added here needs a pin
// there or the install step fails.
constexpr std::array<const char*, 4> kKokoroPackages = {"kokoro-onnx", "numpy", "soundfile", "onnxruntime"};

// Returns a copy of the current environment with the extra entries appended, so settings for one
// child do not change this process.
std::vector<std::string> environWith(std::vector<std::pair<std::string, std::string>> extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// Failure has two layers: an error result means the run itself failed, while a good result may
// still carry an unsuccessful exit status, so callers test both. With mergeErr the error stream
// lands in the same text as the output, which lets a message quote both.
base::Result<platform::RunResult> runCollect(std::vector<std::string> argv, bool mergeErr = false,
                                             std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  platform::ProcessOptions o;
  o.argv = std::move(argv);
  o.out = platform::Output::capture();
  o.err = mergeErr ? platform::Output::sameAsStdout() : platform::Output::capture();
  o.captureLimit = 4 << 20;
  return platform::run(base::Context::background(), std::move(o), limit);
}

// Meant for a result already known to have failed; it picks the run's own error if there is one
// and the exit status text otherwise.
std::string runError(const base::Result<platform::RunResult>& r) {
  if (!r) return r.error().message();
  return r->status.text();
}

// Hex SHA-256 of a file's bytes as they are on disk.
base::Result<std::string> fileSHA256(const std::string& path) {
  auto fd = platform::openForRead(path);
  if (!fd) return std::unexpected(base::errnoError("open", path, fd.error()));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  // Reading in 64 KiB pieces keeps memory use flat for large model files.
  char buf[1 << 16];
  for (;;) {
    auto n = platform::readSome(fd->get(), buf, sizeof buf);
    if (!n) return std::unexpected(base::errnoError("read", path, n.error()));
    if (*n == 0) break;
    EVP_DigestUpdate(md.get(), buf, *n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  std::string hex;
  // Two digits per byte keep leading zeros, so 0x0a gives "0a" and the 32 bytes give 64 lower-case
  // characters, the form the expected digest is brought into before comparing.
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Held while one download of a file runs; released (not removed) when it goes.
class FileLock {
 public:
  // The lock file stays on disk on purpose: if it were removed, one process could hold a lock on
  // the deleted file while another creates and locks a new one under the same name.
  base::Result<> lock(const std::string& path) {
    auto fd = platform::openLockFile(path, 0600);
    if (!fd) return std::unexpected(base::errnoError("open", path, fd.error()));
    fd_ = std::move(*fd);
    if (auto l = platform::lockExclusive(fd_.get()); !l) return std::unexpected(base::errnoError("lock", path, l.error()));
    return {};
  }

 private:
  platform::Fd fd_;
};

std::string managedInterpreter(const std::string& dir) { return base::path::join(dir, "bin/python3"); }

}  // namespace

// Held through a shared pointer because the detached threads started by finish may outlive the
// SpeechOutput that created them. Reads and writes of current take speechMu.
struct SpeechOutput::State {
  std::mutex speechMu;
  std::shared_ptr<platform::Process> current;  // the current speaking or synthesis process
};

// Name and language are written in each case; gender, age and description are left out when empty,
// so readers must expect absent keys. The Languages list is not written.
void to_json(nlohmann::json& j, const installedVoice& v) {
  j = nlohmann::json{{"name", v.Name}, {"lang", v.Lang}};
  if (!v.Gender.empty()) j["gender"] = v.Gender;
  if (!v.Age.empty()) j["age"] = v.Age;
  if (!v.Description.empty()) j["description"] = v.Description;
}

SpeechOptions defaultSpeechOptions() {
  SpeechOptions o;
  std::string data = platform::localAppDataDir();
  if (base::isBlank(data)) {
    // Never the shared temporary folder: another user could plant a model or an interpreter there.
    auto priv = platform::privateTempDir();
    data = priv ? *priv : "";
  }
  // If neither folder is known, cacheDir is not set here, and the steps that need it report an
  // error instead of writing to a relative path.
  if (!data.empty()) o.cacheDir = base::path::join(data, "Velunor AI");
  // Evaluated at each search, not once, so a Python installed while the program runs can still be
  // found. The resolved command comes first and the fixed list skips an entry equal to it. An
  // entry is a command with its arguments, such as "py" with "-3.12".
  o.pythonCandidates = [] {
    std::vector<PythonCommand> c;
    if (auto p = helpers::resolvePythonCommand()) c.push_back(*p);
    for (PythonCommand extra : std::vector<PythonCommand>{{"python"}, {"python3"}, {"py", "-3.12"}, {"py", "-3.11"},
                                                          {"py", "-3.10"}, {"py", "-3.9"}, {"py", "-3"}})
      if (std::find(c.begin(), c.end(), extra) == c.end()) c.push_back(extra);
    return c;
  };
  o.pins = helpers::pythonPackagePins();
  // Builds two setting names from one stem: VELUNOR_GET_PIP reads VELUNOR_GET_PIP_URL and
  // VELUNOR_GET_PIP_SHA256. The stem is kept as well, so a failed download can name the settings
  // to fill in.
  auto src = [](const char* name) {
    return Source{base::trim(envconfig::Var(std::string(name) + "_URL")),
                  base::toLowerAscii(base::trim(envconfig::Var(std::string(name) + "_SHA256"))), name};
  };
  o.kokoroModel = src("VELUNOR_KOKORO_MODEL");
  o.kokoroVoices = src("VELUNOR_KOKORO_VOICES");
  o.managedPython = src("VELUNOR_MANAGED_PYTHON");
  o.getPip = src("VELUNOR_GET_PIP");
  return o;
}

SpeechOutput::SpeechOutput(SpeechOptions o) : o_(std::move(o)), s_(std::make_shared<State>()) {
  // findQualifiedPython calls this function without testing it, so options that leave it empty get
  // the default here.
  if (!o_.pythonCandidates) o_.pythonCandidates = defaultSpeechOptions().pythonCandidates;
}

// Kills the process in the slot; its waiting thread then finishes on its own share of the state.
SpeechOutput::~SpeechOutput() { stopSpeech(); }

// Anything but "system", including an empty or unknown name, selects Kokoro.
std::string normalizeVoiceEngine(const std::string& engine) {
  return base::toLowerAscii(base::trim(engine)) == "system" ? "system" : "kokoro";
}

// Accepts a name with or without the engine prefix: " Kokoro: BF_Emma" is trimmed, loses its first
// 7 characters and becomes "bf_emma". A bare "kokoro:" leaves nothing and yields the default
// voice.
std::string normalizeKokoroVoiceName(const std::string& voice) {
  std::string v = base::trim(voice);
  if (base::toLowerAscii(v.substr(0, 7)) == "kokoro:") v = base::trim(v.substr(7));
  v = base::toLowerAscii(v);
  return v.empty() ? kDefaultKokoroVoice : v;
}

// Expects a normalized name, since the prefix test is case-sensitive: "bf_emma" gives "en-gb", and
// a name without either prefix gives "en-us".
std::string kokoroLanguage(const std::string& voice) {
  return base::startsWith(voice, "bf_") || base::startsWith(voice, "bm_") ? "en-gb" : "en-us";
}

// Parses the espeak-ng voice table. A failed run and a table without usable rows both give
// nullopt, so a returned list has at least one voice.
std::optional<std::vector<installedVoice>> SpeechOutput::listInstalledVoices() {
  auto r = runCollect({o_.espeak, "--voices"});
  if (!r || !r->status.success()) {
    base::log::warn("failed to list installed voices", {{"error", runError(r)}});
    return std::nullopt;
  }
  // "Pty Language       Age/Gender VoiceName          File                 Other Languages"
  std::vector<installedVoice> out;
  auto lines = base::split(r->out, "\n");
  // Starts at 1 to skip the heading row.
  for (size_t i = 1; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::string pty, lang, ageGender, name, file;
    // Rows with fewer than five columns, such as the empty piece after the last newline, are
    // skipped. A row "5 fr-fr --/M French_(France) roa/fr (fr 5)" gives language "fr-fr", name
    // "French_(France)", file "roa/fr", gender "Male" and no age.
    if (!(in >> pty >> lang >> ageGender >> name >> file)) continue;
    installedVoice v;
    v.Name = name;
    v.Lang = lang;
    // Without a slash the whole column is taken as the gender and the age stays empty.
    auto slash = ageGender.find('/');
    std::string age = slash == std::string::npos ? "" : ageGender.substr(0, slash);
    std::string gender = slash == std::string::npos ? ageGender : ageGender.substr(slash + 1);
    if (age != "--") v.Age = age;
    if (gender == "M") v.Gender = "Male";
    else if (gender == "F") v.Gender = "Female";
    v.Description = file;
    // The rest: "(fr 5)" or "(en-uk 2)(en 2)".
    std::string rest;
    std::getline(in, rest);
    // Each pass handles one bracketed group, so "(en-uk 2)(en 2)" adds en-uk with 2 and then en
    // with 2. A group without a closing bracket ends the scan, and one that does not split into
    // exactly two parts is ignored.
    for (size_t at = rest.find('('); at != std::string::npos; at = rest.find('(', at + 1)) {
      size_t close = rest.find(')', at);
      if (close == std::string::npos) break;
      auto parts = base::split(base::trim(rest.substr(at + 1, close - at - 1)), " ");
      if (parts.size() == 2 && !parts[0].empty())
        v.Languages.emplace_back(base::toLowerAscii(parts[0]), std::atoi(parts[1].c_str()));
    }
    out.push_back(std::move(v));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Returns whether the slot held a process. Emptying the slot here means the waiting thread no
// longer finds its own process there and leaves the slot alone. A Kokoro process killed before it
// succeeds also skips playback, since finish plays only after a successful exit.
bool SpeechOutput::stopSpeech() {
  std::lock_guard lk(s_->speechMu);
  if (!s_->current) return false;
  s_->current->kill();
  s_->current.reset();
  return true;
}

// True means that a process was started, not that the text has been spoken. Blank text returns
// before stopSpeech, so it does not interrupt current speech. The Kokoro path does its installs
// and downloads on the calling thread, so a first call can take long.
bool SpeechOutput::speakText(const std::string& raw, const std::string& voiceName, const std::string& voiceEngine) {
  std::string text = base::trim(raw);
  if (text.empty()) return false;
  stopSpeech();
  if (normalizeVoiceEngine(voiceEngine) == "kokoro") return speakTextWithKokoro(text, voiceName);
  return speakTextWithSystem(text, base::trim(voiceName));
}

namespace {

// espeak-ng stops on a voice it does not have: such a name speaks with the default voice.
std::vector<std::string> espeakArgs(const std::string& espeak, const std::string& voice,
                                    const std::vector<installedVoice>* installed) {
  // The option -b 1 tells espeak-ng that the input is UTF-8.
  std::vector<std::string> argv = {espeak, "-b", "1"};
  if (!voice.empty() && installed)
    if (auto v = espeakVoiceArgument(*installed, voice)) argv.insert(argv.end(), {"-v", *v});
  return argv;
}

// Writes the text, waits for the end and empties the slot when it still holds this process.
void finish(std::shared_ptr<SpeechOutput::State> s, std::shared_ptr<platform::Process> p, std::string text,
            const char* endMessage, std::function<void()> after = {}, std::function<void()> always = {}) {
  // Everything is captured by value because the thread is detached; endMessage is a bare pointer,
  // so it must be a string literal or live as long. Writing here also keeps the caller from
  // blocking on a full pipe.
  std::thread([s, p, text = std::move(text), endMessage, after = std::move(after), always = std::move(always)] {
    (void)p->writeStdin(text);
    // Closing the pipe marks the end of the text; a child that reads to the end of its input would
    // otherwise keep waiting, and so would the next line.
    p->closeStdin();
    auto st = p->wait(base::Context::background());
    bool ok = st && st->success();
    if (!ok) base::log::debug(endMessage, {{"error", st ? st->text() : st.error().message()}});
    // The after step runs only on success and the always step in both cases, in this order, so
    // cleanup cannot remove a file that after still uses.
    if (ok && after) after();
    if (always) always();
    // The lock is taken only now, because stopSpeech needs it while the process runs. Comparing
    // pointers protects a newer process that has taken the slot in the meantime.
    std::lock_guard lk(s->speechMu);
    if (s->current == p) s->current.reset();
  }).detach();
}

}  // namespace

// Maps a requested voice to a value for the -v option, or to nullopt if nothing fits. It tries
// exact language, file or name first, then a language code, then a language name; the earlier
// steps win.
std::optional<std::string> espeakVoiceArgument(const std::vector<installedVoice>& installed, const std::string& voice) {
  auto spaced = [](std::string s) {
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
  };
  for (const auto& v : installed) {
    if (base::equalFoldAscii(v.Lang, voice) || base::equalFoldAscii(v.Description, voice)) return voice;
    // Underscores and spaces count as equal, because the table prints "French_(France)" for a name
    // that is passed on with spaces.
    if (base::equalFoldAscii(spaced(v.Name), spaced(voice))) return spaced(v.Name);
  }
  auto priority = [](const installedVoice& v, const std::string& code) -> std::optional<int> {
    for (const auto& [lang, p] : v.Languages)
      if (lang == code) return p;
    return std::nullopt;
  };
  auto lower = base::toLowerAscii(base::trim(voice));
  std::string code = lower;
  std::replace(code.begin(), code.end(), '_', '-');
  // Among the candidates the one espeak-ng ranks first for the language; a voice that only has
  // the code as the start of its tag comes after those that list it.
  const installedVoice* best = nullptr;
  int bestScore = 0;
  // The lowest score wins, and on a tie the voice listed first stays.
  auto consider = [&](const installedVoice& v, int score) {
    if (!best || score < bestScore) best = &v, bestScore = score;
  };
  for (const auto& v : installed) {
    std::string lang = base::toLowerAscii(v.Lang);
    // Reached by codes written with an underscore: "en_GB" has become "en-gb" by now and matches
    // that tag directly.
    if (lang == code) return v.Lang;
    // For "en", a voice listing "(en 2)" scores 2, while one tagged "en-029" that does not list
    // "en" scores 100 and is chosen only if nothing scores lower.
    if (auto p = priority(v, code)) consider(v, *p);
    else if (base::startsWith(lang, code + "-")) consider(v, 100);
  }
  if (best) return best->Lang;
  // A language name: the voice named so, plain or with its region ("French_(France)").
  for (const auto& v : installed) {
    std::string name = base::toLowerAscii(spaced(v.Name));
    // Cuts the region, so "french (france)" is compared as "french".
    if (auto paren = name.find(" ("); paren != std::string::npos) name = name.substr(0, paren);
    if (name != spaced(lower)) continue;
    std::string lang = base::toLowerAscii(v.Lang), family = lang.substr(0, lang.find('-'));
    // A voice whose tag is the plain family scores 0. For "fr-fr" the family is "fr", and its
    // listed priority counts, or 50 if it lists none.
    consider(v, lang == family ? 0 : priority(v, family).value_or(50));
  }
  if (best) return best->Lang;
  return std::nullopt;
}

// Also serves as the fallback for Kokoro, which passes a language code such as "en-gb" as the
// voice. The voice list is fetched only when a voice is asked for, which saves a run of espeak-ng.
bool SpeechOutput::speakTextWithSystem(const std::string& text, const std::string& voice) {
  auto installed = voice.empty() ? std::nullopt : listInstalledVoices();
  platform::ProcessOptions o;
  o.argv = espeakArgs(o_.espeak, voice, installed ? &*installed : nullptr);
  o.env = environWith({{"VELUNOR_VOICE_NAME", voice}});
  o.in = platform::Input::pipe();
  o.out = platform::Output::null();
  o.err = platform::Output::null();
  auto p = platform::Process::start(std::move(o));
  if (!p) {
    base::log::warn("failed to start speech process", {{"error", p.error()}});
    return false;
  }
  auto proc = std::make_shared<platform::Process>(std::move(*p));
  {
    std::lock_guard lk(s_->speechMu);
    // The slot is filled before finish starts its thread; the other way round, a short run could
    // end first and its finished process would then be stored with nobody left to clear it.
    s_->current = proc;
  }
  finish(s_, proc, text, "speech process finished with error");
  return true;
}

// Blocks until the file is written or the run fails, with a five-minute limit. It does not use the
// slot, so stopSpeech does not reach it.
base::Result<> SpeechOutput::synthesizeToFile(const std::string& raw, const std::string& voice, const std::string& wav) {
  std::string text = base::trim(raw);
  if (text.empty()) return base::fail("text is required");
  auto installed = base::isBlank(voice) ? std::nullopt : listInstalledVoices();
  platform::ProcessOptions o;
  o.argv = espeakArgs(o_.espeak, base::trim(voice), installed ? &*installed : nullptr);
  o.argv.insert(o.argv.end(), {"-w", wav});
  o.in = platform::Input::bytes(text);
  o.out = platform::Output::capture();
  o.err = platform::Output::sameAsStdout();
  auto r = platform::run(base::Context::background(), std::move(o), std::chrono::minutes(5));
  if (!r) return std::unexpected(r.error().wrap("synthesize speech"));
  if (!r->status.success())
    return base::fail(fmt::format("synthesize speech: {} ({})", r->status.text(), base::trim(r->out)));
  return {};
}

base::Result<std::pair<int, int>> pythonVersionForCommand(const PythonCommand& python) {
  std::vector<std::string> argv = python;
  // The script prints just major and minor, for example "3.12". It uses an f-string, so a Python
  // too old for that syntax exits with an error and is rejected by the status test.
  argv.insert(argv.end(), {"-c", "import sys; print(f'{sys.version_info[0]}.{sys.version_info[1]}')"});
  auto r = runCollect(argv, false, std::chrono::seconds(30));
  if (!r) return std::unexpected(r.error());
  if (!r->status.success()) return base::fail(r->status.text());
  std::string out = base::trim(r->out);
  auto parts = base::split(out, ".");
  if (parts.size() < 2) return base::fail(fmt::format("unexpected python version output: {}", base::quote(out)));
  try {
    size_t a = 0, b = 0;
    int major = std::stoi(parts[0], &a), minor = std::stoi(parts[1], &b);
    // stoi stops at the first character that is not a digit, so "12rc" would read as 12 with b at
    // 2; comparing with the full length of 4 rejects it. The throw reuses the message of the
    // handler below.
    if (a != parts[0].size() || b != parts[1].size()) throw std::invalid_argument("not a number");
    return std::pair{major, minor};
  } catch (const std::exception&) {
    return base::fail(fmt::format("unexpected python version output: {}", base::quote(out)));
  }
}

// Returns the first candidate that starts and reports 3.9 to 3.12, both ends included. A 3.13 is
// passed over and the search goes on.
std::optional<PythonCommand> SpeechOutput::findQualifiedPython() {
  for (const auto& c : o_.pythonCandidates()) {
    std::vector<std::string> argv = c;
    argv.push_back("--version");
    auto r = runCollect(argv, false, std::chrono::seconds(30));
    if (!r || !r->status.success()) continue;
    auto v = pythonVersionForCommand(c);
    if (v && v->first == 3 && v->second >= 9 && v->second <= 12) return c;
  }
  return std::nullopt;
}

// The version is part of the folder name, so another version here would get its own folder and its
// own ready marker.
std::string SpeechOutput::managedPythonRuntimeDir() const { return base::path::join(o_.cacheDir, "python-3.12.10"); }
std::string SpeechOutput::kokoroRuntimeDir() const { return base::path::join(o_.cacheDir, "kokoro"); }

// An installed Python comes first; the managed runtime is set up only when no candidate qualifies.
base::Result<PythonCommand> SpeechOutput::resolvePythonForVoice() {
  if (auto found = findQualifiedPython()) return *found;
  auto managed = ensureManagedPythonForVoice();
  if (!managed) return std::unexpected(managed.error().wrap("python 3.9 to 3.12 not found and managed runtime setup failed"));
  return PythonCommand{*managed};
}

// Sets up the runtime in an order that matters: unpack, enable site-packages, install pip, then
// write the marker. A rerun reuses downloaded files whose digest still matches.
base::Result<std::string> SpeechOutput::ensureManagedPythonForVoice() {
  if (o_.cacheDir.empty()) return base::fail("no folder for the managed runtime: the local data folder is unknown");
  std::string dir = managedPythonRuntimeDir();
  std::string exe = managedInterpreter(dir), ready = base::path::join(dir, ".ready");
  // Ready only once pip is in: an interrupted setup runs again instead of leaving a runtime without it.
  if (platform::fileExists(ready) && ::access(exe.c_str(), X_OK) == 0) return exe;
  if (auto made = platform::makeDirs(dir, 0700); !made) return std::unexpected(made.error());
  std::string zip = base::path::join(dir, "python-embed.zip");
  if (auto d = downloadFileIfMissing(o_.managedPython, zip, o_.downloadLimit); !d)
    return std::unexpected(d.error().wrap("download managed python"));
  if (auto x = unzipManagedPython(zip, dir); !x) return std::unexpected(x.error().wrap("extract managed python"));
  // Must follow the unpacking, which overwrites existing files, and precede the pip install,
  // because pip is imported from site-packages.
  if (auto s = ensureEmbeddedPythonSitePackages(dir); !s) return std::unexpected(s.error().wrap("enable site-packages"));
  std::string getPip = base::path::join(dir, "get-pip.py");
  if (auto d = downloadFileIfMissing(o_.getPip, getPip, o_.downloadLimit); !d)
    return std::unexpected(d.error().wrap("download get-pip"));
  if (!platform::fileExists(exe)) return base::fail("extract managed python: the archive holds no bin/python3");
  (void)platform::chmodPath(exe, 0755);
  // get-pip.py would otherwise install whatever pip is newest.
  auto pin = o_.pins.find("pip");
  if (pin == o_.pins.end()) return base::fail("install pip: no pinned version to install");
  auto r = runCollect({exe, getPip, "--no-warn-script-location", "pip==" + pin->second}, true);
  if (!r || !r->status.success())
    return base::fail(fmt::format("install pip: {} ({})", runError(r), r ? helpers::truncateOutput(r->out) : ""));
  // Written last, since its presence is what lets later calls skip the whole setup.
  if (auto w = platform::writeFileAtomic(ready, "", 0600); !w) return std::unexpected(w.error().wrap("install pip"));
  return exe;
}

// Works in two passes: all entry names are checked before anything is written, so one bad name
// leaves the folder as it was.
base::Result<> unzipManagedPython(const std::string& zipPath, const std::string& dest) {
  auto reader = document::ZipReader::open(zipPath);
  if (!reader) return std::unexpected(reader.error());
  std::string root = base::path::clean(dest);
  for (const auto& e : reader->entries()) {
    std::string target = base::path::clean(base::path::join(root, e.name));
    // The added slash matters: with root "/c/py", the target "/c/py-old/x" shares the prefix but
    // lies outside. A root of "/" is used as it is, because no cleaned path starts with "//".
    if (target != root && !base::startsWith(target, root == "/" ? root : root + "/"))
      return base::fail(fmt::format("zip entry escaped output dir: {}", e.name));
  }
  document::ExtractOptions eo;
  // A setup that was interrupted runs again over the files it left behind.
  eo.overwrite = true;
  if (auto x = document::extractZip(zipPath, dest, eo); !x) return std::unexpected(x.error());
  return {};
}

// An embeddable Python reads its search path from a ._pth file and skips the site module unless
// that file says "import site". A runtime without such a file needs no change, so no match counts
// as success.
base::Result<> ensureEmbeddedPythonSitePackages(const std::string& runtimeDir) {
  glob_t g{};
  std::string pattern = base::path::join(runtimeDir, "python*._pth");
  int rc = ::glob(pattern.c_str(), 0, nullptr, &g);
  if (rc == GLOB_NOMATCH) {
    globfree(&g);
    return {};
  }
  if (rc != 0) {
    globfree(&g);
    return base::fail("search the runtime's path file");
  }
  // Copied before globfree, which releases the path list.
  std::string file = g.gl_pathv[0];
  globfree(&g);
  auto text = platform::readFile(file);
  if (!text) return std::unexpected(text.error());
  std::string t = *text;
  // The newline in front tells an active line from the commented "#import site".
  if (t.find("\nimport site") != std::string::npos || t.find("\r\nimport site") != std::string::npos) return {};
  // The 12 characters of "#import site" are replaced, which activates the line in place.
  if (auto at = t.find("#import site"); at != std::string::npos) t.replace(at, 12, "import site");
  if (t.find("import site") == std::string::npos) {
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
    // Reached when the text has no such line: "python312.zip\r\n.\r\n" loses its last line break
    // and ends as "python312.zip\r\n.\r\nimport site\r\n".
    t += "\r\nimport site\r\n";
  }
  return platform::writeFileAtomic(file, t, 0644);
}

base::Result<> SpeechOutput::ensureKokoroPackages(const PythonCommand& python) {
  // Tests by importing, so packages that are already present are accepted whatever their version;
  // pins apply only to an install.
  auto check = [&] {
    std::vector<std::string> argv = python;
    argv.insert(argv.end(), {"-c", "import kokoro_onnx, soundfile"});
    auto r = runCollect(argv, false, std::chrono::minutes(2));
    return r && r->status.success();
  };
  if (check()) return {};
  std::vector<std::string> argv = python;
  argv.insert(argv.end(), {"-m", "pip", "install", "--user"});
  for (const char* pkg : kKokoroPackages) {
    auto pin = o_.pins.find(pkg);
    if (pin == o_.pins.end())
      return base::fail(fmt::format("install kokoro packages: {} has no pinned version", pkg));
    argv.push_back(fmt::format("{}=={}", pkg, pin->second));
  }
  auto r = runCollect(argv, true);
  if (!r || !r->status.success())
    return base::fail(fmt::format("install kokoro packages: {} ({})", runError(r), r ? base::trim(r->out) : ""));
  // A successful pip run does not prove that this interpreter can import the packages, so the test
  // is repeated.
  if (!check()) return base::fail("kokoro packages still unavailable after install");
  return {};
}

// Returns the model path first and the voices path second; the caller relies on that order.
base::Result<std::pair<std::string, std::string>> SpeechOutput::ensureKokoroAssets() {
  if (o_.cacheDir.empty()) return base::fail("no folder for the Kokoro files: the local data folder is unknown");
  std::string dir = kokoroRuntimeDir();
  std::string model = base::path::join(dir, "kokoro-v1.0.onnx"), voices = base::path::join(dir, "voices-v1.0.bin");
  if (auto d = downloadFileIfMissing(o_.kokoroModel, model, o_.downloadLimit); !d)
    return std::unexpected(d.error().wrap("download kokoro model"));
  if (auto d = downloadFileIfMissing(o_.kokoroVoices, voices, o_.downloadLimit); !d)
    return std::unexpected(d.error().wrap("download kokoro voices"));
  return std::pair{model, voices};
}

// Leaves at dest a file that matches the digest, or returns an error. A matching cached file is
// accepted even when no URL is set, as the URL is needed only for fetching.
base::Result<> downloadFileIfMissing(const Source& source, const std::string& dest, std::chrono::minutes limit) {
  std::string name = base::path::base(dest);
  std::string digest = base::toLowerAscii(base::trim(source.sha256));
  auto unset = [&] {
    std::string stem = source.setting.empty() ? "the download" : source.setting;
    return base::fail(source.setting.empty()
                          ? fmt::format("no download location or SHA-256 digest is set for {}", name)
                          : fmt::format("no download location or SHA-256 digest is set for {} (settings {}_URL and {}_SHA256)",
                                        name, stem, stem));
  };
  // Without a digest nothing can be checked: neither a file already there nor a new one.
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) return unset();
  if (auto made = platform::makeDirs(base::path::dir(dest), 0700); !made) return std::unexpected(made.error());
  FileLock held;
  // Taken before the cache check, so a second caller waits and then finds the finished file. The
  // lock is a separate file because dest itself is deleted and replaced.
  if (auto l = held.lock(dest + ".lock"); !l) return std::unexpected(l.error());

  if (auto st = platform::fileStatus(dest); st && st->size > 0) {
    auto have = fileSHA256(dest);
    if (have && *have == digest) return {};
    base::log::warn("cached download does not match its digest; fetching it again", {{"file", dest}});
  }
  (void)platform::unlinkPath(dest);
  if (base::trim(source.url).empty()) return unset();
  // Lies beside dest, so the final rename stays within one file system and replaces the name in a
  // single step.
  std::string part = dest + ".download";
  (void)platform::unlinkPath(part);
  auto file = platform::openForWrite(part, 0600, true);
  if (!file) return std::unexpected(base::errnoError("open", part, file.error()));
  // From here the descriptor is a plain number that nothing closes by itself, so no return may
  // come before closeChecked.
  int fd = file->release();
  http::ClientOptions co;
  co.timeout = limit;
  co.followRedirects = true;
  int status = 0;
  std::optional<base::Error> writeError;
  auto got = http::Client(co).stream(
      base::Context::background(), {.method = "GET", .url = base::trim(source.url)},
      [&](const http::ResponseHead& h) {
        status = h.statusCode;
        // Refusing other statuses here keeps an error page out of the file.
        return status >= 200 && status <= 299;
      },
      [&](std::string_view chunk) {
        if (auto w = platform::writeAllTo(fd, chunk); !w) {
          // Remembered outside the callback, which can only answer whether to go on.
          writeError = base::errnoError("write", part, w.error());
          return false;
        }
        return true;
      });
  // A delayed write error may show up only at close, so its result counts as part of the download.
  auto closedFd = platform::closeChecked(fd);
  bool closed = closedFd.has_value();
  int closeErrno = closed ? 0 : closedFd.error();
  auto failWith = [&](base::Error e) -> base::Result<> {
    (void)platform::unlinkPath(part);
    return std::unexpected(std::move(e));
  };
  // Tested first, so a refused response is reported by its status rather than by the stopped
  // transfer.
  if (status != 0 && (status < 200 || status > 299))
    return failWith(base::Error(fmt::format("download failed with status {}", status)));
  if (!got) return failWith(got.error());
  if (writeError) return failWith(*writeError);
  if (!closed) return failWith(base::errnoError("close", part, closeErrno));
  // The bytes that will be used are the ones checked.
  auto have = fileSHA256(part);
  if (!have) return failWith(have.error());
  if (*have != digest)
    return failWith(base::Error(fmt::format("downloaded file {} does not match its SHA-256 digest", name)));
  if (auto r = platform::renamePath(part, dest); !r) return failWith(base::errnoError("rename", part, r.error()));
  return {};
}

// Built once on first use; the returned reference stays valid until the program ends.
const std::string& kokoroReplyScript() {
  static const std::string s{embedded::speech::kokoro_reply_py()};
  return s;
}

// Failures fall into two groups: without Python, packages or model files the text goes to
// espeak-ng, while trouble with the temporary folder, the script or the process start returns
// false and nothing is spoken.
bool SpeechOutput::speakTextWithKokoro(const std::string& text, const std::string& voiceName) {
  std::string voice = normalizeKokoroVoiceName(voiceName);
  // Not ready: espeak-ng reads it in the voice's language.
  auto fallBack = [&] { return speakTextWithSystem(text, kokoroLanguage(voice)); };
  auto python = resolvePythonForVoice();
  if (!python) {
    base::log::warn("kokoro python missing", {{"error", python.error()}});
    return fallBack();
  }
  if (auto p = ensureKokoroPackages(*python); !p) {
    base::log::warn("kokoro requirements missing", {{"error", p.error()}});
    return fallBack();
  }
  auto assets = ensureKokoroAssets();
  if (!assets) {
    base::log::warn("kokoro assets missing", {{"error", assets.error()}});
    return fallBack();
  }
  std::string dir = o_.tempDir;
  if (dir.empty()) {
    auto priv = platform::privateTempDir();
    if (!priv) {
      base::log::warn("failed to create kokoro temp dir", {{"error", priv.error()}});
      return false;
    }
    dir = base::path::join(*priv, "velunor-kokoro");
  }
  if (auto made = platform::makeDirs(dir, 0700); !made) {
    base::log::warn("failed to create kokoro temp dir", {{"error", made.error()}});
    return false;
  }
  // The nanosecond time gives each reply its own file, so a new one does not overwrite a file that
  // an earlier thread is still playing.
  std::string wav = base::path::join(dir, fmt::format("reply-{}.wav", base::Time::now().unixNano()));
  std::string script = base::path::join(dir, "velunor_kokoro_reply.py");
  // Written again on each call, so the script on disk matches the one built into this program.
  if (auto w = platform::writeFileAtomic(script, kokoroReplyScript(), 0600); !w) {
    base::log::warn("failed to write kokoro helper", {{"error", w.error()}});
    return false;
  }
  platform::ProcessOptions o;
  o.argv = *python;
  o.argv.push_back(script);
  // Voice and paths travel in the environment and the text through standard input, which leaves
  // the script's command line without arguments.
  o.env = environWith({{"VELUNOR_VOICE_NAME", voice},
                       {"VELUNOR_VOICE_OUTPUT", wav},
                       {"VELUNOR_KOKORO_MODEL", assets->first},
                       {"VELUNOR_KOKORO_VOICES", assets->second}});
  o.in = platform::Input::pipe();
  o.out = platform::Output::null();
  o.err = platform::Output::null();
  auto p = platform::Process::start(std::move(o));
  if (!p) {
    base::log::warn("failed to start kokoro process", {{"error", p.error()}});
    return false;
  }
  auto proc = std::make_shared<platform::Process>(std::move(*p));
  {
    std::lock_guard lk(s_->speechMu);
    s_->current = proc;
  }
  std::vector<std::string> player = o_.player;
  player.push_back(wav);
  // Playback waits for the player to exit, so the WAV file is deleted after it has been played,
  // and also when synthesis failed. Both steps hold copies, because this object may be gone by
  // then.
  finish(s_, proc, text, "kokoro speech process finished with error", [player, wav] {
    auto r = runCollect(player, true);
    if (!r || !r->status.success())
      base::log::debug("kokoro playback failed", {{"error", runError(r)}, {"output", r ? base::trim(r->out) : ""}});
  }, [wav] { (void)platform::unlinkPath(wav); });
  return true;
}

}  // namespace velunor::speech
