/*
 * Turns argv into a CommandLine in one pass: flags and URLs fill fields and the pass goes on,
 * while an action word returns at once with what was gathered before it.
 */
#include "app/cmd/app/cmdline.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

namespace velunor::app {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  if (args.size() < 2) return cl;
  // The first element is compared too: {"serve", "--dev"} gives Serve with dev still false.
  for (const auto& w : args) {
    if (base::startsWith(w, "velunor://") || base::startsWith(w, "tarnik://")) {
      cl.url = w;
      base::log::info("received URL scheme request", {{"url", w}});
    } else if (w == "-j" || w == "--hide" || w == "hidden") {
      cl.hidden = true;
    } else if (w == "-dev" || w == "--dev") {
      cl.dev = true;
    } else if (w == "serve") {
      cl.action = CommandLine::Action::Serve;
      return cl;
    } else if (w == "-v" || w == "version" || w == "--version") {
      cl.action = CommandLine::Action::Version;
      return cl;
    } else if (w == "background") {
      cl.action = CommandLine::Action::Background;
      return cl;
    } else if (w == "--fast-startup") {
      cl.fastStartup = true;
    }
  }
  return cl;
}

}  // namespace velunor::app
