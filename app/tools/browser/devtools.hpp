#pragma once
// Our DevTools-protocol client: a browser started with --remote-debugging-pipe, spoken to in
// NUL-terminated JSON messages on its descriptors 3 (it reads) and 4 (it writes).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/process.hpp"

namespace velunor::platform {
class PipeChannel;
class Process;
}  // namespace velunor::platform

namespace velunor::tools::devtools {

using Json = OJson;
using Clock = std::chrono::steady_clock;

// No command waits longer for its answer.
inline constexpr std::chrono::seconds kCommandLimit{60};

// Lone UTF-16 surrogate escapes (a page text cut inside a pair) become \ufffd, so that the
// message still parses.
std::string repairLoneSurrogates(std::string_view message);

struct LaunchOptions {
  std::string program;            // path of the executable
  std::vector<std::string> args;  // switches, without the program
  std::vector<std::string> env;   // the complete environment
  bool copyOutput = false;        // the browser's output to our standard error
};

struct Event {
  std::string method;
  Json params;
};

class Connection;

// Collects the events of one target session (empty: the browser's own) from its creation on.
class EventQueue : public std::enable_shared_from_this<EventQueue> {
 public:
  // The next event, waiting until `until`: nullopt when that passes first; an error when the
  // context ends or the browser or target goes away.
  base::Result<std::optional<Event>> next(const base::Context& ctx, Clock::time_point until);

 private:
  friend class Connection;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string session_;
  std::deque<Event> events_;
  std::optional<base::Error> ended_;
};

class Connection {
 public:
  // Starts the browser with the pipe switches' descriptors in place.
  static base::Result<std::shared_ptr<Connection>> start(const LaunchOptions& opts);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Kills what is still running.
  ~Connection();

  // Sends a command (to a target session, or to the browser when `session` is empty) and waits
  // for its answer: the result object, or the browser's error. When the context ends first the
  // command is abandoned with the context's error.
  base::Result<Json> send(const base::Context& ctx, std::string_view method, Json params = Json::object(),
                          std::string_view session = {});

  // Events of a session from now on; the queue stops filling when released.
  std::shared_ptr<EventQueue> subscribe(std::string_view session);

  // Browser.close, then the whole process group is killed after `grace`, and reaped.
  void close(std::chrono::milliseconds grace);
  // SIGKILL to the browser's process group, as when it crashes.
  void kill();

  pid_t pid() const;
  // Set once the browser has gone: the error every command then fails with.
  std::optional<base::Error> closedError() const;

 private:
  Connection();
  void onData(std::string_view bytes);
  void onMessage(std::string_view text);
  void onEnd(const base::Error& why);
  void endSession(const std::string& session, const base::Error& why);
  void dispatch(const std::string& session, Event ev);

  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    std::string session;
    std::optional<base::Result<Json>> answer;
    void complete(base::Result<Json> r);
  };

  std::unique_ptr<platform::Process> process_;
  std::unique_ptr<platform::PipeChannel> channel_;
  std::string inbox_;  // bytes of an unfinished message (channel thread only)

  mutable std::mutex mu_;
  int64_t nextId_ = 1;
  std::unordered_map<int64_t, std::shared_ptr<Pending>> pending_;
  std::vector<std::weak_ptr<EventQueue>> queues_;
  std::unordered_set<std::string> endedSessions_;
  std::optional<base::Error> closed_;
};

}  // namespace velunor::tools::devtools
