/*
 * Holds the table of coding tools that can be launched and answers questions about it: lookup by
 * name or alias, display order, install state and hints. integrationIndex builds and validates the
 * table once, and the lookups and listings read that index and hand out pointers into it.
 * BuildLauncherState sits on top, joining those facts with the stored configuration and model
 * usability into one snapshot, which launcherStateJson turns into JSON. Loading a stored
 * configuration may also write, since an entry found under an alias is copied to the canonical
 * name.
 */
#include "cmd/launch/registry.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "cmd/launch/client.hpp"
#include "cmd/launch/integrations.hpp"
#include "cmd/launch/readiness.hpp"

namespace velunor::launch {

namespace {

std::string lower(std::string_view s) { return base::toLowerAscii(s); }

// True as soon as one of the names is found. The closure owns its list, because it outlives this
// call inside the spec.
std::function<bool()> onPath(std::vector<std::string> names) {
  return [names = std::move(names)] {
    for (auto& n : names) {
      if (findOnPath(n)) return true;
    }
    return false;
  };
}

}  // namespace

// Rows end with the install part: the check, an optional installer, an address and a command.
// openclaw and pi are the two with an installer, so they can be installed on demand; the rest
// yield a hint or an error.
std::vector<IntegrationSpec> integrationTable() {
  std::vector<IntegrationSpec> t;
  t.push_back({"claude", newClaude(), {}, false, "Anthropic's coding tool with subagents",
               {[] { return Claude::findPath().has_value(); }, nullptr, std::string(urls::kClaudeQuickstart), {}}});
  t.push_back({"cline", newCline(), {}, true, "Autonomous coding agent with parallel execution",
               {onPath({"cline"}), nullptr, "", {"npm", "install", "-g", "cline"}}});
  t.push_back({"codex", newCodex(), {}, false, "OpenAI's open-source coding agent",
               {onPath({"codex"}), nullptr, std::string(urls::kCodexDocs), {"npm", "install", "-g", "@openai/codex"}}});
  t.push_back({"droid", newDroid(), {}, false, "Factory's coding agent across terminal and IDEs",
               {onPath({"droid"}), nullptr, std::string(urls::kDroidInstall), {}}});
  t.push_back({"opencode", newOpenCode(), {}, false, "Anomaly's open-source coding agent",
               {onPath({"opencode"}), nullptr, std::string(urls::kOpenCodeInstall), {}}});
  t.push_back({"openclaw", newOpenclaw(), {"clawdbot", "moltbot"}, false, "Personal AI with 100+ skills",
               {onPath({"openclaw", "clawdbot"}), []() -> base::Result<> {
                 auto exe = ensureOpenclawInstalled();
                 if (!exe) return std::unexpected(exe.error());
                 return {};
               }, std::string(urls::kOpenClawInstall), {}}});
  t.push_back({"pi", newPi(), {}, false, "Minimal AI agent toolkit with plugin support",
               {onPath({"pi"}), []() -> base::Result<> {
                 auto pi = ensurePiInstalled();
                 if (!pi) return std::unexpected(pi.error());
                 return {};
               }, "",
                {"npm", "install", "-g", std::string(urls::kPiPackage) + "@latest"}}});
  t.push_back({"vscode", newVSCode(), {"code"}, true, "Microsoft's open-source AI code editor",
               {[] { return !VSCode::findBinary().empty(); }, nullptr, std::string(urls::kVSCodeDownload), {}}});
  return t;
}

// Entries must be canonical names, not hidden and not repeated, or buildIndex fails and the
// process aborts when the index is first built.
const std::vector<std::string>& launcherOrder() {
  static const std::vector<std::string> order = {"opencode", "droid", "pi"};
  return order;
}

// Rejects a bad table so that one name cannot silently shadow another. Keys are lower-cased, and
// byKey stores positions in specs, not pointers, so it stays right when the index is moved or
// copied.
base::Result<IntegrationIndex> buildIndex(std::vector<IntegrationSpec> specs, std::vector<std::string> order) {
  IntegrationIndex idx;
  idx.specs = std::move(specs);
  idx.order = std::move(order);
  std::set<std::string> canonical;
  // Canonical names are gathered in a pass of their own so that an alias can also be checked
  // against specs that come later in the table.
  for (size_t i = 0; i < idx.specs.size(); ++i) {
    std::string key = lower(idx.specs[i].Name);
    if (key.empty()) return base::fail("launch: integration spec missing name");
    if (canonical.contains(key)) return base::fail(fmt::format("launch: duplicate integration name {}", base::quote(key)));
    canonical.insert(key);
    idx.byKey[key] = i;
  }
  std::map<std::string, size_t> aliasOwner;
  for (size_t i = 0; i < idx.specs.size(); ++i) {
    for (auto& alias : idx.specs[i].Aliases) {
      std::string key = lower(alias);
      if (key.empty()) {
        return base::fail(fmt::format("launch: integration {} has empty alias", base::quote(idx.specs[i].Name)));
      }
      if (canonical.contains(key)) {
        return base::fail(fmt::format("launch: alias {} collides with canonical integration name", base::quote(key)));
      }
      if (auto it = aliasOwner.find(key); it != aliasOwner.end()) {
        return base::fail(fmt::format("launch: alias {} collides between {} and {}", base::quote(key),
                                      base::quote(idx.specs[it->second].Name), base::quote(idx.specs[i].Name)));
      }
      aliasOwner[key] = i;
      idx.byKey[key] = i;
    }
  }
  std::set<std::string> seen;
  for (auto& entry : idx.order) {
    std::string key = lower(entry);
    if (!seen.insert(key).second) return base::fail(fmt::format("launch: duplicate launcher order entry {}", base::quote(key)));
    auto it = idx.byKey.find(key);
    if (it == idx.byKey.end()) return base::fail(fmt::format("launch: unknown launcher order entry {}", base::quote(key)));
    const IntegrationSpec& spec = idx.specs[it->second];
    // byKey also resolves aliases, so the entry "code" would reach the vscode spec; comparing with
    // the spec's name is what refuses it.
    if (spec.Name != key) {
      return base::fail(fmt::format("launch: launcher order entry {} must use canonical name, not alias", base::quote(key)));
    }
    if (spec.Hidden) {
      return base::fail(fmt::format("launch: hidden integration {} cannot appear in launcher order", base::quote(key)));
    }
  }
  return idx;
}

namespace {
// Not owned: the index a test sets must outlive its use, and null brings back the built-in one.
std::atomic<const IntegrationIndex*> testIndex{nullptr};
}  // namespace

namespace detail {
void setIndexForTest(const IntegrationIndex* index) { testIndex = index; }
}  // namespace detail

const IntegrationIndex& integrationIndex() {
  if (const IntegrationIndex* t = testIndex.load()) return *t;
  // The language runs this initialiser once even with concurrent callers. A table that fails
  // validation is an error in the program itself, so the reason is printed and the process aborts.
  static const IntegrationIndex idx = [] {
    auto built = buildIndex(integrationTable(), launcherOrder());
    if (!built) {
      std::fprintf(stderr, "%s\n", built.error().message().c_str());
      std::abort();
    }
    return std::move(*built);
  }();
  return idx;
}

// The pointer aims into the index and is valid as long as that index lives. An alias in any letter
// case works: "Code" finds vscode.
base::Result<const IntegrationSpec*> LookupIntegrationSpec(std::string_view name) {
  const IntegrationIndex& idx = integrationIndex();
  auto it = idx.byKey.find(lower(name));
  if (it == idx.byKey.end()) return base::fail(fmt::format("unknown integration: {}", name));
  return &idx.specs[it->second];
}

base::Result<LookedUp> LookupIntegration(std::string_view name) {
  auto spec = LookupIntegrationSpec(name);
  if (!spec) return std::unexpected(spec.error());
  return LookedUp{(*spec)->Name, (*spec)->runner};
}

std::vector<const IntegrationSpec*> visibleSpecs(const IntegrationIndex& index) {
  std::vector<const IntegrationSpec*> out;
  for (auto& s : index.specs) {
    if (!s.Hidden) out.push_back(&s);
  }
  auto rank = [&](const std::string& name) {
    for (size_t i = 0; i < index.order.size(); ++i) {
      if (index.order[i] == name) return static_cast<int>(i) + 1;
    }
    return 0;
  };
  // Unranked specs come first, by name, then ranked ones in launcher order. With the built-in
  // table that gives claude, codex, openclaw, then opencode, droid, pi.
  std::stable_sort(out.begin(), out.end(), [&](const IntegrationSpec* a, const IntegrationSpec* b) {
    int ra = rank(a->Name), rb = rank(b->Name);
    if (ra && rb) return ra < rb;
    if (ra || rb) return rb != 0;  // unranked entries first
    return a->Name < b->Name;
  });
  return out;
}

std::vector<const IntegrationSpec*> ListVisibleIntegrationSpecs() { return visibleSpecs(integrationIndex()); }

std::vector<IntegrationInfo> ListIntegrationInfos() {
  std::vector<IntegrationInfo> out;
  for (auto* s : ListVisibleIntegrationSpecs()) out.push_back({s->Name, s->runner->String(), s->Description});
  return out;
}

// The address takes precedence over the command. It is written twice inside an OSC 8 sequence, as
// link target and as visible text, so that it can be read as well as clicked.
std::string installHint(const IntegrationInstallSpec& install) {
  if (!install.URL.empty()) {
    return "Install from \x1b]8;;" + install.URL + "\x1b\\" + install.URL + "\x1b]8;;\x1b\\";
  }
  if (!install.Command.empty()) return "Install with: " + base::join(install.Command, " ");
  return "";
}

base::Result<IntegrationFacts> integrationFor(std::string_view name) {
  auto spec = LookupIntegrationSpec(name);
  if (!spec) return std::unexpected(spec.error());
  IntegrationFacts f;
  f.spec = *spec;
  // A spec without a check counts as installed.
  f.installed = !f.spec->Install.CheckInstalled || f.spec->Install.CheckInstalled();
  f.autoInstallable = static_cast<bool>(f.spec->Install.EnsureInstalled);
  f.editor = f.spec->editor() != nullptr;
  f.hint = installHint(f.spec->Install);
  return f;
}

// Tries what the spec offers in order: its own installer, then an error naming the address, then
// one naming the command. pi has an installer, so its npm command is not used here and serves the
// hint.
base::Result<> EnsureIntegrationInstalled(std::string_view name, const Runner& runner) {
  auto f = integrationFor(name);
  if (!f) return base::fail(fmt::format("{} is not installed", runner.String()));
  if (f->installed) return {};
  const IntegrationInstallSpec& in = f->spec->Install;
  if (in.EnsureInstalled) return in.EnsureInstalled();
  if (!in.URL.empty()) return base::fail(fmt::format("{} is not installed, install from {}", f->spec->Name, in.URL));
  if (!in.Command.empty()) {
    return base::fail(fmt::format("{} is not installed, install with: {}", f->spec->Name, base::join(in.Command, " ")));
  }
  return base::fail(fmt::format("{} is not installed", runner.String()));
}

// When nothing is stored under name, aliases are tried in table order and the first entry found
// wins: for openclaw, clawdbot is read before moltbot. An error other than NotFound ends the
// search, so a failed read is not taken for a missing entry.
base::Result<config::Integration> loadStoredIntegrationConfig(std::string_view name) {
  auto saved = config::LoadIntegration(name);
  if (saved || !saved.error().is(base::ErrorKind::NotFound)) return saved;
  auto spec = LookupIntegrationSpec(name);
  if (!spec) return saved;
  for (auto& alias : (*spec)->Aliases) {
    auto old = config::LoadIntegration(alias);
    if (!old) {
      if (old.error().is(base::ErrorKind::NotFound)) continue;
      return old;
    }
    // Copied under the canonical name; the alias entry stays.
    const std::string& canonical = (*spec)->Name;
    (void)config::SaveIntegration(canonical, old->Models);
    if (!old->Aliases.empty()) (void)config::SaveAliases(canonical, old->Aliases);
    if (old->Onboarded) (void)config::MarkIntegrationOnboarded(canonical);
    // The copying above is best effort, so the canonical entry is read back; if that fails, the
    // alias entry is returned instead.
    auto now = config::LoadIntegration(canonical);
    return now ? now : old;
  }
  return saved;
}

base::Result<LauncherState> BuildLauncherState(const base::Context& ctx) {
  // One client serves the whole snapshot, so a successful inventory load is shared by all the
  // checks below. If the load fails, savedModelUsable tries it again and then falls back to a Show
  // request.
  LauncherClient c = newLauncherClient(defaultLaunchPolicy());
  (void)loadModelInventoryOnce(ctx, c);
  LauncherState st;
  if (auto cfg = config::load()) {
    st.LastSelection = cfg->LastSelection;
    st.RunModel = cfg->LastModel;
  }
  // An error while checking counts as not usable, so the snapshot is still built.
  st.RunModelUsable = savedModelUsable(ctx, c, st.RunModel).value_or(false);
  for (auto& info : ListIntegrationInfos()) {
    LauncherIntegrationState s;
    s.Name = info.Name;
    s.DisplayName = info.DisplayName;
    s.Description = info.Description;
    if (auto f = integrationFor(info.Name)) {
      s.Installed = f->installed;
      s.AutoInstallable = f->autoInstallable;
      s.InstallHint = f->hint;
      s.Editor = f->editor;
    }
    s.Selectable = s.Changeable = s.Installed || s.AutoInstallable;
    auto saved = loadStoredIntegrationConfig(info.Name);
    if (saved && !saved->Models.empty()) {
      // An editor may have several saved models, and one left after the cloud filter is enough.
      // With a cloud model first, a local one second and cloud disabled, the local one becomes
      // current; whether it is present is not checked.
      if (s.Editor) {
        auto models = filterDisabledCloudModels(ctx, c, saved->Models);
        if (!models.empty()) {
          s.CurrentModel = models.front();
          s.ModelUsable = true;
        } else {
          // With nothing left, the first saved choice is still shown, and ModelUsable keeps its
          // default.
          s.CurrentModel = saved->Models.front();
        }
      } else {
        s.CurrentModel = saved->Models.front();
        s.ModelUsable = savedModelUsable(ctx, c, s.CurrentModel).value_or(false);
      }
    }
    // std::move is only a cast here; the key is taken from s.Name before the assignment empties s.
    st.Integrations[s.Name] = std::move(s);
  }
  return st;
}

// ordered_json keeps insertion order, so the fields appear in the output as written here and not
// sorted by key.
nlohmann::ordered_json launcherStateJson(const LauncherState& st) {
  using OJson = nlohmann::ordered_json;
  OJson ints = OJson::object();
  for (auto& [name, s] : st.Integrations) {
    ints[name] = OJson{{"name", s.Name},
                       {"displayName", s.DisplayName},
                       {"description", s.Description},
                       {"installed", s.Installed},
                       {"autoInstallable", s.AutoInstallable},
                       {"selectable", s.Selectable},
                       {"changeable", s.Changeable},
                       {"currentModel", s.CurrentModel},
                       {"modelUsable", s.ModelUsable},
                       {"installHint", s.InstallHint},
                       {"editor", s.Editor}};
  }
  return OJson{{"lastSelection", st.LastSelection},
               {"runModel", st.RunModel},
               {"runModelUsable", st.RunModelUsable},
               {"integrations", std::move(ints)}};
}

}  // namespace velunor::launch
