/*
 * Checks the CPU description built from saved /proc text, its passage through the log format, and
 * the wording of byte counts. The first two cases share one fixture, so the values the
 * supervisor's reader returns can be compared with those the description was built with.
 */
#include "runner/devices.hpp"

#include <gtest/gtest.h>

#include "app/server/inference.hpp"
#include "platform/fs.hpp"

namespace velunor::runner {
namespace {

using namespace std::chrono_literals;

ComputeDevice fixture() {
  // The kernel release is passed in as text, so the result does not depend on the machine that
  // runs the test.
  return DescribeCpu(*platform::readFile(VELUNOR_TESTDATA "/cpuinfo"), *platform::readFile(VELUNOR_TESTDATA "/meminfo"),
                     "6.1.0-18-amd64");
}

TEST(Devices, DescribesTheCpuFromProc) {
  ComputeDevice d = fixture();
  EXPECT_EQ(d.library, "cpu");
  EXPECT_EQ(d.variant, "avx512f");
  EXPECT_EQ(d.compute, "2 threads");
  EXPECT_EQ(d.driver, "Linux 6.1.0-18-amd64");
  EXPECT_EQ(d.name, "Intel(R) Xeon(R) \"Gold\" 6338 CPU @ 2.00GHz");
  EXPECT_EQ(d.total, "15.6 GiB");
  EXPECT_EQ(d.available, "7.8 GiB");

  // Without a model name the device is called CPU, and empty memory text leaves the total empty
  // rather than zero.
  ComputeDevice bare = DescribeCpu("processor : 0\nflags : fpu\n", "", "");
  EXPECT_EQ(bare.variant, "");
  EXPECT_EQ(bare.name, "CPU");
  EXPECT_EQ(bare.total, "");
}

TEST(Devices, TheSupervisorReadsTheLinesBack) {
  // The reader of the runner log is the judge of the format: every key quoted, quotes in a value
  // must not end it early.
  platform::TempDir dir;
  // The second line supplies the default context length that the reader returns beside the
  // devices.
  std::string log = "time=x level=INFO source=devices.cpp:1 msg=\"inference compute\" " + ComputeFields(fixture()) +
                    "\nlevel=INFO msg=\"vram-based default context\" total_vram=\"0 B\" default_num_ctx=4096\n";
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("server.log"), log));
  auto [ctx, cancel] = base::Context::background().withTimeout(5s);
  auto info = server::GetInferenceInfo(ctx, dir.file("server.log"));
  ASSERT_TRUE(info.has_value()) << info.error().message();
  ASSERT_EQ(info->Computes.size(), 1u);
  const auto& c = info->Computes[0];
  EXPECT_EQ(c.Library, "cpu");
  EXPECT_EQ(c.Variant, "avx512f");
  EXPECT_EQ(c.Compute, "2 threads");
  EXPECT_EQ(c.Driver, "Linux 6.1.0-18-amd64");
  // Each quote in the name comes back as a space, which next to the space already there makes two
  // on either side of Gold.
  EXPECT_EQ(c.Name, "Intel(R) Xeon(R)  Gold  6338 CPU @ 2.00GHz");
  EXPECT_EQ(c.VRAM, "15.6 GiB");
  EXPECT_EQ(info->DefaultContextLength, 4096);
}

TEST(Devices, HumanBytes) {
  EXPECT_EQ(HumanBytes(0), "0 B");
  EXPECT_EQ(HumanBytes(1023), "1023 B");
  // 1536 / 1024 = 1.5, shown with one decimal, while counts below 1024 stay whole bytes.
  EXPECT_EQ(HumanBytes(1536), "1.5 KiB");
  EXPECT_EQ(HumanBytes(3ull << 30), "3.0 GiB");
}

}  // namespace
}  // namespace velunor::runner
