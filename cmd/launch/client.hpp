#pragma once
// What every launch step carries: the policy (may the user be asked, what about a missing model),
// the launcher client over the runner, the model selectors a front end may supply, and the
// terminal's yes/no question. The launcher writes to standard error and reads standard input.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::launch {

// 0 the caller can be asked; 1 agreed in advance; 2 nobody can be asked.
enum class LaunchConfirmMode { Ask = 0, Yes = 1, Never = 2 };
// 0 ask and pull on yes; 1 pull without asking; 2 fail.
enum class LaunchMissingModelMode { Ask = 0, Pull = 1, Fail = 2 };

struct LaunchPolicy {
  LaunchConfirmMode Confirm = LaunchConfirmMode::Ask;
  LaunchMissingModelMode MissingModel = LaunchMissingModelMode::Ask;
};

// Both 0 when standard input and output are terminals, else both 2.
LaunchPolicy defaultLaunchPolicy();

struct ModelInfo {
  std::string Name;
  bool Remote = false;
};

// One per launch or state build, never shared.
struct LauncherClient {
  api::Client apiClient;
  std::vector<ModelInfo> modelInventory;
  bool inventoryLoaded = false;
  LaunchPolicy policy;
};

LauncherClient newLauncherClient(LaunchPolicy policy);

// Standard input and standard output are both terminals.
bool isInteractive();

// The launcher's notices, questions and progress: standard error unless a test moved them.
int errFd();
void writeErr(std::string_view text);

// The question on the terminal of standard input, answered by one key: y, Y or Enter yes; n, N,
// Escape or Ctrl+C no. Without a terminal it fails at once with the terminal's error.
base::Result<bool> ConfirmPrompt(std::string_view question);
// The same over given descriptors (tests).
base::Result<bool> confirmOn(int inFd, int outFd, std::string_view question);

struct ModelItem {
  std::string Name;
  std::string Description;
  bool Recommended = false;
};

using SingleModelSelector = std::function<base::Result<std::string>(
    const std::string& title, const std::vector<ModelItem>& items, const std::string& current)>;
using MultiModelSelector = std::function<base::Result<std::vector<std::string>>(
    const std::string& title, const std::vector<ModelItem>& items, const std::vector<std::string>& preselected)>;

// An interactive front end supplies these; the desktop program supplies none.
void setSelectors(SingleModelSelector single, MultiModelSelector multi);
const SingleModelSelector& singleModelSelector();
const MultiModelSelector& multiModelSelector();

namespace detail {
// Tests: standard error and the questions' input use `fd` (-1 restores them); whether the
// terminal counts as interactive.
void setErrFdForTest(int fd);
void setInFdForTest(int fd);
void setInteractiveForTest(std::optional<bool> interactive);
}  // namespace detail

}  // namespace velunor::launch
