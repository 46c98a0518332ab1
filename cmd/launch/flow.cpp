/*
 * Settles which model to use, gets it ready, remembers it and starts the chosen agent.
 * LaunchIntegration gathers the data of one launch in a Launch and passes it to editorPath when
 * the runner is also an Editor, otherwise to singlePath; both finish in launchAfterConfiguration.
 * ResolveRunModel makes a similar choice without an agent, working from the last used model and
 * returning a name. Ending with no model, or answering no to the launch question, counts as
 * success without a start.
 */
#include "cmd/launch/flow.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "cmd/config/config.hpp"
#include "cmd/internal/fileutil/fileutil.hpp"
#include "cmd/launch/models.hpp"
#include "cmd/launch/readiness.hpp"
#include "cmd/launch/registry.hpp"

namespace velunor::launch {

namespace {

// Holds references to the caller's context and extra arguments, so it must not outlive the
// LaunchIntegration call. It is filled by position there, so the order of the fields matters.
struct Launch {
  const base::Context& ctx;
  std::string name;  // canonical
  std::shared_ptr<Runner> runner;
  std::string model;
  bool forceSelection;
  bool configureOnly;
  const std::vector<std::string>& extraArgs;
  LauncherClient client;
  std::vector<std::string> saved;
};

base::Result<> runIntegration(Launch& l, const std::string& model) {
  writeErr(fmt::format("\nLaunching {} with {}...\n", l.runner->String(), model));
  return l.runner->Run(model, l.extraArgs);
}

base::Result<> launchAfterConfiguration(Launch& l, const std::string& model) {
  if (l.configureOnly) {
    auto yes = ConfirmPrompt(fmt::format("Launch {} now?", l.runner->String()));
    if (!yes) return std::unexpected(yes.error());
    if (!*yes) return {};
  }
  // With configureOnly this is the first installation check, made only after the user said yes;
  // otherwise LaunchIntegration has already made one.
  if (auto ok = EnsureIntegrationInstalled(l.name, *l.runner); !ok) return ok;
  return runIntegration(l, model);
}

// A model given by the caller wins over the saved one. Without a given model, the saved one is
// used if it is still usable; if not, the user selects, as with forceSelection.
base::Result<> singlePath(Launch& l) {
  std::string savedModel = l.saved.empty() ? "" : l.saved.front();
  std::string model = l.model;
  bool force = l.forceSelection;
  if (model.empty()) {
    model = savedModel;
    auto usable = savedModelUsable(l.ctx, l.client, model);
    if (!usable) return std::unexpected(usable.error());
    if (!*usable) force = true;
  }
  if (force) {
    auto chosen = selectSingleModelWithSelector(l.ctx, l.client,
                                                fmt::format("Select model for {}:", l.runner->String()), model);
    if (!chosen) return std::unexpected(chosen.error());
    model = *chosen;
  } else if (auto ok = ensureModelsReady(l.ctx, l.client, {model}); !ok) {
    return ok;
  }
  if (model.empty()) return {};
  // Saves only on a change, and then the stored list is replaced by this one model.
  if (model != savedModel) {
    if (auto ok = config::SaveIntegration(l.name, {model}); !ok) return base::fail(ok.error().wrap("failed to save"));
  }
  return launchAfterConfiguration(l, model);
}

// With no existing file there is nothing to overwrite, so nothing is asked. A no is returned as an
// error, which stops prepareEditorIntegration before Edit touches the file.
base::Result<> confirmEditorEdit(Launch& l, Editor& editor) {
  auto paths = editor.Paths();
  if (paths.empty()) return {};
  std::string text = fmt::format("This will modify your {} configuration:\n", l.runner->String());
  for (auto& p : paths) text += fmt::format("  {}\n", p);
  text += fmt::format("Backups will be saved to {}/\n\n", fileutil::BackupDir());
  writeErr(text);
  auto yes = ConfirmPrompt("Proceed?");
  if (!yes) return std::unexpected(yes.error());
  if (!*yes) return base::fail("cancelled");
  return {};
}

// The launcher's own record is written last, so a refused or failed edit leaves the saved models
// as they were.
base::Result<> prepareEditorIntegration(Launch& l, Editor& editor, const std::vector<std::string>& models) {
  if (auto ok = confirmEditorEdit(l, editor); !ok) return ok;
  if (auto ok = editor.Edit(models); !ok) return base::fail(ok.error().wrap("setup failed"));
  if (auto ok = config::SaveIntegration(l.name, models); !ok) return base::fail(ok.error().wrap("failed to save"));
  return {};
}

// The given model moves to the front and the saved ones follow without repeating it: model b with
// saved a, b, c gives b, a, c. The front entry is the one launched.
base::Result<> editorPath(Launch& l, Editor& editor) {
  std::vector<std::string> models;
  bool needSelection = false;
  if (!l.model.empty()) {
    models.push_back(l.model);
    for (auto& m : l.saved) {
      if (m != l.model) models.push_back(m);
    }
  } else {
    models = l.saved;
  }
  if (l.forceSelection) {
    needSelection = true;
  } else {
    models = filterDisabledCloudModels(l.ctx, l.client, models);
    // Filtering may remove every model, in which case the user has to select again.
    needSelection = models.empty();
  }
  if (needSelection) {
    auto chosen = selectMultiModelsForIntegration(l.ctx, l.client, l.runner->String(), models);
    if (!chosen) return std::unexpected(chosen.error());
    models = *chosen;
  } else if (!models.empty()) {
    // Only the first model has to be ready, as it is the one launched now.
    if (auto ok = ensureModelsReady(l.ctx, l.client, {models.front()}); !ok) return ok;
  }
  if (models.empty()) return {};
  // A relaunch with just the saved models skips this, so the agent's files are neither rewritten
  // nor asked about.
  if (needSelection || !l.model.empty()) {
    if (auto ok = prepareEditorIntegration(l, editor, models); !ok) return ok;
  }
  return launchAfterConfiguration(l, models.front());
}

}  // namespace

base::Result<std::string> ResolveRunModel(const base::Context& ctx, bool forceSelection,
                                          std::optional<LaunchPolicy> policy) {
  LauncherClient c = newLauncherClient(policy.value_or(defaultLaunchPolicy()));
  std::string last;
  if (auto cfg = config::load()) last = cfg->LastModel;
  if (!forceSelection) {
    // With consent given in advance and no terminal, the last model is taken without the usability
    // check, since no selection could follow; if it cannot be made ready the call fails.
    if (!last.empty() && c.policy.Confirm == LaunchConfirmMode::Yes && !isInteractive()) {
      if (auto ok = ensureModelsReady(ctx, c, {last}); !ok) return std::unexpected(ok.error());
      writeErr(fmt::format("Headless mode: auto-selected last used model {}\n", base::quote(last)));
      return last;
    }
    auto usable = savedModelUsable(ctx, c, last);
    if (!usable) return std::unexpected(usable.error());
    if (*usable) {
      if (auto ok = ensureModelsReady(ctx, c, {last}); !ok) return std::unexpected(ok.error());
      return last;
    }
  }
  auto chosen = selectSingleModelWithSelector(ctx, c, "Select model to run:", last);
  if (!chosen) return chosen;
  // The last model is written only when the selection differs from it.
  if (*chosen != last) {
    if (auto ok = config::SetLastModel(*chosen); !ok) return std::unexpected(ok.error());
  }
  return chosen;
}

base::Result<> LaunchIntegration(const base::Context& ctx, const std::string& name, const std::string& model,
                                 bool forceSelection, bool configureOnly, const std::vector<std::string>& extraArgs,
                                 std::optional<LaunchPolicy> policy) {
  auto found = LookupIntegration(name);
  if (!found) return std::unexpected(found.error());
  if (!configureOnly) {
    if (auto ok = EnsureIntegrationInstalled(found->name, *found->runner); !ok) return ok;
  }
  Launch l{ctx,           found->name, found->runner, model, forceSelection, configureOnly, extraArgs,
           newLauncherClient(policy.value_or(defaultLaunchPolicy())), {}};
  if (auto saved = loadStoredIntegrationConfig(l.name)) l.saved = saved->Models;
  // Without a terminal no selection can be shown, so the model must be named even if one is saved.
  if (l.client.policy.Confirm == LaunchConfirmMode::Yes && !isInteractive() && model.empty()) {
    return base::fail(fmt::format("headless --yes launch for {} requires --model <model>", l.name));
  }
  if (auto* editor = dynamic_cast<Editor*>(l.runner.get())) return editorPath(l, *editor);
  return singlePath(l);
}

}  // namespace velunor::launch
