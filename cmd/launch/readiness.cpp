/*
 * Answers whether a model name can be used and, when asked, makes it so. The query side judges a
 * saved name from a listing cached in the LauncherClient or, when listing fails, from a Show
 * request for that one name. ensureModelsReady is the acting side: it shows or pulls each name,
 * then runs the sign-in wait if cloud names are among them. Both sides ask for the cloud status
 * anew instead of caching it.
 */
#include "cmd/launch/readiness.hpp"

#include <atomic>
#include <map>

#include <fmt/format.h>

#include "api/errors.hpp"
#include "api/types.hpp"
#include "base/text.hpp"
#include "internal/modelref/modelref.hpp"
#include "platform/process.hpp"
#include "progress/progress.hpp"

namespace velunor::launch {

namespace {

std::atomic<int64_t> signInTickMs{200};

const char* kCloudDisabled = "tarnik cloud is disabled: remote inference is unavailable";

// A 404 is an answer, that the model does not exist, while other errors leave the question open;
// callers branch on this.
bool isNotFound(const base::Error& e) {
  auto* s = e.as<api::StatusError>();
  return s && s->statusCode == 404;
}

bool explicitCloud(std::string_view m) { return modelref::HasExplicitCloudSource(m); }

}  // namespace

// The flag is set only after a successful List, so a failed load leaves the old inventory
// untouched and is tried again on the next call.
base::Result<> loadModelInventoryOnce(const base::Context& ctx, LauncherClient& c) {
  if (c.inventoryLoaded) return {};
  auto list = c.apiClient.List(ctx);
  if (!list) return std::unexpected(list.error());
  bool disabled = cloudStatusDisabled(ctx, c.apiClient).first;
  c.modelInventory.clear();
  for (auto& m : list->models) {
    bool remote = !m.remoteModel.empty();
    if (remote && disabled) continue;
    c.modelInventory.push_back({m.name, remote});
  }
  c.inventoryLoaded = true;
  return {};
}

std::pair<bool, bool> cloudStatusDisabled(const base::Context& ctx, const api::Client& client) {
  auto st = client.CloudStatusExperimental(ctx);
  if (!st) return {false, false};
  return {st->cloud.disabled, true};
}

// A failed listing is not reported: the answer then comes from a Show request, which can itself
// return an error, whereas the inventory path yields a plain yes or no.
base::Result<bool> savedModelUsable(const base::Context& ctx, LauncherClient& c, const std::string& model) {
  if (!loadModelInventoryOnce(ctx, c)) return showBasedModelUsable(ctx, c, model);
  return singleModelUsable(ctx, c, model);
}

bool singleModelUsable(const base::Context& ctx, LauncherClient& c, const std::string& model) {
  if (model.empty()) return false;
  if (explicitCloud(model)) return !cloudStatusDisabled(ctx, c.apiClient).first;
  for (auto& m : c.modelInventory) {
    if (m.Remote) continue;
    // A name without a tag matches any tag of that model: "qwen3" matches "qwen3:8b" but not
    // "qwen3.5:8b", because the colon is part of the prefix.
    if (m.Name == model || m.Name.starts_with(model + ":")) return true;
  }
  return false;
}

base::Result<bool> showBasedModelUsable(const base::Context& ctx, LauncherClient& c, const std::string& model) {
  if (model.empty()) return false;
  api::ShowRequest req;
  req.model = model;
  auto shown = c.apiClient.Show(ctx, req);
  if (!shown) {
    if (isNotFound(shown.error())) return false;
    return std::unexpected(shown.error());
  }
  // The reply can mark a model as remote even when its name does not, so either sign hands the
  // decision to the cloud status.
  if (explicitCloud(model) || !shown->remoteModel.empty()) return !cloudStatusDisabled(ctx, c.apiClient).first;
  return true;
}

// Drops names with an explicit cloud source, and only when the status is known to be disabled;
// otherwise the list comes back as given, repeats included.
std::vector<std::string> filterDisabledCloudModels(const base::Context& ctx, LauncherClient& c,
                                                   const std::vector<std::string>& models) {
  if (!cloudStatusDisabled(ctx, c.apiClient).first) return models;
  std::vector<std::string> out;
  for (auto& m : models) {
    if (!explicitCloud(m)) out.push_back(m);
  }
  return out;
}

std::vector<std::string> dedupeModelList(const std::vector<std::string>& models) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& m : models) {
    if (m.empty() || !seen.insert(m).second) continue;
    out.push_back(m);
  }
  return out;
}

// Presence is settled for the whole list before sign-in is asked for. The first failure ends the
// loop, so models pulled before it stay pulled and later ones are not looked at.
base::Result<> ensureModelsReady(const base::Context& ctx, LauncherClient& c, const std::vector<std::string>& models) {
  auto list = dedupeModelList(models);
  if (list.empty()) return {};
  std::set<std::string> cloud;
  for (auto& m : list) {
    bool isCloud = explicitCloud(m);
    if (isCloud) cloud.insert(m);
    if (auto ok = showOrPullWithPolicy(ctx, c.apiClient, m, c.policy.MissingModel, isCloud); !ok) return ok;
  }
  return ensureAuth(ctx, c.apiClient, cloud, list);
}

namespace {

base::Result<> pullMissingModel(const base::Context& ctx, const api::Client& client, const std::string& model) {
  if (auto ok = pullModel(ctx, client, model, false); !ok) {
    return base::fail(ok.error().wrap(fmt::format("failed to pull {}", model)));
  }
  return {};
}

base::Result<> confirmAndPull(const base::Context& ctx, const api::Client& client, const std::string& model) {
  auto yes = ConfirmPrompt(fmt::format("Download {}?", model));
  if (!yes) return std::unexpected(yes.error());
  if (!*yes) return base::fail("cancelled");
  writeErr("\n");
  return pullMissingModel(ctx, client, model);
}

}  // namespace

base::Result<> showOrPullWithPolicy(const base::Context& ctx, const api::Client& client, const std::string& model,
                                    LaunchMissingModelMode mode, bool isCloud) {
  api::ShowRequest req;
  req.model = model;
  auto shown = client.Show(ctx, req);
  if (shown) return {};
  // Only a 404 leads on to a pull; a runner that cannot be reached, say, must not start a
  // download.
  if (!isNotFound(shown.error())) return std::unexpected(shown.error());
  // A cloud model is not pulled whatever the mode: the 404 is reported as cloud being disabled if
  // that is known, else as a missing model.
  if (isCloud) {
    auto [disabled, known] = cloudStatusDisabled(ctx, client);
    if (known && disabled) return base::fail(kCloudDisabled);
    return base::fail(fmt::format("model {} not found", base::quote(model)));
  }
  switch (mode) {
    case LaunchMissingModelMode::Pull:
      return pullMissingModel(ctx, client, model);
    case LaunchMissingModelMode::Fail:
      return base::fail(fmt::format("model {} not found; run 'velunor pull {}' first, or use --yes to auto-pull",
                                    base::quote(model), model));
    default:
      return confirmAndPull(ctx, client, model);
  }
}

// Shows a spinner for the current status text and one bar per digest. The callback captures these
// locals by reference, so it must not run after this function returns.
base::Result<> pullModel(const base::Context& ctx, const api::Client& client, const std::string& model, bool insecure) {
  progress::Progress display(progress::fdSink(errFd()));
  std::shared_ptr<progress::Spinner> spinner;
  std::string lastStatus;
  std::map<std::string, std::shared_ptr<progress::Bar>> bars;
  api::PullRequest req;
  req.name = model;
  req.insecure = insecure;
  auto result = client.Pull(ctx, req, [&](const api::ProgressResponse& p) -> base::Result<> {
    if (p.digest.empty()) {
      if (p.status != lastStatus) {
        if (spinner) spinner->Stop();
        lastStatus = p.status;
        spinner = std::make_shared<progress::Spinner>(p.status);
        display.Add(p.status, spinner);
      }
      return {};
    }
    if (p.completed == 0) return {};
    if (spinner) spinner->Stop();
    auto it = bars.find(p.digest);
    if (it == bars.end()) {
      std::string label = base::trim(p.digest);
      if (label.starts_with("sha256:")) {
        label = base::trim(label.substr(7));
        // Labels are cut to 12 characters: "sha256:0123456789abcdef" becomes "0123456789ab". The
        // map is still keyed by the full digest.
        if (label.size() > 11) label = label.substr(0, 12);
      }
      auto bar = std::make_shared<progress::Bar>(fmt::format("pulling {}:", label), p.total, p.completed);
      it = bars.emplace(p.digest, bar).first;
      display.Add(p.digest, bar);
    }
    it->second->Set(p.completed);
    return {};
  });
  display.Stop();
  return result;
}

base::Result<> ensureAuth(const base::Context& ctx, const api::Client& client, const std::set<std::string>& cloud,
                          const std::vector<std::string>& models) {
  std::vector<std::string> selected;
  // Walking models instead of the set keeps the caller's order in the prompt, since std::set would
  // sort the names.
  for (auto& m : models) {
    if (cloud.contains(m)) selected.push_back(m);
  }
  if (selected.empty()) return {};
  auto [disabled, known] = cloudStatusDisabled(ctx, client);
  if (known && disabled) return base::fail(kCloudDisabled);
  auto user = client.Whoami(ctx);
  if (user && !user->name.empty()) return {};
  std::string signin;
  if (!user) {
    auto* auth = user.error().as<api::AuthorizationError>();
    // Sign-in is offered only for a 401 that carries a sign-in address; other errors go back to
    // the caller unchanged.
    if (!auth || auth->statusCode != 401 || auth->signinURL.empty()) return std::unexpected(user.error());
    signin = auth->signinURL;
  } else {
    return {};  // the runner answered, with nobody signed in and nowhere to sign in
  }
  auto yes = ConfirmPrompt(fmt::format("sign in to use {}?", base::join(selected, ", ")));
  if (!yes) return std::unexpected(yes.error());
  if (!*yes) return base::fail("cancelled");

  // The address is printed before the browser is tried, so the user can still follow it when
  // nothing opens.
  writeErr(fmt::format("\nTo sign in, navigate to:\n    {}\n\n", signin));
  OpenBrowser(signin);
  static constexpr std::string_view kFrames[] = {"|", "/", "-", "\\"};
  auto line = [](size_t frame) {
    return fmt::format("\x1b[90mwaiting for sign in to complete... {}\x1b[0m", kFrames[frame % 4]);
  };
  writeErr(line(0));
  std::string name;
  // The wait has no time limit of its own: it ends when Whoami returns a name or the context is
  // done. Counting starts at 1 because frame 0 is already drawn.
  for (size_t tick = 1;; ++tick) {
    if (ctx.waitFor(std::chrono::milliseconds(signInTickMs.load()))) {
      writeErr("\r\x1b[K");
      return base::fail(ctx.err().value_or(base::Context::canceledError()));
    }
    writeErr("\r" + line(tick));
    // The animation moves on each tick, but the runner is asked on every tenth: 10 ticks of 200 ms
    // make about one Whoami per 2 seconds. A failed request just means waiting on.
    if (tick % 10 == 0) {
      if (auto u = client.Whoami(ctx); u && !u->name.empty()) {
        name = u->name;
        break;
      }
    }
  }
  writeErr("\r\x1b[K\x1b[A\r\x1b[K\x1b[1msigned in:\x1b[0m " + name + "\n");
  return {};
}

bool openableAddress(std::string_view address) {
  std::string lower = base::toLowerAscii(address.substr(0, 8));
  size_t skip = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
  if (skip == 0 || address.size() <= skip || address[skip] == '/') return false;
  // Reading bytes as unsigned keeps those from 0x80 up above the space character, so UTF-8 text
  // passes while spaces, control characters and DEL are refused.
  for (unsigned char ch : address) {
    if (ch <= ' ' || ch == 0x7f) return false;
  }
  return true;
}

void OpenBrowser(const std::string& address) {
  if (!openableAddress(address)) return;
  platform::ProcessOptions opts;
  opts.argv = {"xdg-open", address};
  (void)platform::startDetached(std::move(opts));
}

// Keys must match exactly, size tag included: "gpt-oss:20b" is found once its cloud tag is
// stripped, whereas "gpt-oss" alone is not.
std::optional<CloudModelLimit> lookupCloudModelLimit(std::string_view model) {
  static const std::map<std::string, CloudModelLimit, std::less<>> table = {
      {"minimax-m2.7", {204800, 128000}},       {"cogito-2.1:671b", {163840, 65536}},
      {"deepseek-v3.1:671b", {163840, 163840}}, {"deepseek-v3.2", {163840, 65536}},
      {"glm-4.6", {202752, 131072}},            {"glm-4.7", {202752, 131072}},
      {"glm-5", {202752, 131072}},              {"gpt-oss:120b", {131072, 131072}},
      {"gpt-oss:20b", {131072, 131072}},        {"kimi-k2:1t", {262144, 262144}},
      {"kimi-k2.5", {262144, 262144}},          {"kimi-k2-thinking", {262144, 262144}},
      {"nemotron-3-nano:30b", {1048576, 131072}}, {"qwen3-coder:480b", {262144, 65536}},
      {"qwen3-coder-next", {262144, 32768}},    {"qwen3-next:80b", {262144, 32768}},
      {"qwen3.5", {262144, 32768}},
  };
  auto [base, isCloud] = modelref::StripCloudSourceTag(model);
  if (!isCloud) return std::nullopt;
  auto it = table.find(base);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

namespace detail {
void setSignInTickForTest(std::chrono::milliseconds tick) { signInTickMs = tick.count(); }
}  // namespace detail

}  // namespace velunor::launch
