#pragma once
// The coding agents: each a Runner, most also an Editor of their own configuration files.
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "cmd/launch/registry.hpp"

namespace velunor::launch {

// The program's path on PATH.
base::Result<std::string> findOnPath(std::string_view name);
// Our environment followed by `extra` (later entries replace earlier ones of the same name).
std::vector<std::string> environWith(const std::vector<std::string>& extra);
// Runs an agent attached to our standard streams, in our process group, until it ends.
base::Result<> runAttached(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env);

class Claude final : public Runner {
 public:
  std::string String() const override { return "Claude Code"; }
  base::Result<> Run(const std::string& model, const std::vector<std::string>& args) override;
  static base::Result<std::string> findPath();
  static std::vector<std::string> modelEnvVars(const std::string& model);
  // The whole list added to our environment.
  static std::vector<std::string> environment(const std::string& model);
};

class Codex final : public Runner {
 public:
  std::string String() const override { return "Codex"; }
  base::Result<> Run(const std::string& model, const std::vector<std::string>& args) override;
  static base::Result<> checkCodexVersion();
  static base::Result<> ensureCodexConfig();
  static base::Result<> writeCodexProfile(const std::string& path);
  // The file's text with the launcher's two sections merged in.
  static std::string mergeCodexProfile(std::string text);
};

// Semantic Versioning precedence of "v"-prefixed versions: -1, 0 or 1; invalid text ranks below
// every valid version.
int compareSemver(std::string_view a, std::string_view b);

// Droid's settings object with the launcher's entries for `models` in front of the user's.
nlohmann::ordered_json updateDroidSettings(const nlohmann::json& settings, const std::string& reasoningEffort,
                                           const std::vector<std::string>& models);

std::shared_ptr<Runner> newClaude();
std::shared_ptr<Runner> newCline();
std::shared_ptr<Runner> newDroid();
std::shared_ptr<Runner> newCodex();
// A row whose agent is still to come: Edit and Run fail with "<name> is not available yet".
std::shared_ptr<Runner> newPendingEditor(std::string displayName);
std::function<base::Result<>()> pendingInstaller(std::string displayName);

}  // namespace velunor::launch
