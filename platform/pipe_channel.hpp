#pragma once
// A two-way byte channel to a child over two pipes: the child reads what we send on one
// descriptor and writes what we receive on another (ProcessOptions::extraFds places them).
// One thread of ours does all the I/O, so a child that stops reading never blocks a sender.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velunor::platform {

class PipeChannel {
 public:
  // Called on the channel's thread: bytes as they arrive, and once, the reason reading ended.
  using DataFn = std::function<void(std::string_view)>;
  using EndFn = std::function<void(const std::string& reason)>;

  static base::Result<std::unique_ptr<PipeChannel>> open();
  PipeChannel(const PipeChannel&) = delete;
  PipeChannel& operator=(const PipeChannel&) = delete;
  // Stops the thread (without calling EndFn) and closes every end.
  ~PipeChannel();

  // The child's ends, for ProcessOptions::extraFds: the one it reads, then the one it writes.
  std::vector<int> childFds() const { return {childRead_, childWrite_}; }
  // Once the child has started: without our copies, the child's exit ends our input.
  void closeChildEnds();

  // Starts the thread; the callbacks must not destroy the channel.
  base::Result<> start(DataFn onData, EndFn onEnd);
  // Queues bytes for the child. False once the child's end is gone or reading has ended.
  bool send(std::string_view data);

 private:
  PipeChannel() = default;
  void loop();

  struct Shared;
  std::unique_ptr<Shared> s_;
  int ourRead_ = -1;
  int ourWrite_ = -1;
  int childRead_ = -1;
  int childWrite_ = -1;
  int wake_ = -1;
};

}  // namespace velunor::platform
