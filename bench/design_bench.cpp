// The image editor's background removal on a 24-megapixel photo (6000 x 4000): a grey subject on
// a white ground with a white hole, so the corner fill and the edge ramp both cover large areas.
// The figure is the whole tool call: Python start-up, package checks, PNG decode and encode.
#include <benchmark/benchmark.h>

#include "app/tools/design/design_tools.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace {

void BM_RemoveBackground24MP(benchmark::State& state) {
  velunor::platform::TempDir work;
  velunor::platform::ProcessOptions make;
  make.argv = {"/usr/bin/python3", "-c",
               "import sys\nfrom PIL import Image, ImageDraw\nim = Image.new('RGB', (6000, 4000), 'white')\n"
               "d = ImageDraw.Draw(im)\nd.rectangle([800, 600, 5200, 3400], fill=(120, 120, 130))\n"
               "d.ellipse([2500, 1500, 3500, 2500], fill='white')\nim.save(sys.argv[1])",
               work.file("photo.png")};
  if (auto made = velunor::platform::run(velunor::base::Context::background(), std::move(make));
      !made || !made->status.success()) {
    state.SkipWithError("could not make the photo");
    return;
  }
  auto tool = velunor::tools::NewImageAssetTool({work.path(), false});
  velunor::tools::OJson args = {{"inputPath", "photo.png"}, {"outputPath", "cut.png"}, {"operation", "remove_background"}};
  for (auto _ : state) {
    auto res = tool->Execute(velunor::base::Context::background(), args);
    if (!res) {
      state.SkipWithError(res.error().message().c_str());
      return;
    }
  }
}
BENCHMARK(BM_RemoveBackground24MP)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
