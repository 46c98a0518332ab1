/*
 * Runs one launcher operation given as a list of words and returns its exit code and one line of
 * JSON as a value. runDevCommand picks the branch by the first word and, for most operations, by
 * the number of arguments; what fits no branch ends in the error at the bottom. Success is wrapped
 * as "result" with code 0, failure as "error" with code 1. Branches that need a LauncherClient
 * build a fresh one, so no model inventory is carried from one call to the next.
 */
#include "cmd/launch/devcmd.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "cmd/config/config.hpp"
#include "cmd/internal/fileutil/fileutil.hpp"
#include "cmd/launch/flow.hpp"
#include "cmd/launch/models.hpp"
#include "cmd/launch/registry.hpp"
#include "cmd/launch/readiness.hpp"
#include "format/format.hpp"
#include "internal/modelref/modelref.hpp"
#include "platform/file.hpp"
#include "platform/terminal.hpp"

namespace velunor::launch {

namespace {

using OJson = base::json::OJson;

// The inner braces form a name and value pair, which nlohmann reads as an object with one key and
// not as an array.
DevOutput result(const OJson& v) { return {0, base::json::write(OJson{{"result", v}}) + "\n"}; }
DevOutput failure(const std::string& msg) { return {1, base::json::write(OJson{{"error", msg}}) + "\n"}; }
DevOutput failure(const base::Error& e) { return failure(e.message()); }
// For operations that yield no value: success is reported as {"result":true}.
DevOutput done(const base::Result<>& r) { return r ? result(true) : failure(r.error()); }

// Reads until end of input or a failed read and returns what arrived up to then. Appending by
// count keeps null bytes in the data.
std::string readStdin() {
  std::string data;
  char buf[65536];
  for (;;) {
    auto n = platform::readSome(platform::kStdinFd, buf, sizeof buf);
    if (!n || *n == 0) break;
    data.append(buf, *n);
  }
  return data;
}

// Gives JSON null for text that does not parse and an empty "source" when the reference is neither
// local nor cloud. "limit" is a pair of context and output, present only when the lookup knows the
// model.
OJson refJson(const std::string& text) {
  auto ref = modelref::ParseRef(text);
  if (!ref) return nullptr;
  const char* source = ref->Source == modelref::ModelSource::Local   ? "local"
                       : ref->Source == modelref::ModelSource::Cloud ? "cloud"
                                                                     : "";
  OJson out{{"text", ref->Text}, {"base", ref->Base}, {"source", source}};
  if (auto limit = lookupCloudModelLimit(text)) out["limit"] = OJson::array({limit->Context, limit->Output});
  return out;
}

DevOutput configCommand(const std::vector<std::string>& a) {
  if (a.empty()) return failure("usage: launch config path|save|onboard|last-model …");
  if (a[0] == "path") {
    auto p = config::configPath();
    if (!p) return failure(p.error());
    return result(OJson{{"config", *p}, {"backups", fileutil::BackupDir()}});
  }
  // Any number of models may follow the name, even none, which stores an empty list; the two
  // operations below take exactly one argument.
  if (a[0] == "save" && a.size() >= 2) {
    return done(config::SaveIntegration(a[1], std::vector<std::string>(a.begin() + 2, a.end())));
  }
  if (a[0] == "onboard" && a.size() == 2) return done(config::MarkIntegrationOnboarded(a[1]));
  if (a[0] == "last-model" && a.size() == 2) return done(config::SetLastModel(a[1]));
  return failure("usage: launch config path | save NAME MODEL… | onboard NAME | last-model MODEL");
}

}  // namespace

DevOutput runDevCommand(const std::vector<std::string>& args) {
  if (args.empty()) return failure("usage: launch OP ARG…");
  const std::string& op = args[0];
  std::vector<std::string> a(args.begin() + 1, args.end());
  auto ctx = base::Context::background();

  if (op == "ref" && a.size() == 1) {
    // Parsed here for the sake of the error message, because refJson turns a failed parse into
    // null.
    auto ref = modelref::ParseRef(a[0]);
    if (!ref) return failure(ref.error());
    return result(refJson(a[0]));
  }
  if (op == "bytes" && a.size() == 1) {
    int64_t n = 0;
    auto [p, ec] = std::from_chars(a[0].data(), a[0].data() + a[0].size(), n);
    // from_chars stops at the first character it cannot use, so "12k" yields 12 without an error;
    // comparing the end pointer refuses it. A number outside the 64-bit range is caught by `ec`.
    if (ec != std::errc() || p != a[0].data() + a[0].size()) return failure("bytes: not an integer: " + a[0]);
    return result(format::HumanBytes(n));
  }
  if (op == "duration" && a.size() == 1) {
    char* end = nullptr;
    double secs = std::strtod(a[0].c_str(), &end);
    // For an empty string strtod leaves `end` on the terminator, which looks like a full parse,
    // hence the separate check. It also accepts "inf" and "nan", which have no value in
    // nanoseconds.
    if (a[0].empty() || *end != '\0' || !std::isfinite(secs)) return failure("duration: not a number: " + a[0]);
    return result(format::formatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(secs))));
  }
  if (op == "confirm" && a.size() == 1) {
    auto yes = ConfirmPrompt(a[0]);
    if (!yes) return failure(yes.error());
    return result(*yes);
  }
  // Arguments other than the --mode pair are model names. The mode sets only what happens to a
  // missing model; whether the user can be asked still follows from the terminal.
  if (op == "ready") {
    LaunchPolicy policy = defaultLaunchPolicy();
    std::vector<std::string> models;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == "--mode" && i + 1 < a.size()) {
        const std::string& m = a[++i];
        if (m != "0" && m != "1" && m != "2") return failure("ready: --mode is 0, 1 or 2");
        // The check above leaves a single digit, so "2" becomes 2, which is Fail.
        policy.MissingModel = static_cast<LaunchMissingModelMode>(m[0] - '0');
      } else {
        models.push_back(a[i]);
      }
    }
    LauncherClient c = newLauncherClient(policy);
    return done(ensureModelsReady(ctx, c, models));
  }
  if (op == "usable" && a.size() == 1) {
    LauncherClient c = newLauncherClient(defaultLaunchPolicy());
    auto ok = savedModelUsable(ctx, c, a[0]);
    if (!ok) return failure(ok.error());
    return result(*ok);
  }
  if (op == "selectable") {
    LauncherClient c = newLauncherClient(defaultLaunchPolicy());
    auto list = loadSelectableModels(ctx, c, a, a.empty() ? "" : a[0], "no models available");
    if (!list) return failure(list.error());
    OJson items = OJson::array();
    for (auto& i : list->items) {
      items.push_back(OJson{{"name", i.Name}, {"description", i.Description}, {"recommended", i.Recommended}});
    }
    return result(OJson{{"items", items}, {"preselected", list->preselected}});
  }
  if (op == "config") return configCommand(a);
  if (op == "list" && a.empty()) {
    OJson out = OJson::array();
    for (auto& i : ListIntegrationInfos()) {
      out.push_back(OJson{{"name", i.Name}, {"displayName", i.DisplayName}, {"description", i.Description}});
    }
    return result(out);
  }
  if (op == "lookup" && a.size() == 1) {
    auto l = LookupIntegration(a[0]);
    if (!l) return failure(l.error());
    return result(OJson{{"name", l->name}, {"displayName", l->runner->String()}});
  }
  if (op == "state" && a.empty()) {
    auto st = BuildLauncherState(ctx);
    if (!st) return failure(st.error());
    return result(launcherStateJson(*st));
  }
  if (op == "run" && !a.empty()) {
    std::string model;
    bool yes = false;
    std::vector<std::string> extra;
    // Index 0 is the integration's name. For cline --model m -- --x y the loop stops with i at 4,
    // so the extra arguments are --x and y. Without "--" it runs to the end and leaves none.
    size_t i = 1;
    for (; i < a.size(); ++i) {
      if (a[i] == "--model" && i + 1 < a.size()) {
        model = a[++i];
      } else if (a[i] == "--yes") {
        yes = true;
      } else if (a[i] == "--") {
        ++i;
        break;
      } else {
        return failure("usage: launch run NAME [--model M] [--yes] [-- ARG…]");
      }
    }
    extra.assign(a.begin() + static_cast<long>(std::min(i, a.size())), a.end());
    // Left unset, LaunchIntegration falls back to defaultLaunchPolicy. With --yes a missing model
    // is pulled without asking, and a run without a terminal must also name its model.
    std::optional<LaunchPolicy> policy;
    if (yes) policy = LaunchPolicy{LaunchConfirmMode::Yes, LaunchMissingModelMode::Pull};
    return done(LaunchIntegration(ctx, a[0], model, false, false, extra, policy));
  }
  if ((op == "edit" || op == "paths" || op == "configured") && !a.empty()) {
    auto l = LookupIntegration(a[0]);
    if (!l) return failure(l.error());
    // Casts across from the Runner base to the Editor base and gives null for a runner that is no
    // Editor. The pointer belongs to `l->runner` and is valid only as long as that lives.
    auto* editor = dynamic_cast<Editor*>(l->runner.get());
    if (!editor) return failure(l->runner->String() + " keeps no configuration of its own");
    // Calls Edit directly: unlike editorPath in flow.cpp it asks nothing and does not store the
    // models in the launcher's own configuration.
    if (op == "edit") return done(editor->Edit(std::vector<std::string>(a.begin() + 1, a.end())));
    if (a.size() != 1) return failure("usage: launch " + op + " NAME");
    return result(op == "paths" ? editor->Paths() : editor->Models());
  }
  if (op == "write" && a.size() == 1) return done(fileutil::WriteWithBackup(a[0], readStdin()));
  return failure("unknown or incomplete launch operation: " + op);
}

}  // namespace velunor::launch
