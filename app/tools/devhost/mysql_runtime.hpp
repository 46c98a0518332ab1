#pragma once
// A hosted project's own MySQL server from the bundle: a data folder in the project, one
// initialisation, a server on a loopback port that outlives the call, and the project's database
// (and account) made through the bundle's PHP interpreter.
#include <optional>
#include <string>
#include <vector>

#include "app/tools/devhost/admin_pages.hpp"
#include "app/tools/devhost/bundle.hpp"
#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {

struct bundledMySQLRuntimeSpec {
  std::string ServerPath;
  std::string InstallDBExe;
  std::string BundleRoot;
  std::string BaseDir;
  std::string DataDir;
  std::string ConfigPath;
  std::string LogPath;
  std::string PidPath;
  std::string Host = "127.0.0.1";
  int Port = 3307;
  std::string DatabaseName;
  std::string Username;
  std::string Password;
};

// The record for the tool's result (no password).
OJson runtimeRecord(const bundledMySQLRuntimeSpec& spec, bool ready);

struct BundledMySQLRuntime {
  OJson record;  // runtimeRecord
  velunorDatabaseMeta meta;
  // The server's pid when this call started it (a failed start of the preview ends it again), else 0.
  pid_t startedPid = 0;
};

base::Result<BundledMySQLRuntime> ensureBundledMySQLProjectRuntime(const base::Context& ctx, const std::string& bundleRoot,
                                                                  const DevHostBundle& bundle,
                                                                  const std::string& projectDir, bool start,
                                                                  const velunorDatabaseMeta& meta);
bundledMySQLRuntimeSpec buildBundledMySQLRuntime(const std::string& bundleRoot, const std::string& serverPath,
                                                 const std::string& projectDir, const velunorDatabaseMeta& meta);
std::string sanitizeBundledMySQLDatabaseName(std::string_view name);
std::string renderBundledMySQLConfig(const bundledMySQLRuntimeSpec& spec);
// The argument lists of the initialisation and of the server start.
std::vector<std::string> bundledMySQLInstallArgs(const bundledMySQLRuntimeSpec& spec);
std::vector<std::string> bundledMySQLStartArgs(const bundledMySQLRuntimeSpec& spec);
// The helper script that makes the database (and, on a data folder of ours, the account).
std::string bundledMySQLDatabaseScript(const bundledMySQLRuntimeSpec& spec);

base::Result<> initializeBundledMySQLIfNeeded(const base::Context& ctx, const bundledMySQLRuntimeSpec& spec);
// The started server's pid, or 0 when one already answered on the port.
base::Result<pid_t> startBundledMySQLIfNeeded(const base::Context& ctx, const bundledMySQLRuntimeSpec& spec);
base::Result<> ensureBundledMySQLDatabase(const base::Context& ctx, const bundledMySQLRuntimeSpec& spec,
                                          const std::string& phpExe);
bool stopBundledMySQLRuntime(const std::string& projectDir);
base::Result<> waitForTCPPort(const std::string& host, int port, std::chrono::milliseconds limit);

}  // namespace velunor::tools
