#pragma once
// Speech output: replies read aloud by espeak-ng (the "system" engine), or by the Kokoro voice
// model run by a Python interpreter when everything it needs is in place, else by espeak-ng. At
// most one utterance is current; a new one stops it. Shared by the desktop window and the voice
// tools. Every method may block (process runs, first-use downloads): call it off the main thread.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace velunor::speech {

struct installedVoice {
  std::string Name, Lang, Gender, Age, Description;
  // The "Other Languages" espeak-ng lists, each with its priority (smaller is preferred).
  std::vector<std::pair<std::string, int>> Languages;
};
void to_json(nlohmann::json& j, const installedVoice& v);

using PythonCommand = std::vector<std::string>;

// A download source: its address and the SHA-256 digest (hex) the file must have, and the
// settings' stem that configures them ("VELUNOR_KOKORO_MODEL" for _URL and _SHA256). An empty
// address or digest refuses the download.
struct Source {
  std::string url, sha256;
  std::string setting = {};
};

struct SpeechOptions {
  // "<cache>/Velunor AI" holds the managed Python and the Kokoro model files (folders 0700).
  std::string cacheDir;
  // Reply scripts and WAV files; the per-user private temporary folder when empty.
  std::string tempDir;
  std::string espeak = "espeak-ng";
  // Plays a WAV file to its end.
  std::vector<std::string> player = {"ffplay", "-nodisp", "-autoexit", "-loglevel", "error"};
  // The interpreters tried, in order; the system's python3 first by default.
  std::function<std::vector<PythonCommand>()> pythonCandidates;
  // pip specification -> exact version; the four Kokoro packages must all be pinned to install.
  std::map<std::string, std::string> pins;
  Source kokoroModel, kokoroVoices, managedPython, getPip;
  std::chrono::minutes downloadLimit{15};
};

// The options from the environment: VELUNOR_KOKORO_MODEL_URL/_SHA256, VELUNOR_KOKORO_VOICES_URL/
// _SHA256, VELUNOR_MANAGED_PYTHON_URL/_SHA256, VELUNOR_GET_PIP_URL/_SHA256 (all empty by default),
// "Velunor AI" in the user's local data folder (in the per-user private temporary folder when that
// is unknown) and the tools' pinned packages.
SpeechOptions defaultSpeechOptions();

class SpeechOutput {
 public:
  explicit SpeechOutput(SpeechOptions o);
  ~SpeechOutput();

  // The espeak-ng voices; nullopt when listing fails.
  std::optional<std::vector<installedVoice>> listInstalledVoices();
  // Whether a speaking or synthesis process was started (false for blank text, which leaves the
  // current utterance alone).
  bool speakText(const std::string& text, const std::string& voiceName, const std::string& voiceEngine);
  // Whether a current process was ended.
  bool stopSpeech();
  // espeak-ng's speech of the text written to a WAV file.
  base::Result<> synthesizeToFile(const std::string& text, const std::string& voiceName, const std::string& wavPath);

  // Kokoro's preparation, as speaking does it: the interpreter, its packages and the two model files.
  base::Result<PythonCommand> resolvePythonForVoice();
  // The first candidate that reports Python 3.9 to 3.12; nullopt when none does.
  std::optional<PythonCommand> findQualifiedPython();
  base::Result<> ensureKokoroPackages(const PythonCommand& python);
  base::Result<std::pair<std::string, std::string>> ensureKokoroAssets();
  // The managed runtime's interpreter ("<cache>/python-3.12.10/bin/python3"), set up first when its
  // ".ready" marker is missing: download, extraction, site-packages, the pinned pip.
  base::Result<std::string> ensureManagedPythonForVoice();
  std::string managedPythonRuntimeDir() const;
  std::string kokoroRuntimeDir() const;

  struct State;

 private:
  bool speakTextWithSystem(const std::string& text, const std::string& voiceName);
  bool speakTextWithKokoro(const std::string& text, const std::string& voiceName);
  SpeechOptions o_;
  std::shared_ptr<State> s_;
};

// "system" (trimmed, any case) or "kokoro" for everything else.
std::string normalizeVoiceEngine(const std::string& engine);
// Without a "kokoro:" prefix, lower-cased; "bf_emma" when empty.
std::string normalizeKokoroVoiceName(const std::string& voice);
// "en-gb" for the British voices (bf_, bm_), "en-us" otherwise.
std::string kokoroLanguage(const std::string& voice);
// The major and minor version the interpreter reports.
base::Result<std::pair<int, int>> pythonVersionForCommand(const PythonCommand& python);
// The "-v" argument for a voice espeak-ng lists by language, name or file, in any letter case
// (a listed name's "_" stand for the blanks espeak-ng wants); else for a language code ("fr",
// "pt_BR") or an English language name ("French") the voice of that language espeak-ng prefers;
// nullopt when it lists none such.
std::optional<std::string> espeakVoiceArgument(const std::vector<installedVoice>& installed, const std::string& voice);
// Downloads the source to `dest` unless a non-empty file with the source's digest is there (one
// that differs is removed and fetched again). "<dest>.lock" is held exclusively from the check to
// the rename; the body streams into "<dest>.download", whose bytes on disk must have the digest
// before it takes the final name, so a partial or wrong file never does.
base::Result<> downloadFileIfMissing(const Source& source, const std::string& dest, std::chrono::minutes limit);
// The managed runtime's archive extracted into `dest`; an entry whose name leads out of it stops
// the extraction with "zip entry escaped output dir: <name>" before anything is written.
base::Result<> unzipManagedPython(const std::string& zipPath, const std::string& dest);
// "import site" made active in the runtime's python*._pth file.
base::Result<> ensureEmbeddedPythonSitePackages(const std::string& runtimeDir);
// The script the interpreter runs to synthesise one reply.
const std::string& kokoroReplyScript();

}  // namespace velunor::speech
