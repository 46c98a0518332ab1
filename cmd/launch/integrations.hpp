#pragma once
// The coding agents: each a Runner, most also an Editor of their own configuration files.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "platform/process.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "cmd/launch/registry.hpp"

namespace velunor::launch {

// The program's path on PATH.
base::Result<std::string> findOnPath(std::string_view name);
// Our environment followed by `extra` (later entries replace earlier ones of the same name).
std::vector<std::string> environWith(const std::vector<std::string>& extra);
// Runs a program in our process group (so one on a terminal stays in its foreground group) and
// waits for its end, not stopped when a page goes away; a failing exit is the error.
base::Result<> runToEnd(platform::ProcessOptions o);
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
  // The installed version, once it passed the check.
  static base::Result<std::string> checkedCodexVersion();
  // Releases from 0.134.0 on read a profile from its own file and refuse a profile table in
  // config.toml when --profile names it.
  static bool usesProfileFiles(std::string_view version);
  static base::Result<> ensureCodexConfig(bool profileFile = false);
  static base::Result<> writeCodexProfile(const std::string& path);
  // The file's text with the launcher's two sections merged in (releases before 0.134.0).
  static std::string mergeCodexProfile(std::string text);
  // config.toml for releases that read profile files: the provider section merged in and the
  // profile table of older launches taken out.
  static std::string mergeCodexProvider(std::string text);
  // The whole text of <home>/.codex/tarnik-launch.config.toml.
  static std::string codexProfileFile();
};

class VSCode final : public Runner, public Editor {
 public:
  std::string String() const override { return "Visual Studio Code"; }
  base::Result<> Run(const std::string& model, const std::vector<std::string>& args) override;
  base::Result<> Edit(const std::vector<std::string>& models) override;
  std::vector<std::string> Models() override;
  std::vector<std::string> Paths() override;

  // The command script on PATH, or empty.
  static std::string findBinary();
  // Whether a process of ours runs VS Code's executable (`<install>/code` beside the script's
  // `<install>/bin`).
  static bool IsRunning();
  // SIGTERM to those processes, then up to 30 s for them to go.
  static void Quit();
  static void FocusVSCode();
  static base::Result<> ShowInModelPicker(const std::vector<std::string>& models);
  static void ensureModelsRegistered(const base::Context& ctx, const api::Client& client,
                                     const std::vector<std::string>& models);
  static void checkVSCodeVersion();
  static void checkCopilotChatVersion();
  static std::optional<std::string> parseCopilotChatVersion(std::string_view text);
  static int compareVersions(std::string_view a, std::string_view b);
  static bool versionLessThan(std::string_view a, std::string_view b);
  static std::vector<std::string> modelVSCodeIDs(const std::string& name, const std::map<std::string, std::string>& cache);
  // The other platform's process queries, kept as they are written there.
  static const std::string_view kIsRunningScript;
  static const std::string_view kQuitScript;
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
std::shared_ptr<Runner> newOpenCode();
std::shared_ptr<Runner> newPi();
std::shared_ptr<Runner> newVSCode();
std::shared_ptr<Runner> newOpenclaw();

// OpenClaw's files.
std::pair<nlohmann::json, bool> openclawModelConfig(const base::Context& ctx, const api::Client* client,
                                                    const std::string& model);
void clearSessionModelOverride(const std::string& model);
void registerWebSearchPlugin();
void patchDeviceScopes();
std::string readLocalDeviceID(const std::string& homeDir);
// (token, port) of the gateway.
std::pair<std::string, int> gatewayInfo();
bool openclawOnboarded();
base::Result<std::string> ensureOpenclawInstalled();
bool ensureWebSearchPlugin();
bool webSearchPluginUpToDate(const std::string& folder);
bool openclawVersionLessThan(std::string_view a, std::string_view b);
bool plainArchiveName(std::string_view name);
std::vector<std::string> openclawEnv();
bool portOpen(int port);
bool waitForPort(int port, std::chrono::milliseconds limit);
// The text of the WSL advice, and the hint as this platform gives it: the error unchanged.
base::Error windowsHintText(const base::Error& e);
base::Error windowsHint(const base::Error& e);
// The ready notice; the Web UI address carries the token only when `showToken` (a terminal).
std::string openclawReadyText(const std::string& exe, const std::string& token, int port, bool firstLaunch, bool showToken);

// Pi's steps.
base::Result<> ensureNpmInstalled();
base::Result<std::string> ensurePiInstalled();
bool shouldManagePiWebSearch();
base::Result<bool> piPackageInstalled(const std::string& pi, std::string_view source);
void ensurePiWebSearchPackage(const std::string& pi);
// One model entry of Pi's models file, from the runner's details.
nlohmann::json piCreateConfig(const base::Context& ctx, const api::Client& client, const std::string& model);
// The provider's model list: the user's entries kept, the launcher's settled against `models`.
nlohmann::json piRebuildModels(const nlohmann::json& old, const std::vector<std::string>& models,
                               const std::function<nlohmann::json(const std::string&)>& create);
std::shared_ptr<Runner> newCodex();

}  // namespace velunor::launch
