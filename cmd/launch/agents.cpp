// What the agents share: the search path, the environment and the attached run.
#include <fmt/format.h>

#include "cmd/launch/integrations.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace velunor::launch {

base::Result<std::string> findOnPath(std::string_view name) { return platform::lookPath(name, platform::getEnv("PATH")); }

// The extra entries come after the inherited ones. An inherited variable of the same name is not
// taken out, so the list can hold both.
std::vector<std::string> environWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (auto& [k, v] : platform::environment()) env.push_back(k + "=" + v);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

base::Result<> runAttached(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  platform::ProcessOptions o;
  // The program is argv[0] as well; the caller's arguments start at argv[1].
  o.argv = {program};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = env;
  o.in = platform::Input::inherit();
  o.out = platform::Output::inherit();
  o.err = platform::Output::inherit();
  return runToEnd(std::move(o));
}

base::Result<> runToEnd(platform::ProcessOptions o) {
  // Set here for each caller: the child stays in the launcher's process group, so Ctrl-C on the
  // terminal reaches it too.
  o.group = platform::ProcessGroup::Inherit;
  auto p = platform::Process::start(std::move(o));
  if (!p) return std::unexpected(p.error());
  // The background context sets no time limit; an interactive agent runs until it ends.
  auto st = p->wait(base::Context::background());
  if (!st) return std::unexpected(st.error());
  // A program that started but ended badly is an error too, with its status text as the message.
  if (!st->success()) return base::fail(st->text());
  return {};
}

std::shared_ptr<Runner> newClaude() { return std::make_shared<Claude>(); }
std::shared_ptr<Runner> newCodex() { return std::make_shared<Codex>(); }

}  // namespace velunor::launch
