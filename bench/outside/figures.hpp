#pragma once
// What the from-outside bench reads and prints: the program's output lines, /proc records, stream
// lines, medians and the table of figures against their goals.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.hpp"

namespace velunor::bench {

// "Velunor AI is serving on http://127.0.0.1:PORT/" in the program's standard output.
std::optional<int> servingPort(std::string_view stdoutText);
// The last "Listening on HOST:PORT" of the runner's log; empty when none.
std::string listeningAddress(std::string_view log);
// The token of a sign-in link "http://127.0.0.1:PORT/auth?token=T".
std::string linkToken(std::string_view link);

struct Memory {
  double rssKB = 0;
  double pssKB = 0;
};
// The Rss and Pss lines of /proc/PID/smaps_rollup.
std::optional<Memory> parseSmapsRollup(std::string_view text);
// The parent pid in /proc/PID/stat (the command's name may hold blanks and parentheses).
std::optional<pid_t> parentPid(std::string_view statText);
// The user and system CPU of /proc/PID/stat, in clock ticks.
std::optional<double> cpuTicks(std::string_view statText);
// The pids below `root` in a table of (pid, parent) pairs, children before grandchildren.
std::vector<pid_t> descendants(pid_t root, const std::vector<std::pair<pid_t, pid_t>>& parents);

// Whether a streamed JSON line carries answer text: the chat route's {"content": …} or the
// runner's {"message":{"content": …}}, not empty.
bool answerLine(std::string_view line);
// Microseconds per line between the first and the last of these times (in µs); nullopt below two.
std::optional<double> perLine(const std::vector<double>& times);

double median(std::vector<double> values);

// A program tree to measure: NAME=DIR, or DIR alone (named by its position).
struct Tree {
  std::string name;
  std::string bin;
};

struct Options {
  std::vector<Tree> trees;
  int repeat = 5;
  bool window = false;   // also with the desktop window, on an X server of our own
  std::vector<std::string> only;  // sections to run; empty: all
  bool help = false;
};
// The command line after the program's name; an error text on a bad one.
struct ParsedOptions {
  Options options;
  std::string error;
};
ParsedOptions parseOptions(const std::vector<std::string>& args, std::string_view defaultBin);
extern const char* const kUsage;
extern const std::vector<std::string> kSections;

// One figure of one tree: a number, or why there is none.
struct Value {
  std::optional<double> number;
  std::string note;  // the reason when there is no number
};

// How a row's figures are judged; `what` is printed as the goal.
struct Goal {
  enum class Kind { None, Below, AtMost, AtLeast } kind = Kind::None;
  double limit = 0;
  std::string what;  // "< 25 ms"; for None the qualitative goal, or "—"
  // Whether a number meets it (None: nullopt).
  std::optional<bool> met(double v) const;
};

struct Row {
  std::string label;
  std::string unit;  // "ms", "MB", "x", "req/s"
  std::vector<Value> values;  // one per tree
  Goal goal;
};

// The table: a label column, one column per tree, the goal and, per tree, "yes"/"NO"/"-".
std::string formatTable(const std::string& title, const std::vector<std::string>& trees, const std::vector<Row>& rows);
// A number as the table shows it: three significant digits, at least one decimal below 100.
std::string formatNumber(double v);

}  // namespace velunor::bench
