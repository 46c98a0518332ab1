#pragma once
// One prepared run in a throw-away Docker or Podman container: a fresh folder under
// <workingDir>/.velunor/sandboxes mounted at /workspace, the engine client as our child, and the
// outcome as a tool result. Nothing ever runs on the host instead.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/beneath.hpp"

namespace velunor::tools {

struct sandboxRunSpec {
  std::string workingDir;
  // workingDir held open beneath the workspace; the run's folder is made through it when set.
  std::shared_ptr<const platform::Beneath> working;
  std::string workspacePrefix;
  std::string image;
  std::string command;
  std::string installCommand;
  bool allowNetwork = false;
  bool allowPackageInstall = false;
  int timeoutSeconds = 0;
  bool compactOutput = true;
  bool preserveSandbox = false;
  std::map<std::string, std::string> inputFiles;
  std::vector<std::string> outputFiles;
  std::string projectPath;
  // projectPath held open beneath the workspace; the copy reads through it alone.
  std::shared_ptr<const platform::Beneath> project;
  std::string label;
};

base::Result<ToolResult> executeSandboxRun(const base::Context& ctx, const sandboxRunSpec& spec);

// "docker", then "podman", by bare name on PATH; empty when neither is there.
std::string resolveSandboxContainerRuntime();
// "<engine> info --format {{.ServerVersion}}" answers with status 0 within 750 ms.
bool sandboxContainerRuntimeReady(const std::string& engine);

struct SandboxWorkspace {
  std::string root;
  std::string workspace;
  platform::Beneath folder;  // the workspace folder, held open
};
base::Result<SandboxWorkspace> createSandboxWorkspace(const std::string& workingDir, const std::string& prefix,
                                                      const platform::Beneath* working = nullptr);
base::Result<std::string> safeSandboxRelativePath(const std::string& base, const std::string& rel);
// Copies the folders and regular files below `src` into `dst`; links, pipes and devices are left
// out, and no link met on the way is followed on either side.
base::Result<> copySandboxDirectory(const platform::Beneath& src, const platform::Beneath& dst);

struct SandboxOutputFiles {
  OJson entries;  // null when none were asked for
  std::string listing;
};
// Reads the files the run wrote beneath `workspace`; a link at any element of a path, or anything
// but a regular file, is refused unread and reported in the entry's "error".
SandboxOutputFiles collectSandboxOutputFiles(const platform::Beneath& workspace, const std::vector<std::string>& paths);

// The engine's arguments for a run (without the program), the container named `name`.
std::vector<std::string> sandboxEngineArgs(const sandboxRunSpec& spec, const std::string& workspace,
                                           const std::string& shellCommand, const std::string& name);

}  // namespace velunor::tools
