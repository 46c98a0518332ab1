#pragma once
// The fixed table of coding agents the launcher knows, lookup by name or alias, the visible order,
// installation checks and hints, saved entries, and the launcher state the launch page shows.
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "cmd/config/config.hpp"

namespace velunor::launch {

class Runner {
 public:
  virtual ~Runner() = default;
  // Starts the agent and returns when its run is over.
  virtual base::Result<> Run(const std::string& model, const std::vector<std::string>& args) = 0;
  virtual std::string String() const = 0;
};

// An agent that keeps configuration files of its own.
class Editor {
 public:
  virtual ~Editor() = default;
  virtual base::Result<> Edit(const std::vector<std::string>& models) = 0;
  virtual std::vector<std::string> Models() = 0;
  // Every file Edit changes; empty: nothing is asked before editing.
  virtual std::vector<std::string> Paths() = 0;
};

struct IntegrationInstallSpec {
  std::function<bool()> CheckInstalled;         // absent: installed
  std::function<base::Result<>()> EnsureInstalled;  // present: auto-installable
  std::string URL;
  std::vector<std::string> Command;
};

struct IntegrationSpec {
  std::string Name;
  std::shared_ptr<Runner> runner;
  std::vector<std::string> Aliases;
  bool Hidden = false;
  std::string Description;
  IntegrationInstallSpec Install;

  Editor* editor() const { return dynamic_cast<Editor*>(runner.get()); }
};

struct IntegrationInfo {
  std::string Name, DisplayName, Description;
};

struct LauncherIntegrationState {
  std::string Name, DisplayName, Description;
  bool Installed = false, AutoInstallable = false, Selectable = false, Changeable = false;
  std::string CurrentModel;
  bool ModelUsable = false;
  std::string InstallHint;
  bool Editor = false;
};

struct LauncherState {
  std::string LastSelection;
  std::string RunModel;
  bool RunModelUsable = false;
  std::map<std::string, LauncherIntegrationState> Integrations;
};

// A table checked and indexed; the program's own is built on first use.
struct IntegrationIndex {
  std::vector<IntegrationSpec> specs;
  std::vector<std::string> order;
  std::map<std::string, size_t> byKey;  // lower-case name or alias → spec
};
base::Result<IntegrationIndex> buildIndex(std::vector<IntegrationSpec> specs, std::vector<std::string> order);
// The program's table; a table breaking its own rules stops the program.
const IntegrationIndex& integrationIndex();
namespace detail {
// Tests: lookups go to this index instead (nullptr restores the program's).
void setIndexForTest(const IntegrationIndex* index);
}  // namespace detail
// The specs in the table's declared order (the program's table before indexing).
std::vector<IntegrationSpec> integrationTable();
const std::vector<std::string>& launcherOrder();

// The outside makers' pages, shown and never fetched.
namespace urls {
inline constexpr std::string_view kClaudeQuickstart = "https://code.claude.com/docs/en/quickstart";
inline constexpr std::string_view kCodexDocs = "https://developers.openai.com/codex/cli";
inline constexpr std::string_view kDroidInstall = "https://docs.factory.ai/cli/getting-started/quickstart";
inline constexpr std::string_view kOpenCodeInstall = "https://opencode.ai";
inline constexpr std::string_view kOpenCodeSchema = "https://opencode.ai/config.json";
inline constexpr std::string_view kOpenClawInstall = "https://docs.openclaw.ai/install";
inline constexpr std::string_view kVSCodeDownload = "https://code.visualstudio.com/download";
inline constexpr std::string_view kGitDownload = "https://git-scm.com/downloads";
inline constexpr std::string_view kOpenClawSecurity = "https://docs.openclaw.ai/gateway/security";
inline constexpr std::string_view kOpenClawWindows = "https://docs.openclaw.ai/platforms/windows";
inline constexpr std::string_view kNodeDownload = "https://nodejs.org/en/download";
inline constexpr std::string_view kPiPackage = "@mariozechner/pi-coding-agent";
}  // namespace urls

base::Result<const IntegrationSpec*> LookupIntegrationSpec(std::string_view name);
struct LookedUp {
  std::string name;
  std::shared_ptr<Runner> runner;
};
base::Result<LookedUp> LookupIntegration(std::string_view name);
std::vector<const IntegrationSpec*> ListVisibleIntegrationSpecs();
std::vector<IntegrationInfo> ListIntegrationInfos();
// The same over a given index (tests).
std::vector<const IntegrationSpec*> visibleSpecs(const IntegrationIndex& index);

std::string installHint(const IntegrationInstallSpec& install);
struct IntegrationFacts {
  const IntegrationSpec* spec = nullptr;
  bool installed = false, autoInstallable = false, editor = false;
  std::string hint;
};
base::Result<IntegrationFacts> integrationFor(std::string_view name);
base::Result<> EnsureIntegrationInstalled(std::string_view name, const Runner& runner);

// The entry saved under the name, or one saved under an alias (copied to the name first).
base::Result<config::Integration> loadStoredIntegrationConfig(std::string_view name);

base::Result<LauncherState> BuildLauncherState(const base::Context& ctx);
// The state as the launch routes send it.
nlohmann::ordered_json launcherStateJson(const LauncherState& st);

}  // namespace velunor::launch
