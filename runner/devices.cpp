/*
 * Describes the CPU from the text of two /proc files and logs the result. ThisCpu reads the files
 * and passes them to DescribeCpu, which works on text alone, and LogDevices prints the fields
 * through ComputeFields. An unreadable file counts as empty text, so its fields stay empty or take
 * a default and start-up goes on.
 */
#include "runner/devices.hpp"

#include <fmt/format.h>

#include <source_location>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "runner/output.hpp"

namespace velunor::runner {

namespace {

// The value of the first "key : value" line of a /proc text.
std::string procValue(std::string_view text, std::string_view key) {
  for (const auto& line : base::split(text, "\n")) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (base::trimSpace(std::string_view(line).substr(0, colon)) == key)
      return base::trim(std::string_view(line).substr(colon + 1));
  }
  return "";
}

// "24682120 kB" as bytes.
uint64_t kilobytes(const std::string& v) {
  uint64_t n = 0;
  // Stops at the first character that is not a digit, which drops the unit; text without leading
  // digits gives 0.
  for (char c : v) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n * 1024;
}

std::string clean(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c == '"' || c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace

std::string HumanBytes(uint64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  // The bound on u keeps the index inside units, so larger values stay in TiB. For example,
  // 24682120 kB is divided three times and gives "23.5 GiB".
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  if (u == 0) return fmt::format("{} B", bytes);
  return fmt::format("{:.1f} {}", v, units[u]);
}

ComputeDevice DescribeCpu(std::string_view cpuinfo, std::string_view meminfo, std::string_view kernel) {
  ComputeDevice d;
  d.id = "cpu";
  d.library = "cpu";
  // Blanks at both ends let the search match whole words, so "avx" is not found inside "avx2".
  std::string flags = " " + procValue(cpuinfo, "flags") + " ";
  // Ordered from widest to narrowest; the first hit ends the search.
  for (const char* v : {"avx512f", "avx2", "avx", "sse4_2"}) {
    if (base::contains(flags, std::string(" ") + v + " ")) {
      d.variant = v;
      break;
    }
  }
  int threads = 0;
  // /proc/cpuinfo has one such line per logical processor.
  for (const auto& line : base::split(cpuinfo, "\n"))
    if (base::startsWith(line, "processor")) ++threads;
  if (threads > 0) d.compute = fmt::format("{} threads", threads);
  if (!kernel.empty()) d.driver = fmt::format("Linux {}", kernel);
  d.name = procValue(cpuinfo, "model name");
  if (d.name.empty()) d.name = "CPU";
  // Zero means the line was missing or unreadable, and the field then stays empty.
  if (uint64_t total = kilobytes(procValue(meminfo, "MemTotal"))) d.total = HumanBytes(total);
  if (uint64_t avail = kilobytes(procValue(meminfo, "MemAvailable"))) d.available = HumanBytes(avail);
  return d;
}

ComputeDevice ThisCpu() {
  return DescribeCpu(platform::readFile("/proc/cpuinfo").value_or(""), platform::readFile("/proc/meminfo").value_or(""),
                     platform::osRelease());
}

std::string ComputeFields(const ComputeDevice& d) {
  return fmt::format(
      R"(id="{}" library="{}" variant="{}" compute="{}" driver="{}" name="{}" total="{}" available="{}")", clean(d.id),
      clean(d.library), clean(d.variant), clean(d.compute), clean(d.driver), clean(d.name), clean(d.total),
      clean(d.available));
}

void LogDevices(const ComputeDevice& cpu) {
  // The logger quotes a value only when it must; these values are always quoted, so the line is
  // put together here and written as one piece.
  std::string line =
      base::log::formatLine(base::log::Level::Info, "inference compute", {}, std::source_location::current());
  line += " " + ComputeFields(cpu) + "\n";
  writeAll(2, line);
  base::log::info("vram-based default context", {{"total_vram", HumanBytes(0)}, {"default_num_ctx", kDefaultNumCtx}});
}

}  // namespace velunor::runner
