#pragma once
// The program's command line.
#include <string>
#include <vector>

namespace velunor::app {

struct CommandLine {
  enum class Action {
    Start,    // the ordinary start
    Version,  // print the version and exit 0
    Serve,       // refused: the runner's own word; exit 1
    Background,  // start again hidden and wait for that run
  };
  Action action = Action::Start;
  bool dev = false;
  bool hidden = false;
  bool fastStartup = false;
  std::string url;  // the last velunor:// or tarnik:// URL given
};

// `args` is argv, the program's path first. With only that path nothing is examined; otherwise
// every word is, in order, and an ending word ("serve", a version word, "background") stops the
// reading there. URLs are logged as they are met.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace velunor::app
