#pragma once
// Tests only: media fixtures made at run time with the real ffmpeg, read back with ffprobe, and an
// ffmpeg shim that logs each run's arguments before it hands over to the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace velunor::tools::mediatest {

// A program of the system, found on the PATH the test started with.
inline std::string systemProgram(const std::string& name) {
  static const std::string path = platform::getEnv("PATH");
  auto found = platform::lookPath(name, path);
  return found ? *found : name;
}

// Runs a helper program; a failure fails the test. The standard output is returned.
inline std::string runProgram(std::vector<std::string> argv) {
  std::string name = argv.empty() ? "" : argv.front();
  platform::ProcessOptions opts;
  opts.argv = std::move(argv);
  opts.out = platform::Output::capture();
  opts.err = platform::Output::capture();
  auto res = platform::run(base::Context::background(), std::move(opts));
  if (!res) {
    ADD_FAILURE() << "start " << name << ": " << res.error().message();
    return "";
  }
  if (!res->status.success()) ADD_FAILURE() << name << " failed: " << res->status.text() << "\n" << res->out << res->err;
  return res->out;
}

inline void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {systemProgram("ffmpeg"), "-y", "-hide_banner", "-loglevel", "error"});
  runProgram(std::move(args));
}

// A sine tone as 16-bit PCM WAV.
inline void makeTone(const std::string& path, double freq = 440, int rate = 44100, double seconds = 1) {
  ffmpeg({"-f", "lavfi", "-i",
          "sine=frequency=" + std::to_string(freq) + ":sample_rate=" + std::to_string(rate) +
              ":duration=" + std::to_string(seconds),
          "-c:a", "pcm_s16le", path});
}

// A still of one colour.
inline void makeImage(const std::string& path, const std::string& color = "red", int w = 64, int h = 64) {
  ffmpeg({"-f", "lavfi", "-i", "color=c=" + color + ":s=" + std::to_string(w) + "x" + std::to_string(h), "-frames:v",
          "1", path});
}

// A black H.264 clip with a 440 Hz AAC sound.
inline void makeClip(const std::string& path, double seconds = 2, int w = 320, int h = 240) {
  std::string d = std::to_string(seconds);
  ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=" + std::to_string(w) + "x" + std::to_string(h) + ":r=25:d=" + d, "-f",
          "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + d, "-c:v", "libx264", "-pix_fmt",
          "yuv420p", "-c:a", "aac", "-shortest", path});
}

// ffprobe's streams and format.
inline OJson probe(const std::string& path) {
  std::string out = runProgram({systemProgram("ffprobe"), "-v", "error", "-show_streams", "-show_format", "-of",
                                "json", path});
  auto j = OJson::parse(out, nullptr, false);
  return j.is_discarded() ? OJson::object() : j;
}

inline double durationSeconds(const OJson& probed) {
  const auto& f = probed.value("format", OJson::object());
  return f.contains("duration") ? std::stod(f["duration"].get<std::string>()) : -1;
}

// The first stream of a kind ("audio", "video"); null when there is none.
inline OJson stream(const OJson& probed, const std::string& kind) {
  for (const auto& s : probed.value("streams", OJson::array())) {
    if (s.value("codec_type", "") == kind) return s;
  }
  return nullptr;
}

// The sound as mono 16-bit samples at `rate`.
inline std::vector<int16_t> samples(const std::string& path, int rate) {
  std::string raw = runProgram({systemProgram("ffmpeg"), "-hide_banner", "-loglevel", "error", "-i", path, "-f", "s16le",
                                "-ac", "1", "-ar", std::to_string(rate), "-acodec", "pcm_s16le", "-"});
  std::vector<int16_t> out(raw.size() / 2);
  std::memcpy(out.data(), raw.data(), out.size() * 2);
  return out;
}

// The frequency of a pure tone, from its upward zero crossings.
inline double toneFrequency(const std::string& path) {
  constexpr int kRate = 44100;
  auto s = samples(path, kRate);
  // Skip the edges, where fades and filter start-up blur the wave.
  size_t from = s.size() / 10, to = s.size() - s.size() / 10;
  if (to <= from + 2) return 0;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) crossings += s[i - 1] < 0 && s[i] >= 0;
  return crossings * double(kRate) / double(to - from);
}

// ffmpeg's silencedetect (below `noiseDb` for at least `minSeconds`): each silence's start, in order.
inline std::vector<double> silenceStarts(const std::string& path, double noiseDb = -50, double minSeconds = 0.5) {
  std::string out = runProgram({systemProgram("ffmpeg"), "-hide_banner", "-loglevel", "error", "-i", path, "-af",
                                "silencedetect=noise=" + std::to_string(noiseDb) + "dB:d=" + std::to_string(minSeconds) +
                                    ",ametadata=mode=print:file=-",
                                "-f", "null", "-"});
  std::vector<double> starts;
  const std::string key = "lavfi.silence_start=";
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
    starts.push_back(std::stod(out.substr(at + key.size())));
  }
  return starts;
}

// The integrated loudness (LUFS) by ffmpeg's ebur128; NaN when it gave none.
inline double integratedLoudness(const std::string& path) {
  std::string out = runProgram({systemProgram("ffmpeg"), "-hide_banner", "-loglevel", "error", "-i", path, "-af",
                                "ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I:file=-", "-f", "null", "-"});
  const std::string key = "lavfi.r128.I=";
  size_t at = out.rfind(key);
  return at == std::string::npos ? std::nan("") : std::stod(out.substr(at + key.size()));
}

// One frame at `second` as RGB bytes, scaled to w×h.
inline std::string frameRGB(const std::string& path, double second, int w, int h) {
  return runProgram({systemProgram("ffmpeg"), "-hide_banner", "-loglevel", "error", "-ss", std::to_string(second), "-i",
                     path, "-frames:v", "1", "-vf", "scale=" + std::to_string(w) + ":" + std::to_string(h), "-f",
                     "rawvideo", "-pix_fmt", "rgb24", "-"});
}

// Pixels whose three channels are all at least `min`.
inline int brightPixels(const std::string& rgb, int min = 200) {
  int n = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    n += uint8_t(rgb[i]) >= min && uint8_t(rgb[i + 1]) >= min && uint8_t(rgb[i + 2]) >= min;
  }
  return n;
}

// One logged ffmpeg run.
struct ShimRun {
  std::string fontconfig;  // FONTCONFIG_FILE as the run saw it; "(unset)" when unset
  std::vector<std::string> args;

  // The argument after the first `flag`; "" when missing.
  std::string after(const std::string& flag) const {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == flag) return args[i + 1];
    }
    return "";
  }
  // Position of the first `arg`; -1 when missing.
  int indexOf(const std::string& arg) const {
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == arg) return int(i);
    }
    return -1;
  }
};

// bin/ffmpeg: logs the environment's FONTCONFIG_FILE and the arguments of each run, copies every
// "velunor-video-*" file it is given into copies/, then runs the real ffmpeg (or, log-only, ends
// with success at once: for argument checks that need no output; it leaves an empty file at each
// staged output it is given, so that the tool can place it). A staged input (a link to one of the
// tool's descriptors) is logged as the file it reads; a staged output as the path below
// stagedOutputsIn()'s folder with the same last element.
class FFmpegShim {
 public:
  enum Mode { Render, LogOnly };
  explicit FFmpegShim(Mode mode = Render) : FFmpegShim("", mode) {}
  // Placed at `programPath` instead of bin/ffmpeg when given.
  explicit FFmpegShim(const std::string& programPath, Mode mode = Render) : dir_("velunor-ffmpeg-shim-") {
    program_ = programPath.empty() ? dir_.file("bin/ffmpeg") : programPath;
    platform::makeDirs(program_.substr(0, program_.rfind('/')));
    platform::makeDirs(dir_.file("copies"));
    std::string script = "#!/bin/sh\n"
                         "printf '%s\\0' \"${FONTCONFIG_FILE-(unset)}\" \"$#\" >> '" + log() + "'\n"
                         "for a in \"$@\"; do case \"$a\" in */stage-*/in*_/*) [ -L \"$a\" ] && a=$(readlink -f \"$a\");; esac; "
                         "printf '%s\\0' \"$a\" >> '" + log() + "'; done\n"
                         "for a in \"$@\"; do case \"$a\" in */velunor-video-*) [ -f \"$a\" ] && cp \"$a\" '" +
                         dir_.file("copies") + "/';; esac; done\n" +
                         (mode == LogOnly ? std::string("for a in \"$@\"; do case \"$a\" in */stage-*/out*_/*) : > \"$a\";; esac; done\nexit 0\n")
                                          : "exec '" + systemProgram("ffmpeg") + "' \"$@\"\n");
    EXPECT_TRUE(platform::writeFileAtomic(program_, script, 0755).has_value());
  }

  const std::string& program() const { return program_; }
  std::string binDir() const { return program_.substr(0, program_.rfind('/')); }
  std::string copies() const { return dir_.file("copies"); }
  std::string log() const { return dir_.file("argv.log"); }
  // PATH with the shim's folder first.
  std::string pathFirst() const { return binDir() + ":" + systemPathValue(); }
  static const std::string& systemPathValue() {
    static const std::string path = platform::getEnv("PATH");
    return path;
  }

  // Staged outputs are logged as the same names in `dir`.
  void stagedOutputsIn(std::string dir) { outputsIn_ = std::move(dir); }

  std::vector<ShimRun> runs() const {
    std::vector<ShimRun> out;
    auto raw = platform::readFile(log());
    if (!raw) return out;
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t i = 0; i < raw->size(); ++i) {
      if ((*raw)[i] == '\0') {
        fields.push_back(raw->substr(start, i - start));
        start = i + 1;
      }
    }
    for (size_t i = 0; i + 1 < fields.size();) {
      ShimRun run{fields[i], {}};
      size_t n = std::stoul(fields[i + 1]);
      i += 2;
      for (size_t k = 0; k < n && i < fields.size(); ++k) run.args.push_back(unstaged(fields[i++]));
      out.push_back(std::move(run));
    }
    return out;
  }
  // The one run the test expects.
  ShimRun only() const {
    auto all = runs();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? ShimRun{} : all.back();
  }

 private:
  std::string unstaged(std::string arg) const {
    size_t stage = arg.find("/stage-");
    size_t out = stage == std::string::npos ? std::string::npos : arg.find("/out", stage + 1);
    if (outputsIn_.empty() || out == std::string::npos || out != arg.find('/', stage + 1)) return arg;
    return outputsIn_ + arg.substr(arg.rfind('/'));
  }

  platform::TempDir dir_;
  std::string program_;
  std::string outputsIn_;
};

}  // namespace velunor::tools::mediatest
