/*
 * Feeds log texts to the scanner through real files and checks which devices and context length
 * come back, and when the scan counts as finished. Most cases use scanText, whose file never
 * changes, so an incomplete text can only run into its time budget. One test appends to the file
 * from a second thread to show that a pass which ended too early is repeated.
 */
#include "app/server/inference.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/log.hpp"

#include "platform/fs.hpp"

namespace velunor::server {
namespace {

using namespace std::chrono_literals;

// Mixes bare values with quoted ones that contain spaces, so both patterns are needed to read this
// line. The CPU line below has no compute or driver key.
const char* kGpu =
    "time=x level=INFO msg=\"inference compute\" id=0 library=CUDA variant=v12 compute=8.6 driver=12.4 "
    "name=\"NVIDIA RTX 3060\" total=\"12.0 GiB\" available=\"11.1 GiB\"\n";
const char* kCpu = "time=x level=INFO msg=\"inference compute\" library=cpu variant=avx2 name=cpu total=\"31 GiB\"\n";

base::Result<InferenceInfo> scanText(const std::string& text, base::Context::Clock::duration budget = 2s) {
  platform::TempDir dir;
  EXPECT_TRUE(platform::writeFileAtomic(dir.file("server.log"), text).has_value());
  auto [ctx, cancel] = base::Context::background().withTimeout(budget);
  return GetInferenceInfo(ctx, dir.file("server.log"));
}

TEST(InferenceInfo, ReadsDevicesAndContextLength) {
  // The "start" line comes before any device and so does not end the block.
  auto info = scanText(std::string("start\n") + kGpu + kCpu + "level=INFO msg=\"vram-based default context\" default_num_ctx=8192\n");
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->Computes.size(), 2u);
  EXPECT_EQ(info->Computes[0].Library, "CUDA");
  EXPECT_EQ(info->Computes[0].Name, "NVIDIA RTX 3060");
  EXPECT_EQ(info->Computes[0].VRAM, "12.0 GiB");
  EXPECT_EQ(info->Computes[1].Variant, "avx2");
  EXPECT_EQ(info->Computes[1].Compute, "");  // no key on the line
  EXPECT_EQ(info->DefaultContextLength, 8192);
}

// Any ordinary line closes the block, which leaves the length at 0. In the second text the context
// line comes first and completes the pass at once, so the CPU line after it is not read.
TEST(InferenceInfo, EndsAtTheFirstLineAfterTheBlock) {
  auto info = scanText(std::string(kCpu) + "something else\n");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->Computes.size(), 1u);
  EXPECT_EQ(info->DefaultContextLength, 0);

  info = scanText("msg=\"vram-based default context\" default_num_ctx=4096\n" + std::string(kCpu));
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->Computes.empty());
  EXPECT_EQ(info->DefaultContextLength, 4096);
}

// The newline is removed before matching, so nothing follows "last" and the bare pattern fails,
// while "cpu" has a space after it.
TEST(InferenceInfo, BareValueAtLineEndIsEmpty) {
  auto info = scanText("msg=\"inference compute\" library=cpu name=last\nnext\n");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->Computes[0].Library, "cpu");
  EXPECT_EQ(info->Computes[0].Name, "");
}

// A byte that is not UTF-8 (a driver text in a legacy code page) is one more character to the patterns.
TEST(InferenceInfo, BytesThatAreNotUTF8StillMatch) {
  auto info = scanText("msg=\"inference compute\" driver=\"caf\xe9 1.0\" name=\xff\xfe library=cpu total=1\nnext\n");
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->Computes.size(), 1u);
  EXPECT_EQ(info->Computes[0].Library, "cpu");
  EXPECT_EQ(info->Computes[0].Driver, "caf\xe9 1.0");
  EXPECT_EQ(info->Computes[0].Name, "\xff\xfe");
}

TEST(InferenceInfo, BlockAtEndOfFileIsNotAResultYet) {
  // The device line is whole, but no line follows it. The budget of 300 ms allows more than one
  // pass, as the pause between passes is 100 ms.
  auto info = scanText(kCpu, 300ms);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().message(), "timeout scanning server log for inference compute details");
}

TEST(InferenceInfo, BlockAtEndOfFileIsReadAgainOnceALineFollows) {
  platform::TempDir dir;
  std::string log = dir.file("server.log");
  ASSERT_TRUE(platform::writeFileAtomic(log, std::string(kGpu) + kCpu).has_value());
  // Counts one per device line. It is atomic because the sink runs on the scanning thread while
  // the appender reads it.
  std::atomic<int> matched = 0;
  base::log::setSink([&](std::string_view line) {
    if (line.find("msg=Matched") != std::string_view::npos) ++matched;
  });
  auto [ctx, cancel] = base::Context::background().withTimeout(20s);
  // A pass logs two matches, so a count of 2 means that both lines have been read. Testing the
  // context as well lets the thread end if they never are, so that the join below returns.
  std::thread appender([&, ctx = ctx] {
    // Append only after a pass has read the block and discarded it.
    while (matched < 2 && !ctx.done()) std::this_thread::sleep_for(1ms);
    std::ofstream(log, std::ios::app) << "next line\n";
  });
  auto info = GetInferenceInfo(ctx, log);
  appender.join();
  // The sink refers to the local counter and must not outlive it.
  base::log::resetSink();
  ASSERT_TRUE(info.has_value());
  // Two and not more, although the block was read at least twice: each pass starts with an empty
  // list.
  ASSERT_EQ(info->Computes.size(), 2u);
  EXPECT_EQ(info->Computes[0].Library, "CUDA");
  EXPECT_EQ(info->Computes[1].Library, "cpu");
}

TEST(InferenceInfo, MissingLogTimesOut) {
  // The budget is shorter than the one second pause after a failed open, so the call ends on time
  // only because that pause also watches the context.
  auto [ctx, cancel] = base::Context::background().withTimeout(200ms);
  auto info = GetInferenceInfo(ctx, "/nonexistent/server.log");
  ASSERT_FALSE(info.has_value());
}

}  // namespace
}  // namespace velunor::server
