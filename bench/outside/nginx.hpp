#pragma once
// Debian's nginx serving one file on a free loopback port, with a configuration, logs and pid
// file in a temporary folder of its own: the yardstick for the program's routes.
#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/process_table.hpp"

namespace velunor::bench {

class StaticServer {
 public:
  // `body` is served as /file.json; `workers` nginx worker processes.
  static base::Result<std::unique_ptr<StaticServer>> start(const std::string& body, int workers);
  ~StaticServer();
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;
  std::string address() const;  // 127.0.0.1:PORT
  pid_t pid() const;            // the master; the workers are its children
  static constexpr const char* kPath = "/file.json";

  struct State;

 private:
  explicit StaticServer(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace velunor::bench
