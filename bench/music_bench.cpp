// The beat synthesiser: the default bed (108 BPM, 8 bars, 784,000 samples) and the longest one the
// tool allows (50 BPM, 128 bars: 27,095,040 samples, about 217 MB of doubles and a 54 MB WAV).
#include <benchmark/benchmark.h>

#include "app/tools/music/beat_synth.hpp"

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

}  // namespace

BENCHMARK_MAIN();
