#pragma once
// The productivity tools: the machine's description, text summaries, the clock, waits and QR codes.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"
#include "base/time.hpp"

namespace velunor::tools {

// What the machine's own probe reports: osCaption, osVersion, cpuName, memoryGB and disks, any of
// them null when it cannot be read.
class SystemProbe {
 public:
  virtual ~SystemProbe() = default;
  virtual base::Result<OJson> probe(const base::Context& ctx) = 0;
};
// Reads /etc/os-release, the kernel release, /proc/cpuinfo, /proc/meminfo and the mounted file
// systems in this process.
std::shared_ptr<SystemProbe> linuxSystemProbe();

// The probe's inputs, replaceable in tests.
struct LinuxProbeSources {
  std::string osRelease = "/etc/os-release";
  std::string cpuInfo = "/proc/cpuinfo";
  std::string memInfo = "/proc/meminfo";
  std::string mounts = "/proc/self/mounts";
};
std::shared_ptr<SystemProbe> linuxSystemProbe(LinuxProbeSources sources);

std::shared_ptr<Tool> NewSystemInfoTool(std::shared_ptr<SystemProbe> probe = linuxSystemProbe());
std::shared_ptr<Tool> NewTextSummaryTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewCurrentDateTimeTool(std::function<base::Time()> now);
std::shared_ptr<Tool> NewAwaitManagerTool(
    const FileAccessPolicy& policy, std::function<base::Time()> now,
    std::function<base::Result<>(const base::Context&, std::chrono::nanoseconds)> sleep);
std::shared_ptr<Tool> NewQrCodeGeneratorTool(const FileAccessPolicy& policy);

// The summary lines of a system_info result.
std::string systemInfoSummary(const OJson& result);

// The summariser's pieces.
std::vector<std::string> splitSentences(std::string_view text);
std::vector<std::string> extractSummaryWords(std::string_view sentence);
std::string summarizeText(std::string_view text, int64_t n);

// "Thursday 17 December 2026 at 07:08:50 CET": the local time `t` in its zone, named by its
// abbreviation, or by its offset ("+0400") when the zone has none or only a numeric one.
std::string friendlyLocalTime(const std::tm& local);
// The nine keys of current_datetime for an instant, in the machine's zone.
OJson currentDateTimeResult(const base::Time& now);

}  // namespace velunor::tools
