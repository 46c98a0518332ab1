#pragma once
// Whether a model can be served by the runner, and making it so: a local model must be present
// (or is pulled, with the progress display on standard error); a cloud model needs the runner's
// cloud enabled and a signed-in user.
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/client.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "cmd/launch/client.hpp"

namespace velunor::launch {

base::Result<> loadModelInventoryOnce(const base::Context& ctx, LauncherClient& c);
// (disabled, known); an unreadable status is (false, false): cloud counts as enabled.
std::pair<bool, bool> cloudStatusDisabled(const base::Context& ctx, const api::Client& client);

base::Result<bool> savedModelUsable(const base::Context& ctx, LauncherClient& c, const std::string& model);
base::Result<bool> showBasedModelUsable(const base::Context& ctx, LauncherClient& c, const std::string& model);
bool singleModelUsable(const base::Context& ctx, LauncherClient& c, const std::string& model);
std::vector<std::string> filterDisabledCloudModels(const base::Context& ctx, LauncherClient& c,
                                                   const std::vector<std::string>& models);
// Empty names and repeats dropped, first occurrences kept.
std::vector<std::string> dedupeModelList(const std::vector<std::string>& models);

base::Result<> ensureModelsReady(const base::Context& ctx, LauncherClient& c, const std::vector<std::string>& models);
base::Result<> showOrPullWithPolicy(const base::Context& ctx, const api::Client& client, const std::string& model,
                                    LaunchMissingModelMode mode, bool explicitCloud);
base::Result<> pullModel(const base::Context& ctx, const api::Client& client, const std::string& model, bool insecure);
base::Result<> ensureAuth(const base::Context& ctx, const api::Client& client, const std::set<std::string>& cloud,
                          const std::vector<std::string>& models);

// Opens an absolute http or https address in the default browser (xdg-open, not waited for);
// anything else is left unopened. Failures are ignored.
void OpenBrowser(const std::string& address);
bool openableAddress(std::string_view address);

struct CloudModelLimit {
  int64_t Context = 0;
  int64_t Output = 0;
};
// Known only for explicit cloud models, by their base name.
std::optional<CloudModelLimit> lookupCloudModelLimit(std::string_view model);

namespace detail {
// Tests: the sign-in wait's tick (200 ms) and the program OpenBrowser starts (xdg-open).
void setSignInTickForTest(std::chrono::milliseconds tick);
}  // namespace detail

}  // namespace velunor::launch
