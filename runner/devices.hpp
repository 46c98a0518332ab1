#pragma once
// The compute devices the runner reports at start: this machine's CPU, read from /proc, and the
// log lines that announce it and the default context length.
#include <cstdint>
#include <string>
#include <string_view>

namespace velunor::runner {

struct ComputeDevice {
  std::string id;
  std::string library;
  std::string variant;  // the widest vector instruction set the CPU has
  std::string compute;  // logical processors
  std::string driver;   // the kernel
  std::string name;
  std::string total;  // memory, "23.5 GiB"
  std::string available;
};

// From the texts of /proc/cpuinfo and /proc/meminfo and the kernel release.
ComputeDevice DescribeCpu(std::string_view cpuinfo, std::string_view meminfo, std::string_view kernel);
// The same, read from this machine.
ComputeDevice ThisCpu();

// No video memory here, so the default context is the smallest the built-in models use.
inline constexpr int64_t kDefaultNumCtx = 4096;

// The fields of the log line 'msg="inference compute"', every value in double quotes (a quote in
// a value would end it early, so quotes and line ends are replaced by blanks).
std::string ComputeFields(const ComputeDevice& d);

// "1.5 GiB" style text of a byte count.
std::string HumanBytes(uint64_t bytes);

// Writes the start-up lines to standard error: one "inference compute" line per device, then
// the default context line.
void LogDevices(const ComputeDevice& cpu);

}  // namespace velunor::runner
