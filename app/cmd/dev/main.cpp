// velunor-dev: runs the program's agent tools from the command line.
//
//   velunor-dev tool [--workdir DIR] [--full-access] NAME ['JSON-ARGS']
//   velunor-dev tools
//   velunor-dev browser OP...
#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/tools/all_tools.hpp"
#include "app/tools/browser/dev_command.hpp"
#include "base/path.hpp"
#include "base/json.hpp"
#include "envconfig/envconfig.hpp"
#include "platform/paths.hpp"

namespace {

using velunor::tools::OJson;
namespace json = velunor::base::json;
namespace tools = velunor::tools;

constexpr const char* kUsage =
    "usage: velunor-dev tool [--workdir DIR] [--full-access] NAME ['JSON-ARGS']\n"
    "       velunor-dev tools\n";

int usage() {
  std::fputs(kUsage, stderr);
  std::fputs(tools::kBrowserDevUsage, stderr);
  return 2;
}

void print(const OJson& v) { std::puts(json::write(v).c_str()); }

int fail(const std::string& message) {
  print(OJson{{"error", message}});
  return 1;
}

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

int listTools(const tools::Registry& registry) {
  OJson list = registry.AvailableTools();
  std::sort(list.begin(), list.end(),
            [](const OJson& a, const OJson& b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
  std::fputs(json::writeIndented(list).c_str(), stdout);
  return 0;
}

int runTool(const std::vector<std::string>& args) {
  tools::FileAccessPolicy policy;
  std::string name;
  std::string rawArgs = "{}";
  size_t positional = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--workdir") {
      if (++i == args.size()) return usage();
      policy.WorkingDir = args[i];
    } else if (a.starts_with("--workdir=")) {
      policy.WorkingDir = a.substr(10);
    } else if (a == "--full-access") {
      policy.FullAccess = true;
    } else if (positional == 0) {
      name = a;
      ++positional;
    } else if (positional == 1) {
      rawArgs = a;
      ++positional;
    } else {
      return usage();
    }
  }
  if (name.empty()) return usage();
  if (policy.WorkingDir.empty()) {
    if (auto cwd = velunor::base::path::currentDir()) policy.WorkingDir = *cwd;
  }

  auto parsed = json::parseOrdered(rawArgs);
  if (!parsed) return fail("parse arguments: " + parsed.error().message());
  if (!parsed->is_object()) return fail("arguments must be a JSON object");

  tools::Registry registry;
  tools::registerAllTools(registry, policy);
  auto [ctx, cancel] = velunor::base::Context::background().withCancel();
  watchSignals(cancel);
  auto res = registry.Execute(ctx, name, *parsed);
  if (!res) return fail(res.error().message());
  print(OJson{{"result", std::move(res->result)}, {"summary", res->summary}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  velunor::envconfig::ConfigureVelunorEnvironment(velunor::platform::executablePath());
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  std::string command = args.front();
  args.erase(args.begin());
  if (command == "tools" && args.empty()) {
    tools::Registry registry;
    tools::FileAccessPolicy policy;
    if (auto cwd = velunor::base::path::currentDir()) policy.WorkingDir = *cwd;
    tools::registerAllTools(registry, policy);
    return listTools(registry);
  }
  if (command == "tool") return runTool(args);
  if (command == "browser") {
    auto [ctx, cancel] = velunor::base::Context::background().withCancel();
    watchSignals(cancel);
    return tools::runBrowserDevCommand(ctx, args);
  }
  return usage();
}
