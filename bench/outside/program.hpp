#pragma once
// One start of a program tree as its user starts it: a fresh home and data folder of its own, its
// port read from its output and its token from the sign-in link file, its processes' memory from
// /proc, and an ordinary stop (SIGINT) that leaves nothing running.
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "bench/outside/figures.hpp"

namespace velunor::bench {

// A tree's two programs; an error naming what is missing.
base::Result<> checkTree(const Tree& tree);

struct StartOptions {
  std::vector<std::string> env;  // NAME=VALUE, after the bench's own
  std::string database;          // copied in as the data folder's db.sqlite; empty: a new one
  std::string display;           // DISPLAY, for the window; empty: headless
  std::string busAddress;        // DBUS_SESSION_BUS_ADDRESS with the display
  std::string models;            // the runner's models folder, shared between starts
};

class Instance {
 public:
  // Starts the program and waits until "/" answers 200 (and, headless, for the sign-in link).
  static base::Result<std::unique_ptr<Instance>> start(const Tree& tree, const StartOptions& options);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  double startMs() const { return startMs_; }  // from exec to "/" answering
  std::string address() const;                 // 127.0.0.1:PORT
  std::string cookie() const;                  // "token=…"; empty with the window
  pid_t pid() const;
  const std::string& dataDir() const;  // …/Velunor AI
  // The runner's address from its log, waited for.
  base::Result<std::string> runnerAddress() const;
  // The runner pulls velunor/echo.
  base::Result<> pullEcho() const;

  // The program's own process, and the program with everything it started.
  base::Result<Memory> memory() const;
  base::Result<Memory> memoryWithChildren() const;

  // SIGINT, waits for the end, and fails when a process it started is still there.
  base::Result<> stop();

  struct State;

 private:
  explicit Instance(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
  double startMs_ = 0;
};

// Every live instance is stopped: called from the signal thread on Ctrl-C.
void interruptAll();

// The memory of one process (nullopt when it is gone), and its descendants now.
std::optional<Memory> processMemory(pid_t pid);
std::vector<pid_t> processDescendants(pid_t pid);
// The CPU seconds the process and every process below it have used so far (threads included).
double cpuSecondsWithChildren(pid_t pid);

}  // namespace velunor::bench
