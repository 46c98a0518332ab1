#pragma once
// One prepared run in a throw-away Docker or Podman container: a fresh folder under
// <workingDir>/.velunor/sandboxes mounted at /workspace, the engine client as our child, and the
// outcome as a tool result. Nothing ever runs on the host instead.
#include <map>
#include <string>
#include <vector>

#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/beneath.hpp"

namespace velunor::tools {

struct sandboxRunSpec {
  std::string workingDir;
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
base::Result<SandboxWorkspace> createSandboxWorkspace(const std::string& workingDir, const std::string& prefix);
base::Result<std::string> safeSandboxRelativePath(const std::string& base, const std::string& rel);
base::Result<> copySandboxDirectory(const std::string& src, const std::string& dst);
base::Result<> copyFileContents(const std::string& src, const std::string& dst, mode_t mode);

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
