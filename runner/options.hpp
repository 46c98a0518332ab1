#pragma once
// What the runner is told by its environment.
#include <chrono>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace velunor::runner {

// The runner's own switches.
inline constexpr const char* kCaptureEnv = "VELUNOR_RUNNER_CAPTURE";               // file: one JSON line per request
inline constexpr const char* kChunkDelayEnv = "VELUNOR_RUNNER_CHUNK_DELAY";        // "20ms", "0", or milliseconds
inline constexpr const char* kIgnoreSignalsEnv = "VELUNOR_RUNNER_IGNORE_SIGNALS";  // flag
inline constexpr const char* kUserEnv = "VELUNOR_RUNNER_USER";                     // "Name <email>": signed in
inline constexpr const char* kAnswerBytesEnv = "VELUNOR_RUNNER_ANSWER_BYTES";      // echo this many bytes

inline constexpr std::chrono::milliseconds kDefaultChunkDelay{5};
inline constexpr const char* kVersion = "0.1.0";

struct Options {
  std::string listen = "127.0.0.1:0";  // address to bind
  std::string models;                  // the models folder, for the log
  std::string capturePath;             // empty: no capture
  std::chrono::milliseconds chunkDelay = kDefaultChunkDelay;
  bool ignoreSignals = false;
  size_t answerBytes = 0;  // 0: the echo is the message itself
  std::string userName;  // empty: nobody is signed in
  std::string userEmail;
  bool cloudDisabled = false;
  // Browser origins admitted besides this machine's own pages; "*" in an entry matches any text.
  std::vector<std::string> origins;
};

// Reads the environment: VELUNOR_HOST, else TARNIK_HOST, parsed as the program parses the runner's
// address; VELUNOR_MODELS, else TARNIK_MODELS, else the default models folder; VELUNOR_NO_CLOUD,
// else TARNIK_NO_CLOUD; VELUNOR_ORIGINS, else TARNIK_ORIGINS (comma-separated); and the runner's
// own switches above. An unreadable delay is logged and
// the default used.
base::Result<Options> OptionsFromEnvironment();

}  // namespace velunor::runner
