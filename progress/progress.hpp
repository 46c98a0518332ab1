#pragma once
// The launcher's progress display on a terminal: a stack of lines (spinners and download bars)
// redrawn in place ten times a second, each frame wrapped in synchronized-output markers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velunor::progress {

using TimePoint = std::chrono::steady_clock::time_point;
using Clock = std::function<TimePoint()>;

struct ConsoleSize {
  int width = 0;
  int height = 0;
};

// What the lines need of the terminal; tests replace both.
struct Terminal {
  Clock now;                                          // steady clock when empty
  std::function<std::optional<ConsoleSize>()> size;   // standard error's size when empty

  TimePoint time() const;
  std::optional<ConsoleSize> consoleSize() const;
};

// The size of the terminal on standard error, nullopt when it is none.
std::optional<ConsoleSize> stderrConsoleSize();

class State {
 public:
  virtual ~State() = default;
  virtual std::string String() const = 0;
};

class Spinner final : public State {
 public:
  explicit Spinner(std::string message, Terminal term = {});
  void Stop();
  bool stopped() const;
  std::string String() const override;

 private:
  std::string message_;
  Terminal term_;
  TimePoint started_;
  mutable std::mutex mu_;
  std::optional<TimePoint> stopped_;
};

class Bar final : public State {
 public:
  Bar(std::string message, int64_t maxValue, int64_t current, Terminal term = {});
  void Set(int64_t value);
  // Bytes per second, as shown.
  double rate() const;
  std::string String() const override;

 private:
  struct Bucket {
    TimePoint updated;
    int64_t value;
  };
  double rateLocked() const;
  static constexpr size_t kMaxBuckets = 10;
  std::string message_;
  Terminal term_;
  int64_t max_, initial_;
  mutable std::mutex mu_;
  int64_t current_;
  TimePoint started_;
  std::optional<TimePoint> stopped_;
  std::vector<Bucket> buckets_;
};

class Progress {
 public:
  using Sink = std::function<void(std::string_view)>;
  // Starts the render task unless `render` is false (tests draw frames themselves).
  explicit Progress(Sink sink, Terminal term = {}, bool render = true);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Add(std::string_view key, std::shared_ptr<State> state);
  // Stops the spinners and the render task, draws a last frame and a line break. False, with
  // nothing written, when already stopped.
  bool Stop();
  // Draws one frame now.
  void renderFrame();

 private:
  void renderLocked();
  Sink sink_;
  Terminal term_;
  std::mutex mu_;
  size_t pos_ = 0;
  std::vector<std::shared_ptr<State>> states_;
  bool stopped_ = false;
  std::mutex tickMu_;
  std::condition_variable tickCv_;
  bool quit_ = false;
  std::thread task_;
};

// A sink writing to a descriptor (standard error), retrying short writes.
Progress::Sink fdSink(int fd);

}  // namespace velunor::progress
