/*
 * Starts the claude command against the launcher's own host instead of its usual service. Run
 * finds the program, builds its arguments, and hands both to the shared attached run, along with
 * the inherited environment and the variables that carry the address and the model names.
 */
#include <fmt/format.h>

#include "base/path.hpp"
#include "cmd/launch/integrations.hpp"
#include "cmd/launch/readiness.hpp"
#include "envconfig/envconfig.hpp"
#include "internal/modelref/modelref.hpp"
#include "platform/file.hpp"
#include "platform/paths.hpp"

namespace velunor::launch {

// PATH wins over the copy in the home folder. For the latter only the file's existence is checked,
// not whether it can be executed.
base::Result<std::string> Claude::findPath() {
  if (auto p = findOnPath("claude")) return p;
  auto home = platform::homeDir();
  if (!home) return base::fail("cannot find the home folder", base::ErrorKind::NotFound);
  std::string local = base::path::join(*home, ".claude/local/claude");
  if (auto st = platform::fileStatus(local); !st) return base::fail(base::errnoError("stat", local, st.error()));
  return local;
}

std::vector<std::string> Claude::modelEnvVars(const std::string& model) {
  // Each model role gets the same name, so a request for another tier or a subagent still asks for
  // the chosen model.
  std::vector<std::string> vars = {
      "ANTHROPIC_DEFAULT_OPUS_MODEL=" + model,
      "ANTHROPIC_DEFAULT_SONNET_MODEL=" + model,
      "ANTHROPIC_DEFAULT_HAIKU_MODEL=" + model,
      "CLAUDE_CODE_SUBAGENT_MODEL=" + model,
  };
  // Set only for a model with a known limit: a Context of 202752 gives
  // "CLAUDE_CODE_AUTO_COMPACT_WINDOW=202752".
  if (auto limit = lookupCloudModelLimit(model)) vars.push_back(fmt::format("CLAUDE_CODE_AUTO_COMPACT_WINDOW={}", limit->Context));
  return vars;
}

std::vector<std::string> Claude::environment(const std::string& model) {
  std::vector<std::string> env = {
      "ANTHROPIC_BASE_URL=" + envconfig::Host().String(),
      "ANTHROPIC_API_KEY=",
      "ANTHROPIC_AUTH_TOKEN=tarnik",
      "CLAUDE_CODE_ATTRIBUTION_HEADER=0",
  };
  for (auto& v : modelEnvVars(model)) env.push_back(v);
  return env;
}

base::Result<> Claude::Run(const std::string& model, const std::vector<std::string>& extra) {
  auto path = findPath();
  if (!path) return base::fail(fmt::format("claude is not installed, install from {}", urls::kClaudeQuickstart));
  std::vector<std::string> args;
  // An empty model leaves the choice to claude. With "m" and an extra "-c" the arguments are
  // "--model m -c".
  if (!model.empty()) args = {"--model", model};
  args.insert(args.end(), extra.begin(), extra.end());
  return runAttached(*path, args, environWith(environment(model)));
}

}  // namespace velunor::launch
