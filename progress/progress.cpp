/*
 * Draws a stack of spinner and bar lines in place on a terminal. Each line makes its text from its
 * own state and guards what changes with its own mutex, so other threads can update it while a
 * frame is drawn. Progress holds the list of lines, and its thread redraws them every 100 ms. A
 * frame goes to the sink as one string that moves back to the first line and overwrites the old
 * text. Stop joins the thread before it draws the last frame, so no timed frame can follow the
 * closing line break.
 */
#include "progress/progress.hpp"

#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include "base/text.hpp"
#include "format/format.hpp"
#include "platform/terminal.hpp"

namespace velunor::progress {

namespace {

// Spinner::String wraps at ten, the number of frames here; the two must change together.
constexpr std::string_view kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

// A right-aligned field of six, never cut.
std::string field(const std::string& s) {
  return s.size() >= 6 ? s : std::string(6 - s.size(), ' ') + s;
}

// Rounds to the nearest second, so 0.4 s gives 0, which rateLocked takes as no rate yet.
int64_t roundedSeconds(std::chrono::steady_clock::duration d) {
  return std::llround(std::chrono::duration<double>(d).count());
}

}  // namespace

TimePoint Terminal::time() const { return now ? now() : std::chrono::steady_clock::now(); }

std::optional<ConsoleSize> Terminal::consoleSize() const { return size ? size() : stderrConsoleSize(); }

std::optional<ConsoleSize> stderrConsoleSize() {
  auto size = platform::terminalSize(platform::kStderrFd);
  if (!size) return std::nullopt;
  return ConsoleSize{size->columns, size->rows};
}

// started_ is read through term_, so term_ must stay declared before it; the parameter has been
// moved from by then.
Spinner::Spinner(std::string message, Terminal term)
    : message_(std::move(message)), term_(std::move(term)), started_(term_.time()) {}

void Spinner::Stop() {
  std::lock_guard lock(mu_);
  if (!stopped_) stopped_ = term_.time();
}

bool Spinner::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_.has_value();
}

std::string Spinner::String() const {
  std::string out;
  std::string msg = base::trim(message_);
  if (!msg.empty()) out = msg + " ";
  if (!stopped()) {
    // The frame turns every 100 ms from the spinner's start.
    auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(term_.time() - started_).count() / 100;
    // 250 ms after the start is tick 2, the third frame; 1250 ms is tick 12 and shows the same
    // one.
    out += kFrames[static_cast<size_t>(ticks < 0 ? 0 : ticks) % 10];
    out += " ";
  }
  return out;
}

Bar::Bar(std::string message, int64_t maxValue, int64_t current, Terminal term)
    : message_(std::move(message)),
      term_(std::move(term)),
      max_(maxValue),
      initial_(current),
      current_(current),
      started_(term_.time()) {
  // With nothing left to do the bar starts out complete, with a run of zero seconds and so a rate
  // of 0.
  if (current >= maxValue) stopped_ = started_;
}

void Bar::Set(int64_t value) {
  TimePoint now = term_.time();
  std::lock_guard lock(mu_);
  if (value > max_) value = max_;
  current_ = value;
  if (value >= max_) stopped_ = now;
  // Samples lie more than a second apart and the oldest is dropped past ten, so the rate follows
  // recent speed and not the whole run.
  if (buckets_.empty() || now - buckets_.back().updated > std::chrono::seconds(1)) {
    buckets_.push_back({now, value});
    if (buckets_.size() > kMaxBuckets) buckets_.erase(buckets_.begin());
  }
}

double Bar::rate() const {
  std::lock_guard lock(mu_);
  return rateLocked();
}

// The caller holds mu_. A finished bar averages the whole run, a single sample is measured from
// the start, and several are measured from oldest to newest.
double Bar::rateLocked() const {
  int64_t diff = 0, secs = 0;
  if (stopped_) {
    diff = current_ - initial_, secs = roundedSeconds(*stopped_ - started_);
  } else if (buckets_.empty()) {
    return 0;
  } else if (buckets_.size() == 1) {
    diff = buckets_[0].value - initial_, secs = roundedSeconds(buckets_[0].updated - started_);
  } else {
    diff = buckets_.back().value - buckets_.front().value;
    secs = roundedSeconds(buckets_.back().updated - buckets_.front().updated);
  }
  if (secs == 0) return 0;
  return static_cast<double>(diff) / static_cast<double>(secs);
}

std::string Bar::String() const {
  std::lock_guard lock(mu_);
  std::string head;
  std::string msg = base::trim(message_);
  if (!msg.empty()) head = msg + " ";
  double percent = max_ < 1 ? 0 : static_cast<double>(current_) / static_cast<double>(max_) * 100;
  head += fmt::format("{:3.0f}%", percent);

  std::string tail;
  bool complete = stopped_.has_value();
  if (complete) {
    // Seven blanks stand in for the slash and the second size, so the columns stay aligned.
    tail = field(format::HumanBytes(max_)) + std::string(7, ' ');
  } else {
    tail = field(format::HumanBytes(current_)) + "/" + field(format::HumanBytes(max_));
  }
  double rate = complete ? 0 : rateLocked();
  if (!complete && rate > 0) {
    tail += "  " + field(format::HumanBytes(static_cast<int64_t>(rate))) + "/s";
    // With 1000 of 2000 bytes left at 500 a second this is 2 s; the test for a positive rate keeps
    // the division valid.
    auto remaining = std::chrono::seconds(static_cast<int64_t>(static_cast<double>(max_ - current_) / rate));
    tail += "  " + field(format::formatDuration(remaining));
  } else {
    // As wide as the rate and the time left, ten and eight columns.
    tail += std::string(10, ' ') + std::string(8, ' ');
  }

  int consoleWidth = 80;
  if (auto size = term_.consoleSize()) consoleWidth = size->width;
  long width = consoleWidth - static_cast<long>(head.size()) - static_cast<long>(tail.size());
  // The edges and their blanks take four columns and one stays free. At 80 columns with a head of
  // 15 and a tail of 31, width is 34, and 50% fills 14 of the 29 cells.
  long filled = static_cast<long>(percent * static_cast<double>(width - 5) / 100);
  std::string body = " ▕";
  for (long i = 0; i < filled; ++i) body += "█";
  if (width - filled - 5 > 0) body += std::string(static_cast<size_t>(width - filled - 5), ' ');
  body += "▏ ";
  return head + body + tail;
}

Progress::Progress(Sink sink, Terminal term, bool render) : sink_(std::move(sink)), term_(std::move(term)) {
  if (!render) return;
  task_ = std::thread([this] {
    std::unique_lock lock(tickMu_);
    // The lock is released while drawing, so Stop can set quit_ without waiting for a frame. A
    // timeout draws; quit_ ends the loop.
    while (!tickCv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return quit_; })) {
      lock.unlock();
      renderFrame();
      lock.lock();
    }
  });
}

Progress::~Progress() { Stop(); }

void Progress::Add(std::string_view, std::shared_ptr<State> state) {
  std::lock_guard lock(mu_);
  states_.push_back(std::move(state));
}

bool Progress::Stop() {
  {
    std::lock_guard lock(mu_);
    // Runs on repeated calls too, so spinners added after the first Stop are also stopped.
    for (auto& s : states_) {
      if (auto* sp = dynamic_cast<Spinner*>(s.get())) sp->Stop();
    }
    if (stopped_) return false;
    stopped_ = true;
  }
  {
    std::lock_guard lock(tickMu_);
    quit_ = true;
  }
  tickCv_.notify_all();
  // mu_ must not be held here: the thread takes it to draw, and the join would never return.
  if (task_.joinable()) task_.join();
  std::lock_guard lock(mu_);
  renderLocked();
  sink_("\n");
  return true;
}

void Progress::renderFrame() {
  std::lock_guard lock(mu_);
  renderLocked();
}

// The caller holds mu_, which guards pos_ and the list.
void Progress::renderLocked() {
  int height = 24;
  if (auto size = term_.consoleSize()) height = size->height;
  std::string frame = "\x1b[?2026h\x1b[?25l";
  // The cursor was left on the last line, so the way back is one less than the number of lines.
  // pos_ also counts lines that did not fit; the terminal stops the cursor at the top row.
  for (size_t i = 1; i < pos_; ++i) frame += "\x1b[A";
  frame += "\x1b[1G";
  size_t shown = std::min(static_cast<size_t>(std::max(height, 0)), states_.size());
  // Keeps the newest lines: 30 lines on 24 rows start at index 6. No break follows the last one,
  // so a full screen does not scroll.
  for (size_t i = states_.size() - shown; i < states_.size(); ++i) {
    if (i != states_.size() - shown) frame += "\n";
    frame += states_[i]->String();
    // Clears what a longer earlier text left behind.
    frame += "\x1b[K";
  }
  pos_ = states_.size();
  frame += "\x1b[?25h\x1b[?2026l";
  sink_(frame);
}

// The sink holds only the number, so the descriptor must stay open as long as the sink is used.
Progress::Sink fdSink(int fd) {
  return [fd](std::string_view data) { platform::writeAll(fd, data); };
}

}  // namespace velunor::progress
