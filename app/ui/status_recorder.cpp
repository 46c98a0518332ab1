/*
 * Forwards body writes and flushes to the wrapped writer, and records progress only from calls
 * that succeeded and moved something.
 */
#include "app/ui/status_recorder.hpp"

namespace velunor::ui {

base::Result<size_t> statusRecorder::write(std::string_view data) {
  auto n = w_.write(data);
  if (n && *n > 0) {
    bytes_ += *n;
    lastByte_ = data[*n - 1];
  }
  return n;
}

base::Result<> statusRecorder::flush() {
  if (!w_.canFlush()) return {};
  auto r = w_.flush();
  if (r) flushed_ = true;
  return r;
}

}  // namespace velunor::ui
