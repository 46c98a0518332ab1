// The text search of the file tools reads in overlapping blocks: its memory stays flat however
// large the file. Run by hand: build/bin/velunor_bench_office.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "app/tools/office/office_tools.hpp"
#include "platform/fs.hpp"

namespace {

void BM_SearchTextLargeFile(benchmark::State& state) {
  velunor::platform::TempDir tmp;
  std::string path = tmp.file("big.txt");
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string block(1 << 20, 'a');
    for (int64_t i = 0; i < state.range(0); ++i) (void)!::write(fd, block.data(), block.size());
    (void)!::write(fd, "needle", 6);
    ::close(fd);
  }
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    auto snippet = velunor::tools::searchText(fd, "needle");
    ::close(fd);
    benchmark::DoNotOptimize(snippet);
  }
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  state.counters["maxRSS_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
}
BENCHMARK(BM_SearchTextLargeFile)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
