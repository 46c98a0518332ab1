// velunor_bench_outside: the program measured from outside, as its user starts it, one or more
// program trees side by side. Every figure is the median of --repeat runs that alternate between
// the trees; each run starts the program afresh (its own home and data folder) and ends it.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/log.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "bench/outside/figures.hpp"
#include "bench/outside/fixtures.hpp"
#include "bench/outside/loopback.hpp"
#include "bench/outside/nginx.hpp"
#include "bench/outside/page.hpp"
#include "bench/outside/program.hpp"
#include "platform/desktop/testing/desktop_session.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"

namespace velunor::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Set by the signal callback in main() and polled while the bench runs, hence atomic.
std::atomic<bool> stopRequested{false};
// Kept apart from RunError so that runs(), which catches only RunError, lets it pass up to run().
struct Interrupted {};

// Throwing rather than exiting unwinds the stack, which destroys the program instances and servers
// held by the functions in between.
void checkStop() {
  if (stopRequested) throw Interrupted{};
}

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A failed step of one run: its text is printed, the figure stays empty.
struct RunError {
  std::string text;
};

// Unwraps a result or throws. The stop check comes first: after Ctrl-C a step often fails just
// because its program was interrupted, and that has to end the whole run instead of counting as
// one failed figure.
template <typename T>
T must(base::Result<T> r, std::string_view what) {
  checkStop();
  if (!r) throw RunError{std::string(what) + ": " + r.error().message()};
  return std::move(*r);
}
void must(base::Result<> r, std::string_view what) {
  checkStop();
  if (!r) throw RunError{std::string(what) + ": " + r.error().message()};
}

// The samples of the figures of every tree, by figure key.
class Samples {
 public:
  // Every key gets one list of samples per tree, so the tree count is fixed at construction and an
  // index must stay below it.
  explicit Samples(size_t trees) : trees_(trees) {}
  void add(const std::string& key, size_t tree, double v) { at(key, tree).push_back(v); }
  // Notes are stored under "key#tree", for example "start.headless#1"; a later note replaces the
  // earlier one.
  void note(const std::string& key, size_t tree, std::string text) { notes_[key + "#" + std::to_string(tree)] = text; }
  // A number wins over a note: if two of five runs failed, the median of the other three is shown
  // and the note is not. Without any sample the note, possibly empty, explains the gap.
  Value value(const std::string& key, size_t tree) const {
    auto it = samples_.find(key);
    if (it != samples_.end() && tree < it->second.size() && !it->second[tree].empty())
      return {median(it->second[tree]), ""};
    auto n = notes_.find(key + "#" + std::to_string(tree));
    return {std::nullopt, n == notes_.end() ? "" : n->second};
  }
  std::vector<Value> values(const std::string& key) const {
    std::vector<Value> out;
    for (size_t t = 0; t < trees_; ++t) out.push_back(value(key, t));
    return out;
  }
  // a ÷ b per tree, from the medians.
  std::vector<Value> ratio(const std::string& a, const std::string& b) const {
    return combine(a, b, [](double x, double y) { return x / y; });
  }
  std::vector<Value> difference(const std::string& a, const std::string& b) const {
    return combine(a, b, [](double x, double y) { return x - y; });
  }
  // Works on the medians of the two keys, tree by tree. A result needs both numbers and a second
  // one other than zero, so ratio() does not divide by zero. Otherwise the note of `a` is passed
  // on, or that of `b` when `a` has none.
  std::vector<Value> combine(const std::string& a, const std::string& b,
                             const std::function<double(double, double)>& f) const {
    std::vector<Value> out;
    for (size_t t = 0; t < trees_; ++t) {
      Value x = value(a, t), y = value(b, t);
      if (x.number && y.number && *y.number != 0) out.push_back({f(*x.number, *y.number), ""});
      else out.push_back({std::nullopt, !x.note.empty() ? x.note : y.note});
    }
    return out;
  }

 private:
  // Makes the entry for a new key and sizes it to one list per tree; for a known key the resize
  // changes nothing.
  std::vector<double>& at(const std::string& key, size_t tree) {
    auto& v = samples_[key];
    v.resize(trees_);
    return v[tree];
  }
  size_t trees_;
  std::map<std::string, std::vector<std::vector<double>>> samples_;
  std::map<std::string, std::string> notes_;
};

// What the sections share: the options, the work folder, the desktop and the samples. The order of
// the members matters, because `models` is built from `work` and `samples` from `opts`, and
// members are initialized in the order of their declaration.
struct Bench {
  Options opts;
  platform::TempDir work{"velunor-bench-run-"};
  std::string models = work.file("models");
  std::unique_ptr<platform::testing::DesktopSession> desktop;
  Samples samples;
  std::vector<std::string> names;

  explicit Bench(Options o) : opts(std::move(o)), samples(opts.trees.size()) {
    for (const auto& t : opts.trees) names.push_back(t.name);
  }

  bool wanted(const std::string& section) const {
    return opts.only.empty() || std::find(opts.only.begin(), opts.only.end(), section) != opts.only.end();
  }

  // Without a display or a bus address the program starts headless; the window runs take this as a
  // base and fill in those two.
  StartOptions headless(std::vector<std::string> env = {}, std::string database = {}) const {
    return {.env = std::move(env), .database = std::move(database), .models = models};
  }

  // Runs `body` --repeat times per tree, alternating between the trees; a failed run leaves a
  // note on `key` and is reported.
  void runs(const std::string& key, const std::function<void(size_t tree, const Tree&)>& body) {
    // The repeats are the outer loop: two trees and three repeats run as A B A B A B. A machine
    // that grows slower or busier over time then affects both trees alike instead of only the last
    // one.
    for (int rep = 0; rep < opts.repeat; ++rep) {
      for (size_t t = 0; t < opts.trees.size(); ++t) {
        checkStop();
        try {
          body(t, opts.trees[t]);
        } catch (const RunError& e) {
          // Progress and failures go to stderr, so stdout holds just the report.
          std::fprintf(stderr, "[%s] %s: %s\n", opts.trees[t].name.c_str(), key.c_str(), e.text.c_str());
          // The note lies under the key of the whole run. Rows that read longer keys, such as key
          // + ".route", do not see it and need notes of their own.
          samples.note(key, t, "failed");
        }
      }
      std::fprintf(stderr, ".");
      std::fflush(stderr);
    }
    std::fprintf(stderr, " %s\n", key.c_str());
  }

  void print(const std::string& title, const std::vector<Row>& rows) {
    std::printf("\n%s", formatTable(title, names, rows).c_str());
    std::fflush(stdout);
  }
};

// The body of a question to the program's chat route; building it as JSON escapes quotes and line
// breaks in the prompt.
std::string chatBody(const std::string& prompt) {
  return nlohmann::json{{"model", "velunor/echo"}, {"prompt", prompt}}.dump();
}

// The runner's own chat request takes a list of messages, here a single user turn, where the chat
// route takes a bare prompt.
std::string runnerChatBody(const std::string& prompt) {
  return nlohmann::json{{"model", "velunor/echo"},
                        {"messages", nlohmann::json::array({{{"role", "user"}, {"content", prompt}}})}}
      .dump();
}

// The answer lines' times and the bytes of text they carried.
struct AnswerStream {
  std::vector<double> atUs;
  size_t bytes = 0;
};

// Keeps the lines that carry text and drops the rest, so the times describe the answer and not the
// events around it.
AnswerStream answerOf(const TimedLines& t) {
  AnswerStream a;
  for (size_t i = 0; i < t.lines.size(); ++i) {
    if (!answerLine(t.lines[i])) continue;
    a.atUs.push_back(t.atUs[i]);
    auto j = nlohmann::json::parse(t.lines[i], nullptr, false);
    // answerLine() has accepted this line, so one of the two places is sure to hold a string, and
    // a top-level "content" goes first there as well.
    const auto& c = j.contains("content") ? j["content"] : j["message"]["content"];
    // Counts the decoded text, not the line: JSON escapes and the names around it do not matter,
    // and answers from the chat route and from the runner can be compared byte for byte.
    a.bytes += c.get_ref<const std::string&>().size();
  }
  return a;
}

AnswerStream streamed(const Loopback& client, const std::string& path, const std::string& body) {
  auto t = must(client.stream("POST", path, body), "POST " + path);
  if (t.status != 200)
    throw RunError{"POST " + path + " answered " + std::to_string(t.status) + ": " +
                   (t.lines.empty() ? "" : t.lines.front().substr(0, 300))};
  // A stream can fail after its 200 has been sent, so the lines are searched too. An answer that
  // quotes the word does not match, since JSON writes it as \"error\" with a backslash before the
  // closing quote.
  for (const auto& line : t.lines)
    if (base::contains(line, "\"error\"")) throw RunError{"POST " + path + ": " + line.substr(0, 300)};
  return answerOf(t);
}

// A comma goes in wherever the digits left are a multiple of three: for 1562378 that is before
// digits 1 and 4, which gives 1,562,378.
std::string thousands(size_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// ---- start-up ---------------------------------------------------------------------------------

void startUp(Bench& b) {
  // Each run starts a new instance, and the figure is the start time that the instance itself
  // reports. Stopping goes through must() as well, so a program that does not end properly marks
  // the run as failed.
  b.runs("start.headless", [&](size_t t, const Tree& tree) {
    auto inst = must(Instance::start(tree, b.headless()), "start");
    b.samples.add("start.headless", t, inst->startMs());
    must(inst->stop(), "stop");
  });
  // The desktop exists only with --window; without it neither the runs nor their row are added.
  if (b.desktop) {
    b.runs("start.window", [&](size_t t, const Tree& tree) {
      StartOptions o = b.headless();
      o.display = b.desktop->display();
      o.busAddress = b.desktop->busAddress();
      auto inst = must(Instance::start(tree, o), "start with the window");
      b.samples.add("start.window", t, inst->startMs());
      must(inst->stop(), "stop");
    });
  }
  std::vector<Row> rows{{"exec → \"/\" answering, headless", "ms", b.samples.values("start.headless"),
                         {Goal::Kind::Below, 25, "< 25 ms"}}};
  if (b.desktop)
    rows.push_back({"exec → \"/\" answering, with the window", "ms", b.samples.values("start.window"), {.what = "—"}});
  b.print("start-up (fresh data folder)", rows);
}

// ---- memory -----------------------------------------------------------------------------------

// Requests as the page makes them: the shell, the chat list, the settings, the runner's models.
void thousandRequests(const Instance& inst) {
  Loopback client(inst.address(), inst.cookie());
  const char* paths[] = {"/", "/api/v1/chats", "/api/v1/settings", "/api/tags"};
  // The four paths take turns, 250 requests each, all through one client.
  for (int i = 0; i < 1000; ++i) {
    auto r = must(client.get(paths[i % 4]), std::string("GET ") + paths[i % 4]);
    if (r.status != 200) throw RunError{std::string(paths[i % 4]) + " answered " + std::to_string(r.status)};
  }
}

// Every question opens a new chat and has a number of its own. A chat without any answer text
// fails the run, since the memory read afterwards would not stand for a hundred answered chats.
void hundredChats(const Instance& inst) {
  Loopback client(inst.address(), inst.cookie());
  for (int i = 0; i < 100; ++i) {
    auto a = streamed(client, "/api/v1/chat/new", chatBody(fmt::format("Question {}: what does the bench measure?", i)));
    if (a.atUs.empty()) throw RunError{"chat " + std::to_string(i) + " had no answer"};
  }
}

// Gives the processes a second to finish background work before their memory is read.
void settle() { std::this_thread::sleep_for(1s); }

// Declared early because memory() needs it. The default for `firstLine` comes only with the
// definition further down, so a call before that point has to pass all four arguments.
std::string database(const Bench& b, const std::string& name, const std::vector<size_t>& messages,
                     const std::string& firstLine);

void memory(Bench& b) {
  auto mb = [](double kb) { return kb / 1024; };
  // One instance gives three readings in a fixed order: idle, after the requests, after the chats.
  // Each includes what came before it, so the order is part of what the rows mean.
  b.runs("mem.headless", [&](size_t t, const Tree& tree) {
    auto inst = must(Instance::start(tree, b.headless({"VELUNOR_RUNNER_CHUNK_DELAY=0"})), "start");
    // The address is not used here; asking for it makes the run fail if the runner gives none, so
    // the idle figure does not describe a program without its runner.
    must(inst->runnerAddress(), "runner");
    settle();
    auto idle = must(inst->memory(), "memory");
    thousandRequests(*inst);
    settle();
    auto afterRequests = must(inst->memory(), "memory");
    // The model is pulled only after the second reading, which keeps it out of the first two
    // figures.
    must(inst->pullEcho(), "pull");
    hundredChats(*inst);
    settle();
    auto afterChats = must(inst->memory(), "memory");
    using Figure = std::pair<const char*, Memory>;
    // Sorts the readings under "mem.rss.idle", "mem.pss.idle" and so on, the same keys that the
    // rows below are built from.
    for (auto [key, m] : {Figure{"idle", idle}, Figure{"requests", afterRequests}, Figure{"chats", afterChats}}) {
      b.samples.add(std::string("mem.rss.") + key, t, mb(m.rssKB));
      b.samples.add(std::string("mem.pss.") + key, t, mb(m.pssKB));
    }
    must(inst->stop(), "stop");
  });
  // A burst of large replies: memory the program took for them goes back once they are sent.
  const std::string longChat = database(b, "burst", {50000}, {});
  // Opens one very long chat three times and compares the memory right after with that of ten
  // seconds later. Both figures are the growth over idle, so the size of the program itself drops
  // out.
  b.runs("mem.burst", [&](size_t t, const Tree& tree) {
    auto inst = must(Instance::start(tree, b.headless({}, longChat)), "start");
    must(inst->runnerAddress(), "runner");
    settle();
    auto idle = must(inst->memory(), "memory");
    Loopback client(inst->address(), inst->cookie());
    for (int i = 0; i < 3; ++i) {
      auto r = must(client.get("/api/v1/chat/chat-0"), "GET /api/v1/chat/chat-0");
      // The chat holds 25,000 questions of 120 bytes and 25,000 answers of 400, about 13 million
      // bytes of text. A body below a million bytes therefore cannot be the whole chat, and its
      // figure would mean nothing.
      if (r.status != 200 || r.body.size() < 1000000) throw RunError{"the long chat did not open"};
    }
    // Read without settling, because this figure is the growth while the replies have only just
    // been sent.
    auto right = must(inst->memory(), "memory");
    std::this_thread::sleep_for(10s);
    auto later = must(inst->memory(), "memory");
    b.samples.add("mem.burst.peak", t, mb(right.rssKB - idle.rssKB));
    b.samples.add("mem.burst.later", t, mb(later.rssKB - idle.rssKB));
    must(inst->stop(), "stop");
  });
  std::vector<Row> rows;
  rows.push_back({"RSS headless over idle, right after three opens of a 50,000-message chat", "MB",
                  b.samples.values("mem.burst.peak"), {.what = "—"}});
  rows.push_back({"  10 s later", "MB", b.samples.values("mem.burst.later"), {Goal::Kind::AtMost, 5, "≤ 5 MB"}});
  // Shared by the three RSS rows; the PSS rows beside them are shown without a limit.
  const Goal rssGoal{Goal::Kind::Below, 25, "< 25 MB"};
  using Label = std::pair<const char*, const char*>;
  for (auto [key, label] : {Label{"idle", "idle"}, Label{"requests", "after 1,000 requests"}, Label{"chats", "after 100 chats"}}) {
    rows.push_back({std::string("RSS headless, ") + label, "MB", b.samples.values(std::string("mem.rss.") + key), rssGoal});
    rows.push_back({std::string("PSS headless, ") + label, "MB", b.samples.values(std::string("mem.pss.") + key), {.what = "—"}});
  }
  if (b.desktop) {
    b.runs("mem.window", [&](size_t t, const Tree& tree) {
      StartOptions o = b.headless({"VELUNOR_RUNNER_CHUNK_DELAY=0"});
      o.display = b.desktop->display();
      o.busAddress = b.desktop->busAddress();
      auto inst = must(Instance::start(tree, o), "start with the window");
      // The page loads in the web process after the start; its memory settles a few seconds later.
      std::this_thread::sleep_for(5s);
      auto idle = must(inst->memoryWithChildren(), "memory");
      b.samples.add("mem.window.pss.idle", t, mb(idle.pssKB));
      // The 1 is the program itself, which is not among its own descendants.
      b.samples.add("mem.window.procs", t, 1 + static_cast<double>(processDescendants(inst->pid()).size()));
      must(inst->pullEcho(), "pull");
      // The first chats bring the page's chat code in once; the 25th stands for the page after that.
      Memory warm{};
      // Called with the number of chats done. The reading is taken in the middle of the series and
      // stored in `warm`, which lives outside the lambda so that it can be used after the last
      // chat.
      auto afterChat = [&](int done) {
        if (done == 25) warm = must(inst->memoryWithChildren(), "memory");
      };
      // The series takes a while, so the stop flag is handed in as a predicate for it to poll.
      must(Page(*inst, b.desktop->display()).chats(100, [] { return stopRequested.load(); }, afterChat), "chats in the page");
      std::this_thread::sleep_for(2s);
      auto chats = must(inst->memoryWithChildren(), "memory");
      b.samples.add("mem.window.pss.chats", t, mb(chats.pssKB));
      // Growth counts from idle and includes what the page loads once; "later" counts only from
      // the 25th chat on. If idle is 100 MB, the 25th chat 106 and the last 107, they are 7 and 1.
      b.samples.add("mem.window.pss.growth", t, mb(chats.pssKB - idle.pssKB));
      b.samples.add("mem.window.pss.later", t, mb(chats.pssKB - warm.pssKB));
      must(inst->stop(), "stop");
    });
    rows.push_back({"PSS with the window, all its processes, idle", "MB", b.samples.values("mem.window.pss.idle"),
                    {Goal::Kind::Below, 150, "< 150 MB"}});
    rows.push_back({"PSS with the window, after 100 chats in the page", "MB", b.samples.values("mem.window.pss.chats"),
                    {Goal::Kind::Below, 150, "< 150 MB"}});
    rows.push_back({"  growth over the 100 chats", "MB", b.samples.values("mem.window.pss.growth"),
                    {Goal::Kind::AtMost, 10, "≤ 10 MB (flat)"}});
    rows.push_back({"  of which from the 25th chat to the 100th", "MB", b.samples.values("mem.window.pss.later"),
                    {.what = "—"}});
    rows.push_back({"processes with the window", "", b.samples.values("mem.window.procs"), {.what = "—"}});
  }
  b.print("memory", rows);
}

// ---- streamed answers -------------------------------------------------------------------------

struct Size {
  const char* label;
  size_t bytes;
};
// The last entry is 1.49 × 1,048,576 = 1,562,378.24, cut to whole bytes. The runner must answer
// with exactly this many bytes.
const Size kSizes[] = {{"0.25 KB", 256}, {"11 KB", 11 * 1024}, {"129 KB", 129 * 1024}, {"1.49 MB", 1562378}};

// Asks the same question through the chat route and directly at the runner, and compares the time
// per line. Two paces and four sizes make eight groups of runs, with keys such as
// "stream.paced.256".
void streams(Bench& b) {
  std::vector<Row> rows;
  for (bool paced : {true, false}) {
    for (const auto& size : kSizes) {
      const std::string key = fmt::format("stream.{}.{}", paced ? "paced" : "unpaced", size.bytes);
      b.runs(key, [&](size_t t, const Tree& tree) {
        // Pace and answer size are set through the environment, so each group needs a program
        // started for it.
        auto inst = must(Instance::start(tree, b.headless({paced ? "VELUNOR_RUNNER_CHUNK_DELAY=5ms"
                                                                  : "VELUNOR_RUNNER_CHUNK_DELAY=0",
                                                            "VELUNOR_RUNNER_ANSWER_BYTES=" + std::to_string(size.bytes)})),
                         "start");
        must(inst->pullEcho(), "pull");
        Loopback route(inst->address(), inst->cookie());
        // The runner is addressed directly and without a cookie.
        Loopback runner(must(inst->runnerAddress(), "runner"));
        const std::string prompt = "the quick brown fox jumps over the lazy dog";
        std::vector<double> viaRoute, direct, ratios, firstLate;
        // An unpaced answer lasts a few milliseconds, so one stall of either process moves its
        // figure by a tenth: it takes more answers, and each pair of answers, taken back to back
        // in alternating order, gives its own ratio.
        const int answers = paced ? 9 : 33;
        // Nine answers leave eight measured pairs, 33 leave 32. Even rounds begin with the runner
        // and odd ones with the route, so neither gains from always going second.
        for (int i = 0; i < answers; ++i) {  // the first of each is a warm-up
          AnswerStream d, r;
          if (i % 2 == 0) {
            d = streamed(runner, "/api/chat", runnerChatBody(prompt));
            r = streamed(route, "/api/v1/chat/new", chatBody(prompt));
          } else {
            r = streamed(route, "/api/v1/chat/new", chatBody(prompt));
            d = streamed(runner, "/api/chat", runnerChatBody(prompt));
          }
          // A runner that ignores the size setting would make the labels of the rows untrue. The
          // reason is noted under the rows' own keys, as the "failed" that runs() records lies
          // under `key`, which no row reads.
          if (d.bytes != size.bytes) {
            b.samples.note(key + ".route", t, "no answer size switch");
            b.samples.note(key + ".runner", t, "no answer size switch");
            b.samples.note(key + ".ratio", t, "no answer size switch");
            throw RunError{fmt::format("the runner answered {} bytes, not {}: it lacks VELUNOR_RUNNER_ANSWER_BYTES",
                                       d.bytes, size.bytes)};
          }
          // With fewer or more bytes than the runner sent, the two times per line would not
          // describe the same answer.
          if (r.bytes != d.bytes) throw RunError{fmt::format("the route passed {} of {} bytes", r.bytes, d.bytes)};
          // The first pair is still checked for its size, but not counted.
          if (i == 0) continue;
          auto pr = perLine(r.atUs), pd = perLine(d.atUs);
          if (!pr || !pd) throw RunError{"fewer than two answer lines"};
          viaRoute.push_back(*pr);
          direct.push_back(*pd);
          // A ratio is taken per pair, and their median is kept. Dividing the two medians could
          // set a route time from a slow moment against a runner time from a quiet one.
          ratios.push_back(*pr / *pd);
          // A new chat's first answer line after the runner's own first line, from the send.
          firstLate.push_back((r.atUs.front() - d.atUs.front()) / 1000);
        }
        // One median per run goes into the samples; the table then shows the median of those over
        // the repeats.
        b.samples.add(key + ".route", t, median(viaRoute));
        b.samples.add(key + ".runner", t, median(direct));
        b.samples.add(key + ".ratio", t, median(ratios));
        b.samples.add(key + ".first", t, median(firstLate));
        must(inst->stop(), "stop");
      });
      std::string label = fmt::format("{} {}", paced ? "paced 5 ms," : "unpaced,", size.label);
      rows.push_back({label + ": chat route ÷ runner per line", "x", b.samples.values(key + ".ratio"),
                      {Goal::Kind::AtMost, 1.05, "≤ 1.05"}});
      rows.push_back({label + ": chat route per line", "µs", b.samples.values(key + ".route"), {.what = "—"}});
      rows.push_back({label + ": runner per line", "µs", b.samples.values(key + ".runner"), {.what = "—"}});
      rows.push_back({label + ": new chat's first line after the runner's", "ms", b.samples.values(key + ".first"),
                      {Goal::Kind::AtMost, 1, "≤ +1 ms"}});
    }
  }
  b.print("streamed answers (velunor/echo)", rows);
}

// ---- databases filled before the start --------------------------------------------------------

// A database of these chats' message counts, made once for every start that copies it in.
std::string database(const Bench& b, const std::string& name, const std::vector<size_t>& messages,
                     const std::string& firstLine = {}) {
  return must(makeDatabase(b.work.file("db-" + name), messages, firstLine), "filling " + name);
}

// client.get() returns when the whole body is there, so the time covers the full reply. The status
// is checked after the clock has been read.
double timedGet(const Loopback& client, const std::string& path) {
  auto t0 = Clock::now();
  auto r = must(client.get(path), "GET " + path);
  double ms = msSince(t0);
  if (r.status != 200) throw RunError{"GET " + path + " answered " + std::to_string(r.status)};
  return ms;
}

double medianGet(const Loopback& client, const std::string& path, int n = 5) {
  (void)timedGet(client, path);
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(timedGet(client, path));
  return median(v);
}

// The index is also the chat's number: chat-0 has 10 messages, chat-1 has 1000 and chat-2 has
// 10000.
const size_t kHistories[] = {10, 1000, 10000};

// The median first answer line of three requests (after one that warms up) to each history chat.
void firstLines(Bench& b, const Loopback& client, size_t t, const std::string& key,
                const std::function<std::string(size_t chat)>& body) {
  for (size_t c = 0; c < 3; ++c) {
    std::vector<double> first;
    for (int i = 0; i < 4; ++i) {
      auto a = streamed(client, fmt::format("/api/v1/chat/chat-{}", c), body(c));
      if (a.atUs.empty()) throw RunError{"no answer line"};
      // Round 0 warms up and is left out. The times are in microseconds, and dividing by 1000
      // makes them milliseconds.
      if (i > 0) first.push_back(a.atUs.front() / 1000);
    }
    b.samples.add(fmt::format("{}.{}", key, kHistories[c]), t, median(first));
  }
}

// Measures whether opening a chat and getting the first answer line slow down with the length of
// the history. All three lengths lie in one database, so a single start serves them.
void history(Bench& b) {
  std::fprintf(stderr, "filling the history databases\n");
  std::string db = database(b, "history", {kHistories[0], kHistories[1], kHistories[2]});
  // The oldest message picks a plugin, which the request must still find.
  std::string pluginDb = database(b, "history-plugin", {kHistories[0], kHistories[1], kHistories[2]}, "/use notion");
  b.runs("history", [&](size_t t, const Tree& tree) {
    auto inst = must(Instance::start(tree, b.headless({"VELUNOR_RUNNER_CHUNK_DELAY=0"}, db)), "start");
    must(inst->pullEcho(), "pull");
    Loopback client(inst->address(), inst->cookie());
    // Opening is timed before any question is sent, while the chats still have exactly the lengths
    // in their labels.
    for (size_t c = 0; c < 3; ++c)
      b.samples.add(fmt::format("open.{}", kHistories[c]), t, medianGet(client, fmt::format("/api/v1/chat/chat-{}", c)));
    firstLines(b, client, t, "first", [](size_t) { return chatBody("and one more question"); });
    // A resend of a question near the end: after the first the chat keeps its length.
    firstLines(b, client, t, "resend", [&](size_t c) {
      auto body = nlohmann::json::parse(chatBody("that question again"));
      // Messages count from 0 and the even ones are the user's, so the length minus two is the
      // last question made for the chat: 8 for ten messages, 9998 for ten thousand.
      body["index"] = kHistories[c] - 2;
      return body.dump();
    });
    must(inst->stop(), "stop");
  });
  b.runs("history.plugin", [&](size_t t, const Tree& tree) {
    auto inst = must(Instance::start(tree, b.headless({"VELUNOR_RUNNER_CHUNK_DELAY=0"}, pluginDb)), "start");
    must(inst->pullEcho(), "pull");
    Loopback client(inst->address(), inst->cookie());
    // Enabled as the plugins page does it.
    auto cfg = must(client.get("/api/v1/velunor/config"), "GET the configuration");
    // The configuration is read, changed in one field and sent back whole, which leaves the other
    // settings as they were. Parsing without exceptions lets a reply that is not JSON end in the
    // error below.
    auto j = nlohmann::json::parse(cfg.body, nullptr, false);
    if (cfg.status != 200 || !j.is_object()) throw RunError{"the configuration answered " + std::to_string(cfg.status)};
    // The braces make a JSON array with one entry, not a plain string.
    j["enabledPlugins"] = {"notion"};
    auto saved = must(client.send("POST", "/api/v1/velunor/config", j.dump()), "POST the configuration");
    if (saved.status != 200) throw RunError{"saving the configuration answered " + std::to_string(saved.status)};
    firstLines(b, client, t, "plugin", [](size_t) { return chatBody("and one more question"); });
    must(inst->stop(), "stop");
  });
  std::vector<Row> rows;
  const std::pair<const char*, const char*> kinds[] = {
      {"first", "first answer line after Send"},
      {"plugin", "first answer line after Send, a plugin enabled and picked by the oldest message"},
      {"resend", "first answer line after a resend near the end"}};
  for (auto [key, label] : kinds) {
    for (size_t n : kHistories)
      rows.push_back({fmt::format("{}, {} messages", label, thousands(n)), "ms",
                      b.samples.values(fmt::format("{}.{}", key, n)), {.what = "—"}});
    // The cost of a long history is shown as a difference from the 10-message chat of the same
    // kind, so the fixed cost of any answer drops out. 9.5 ms against 8 ms gives 1.5 and meets the
    // goal.
    for (size_t n : {kHistories[1], kHistories[2]})
      rows.push_back({fmt::format("  {} messages − 10 messages", thousands(n)), "ms",
                      b.samples.difference(fmt::format("{}.{}", key, n), fmt::format("{}.10", key)),
                      {Goal::Kind::AtMost, 2, "≤ 2 ms (flat)"}});
  }
  for (size_t n : kHistories)
    rows.push_back({fmt::format("chat open, {} messages", thousands(n)), "ms", b.samples.values(fmt::format("open.{}", n)),
                    {.what = "—"}});
  // Proportional to what it returns: the cost per message does not grow with the chat.
  rows.push_back({"  per message at 10,000 ÷ per message at 1,000", "x",
                  b.samples.combine("open.10000", "open.1000", [](double a, double c) { return (a / 10000) / (c / 1000); }),
                  {Goal::Kind::AtMost, 1.5, "≤ 1.5 (proportional)"}});
  b.print("history", rows);
}

// Times the chat list on databases that differ in the number of chats and in their length. The two
// ratio rows then show whether either one matters for a list of 20.
void chatList(Bench& b) {
  struct Fill {
    std::string key, label;
    std::vector<size_t> messages;  // per chat, through the store
    size_t copies = 0;             // chats in all, chat-0 copied by SQL
  };
  std::vector<Fill> fills;
  // One chat of two messages goes through the store; SQL copies bring the total to n. The store
  // alone would not do, as it prunes down to 20 chats when it writes.
  for (size_t n : {10, 1000, 10000})
    fills.push_back({fmt::format("list.{}", n), fmt::format("chat list, {} chats of 2 messages", thousands(n)), {2}, n});
  fills.push_back({"list.20x2", "chat list, 20 chats of 2 messages", std::vector<size_t>(20, 2)});
  fills.push_back({"list.20x10000", "chat list, 20 chats of 10,000 messages", std::vector<size_t>(20, 10000)});
  std::vector<Row> rows;
  // Each database is filled once, before the repeats, and its time is not part of any figure.
  for (const auto& f : fills) {
    // The last database takes 200,000 messages, so a stop is looked for before each filling as
    // well.
    checkStop();
    std::fprintf(stderr, "filling %s\n", f.label.c_str());
    std::string db = database(b, f.key, f.messages);
    // Zero copies marks the databases that the store has filled completely.
    if (f.copies) must(cloneFirstChat(db, f.copies), "copying chats");
    b.runs(f.key, [&](size_t t, const Tree& tree) {
      auto inst = must(Instance::start(tree, b.headless({}, db)), "start");
      Loopback client(inst->address(), inst->cookie());
      b.samples.add(f.key, t, medianGet(client, "/api/v1/chats"));
      must(inst->stop(), "stop");
    });
    rows.push_back({f.label, "ms", b.samples.values(f.key), {.what = "—"}});
  }
  // It lists the newest 20: O(listed chats) is as quick with 10,000 chats as with 10.
  rows.push_back({"  10,000 chats ÷ 10 chats", "x", b.samples.ratio("list.10000", "list.10"),
                  {Goal::Kind::AtMost, 1.5, "≤ 1.5 (O(listed chats))"}});
  rows.push_back({"  20 chats of 10,000 messages ÷ of 2 messages", "x", b.samples.ratio("list.20x10000", "list.20x2"),
                  {Goal::Kind::AtMost, 1.5, "≤ 1.5 (O(listed chats))"}});
  b.print("chat list (the newest 20 are listed)", rows);
}

// ---- concurrent clients -----------------------------------------------------------------------

const int kClients[] = {1, 4, 16, 64};
// Requests in all per figure, shared among the clients: with 64 of them that is about 78 each.
constexpr int kRequests = 5000;
constexpr int kNginxWorkers = 4;

// Sets the chats route against nginx sending the same bytes from a file, for a growing number of
// clients. The ratio shows how near the route comes to a plain file server on the same machine.
void clients(Bench& b) {
  std::fprintf(stderr, "filling the 20 chats\n");
  std::string db = database(b, "clients", std::vector<size_t>(20, 10));
  std::string body;
  {
    // The first tree supplies the reply that nginx will serve to all trees. This instance is
    // stopped before the measuring starts, so it takes no CPU from it.
    auto inst = must(Instance::start(b.opts.trees.front(), b.headless({}, db)), "start");
    auto r = must(Loopback(inst->address(), inst->cookie()).get("/api/v1/chats"), "GET /api/v1/chats");
    body = r.body;
    must(inst->stop(), "stop");
  }
  // One nginx serves all the runs, but it is measured again in each of them, right after the
  // route, so that a pair of rates comes from about the same moment.
  auto nginx = must(StaticServer::start(body, kNginxWorkers), "nginx");
  b.runs("clients", [&](size_t t, const Tree& tree) {
    auto inst = must(Instance::start(tree, b.headless({}, db)), "start");
    for (int n : kClients) {
      // Both warmed with a few requests on fresh connections first.
      must(requestsPerSecond(inst->address(), "/api/v1/chats", inst->cookie(), n, n * 4), "warm-up");
      // The CPU each server's processes spent on the requests, which other work on the machine
      // moves far less than the rate.
      double cpu0 = cpuSecondsWithChildren(inst->pid());
      double route = must(requestsPerSecond(inst->address(), "/api/v1/chats", inst->cookie(), n, kRequests), "route");
      // CPU seconds spent, times a million, over the requests: 0.25 s for 5000 requests is 50 µs
      // each. The counter is read after the warm-up, which therefore does not count.
      double routeCpu = (cpuSecondsWithChildren(inst->pid()) - cpu0) * 1e6 / kRequests;
      must(requestsPerSecond(nginx->address(), StaticServer::kPath, "", n, n * 4), "warm-up");
      cpu0 = cpuSecondsWithChildren(nginx->pid());
      double file = must(requestsPerSecond(nginx->address(), StaticServer::kPath, "", n, kRequests), "nginx");
      double fileCpu = (cpuSecondsWithChildren(nginx->pid()) - cpu0) * 1e6 / kRequests;
      b.samples.add(fmt::format("clients.{}.route", n), t, route);
      b.samples.add(fmt::format("clients.{}.nginx", n), t, file);
      b.samples.add(fmt::format("clients.{}.route.cpu", n), t, routeCpu);
      b.samples.add(fmt::format("clients.{}.nginx.cpu", n), t, fileCpu);
    }
    must(inst->stop(), "stop");
  });
  std::vector<Row> rows;
  for (int n : kClients) {
    std::string k = fmt::format("clients.{}", n);
    rows.push_back({fmt::format("{} client{}: chats route ÷ nginx", n, n == 1 ? "" : "s"), "x",
                    b.samples.ratio(k + ".route", k + ".nginx"), {.what = "—"}});
    rows.push_back({fmt::format("{} client{}: chats route", n, n == 1 ? "" : "s"), "req/s", b.samples.values(k + ".route"),
                    {.what = "—"}});
    rows.push_back({fmt::format("{} client{}: nginx, the same {} bytes", n, n == 1 ? "" : "s", thousands(body.size())), "req/s",
                    b.samples.values(k + ".nginx"), {.what = "—"}});
    rows.push_back({fmt::format("  CPU per request, route ÷ nginx"), "x", b.samples.ratio(k + ".route.cpu", k + ".nginx.cpu"),
                    {Goal::Kind::AtMost, 2, "≤ 2"}});
    rows.push_back({"  CPU per request, route", "µs", b.samples.values(k + ".route.cpu"), {.what = "—"}});
    rows.push_back({"  CPU per request, nginx", "µs", b.samples.values(k + ".nginx.cpu"), {.what = "—"}});
  }
  // As many connections as the concurrency needs: the share of nginx holds as clients are added
  // (against the better of 1 and 4 clients, where one request's latency still sets the pace).
  auto share = [&](int c, size_t t) -> std::optional<double> {
    Value r = b.samples.value(fmt::format("clients.{}.route", c), t);
    Value f = b.samples.value(fmt::format("clients.{}.nginx", c), t);
    if (!r.number || !f.number) return std::nullopt;
    return *r.number / *f.number;
  };
  for (int n : {16, 64}) {
    std::vector<Value> held;
    for (size_t t = 0; t < b.opts.trees.size(); ++t) {
      auto hi = share(n, t), one = share(1, t), four = share(4, t);
      // With shares of 0.5 at one client, 0.6 at four and 0.54 at sixteen, the figure is 0.54 /
      // 0.6 = 0.9, which meets the goal of 0.8. A missing share leaves an empty Value, shown as
      // "-".
      held.push_back(hi && one && four ? Value{*hi / std::max(*one, *four), ""} : Value{});
    }
    rows.push_back({fmt::format("  share of nginx at {} ÷ the better of 1 and 4 clients", n), "x", held,
                    {Goal::Kind::AtLeast, 0.8, "≥ 0.8 (holds)"}});
  }
  b.print(fmt::format("chats route, 20 chats of 10 messages, {} keep-alive requests per figure", thousands(kRequests)), rows);
}

// ---- the run ----------------------------------------------------------------------------------

std::string loadNow() {
  auto r = platform::run(base::Context::background(), {.argv = {"uptime"}, .out = platform::Output::capture()});
  return r ? base::trim(r->out) : "uptime failed";
}

// Looks in the folder above the binaries: for "build/bin" it reads "build/CMakeCache.txt". A tree
// without that file is still measured, only labelled as unknown.
std::string buildType(const Tree& t) {
  auto cache = platform::readFile(base::path::join(base::path::dir(t.bin), "CMakeCache.txt"));
  if (!cache) return "build type unknown";
  size_t at = cache->find("CMAKE_BUILD_TYPE:STRING=");
  if (at == std::string::npos) return "build type unknown";
  // 24 is the length of "CMAKE_BUILD_TYPE:STRING=". If no line end follows, the count passed to
  // substr is larger than the text, and substr stops at its end.
  at += 24;
  return "CMAKE_BUILD_TYPE=" + cache->substr(at, cache->find('\n', at) - at);
}

// Gives the exit status: 2 for a tree that cannot be used, 1 for a failure outside the repeated
// runs, 130 when interrupted. Otherwise it is 0, also when single figures failed or missed their
// goals.
int run(Options opts) {
  // All trees are checked before any work, so a wrong folder shows at once and not in the middle
  // of a long run.
  for (const auto& t : opts.trees)
    if (auto ok = checkTree(t); !ok) {
      std::fprintf(stderr, "velunor_bench_outside: %s\n", ok.error().message().c_str());
      return 2;
    }
  // `opts` has been moved from after this line; the code below has to use `b.opts`.
  Bench b(std::move(opts));
  if (auto made = platform::makeDirs(b.models); !made) {
    std::fprintf(stderr, "velunor_bench_outside: %s\n", made.error().message().c_str());
    return 1;
  }
  std::printf("velunor_bench_outside: medians of %d runs per tree, alternating\n", b.opts.repeat);
  for (const auto& t : b.opts.trees) std::printf("  %s: %s (%s)\n", t.name.c_str(), t.bin.c_str(), buildType(t).c_str());
  std::printf("  load at start: %s\n", loadNow().c_str());
  std::fflush(stdout);
  if (b.opts.window) {
    auto session = platform::testing::DesktopSession::start();
    if (!session) {
      std::fprintf(stderr, "velunor_bench_outside: no X server for --window: %s\n", session.error().message().c_str());
      return 1;
    }
    b.desktop = std::move(*session);
  }
  try {
    // The sections run in this fixed order, whatever order --only gives. Each prints its table
    // when it is done, so the tables of finished sections remain if a later one is interrupted.
    if (b.wanted("start")) startUp(b);
    if (b.wanted("memory")) memory(b);
    if (b.wanted("stream")) streams(b);
    if (b.wanted("history")) history(b);
    if (b.wanted("list")) chatList(b);
    if (b.wanted("clients")) clients(b);
  } catch (const Interrupted&) {
    std::fprintf(stderr, "\ninterrupted: every program started has been stopped\n");
    // 128 + 2, the shell's usual status for a program ended by Ctrl-C.
    return 130;
  } catch (const RunError& e) {
    // Reached by steps outside runs(), such as filling a database or starting nginx. The sections
    // after it are not run, as the exception has left the sequence.
    std::fprintf(stderr, "velunor_bench_outside: %s\n", e.text.c_str());
    return 1;
  }
  std::printf("\n  load at end: %s\n", loadNow().c_str());
  return 0;
}

}  // namespace
}  // namespace velunor::bench

// The stop signals are blocked before any thread is started, because a new thread inherits the
// signal mask of the one that creates it.
int main(int argc, char** argv) {
  using namespace velunor;
  // Ctrl-C and SIGTERM end the programs started, then the run, through the ordinary unwinding.
  platform::blockStopSignals();
  auto watch = platform::StopSignalWatch::start([](int) {
    // The flag must be set before the programs are interrupted: a request that fails because of
    // the interruption is then met by must() with the flag already up, and ends as Interrupted
    // instead of as a failed figure.
    bench::stopRequested = true;
    bench::interruptAll();
  });
  // Leaves only warnings and worse from the linked libraries among the progress output.
  base::log::setLevel(base::log::Level::Warn);
  auto parsed = bench::parseOptions(std::vector<std::string>(argv + 1, argv + argc), "build/bin");
  // An error goes before --help: parsing continues after that switch, and a bad argument behind it
  // still ends with status 2.
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "velunor_bench_outside: %s\n%s", parsed.error.c_str(), bench::kUsage);
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(bench::kUsage, stdout);
    return 0;
  }
  return bench::run(std::move(parsed.options));
}
