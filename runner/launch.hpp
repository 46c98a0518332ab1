#pragma once
// The runner program started as a child, for tests that need the real process: "velunor serve" on
// an ephemeral loopback port unless the environment given says otherwise, with its standard error
// collected so that its log can be waited on.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace velunor::runner {

class RunnerProcess {
 public:
  // `bin` is the program; `env` entries (NAME=VALUE) are added to ours, VELUNOR_HOST defaulting
  // to 127.0.0.1:0. Returns once the runner logs its address, or fails when it exits or `timeout`
  // passes first.
  static base::Result<std::unique_ptr<RunnerProcess>> start(
      const std::string& bin, std::vector<std::string> env = {},
      std::chrono::milliseconds timeout = std::chrono::seconds(20));

  const std::string& address() const { return address_; }  // "127.0.0.1:43127"
  std::string url(std::string_view path) const { return "http://" + address_ + std::string(path); }

  // Everything written to standard error so far.
  std::string log() const;
  // Waits until the log holds `text`; false when `timeout` passes first.
  bool waitForLog(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  platform::Process& process() { return proc_; }

 private:
  struct Log {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::string text;
  };
  platform::Process proc_;
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::string address_;
};

}  // namespace velunor::runner
