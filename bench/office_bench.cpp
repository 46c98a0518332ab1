// The text search of the file tools reads in overlapping blocks: its memory stays flat however
// large the file. Run by hand: build/bin/velunor_bench_office.
#include <benchmark/benchmark.h>

#include <string>

#include "app/tools/office/office_tools.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace {

void BM_SearchTextLargeFile(benchmark::State& state) {
  velunor::platform::TempDir tmp;
  std::string path = tmp.file("big.txt");
  {
    auto fd = velunor::platform::openForWrite(path, 0644, true);
    int out = fd ? fd->get() : -1;
    std::string block(1 << 20, 'a');
    for (int64_t i = 0; i < state.range(0); ++i) (void)velunor::platform::writeAllTo(out, block);
    (void)velunor::platform::writeAllTo(out, "needle");
  }
  for (auto _ : state) {
    auto fd = velunor::platform::openForRead(path);
    auto snippet = velunor::tools::searchText(fd ? fd->get() : -1, "needle");
    benchmark::DoNotOptimize(snippet);
  }
  state.counters["maxRSS_MiB"] = static_cast<double>(velunor::platform::peakResidentKiB()) / 1024.0;
  state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
}
BENCHMARK(BM_SearchTextLargeFile)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
