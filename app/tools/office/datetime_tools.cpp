// "current_datetime" (the machine's clock in several forms) and "await_manager" (a timed pause, or
// a wait for a path to appear and, for a file, to stop growing).
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/office/productivity_tools.hpp"
#include "base/text.hpp"
#include "platform/file_info.hpp"

namespace velunor::tools {

namespace {

// Our own names: the locale's would follow the user's language.
constexpr std::string_view kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};

std::tm localParts(int64_t unixSec) {
  // The zone may have been changed since the last call (TZ, /etc/localtime).
  tzset();
  // POSIX does not require localtime_r to read the zone settings itself, which is why tzset comes
  // first. If the conversion fails, the parts are given in UTC.
  time_t tt = static_cast<time_t>(unixSec);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) gmtime_r(&tt, &tm);
  return tm;
}

// The sign is split off first so that the divisions work on a positive number: -12600 gives a =
// 12600, 3 hours and 210 % 60 = 30 minutes, so "-03:30" with the colon and "-0330" without. Zero
// gets a plus sign, and seconds below a full minute are dropped.
std::string offsetText(long seconds, bool colon) {
  char sign = seconds < 0 ? '-' : '+';
  long a = seconds < 0 ? -seconds : seconds;
  return fmt::format("{}{:02}{}{:02}", sign, a / 3600, colon ? ":" : "", a / 60 % 60);
}

// An abbreviation worth showing: letters, not "+04" or an empty name.
bool namedZone(const char* abbrev) {
  if (!abbrev || !*abbrev) return false;
  // The first character decides: "CET" is a name, "-03" is not.
  char c = abbrev[0];
  return !(c == '+' || c == '-' || (c >= '0' && c <= '9'));
}

// Takes no arguments and reports one reading of the clock. The clock can be handed in, and an
// empty function means the system's.
class currentDateTimeTool : public Tool {
 public:
  explicit currentDateTimeTool(std::function<base::Time()> now) : now_(std::move(now)) {}
  std::string Name() const override { return "current_datetime"; }
  std::string Description() const override {
    return "Get the exact current local date, time, weekday, timezone, and Unix timestamp from the user's machine.";
  }
  OJson Schema() const override { return {{"type", "object"}, {"properties", OJson::object()}}; }
  base::Result<ToolResult> Execute(const base::Context&, const OJson&) override {
    OJson result = currentDateTimeResult(now_ ? now_() : base::Time::now());
    // Copied out before result is moved into the return value.
    std::string friendly = result["friendlyLocal"].get<std::string>();
    return ToolResult{std::move(result), fmt::format("Current local date and time: {}.", friendly)};
  }

 private:
  std::function<base::Time()> now_;
};

using SleepFunc = std::function<base::Result<>(const base::Context&, std::chrono::nanoseconds)>;

// Without a path it sleeps once for the given time; with one it polls until the path is ready or
// the time is up. Clock and sleep are both replaceable, and a caller that replaces one should keep
// the two in step, because the deadline is read from the clock and not counted in sleeps.
class awaitManagerTool : public Tool {
 public:
  awaitManagerTool(FileAccessPolicy policy, std::function<base::Time()> now, SleepFunc sleep)
      : policy(std::move(policy)), now_(std::move(now)), sleep_(std::move(sleep)) {}
  std::string Name() const override { return "await_manager"; }
  std::string Description() const override {
    return fmt::format(
        "Wait for downloads, installs, file creation, or other background steps in {} before continuing, so tasks do "
        "not race ahead of the machine.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {{"seconds", "integer", "How many seconds to wait before continuing."},
         {"path", "string", "Optional file or folder path to poll for existence while waiting."},
         {"stabilitySeconds", "integer", "Optional time a file should remain unchanged before it is considered ready."},
         {"reason", "string", "Short reason for the wait, such as install, download, unzip, or startup."}});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    // 3 seconds when no number is given, otherwise held to 1 to 120: 0 becomes 1 and 500 becomes
    // 120.
    int64_t seconds = std::clamp<int64_t>(truncatedInt(argValue(args, "seconds")).value_or(3), 1, 120);
    // Not clamped. The stable time has to fit within seconds: with seconds 3 and stabilitySeconds
    // 10 the deadline comes first and the file is reported as not ready.
    int64_t stability = truncatedInt(argValue(args, "stabilitySeconds")).value_or(0);
    std::string reason = base::trim(textArg(args, "reason"));
    std::string rawPath = base::trim(textArg(args, "path"));
    const base::Time start = now();
    // Measured time in whole seconds, rounded down, so it can differ from the seconds asked for.
    auto waited = [&] {
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(now().sub(start)).count());
    };

    OJson result = {{"seconds", seconds}, {"reason", reason}};
    if (rawPath.empty()) {
      if (auto s = sleep(ctx, std::chrono::seconds(seconds)); !s) return base::fail(s.error());
      result["waitedSeconds"] = waited();
      result["ready"] = true;
      std::string summary = reason.empty() ? fmt::format("Waited {} second(s).", seconds)
                                           : fmt::format("Waited {} second(s) for {}.", seconds, reason);
      return ToolResult{std::move(result), std::move(summary)};
    }

    auto path = resolvePath(policy, rawPath);
    if (!path) return base::fail(path.error());
    result["path"] = *path;
    const base::Time deadline = now().add(std::chrono::seconds(seconds));
    // Empty until the file is first seen, so even a size of 0 counts as a change then and starts
    // the stable period.
    std::optional<int64_t> lastSize;
    std::optional<base::Time> stableSince;
    while (true) {
      // Checked on each round, so a cancelled call ends with its error before the path is looked
      // at again.
      if (auto e = ctx.err()) return base::fail(*e);
      auto st = lookUp(*path);
      if (!st) {
        result["exists"] = false;
      } else {
        bool isDir = st->directory();
        int64_t size = st->size;
        result["exists"] = true;
        result["isDir"] = isDir;
        result["size"] = size;
        // A folder is ready as soon as it exists, since its own size does not tell whether files
        // inside are still growing.
        if (stability <= 0 || isDir) {
          result["ready"] = true;
          result["waitedSeconds"] = waited();
          return ToolResult{std::move(result), fmt::format("The awaited path is ready: {}", *path)};
        }
        // With stabilitySeconds 2, a file first seen at 0 s with 100 bytes is ready at about 2 s.
        // If it has grown to 150 bytes at 1.5 s, the period starts again and ends at about 3.5 s.
        if (lastSize == size && stableSince && now().sub(*stableSince) >= std::chrono::seconds(stability)) {
          result["ready"] = true;
          result["waitedSeconds"] = waited();
          result["stableForSeconds"] = stability;
          return ToolResult{std::move(result), fmt::format("The awaited file appears stable and ready: {}", *path)};
        }
        if (lastSize != size) {
          lastSize = size;
          stableSince = now();
        }
      }
      // Tested after the look, so the path is looked at at least once and also after the last
      // pause. Running out of time is a normal result with ready false, not an error.
      if (now() > deadline) {
        result["ready"] = false;
        result["waitedSeconds"] = waited();
        return ToolResult{std::move(result),
                          fmt::format("Waited {} second(s), but the requested path is not ready yet.", seconds)};
      }
      if (auto s = sleep(ctx, std::chrono::milliseconds(500)); !s) return base::fail(s.error());
    }
  }

 private:
  base::Time now() const { return now_ ? now_() : base::Time::now(); }
  base::Result<> sleep(const base::Context& ctx, std::chrono::nanoseconds d) const {
    return sleep_ ? sleep_(ctx, d) : sleepFor(ctx, d);
  }
  // The path's state through the scope, so a link planted later cannot reach outside it.
  std::optional<platform::FileInfo> lookUp(const std::string& path) const {
    // Every failure here, be it the scope, the open or the query, counts as "not there yet", and
    // the caller goes on polling until its deadline.
    auto files = ScopedFiles::open(policy);
    if (!files) return std::nullopt;
    // O_PATH gives a handle without opening the content, so the file itself need not be readable.
    // The details are then read from that same handle and not from the path a second time.
    auto fd = files->openFile(path, O_PATH);
    if (!fd) return std::nullopt;
    auto st = platform::descriptorInfo(fd->get(), path);
    if (!st) return std::nullopt;
    return *st;
  }

  FileAccessPolicy policy;
  std::function<base::Time()> now_;
  SleepFunc sleep_;
};

}  // namespace

// Gives text such as "Tuesday 3 March 2026 at 09:05:07 CET". A zone without a usable name shows
// its offset instead, such as "+0400".
std::string friendlyLocalTime(const std::tm& tm) {
  std::string zone = namedZone(tm.tm_zone) ? std::string(tm.tm_zone) : offsetText(tm.tm_gmtoff, false);
  // The double modulo keeps the index inside the table even for a negative field: -1 becomes 6,
  // not a read before the start.
  return fmt::format("{} {} {} {:04} at {:02}:{:02}:{:02} {}", kWeekdays[(tm.tm_wday % 7 + 7) % 7], tm.tm_mday,
                     kMonths[(tm.tm_mon % 12 + 12) % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
}

// All forms derive from the one instant passed in, so they cannot disagree across a second or a
// midnight.
OJson currentDateTimeResult(const base::Time& now) {
  std::tm tm = localParts(now.sec);
  std::string offset = offsetText(tm.tm_gmtoff, true);
  std::string date = fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::string time = fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
  // At zero offset iso8601 ends in "Z" while the offset field still says "+00:00". For unixMilli,
  // 10 s and 250000000 ns give 10000 + 250 = 10250.
  return {{"date", date},
          {"time", time},
          {"weekday", kWeekdays[(tm.tm_wday % 7 + 7) % 7]},
          {"timezone", "Local"},
          {"offset", offset},
          {"iso8601", date + "T" + time + (tm.tm_gmtoff == 0 ? std::string("Z") : offset)},
          {"unix", now.sec},
          {"unixMilli", now.sec * 1000 + now.nsec / 1000000},
          {"friendlyLocal", friendlyLocalTime(tm)}};
}

std::shared_ptr<Tool> NewCurrentDateTimeTool(std::function<base::Time()> now) {
  return std::make_shared<currentDateTimeTool>(std::move(now));
}
// The tool keeps its own copy of the policy. An empty now or sleep selects the real clock and the
// real pause.
std::shared_ptr<Tool> NewAwaitManagerTool(const FileAccessPolicy& policy, std::function<base::Time()> now,
                                          SleepFunc sleep) {
  return std::make_shared<awaitManagerTool>(policy, std::move(now), std::move(sleep));
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"current_datetime", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewCurrentDateTimeTool(s.Now); }, "", {.Priority = 16}});
  catalogue.add({"await_manager", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewAwaitManagerTool(s.Policy, s.Now, s.Sleep); }});
}

}  // namespace velunor::tools
