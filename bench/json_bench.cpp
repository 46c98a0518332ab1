// Reading JSON objects of 10,000 to 80,000 keys: the ordered reader of every route, the stream line
// reader of model replies and the store's normalizing writer. Each is linear: the time per key
// (items_per_second) stays about the same from the smallest object to the largest. The library's
// own ordered parse, which scans its object for every key, is the quadratic baseline.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "api/stream_line.hpp"
#include "base/json.hpp"

namespace {

using namespace velunor;

std::string wideObject(int64_t keys) {
  std::string s = "{";
  for (int64_t k = 0; k < keys; ++k) s += "\"key" + std::to_string(k) + "\":" + std::to_string(k) + ",";
  s.back() = '}';
  return s;
}

void keyCounts(benchmark::internal::Benchmark* b) {
  for (int64_t n : {10'000, 20'000, 40'000, 80'000}) b->Arg(n);
}

template <class Read>
void readWide(benchmark::State& state, Read read) {
  const std::string text = wideObject(state.range(0));
  for (auto _ : state) {
    if (!read(text)) state.SkipWithError("not read");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ParseOrdered(benchmark::State& state) {
  readWide(state, [](const std::string& t) { return base::json::parseOrdered(t).has_value(); });
}
BENCHMARK(BM_ParseOrdered)->Apply(keyCounts)->Unit(benchmark::kMillisecond);

void BM_StreamLine(benchmark::State& state) {
  readWide(state, [](const std::string& t) { return api::parseStreamLine(t).has_value(); });
}
BENCHMARK(BM_StreamLine)->Apply(keyCounts)->Unit(benchmark::kMillisecond);

void BM_Normalized(benchmark::State& state) {
  readWide(state, [](const std::string& t) {
    std::string out;
    base::json::appendNormalized(out, t);
    return out.size() > 4;
  });
}
BENCHMARK(BM_Normalized)->Apply(keyCounts)->Unit(benchmark::kMillisecond);

void BM_LibraryOrderedParse(benchmark::State& state) {
  readWide(state, [](const std::string& t) { return nlohmann::ordered_json::parse(t).size() > 0; });
}
BENCHMARK(BM_LibraryOrderedParse)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
