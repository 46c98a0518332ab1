// The beat synthesiser: the default bed (108 BPM, 8 bars, 784,000 samples) and the longest one the
// tool allows (50 BPM, 128 bars: 27,095,040 samples, about 217 MB of doubles and a 54 MB WAV).
// The audio-to-MIDI step on a voiced melody: 60 s with numpy's lag sums, 10 s with the plain loop
// (numpy hidden from the script), so the two per-second figures can be compared.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "app/tools/music/beat_synth.hpp"
#include "app/tools/music/music_tools.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace {

using velunor::tools::beatWavOptions;
using velunor::tools::buildBeatWavAdvanced;

const beatWavOptions kDefaults{"full", "pulse", "clean", "auto", "medium", "neutral"};

void BM_BeatDefaults(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(buildBeatWavAdvanced(108, 8, "hiphop", "straight", "balanced", kDefaults));
}
BENCHMARK(BM_BeatDefaults)->Unit(benchmark::kMillisecond);

void BM_BeatLongest(benchmark::State& state) {
  const beatWavOptions busy{"drop", "walk", "airy", "arp", "high", "warm"};
  for (auto _ : state) {
    std::string wav = buildBeatWavAdvanced(50, 128, "cinematic", "swing", "busy", busy);
    state.counters["wav_bytes"] = double(wav.size());
    benchmark::DoNotOptimize(wav);
  }
}
BENCHMARK(BM_BeatLongest)->Unit(benchmark::kMillisecond)->Iterations(1);

// A 22,050 Hz mono melody: 0.5-s notes climbing a scale, 0.1 s apart.
std::string melodyWAV(int seconds) {
  constexpr int kRate = 22050;
  const double scale[] = {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25};
  std::string pcm;
  for (int64_t i = 0; i < int64_t(seconds) * kRate; ++i) {
    double t = double(i % (kRate * 6 / 10)) / kRate;
    double f = scale[(i / (kRate * 6 / 10)) % 8];
    double v = t < 0.5 ? 0.5 * std::sin(2 * M_PI * f * t) : 0;
    auto s = int16_t(v * 32767);
    pcm.push_back(char(s & 0xff));
    pcm.push_back(char((s >> 8) & 0xff));
  }
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  return "RIFF" + u32(36 + uint32_t(pcm.size())) + "WAVEfmt " + u32(16) + std::string("\x01\x00\x01\x00", 4) +
         u32(kRate) + u32(kRate * 2) + std::string("\x02\x00\x10\x00", 4) + "data" + u32(uint32_t(pcm.size())) + pcm;
}

void audioToMIDI(benchmark::State& state, int seconds, bool hideNumpy) {
  velunor::platform::TempDir work;
  velunor::platform::writeFileAtomic(work.file("melody.wav"), melodyWAV(seconds));
  std::optional<velunor::platform::ScopedEnv> path;
  if (hideNumpy) {
    velunor::platform::makeDirs(work.file("hide/numpy"));
    velunor::platform::writeFileAtomic(work.file("hide/numpy/__init__.py"), "raise ImportError('hidden')\n");
    path.emplace("PYTHONPATH", work.file("hide"));
  }
  auto tool = velunor::tools::NewAudioToMIDITool({work.path(), false});
  for (auto _ : state) {
    auto res = tool->Execute(velunor::base::Context::background(),
                             {{"inputPath", "melody.wav"}, {"outputPath", "melody.mid"}});
    if (!res || res->result.value("ok", true) != true) state.SkipWithError("audio-to-MIDI failed");
  }
  state.counters["audio_seconds"] = seconds;
}

void BM_AudioToMIDINumpy60s(benchmark::State& state) { audioToMIDI(state, 60, false); }
BENCHMARK(BM_AudioToMIDINumpy60s)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_AudioToMIDILoop10s(benchmark::State& state) { audioToMIDI(state, 10, true); }
BENCHMARK(BM_AudioToMIDILoop10s)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
