/*
 * Lets voice tests run speech synthesis without fetching a real model. Constructing the stub
 * starts the server, writes two Python packages into a temporary directory and sets the
 * environment to find them. A test then passes options() to the engine directly, or calls
 * useSettings() so that tools arrive at the same URLs and hashes. The hit counters tell what was
 * downloaded, and seen() reads back the log that the Python side appends to.
 */
#pragma once
// Tests only: a loopback server for the two Kokoro model files and stand-in kokoro_onnx and
// onnxruntime modules (a 440 Hz tone comes back; each call is logged as one JSON line) put on
// PYTHONPATH for Debian's python3, numpy and soundfile.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/speech/speech.hpp"
#include "app/tools/tool.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"
#include "net/http/server.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools::voicetest {

class KokoroStub {
 public:
  static constexpr const char* kModel = "model bytes";
  static constexpr const char* kVoices = "voice table";

  KokoroStub() {
    server_ = std::make_unique<http::Server>([this](http::ResponseWriter& w, http::Request& r) {
      if (r.url.path == "/model.onnx") {
        ++modelHits;
        (void)w.write(kModel);
      } else if (r.url.path == "/voices.bin") {
        ++voicesHits;
        (void)w.write(kVoices);
      } else {
        w.writeHeader(404);
      }
    });
    EXPECT_TRUE(server_->listen("127.0.0.1:0").has_value());
    platform::makeDirs(dir_.file("py/kokoro_onnx"));
    platform::makeDirs(dir_.file("py/onnxruntime"));
    EXPECT_TRUE(platform::writeFileAtomic(dir_.file("py/onnxruntime/__init__.py"), ""));
    // The class opens both files as text and logs their contents, so a test can compare them with
    // kModel and kVoices. The tone is 12000 samples at 24000 per second, which is half a second of
    // sound.
    EXPECT_TRUE(platform::writeFileAtomic(dir_.file("py/kokoro_onnx/__init__.py"), R"py(import json
import os
import numpy as np


class Kokoro:
    def __init__(self, model, voices):
        self.model = open(model).read()
        self.voices = open(voices).read()

    def create(self, text, voice, lang):
        with open(os.environ["VELUNOR_TEST_KOKORO_LOG"], "a", encoding="utf-8") as log:
            log.write(json.dumps({"text": text, "voice": voice, "lang": lang, "model": self.model,
                                  "voices": self.voices}) + "\n")
        t = np.arange(12000) / 24000.0
        return (0.4 * np.sin(2 * np.pi * 440 * t)).astype(np.float32), 24000
)py"));
    env_.set("PYTHONPATH", dir_.file("py"));
    // The Python class looks this variable up with os.environ[...], which raises KeyError when it
    // is not set.
    log_.set("VELUNOR_TEST_KOKORO_LOG", dir_.file("kokoro.log"));
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_->port()) + path; }
  std::string cacheDir() const { return dir_.file("data/Velunor AI"); }

  // The options the engine is given directly.
  speech::SpeechOptions options() const {
    auto o = speech::defaultSpeechOptions();
    o.cacheDir = cacheDir();
    // The hash is taken from the same constant that the server sends, so changing kModel keeps the
    // two in step.
    o.kokoroModel = {url("/model.onnx"), base::crypto::sha256Hex(kModel), "VELUNOR_KOKORO_MODEL"};
    o.kokoroVoices = {url("/voices.bin"), base::crypto::sha256Hex(kVoices), "VELUNOR_KOKORO_VOICES"};
    return o;
  }
  // The same through the settings, for tools that read them.
  void useSettings() {
    // This is the parent of cacheDir(), which adds the "Velunor AI" folder itself.
    settings_.emplace_back(std::make_unique<platform::ScopedEnv>("LOCALAPPDATA", dir_.file("data")));
    settings_.emplace_back(std::make_unique<platform::ScopedEnv>("VELUNOR_KOKORO_MODEL_URL", url("/model.onnx")));
    settings_.emplace_back(
        std::make_unique<platform::ScopedEnv>("VELUNOR_KOKORO_MODEL_SHA256", base::crypto::sha256Hex(kModel)));
    settings_.emplace_back(std::make_unique<platform::ScopedEnv>("VELUNOR_KOKORO_VOICES_URL", url("/voices.bin")));
    settings_.emplace_back(
        std::make_unique<platform::ScopedEnv>("VELUNOR_KOKORO_VOICES_SHA256", base::crypto::sha256Hex(kVoices)));
  }

  // The calls the stand-in saw, oldest first.
  std::vector<OJson> seen() const {
    std::vector<OJson> out;
    // Before the first call there is no log file; the empty text then yields no entries, not an
    // error.
    for (const auto& line : base::split(base::trim(platform::readFile(dir_.file("kokoro.log")).value_or("")), "\n"))
      if (!line.empty()) out.push_back(OJson::parse(line));
    return out;
  }

  std::atomic<int> modelHits{0}, voicesHits{0};

 private:
  // Members are destroyed in reverse order, so the environment objects go first, then the server,
  // and the directory last.
  platform::TempDir dir_{"velunor-voice-kokoro-"};
  std::unique_ptr<http::Server> server_;
  platform::ScopedEnv env_, log_;
  std::vector<std::unique_ptr<platform::ScopedEnv>> settings_;
};

}  // namespace velunor::tools::voicetest
