/*
 * Turns text gathered from a running program into numbers, and numbers into a printed table. The
 * readers of output, logs and /proc records give nullopt or an empty string for text that is
 * incomplete or in another form, so a missing value is never mistaken for zero. parseOptions()
 * makes Options from the command line, or an error text. For the table, formatTable() takes rows
 * of finished figures, writes each number with formatNumber() and judges it with Goal::met(). No
 * state is kept between calls; the functions work on their arguments and on constants.
 */
#include "bench/outside/figures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace velunor::bench {

namespace {

// Blanks are trimmed first, as from_chars accepts none in front of the digits. Text that starts
// with no number, or with one too large for long long, sets `ec` and gives nullopt.
std::optional<long long> number(std::string_view s) {
  s = base::trimSpace(s);
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || s.empty()) return std::nullopt;
  return v;
}

// The digits that start `s`.
std::string_view leadingDigits(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  return s.substr(0, n);
}

}  // namespace

// --only is checked against these names, and its error text lists them. The extern declaration in
// the header gives this constant external linkage, which a const at namespace scope does not have
// by itself.
const std::vector<std::string> kSections = {"start", "memory", "stream", "history", "list", "clients"};

const char* const kUsage =
    "usage: velunor_bench_outside [--tree NAME=DIR]... [--repeat N] [--window] [--only SECTION,...]\n"
    "  --tree     a folder holding velunor-ai-app and velunor (default: build/bin); repeat it to\n"
    "             measure several trees side by side, alternating between them\n"
    "  --repeat   runs per figure and tree (default 5); the medians are printed\n"
    "  --window   also with the desktop window, on an X server of the bench's own\n"
    "  --only     start, memory, stream, history, list, clients (default: all)\n";

// The digits count only once the '/' after them is there: output read while it is still being
// written may end in ":401" of 40123, which would otherwise pass for port 401. Port 0 and numbers
// above 65535 give nullopt.
std::optional<int> servingPort(std::string_view text) {
  constexpr std::string_view marker = "Velunor AI is serving on http://127.0.0.1:";
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  std::string_view digits = leadingDigits(rest);
  if (digits.empty() || digits.size() == rest.size() || rest[digits.size()] != '/') return std::nullopt;
  auto port = number(digits);
  if (!port || *port <= 0 || *port > 65535) return std::nullopt;
  return static_cast<int>(*port);
}

// The search runs from the end, so the newest address wins when the log holds several. A blank, a
// line end or a quote closes the address; with none of them find_first_of gives npos and the rest
// of the log is taken.
std::string listeningAddress(std::string_view log) {
  constexpr std::string_view marker = "Listening on ";
  size_t at = log.rfind(marker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = log.substr(at + marker.size());
  size_t end = rest.find_first_of(" \t\r\n\"");
  return std::string(rest.substr(0, end));
}

std::string linkToken(std::string_view link) {
  link = base::trimSpace(link);
  size_t at = link.find("/auth?token=");
  if (at == std::string_view::npos) return {};
  // 12 is the length of "/auth?token=". A further parameter is cut off at its '&'; without one,
  // find gives npos and substr keeps everything.
  std::string_view token = link.substr(at + 12);
  return std::string(token.substr(0, token.find('&')));
}

std::optional<Memory> parseSmapsRollup(std::string_view text) {
  std::optional<long long> rss, pss;
  for (auto line : base::split(text, "\n")) {
    std::string_view l = line;
    using Field = std::pair<std::string_view, std::optional<long long>*>;
    // The colon is part of the key, so "Pss_Anon:" is not taken for "Pss:". The pointers let one
    // loop body fill either value.
    for (auto [key, out] : {Field{"Rss:", &rss}, Field{"Pss:", &pss}}) {
      if (!base::startsWith(l, key)) continue;
      std::string_view v = base::trimSpace(l.substr(key.size()));
      // "Rss:   66612 kB" is down to "66612 kB" here and loses its last three characters before
      // the number is read.
      if (!base::endsWith(v, " kB")) continue;
      *out = number(v.substr(0, v.size() - 3));
    }
  }
  if (!rss || !pss) return std::nullopt;
  return Memory{static_cast<double>(*rss), static_cast<double>(*pss)};
}

std::optional<pid_t> parentPid(std::string_view stat) {
  // The last ')' closes the command's name, however many the name itself holds: "77 (Web Content)
  // (x)) R 4242 77 1" leaves "R 4242 77 1", where field 0 is the state and field 1 the parent.
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 > stat.size()) return std::nullopt;
  // ") S PPID ..."
  std::string_view rest = stat.substr(close + 1);
  auto fields = base::split(base::trimSpace(rest), " ");
  if (fields.size() < 2) return std::nullopt;
  auto ppid = number(fields[1]);
  if (!ppid || *ppid < 0) return std::nullopt;
  return static_cast<pid_t>(*ppid);
}

std::optional<double> cpuTicks(std::string_view stat) {
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // ") S PPID PGRP SESSION TTY TPGID FLAGS MINFLT CMINFLT MAJFLT CMAJFLT UTIME STIME ..."
  auto fields = base::split(base::trimSpace(stat.substr(close + 1)), " ");
  // With the state as field 0, the user time is field 11 and the system time field 12, so 13
  // fields must be there. 1534 and 278 give 1812.
  if (fields.size() < 13) return std::nullopt;
  auto user = number(fields[11]), system = number(fields[12]);
  if (!user || !system || *user < 0 || *system < 0) return std::nullopt;
  return static_cast<double>(*user + *system);
}

std::vector<pid_t> descendants(pid_t root, const std::vector<std::pair<pid_t, pid_t>>& parents) {
  std::vector<pid_t> out;
  std::vector<pid_t> level{root};
  // Each round collects the children of the level before. A pid already in `out` is not taken
  // again, so a cycle in the table cannot keep the loop running. For root 1 with 10 and 20 below
  // it, 11 below 10 and 12 below 11, the levels are {10, 20}, {11} and {12}; an empty one ends the
  // search.
  while (!level.empty()) {
    std::vector<pid_t> next;
    for (auto [pid, parent] : parents)
      if (pid != root && std::find(level.begin(), level.end(), parent) != level.end() &&
          std::find(out.begin(), out.end(), pid) == out.end())
        next.push_back(pid);
    out.insert(out.end(), next.begin(), next.end());
    level = std::move(next);
  }
  return out;
}

bool answerLine(std::string_view line) {
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
  // is not an object and so returns false.
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object()) return false;
  const nlohmann::json* content = nullptr;
  // A top-level "content" wins whatever its type; "message" is looked into only when there is
  // none.
  if (auto it = j.find("content"); it != j.end()) content = &*it;
  if (auto m = j.find("message"); !content && m != j.end() && m->is_object())
    if (auto it = m->find("content"); it != m->end()) content = &*it;
  return content && content->is_string() && !content->get_ref<const std::string&>().empty();
}

std::optional<double> perLine(const std::vector<double>& times) {
  // n times enclose n - 1 gaps: 100, 110 and 130 give 30 / 2 = 15.
  if (times.size() < 2) return std::nullopt;
  return (times.back() - times.front()) / static_cast<double>(times.size() - 1);
}

// Sorts its own copy, so the caller's samples keep their order. No samples give NaN, which
// formatNumber() prints as "-".
double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

ParsedOptions parseOptions(const std::vector<std::string>& args, std::string_view defaultBin) {
  ParsedOptions p;
  Options& o = p.options;
  // Hands back a copy of `p` with the error set. Options read before the bad argument are still in
  // it, so a caller has to look at `error` first.
  auto fail = [&](std::string text) {
    p.error = std::move(text);
    return p;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The value is what follows the first '=', or else the next argument, which is used up by
    // moving `i`. "--tree=after=build/bin" gives "after=build/bin", whose own '=' then parts the
    // name from the folder.
    auto value = [&]() -> std::optional<std::string> {
      if (size_t eq = a.find('='); base::startsWith(a, "--") && eq != std::string::npos) return a.substr(eq + 1);
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    std::string flag = a.substr(0, a.find('='));
    if (flag == "--help" || flag == "-h") {
      o.help = true;
    } else if (flag == "--window") {
      o.window = true;
    } else if (flag == "--tree") {
      auto v = value();
      if (!v || v->empty()) return fail("--tree needs NAME=DIR or DIR");
      Tree t;
      if (size_t eq = v->find('='); eq != std::string::npos) {
        t.name = v->substr(0, eq);
        t.bin = v->substr(eq + 1);
      } else {
        t.bin = *v;
      }
      if (t.bin.empty()) return fail("--tree " + *v + ": the folder is missing");
      // The number is the tree's position among all the trees, so an unnamed third tree is "tree3"
      // even when the first two have names.
      if (t.name.empty()) t.name = "tree" + std::to_string(o.trees.size() + 1);
      for (const auto& other : o.trees)
        if (other.name == t.name) return fail("--tree: the name " + t.name + " is given twice");
      o.trees.push_back(std::move(t));
    } else if (flag == "--repeat") {
      auto v = value();
      auto n = v ? number(*v) : std::nullopt;
      if (!n || *n < 1 || *n > 1000) return fail("--repeat needs a count from 1 to 1000");
      o.repeat = static_cast<int>(*n);
    } else if (flag == "--only") {
      auto v = value();
      if (!v) return fail("--only needs sections");
      for (auto s : base::split(*v, ",")) {
        std::string name = base::trim(s);
        if (std::find(kSections.begin(), kSections.end(), name) == kSections.end())
          return fail("--only: unknown section " + name + " (" + base::join(kSections, ", ") + ")");
        o.only.push_back(name);
      }
    } else {
      return fail("unknown argument " + a);
    }
  }
  if (o.trees.empty()) o.trees.push_back({"main", std::string(defaultBin)});
  return p;
}

std::optional<bool> Goal::met(double v) const {
  switch (kind) {
    case Kind::None:
      return std::nullopt;
    case Kind::Below:
      return v < limit;
    case Kind::AtMost:
      return v <= limit;
    case Kind::AtLeast:
      return v >= limit;
  }
  return std::nullopt;
}

std::string formatNumber(double v) {
  if (std::isnan(v)) return "-";
  // The number of decimals depends on the size without the sign: -12.34 prints as -12.3, and
  // 0.0123 as 0.012.
  double a = std::fabs(v);
  if (a >= 100) return fmt::format("{:.0f}", v);
  if (a >= 10) return fmt::format("{:.1f}", v);
  if (a >= 1) return fmt::format("{:.2f}", v);
  return fmt::format("{:.3f}", v);
}

std::string formatTable(const std::string& title, const std::vector<std::string>& trees, const std::vector<Row>& rows) {
  std::vector<std::vector<std::string>> cells;
  std::vector<std::string> head{title};
  for (const auto& t : trees) head.push_back(t);
  head.push_back("goal");
  for (const auto& t : trees) head.push_back(trees.size() > 1 ? "met " + t : "met");
  cells.push_back(head);
  for (const auto& r : rows) {
    std::vector<std::string> line{r.label};
    for (size_t i = 0; i < trees.size(); ++i) {
      const Value* v = i < r.values.size() ? &r.values[i] : nullptr;
      // A figure without a number shows its note, such as "failed"; a row with fewer values than
      // trees shows "-" for the rest.
      if (!v || !v->number) line.push_back(v && !v->note.empty() ? v->note : "-");
      else line.push_back(formatNumber(*v->number) + (r.unit.empty() ? "" : " " + r.unit));
    }
    line.push_back(r.goal.what.empty() ? "-" : r.goal.what);
    for (size_t i = 0; i < trees.size(); ++i) {
      const Value* v = i < r.values.size() ? &r.values[i] : nullptr;
      std::optional<bool> m = v && v->number ? r.goal.met(*v->number) : std::nullopt;
      line.push_back(!m ? "-" : *m ? "yes" : "NO");
    }
    cells.push_back(std::move(line));
  }
  // Widths count characters rather than bytes, since "≤" takes three bytes in UTF-8. Each row has
  // as many cells as the head, so `width[c]` exists for every cell and no padding falls below
  // zero.
  std::vector<size_t> width(head.size(), 0);
  for (const auto& l : cells)
    for (size_t c = 0; c < l.size(); ++c) width[c] = std::max(width[c], base::runeCount(l[c]));
  std::string out;
  for (size_t li = 0; li < cells.size(); ++li) {
    std::string line;
    for (size_t c = 0; c < cells[li].size(); ++c) {
      const std::string& s = cells[li][c];
      std::string pad(width[c] - base::runeCount(s), ' ');
      // Labels to the left, figures to the right.
      line += c == 0 || li == 0 ? s + pad : pad + s;
      if (c + 1 < cells[li].size()) line += "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
    if (li == 0) out += std::string(base::runeCount(line), '-') + "\n";
  }
  return out;
}

}  // namespace velunor::bench
