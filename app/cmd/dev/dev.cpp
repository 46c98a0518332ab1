#include "app/cmd/dev/dev.hpp"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <csignal>
#include <functional>
#include <thread>

#include "app/store/live_config.hpp"
#include "cmd/launch/devcmd.hpp"
#include "app/tools/browser/dev_command.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::dev {

namespace {

using tools::OJson;
namespace json = base::json;

constexpr const char* kUsage =
    "usage: velunor-dev tool [--workdir DIR] [--full-access] NAME ['JSON-ARGS'] [NAME ['JSON-ARGS'] ...]\n"
    "       velunor-dev tool [--workdir DIR] [--full-access] -   (one \"NAME JSON-ARGS\" call per input line)\n"
    "       velunor-dev tools [--workdir DIR] [--full-access]\n"
    "       velunor-dev launch OP ARG...\n";

Output usage() { return {2, "", std::string(kUsage) + tools::kBrowserDevUsage}; }

Output printed(const OJson& v, int code = 0) { return {code, json::write(v) + "\n", ""}; }

Output failed(const std::string& message) { return printed(OJson{{"error", message}}, 1); }

// Interrupt and terminate cancel the running tool, so that it can stop what it started.
void watchSignals(std::function<void()> cancel) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, cancel = std::move(cancel)] {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) cancel();
  }).detach();
}

std::string currentDir() { return base::path::currentDir().value_or(""); }

// Every catalogue entry, built with the data folder's configuration.
void buildAll(tools::Registry& registry, const tools::FileAccessPolicy& policy) {
  store::Store store;
  tools::registerAllTools(registry, suppliesFor(policy, store));
}

Output listTools(const tools::FileAccessPolicy& policy) {
  tools::Registry registry;
  buildAll(registry, policy);
  OJson list = registry.AvailableTools();
  std::sort(list.begin(), list.end(),
            [](const OJson& a, const OJson& b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
  return {0, json::writeIndented(list), ""};
}

// A word that names a tool rather than holding its arguments.
bool looksLikeName(const std::string& a) {
  if (a.empty() || !(std::isalpha(static_cast<unsigned char>(a[0])) || a[0] == '_')) return false;
  return std::all_of(a.begin(), a.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
  });
}

// Calls run in order on one registry (and so on one hidden browser), one line per call; a failed
// call does not stop the run, an interrupt does.
Output runTool(const std::vector<std::string>& args) {
  tools::FileAccessPolicy policy;
  struct Call {
    std::string name;
    std::string args = "{}";
  };
  std::vector<Call> calls;
  bool argsGiven = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--workdir") {
      if (++i == args.size()) return usage();
      policy.WorkingDir = args[i];
    } else if (a.starts_with("--workdir=")) {
      policy.WorkingDir = a.substr(10);
    } else if (a == "--full-access") {
      policy.FullAccess = true;
    } else if (!argsGiven && !looksLikeName(a)) {
      calls.back().args = a;
      argsGiven = true;
    } else {
      calls.push_back({a});
      argsGiven = false;
    }
  }
  if (calls.empty()) return usage();
  if (policy.WorkingDir.empty()) policy.WorkingDir = currentDir();

  Output out;
  auto [ctx, cancel] = base::Context::background().withCancel();
  watchSignals(cancel);
  auto execute = [&ctx](tools::Registry& registry, const Call& call) {
    auto parsed = json::parseOrdered(call.args);
    if (!parsed) return failed("parse arguments: " + parsed.error().message());
    if (!parsed->is_object()) return failed("arguments must be a JSON object");
    auto res = registry.Execute(ctx, call.name, *parsed);
    if (!res) return failed(res.error().message());
    return printed(OJson{{"result", std::move(res->result)}, {"summary", res->summary}});
  };
  {
    tools::Registry registry;
    buildAll(registry, policy);
    if (calls.size() == 1 && calls.front().name == "-" && calls.front().args == "{}") {
      // One call per line of standard input ("NAME JSON"), each answered and flushed before the
      // next line is read, so that a later call can use what an earlier one printed.
      auto answer = [&](std::string_view line) {
        line = base::trimSpace(line);
        if (line.empty()) return;
        auto blank = line.find_first_of(" \t");
        Call call{std::string(line.substr(0, blank))};
        if (blank != std::string_view::npos) call.args = std::string(base::trimSpace(line.substr(blank)));
        Output reply = execute(registry, call);
        std::fwrite(reply.out.data(), 1, reply.out.size(), stdout);
        std::fflush(stdout);
        if (reply.exitCode != 0) out.exitCode = 1;
      };
      std::string text;
      for (int c; !ctx.done() && (c = std::getchar()) != EOF;) {
        if (c == '\n') {
          answer(text);
          text.clear();
        } else {
          text += static_cast<char>(c);
        }
      }
      if (!ctx.done()) answer(text);
      return out;
    }
    for (const auto& call : calls) {
      if (ctx.done()) break;
      Output line = execute(registry, call);
      out.out += line.out;
      if (line.exitCode != 0) out.exitCode = 1;
    }
  }  // the registry's tools go, and with them the hidden browser
  return out;
}

}  // namespace

tools::ToolSupplies suppliesFor(const tools::FileAccessPolicy& policy, store::Store& store) {
  tools::ToolSupplies s;
  s.Policy = policy;
  auto cfg = store.VelunorConfig();
  s.Config = std::move(cfg.Config);
  if (cfg.Error) std::fprintf(stderr, "velunor-dev: live configuration: %s\n", cfg.Error->message().c_str());
  return s;
}

Output run(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& command = args.front();
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "tools") {
    // The descriptions name the scope, so the listing takes the same scope options as a run.
    tools::FileAccessPolicy policy{currentDir(), false};
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == "--workdir" && i + 1 < rest.size()) {
        policy.WorkingDir = rest[++i];
      } else if (rest[i].starts_with("--workdir=")) {
        policy.WorkingDir = rest[i].substr(10);
      } else if (rest[i] == "--full-access") {
        policy.FullAccess = true;
      } else {
        return usage();
      }
    }
    return listTools(policy);
  }
  if (command == "tool") return runTool(rest);
  if (command == "launch") {
    auto res = launch::runDevCommand(rest);
    return {res.exitCode, res.out, ""};
  }
  if (command == "browser") {
    // Its lines are printed as each operation ends, not collected.
    auto [ctx, cancel] = base::Context::background().withCancel();
    watchSignals(cancel);
    return {tools::runBrowserDevCommand(ctx, rest), "", ""};
  }
  return usage();
}

}  // namespace velunor::dev
