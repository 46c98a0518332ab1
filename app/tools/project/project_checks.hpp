#pragma once
// "code_linter_formatter", "test_web_app" and "zip_project_bundle": a project's own format, lint,
// build and test steps through the package manager it uses, and the project packed into one ZIP.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "internal/document/zip.hpp"

namespace velunor::tools {

struct projectRunResult {
  std::string Label;
  std::string Command;
  int ExitCode = 0;
  std::string Output;
  bool Skipped = false;
};
OJson toJson(const projectRunResult& r);

// "pnpm", "yarn", "bun" or "npm", from the lock files in the folder.
std::string detectPackageManager(const std::string& dir);
// One command in the folder: argv only, the program looked up on PATH (missing: a skipped step
// naming it), 480 s at most, both streams in one capture, the group killed with the request.
projectRunResult runProjectCommand(const base::Context& ctx, const std::string& dir, const std::vector<std::string>& argv);

struct ProjectChecks {
  OJson result;
  std::string summary;
};
ProjectChecks runProjectChecks(const base::Context& ctx, const std::string& dir, bool install, bool format, bool test);

struct ProjectZip {
  int64_t files = 0;
  uint64_t bytes = 0;
  std::vector<document::ZipSkipped> skipped;   // links left out
  std::vector<document::ZipSkipped> excluded;  // what the options' entry filter left out
};
// Packs `project` under its own base name into `zipPath`, both reached beneath `files`' scope, the
// links met on the way judged by
// `options`; the archive is finished and in place before this returns, or nothing is left at
// `zipPath`. `beforeFinish` runs between the walk and the finish (tests).
base::Result<ProjectZip> writeProjectZip(const ScopedFiles& files, const std::string& project, const std::string& zipPath,
                                         const document::ZipAddOptions& options = {},
                                         const std::function<void()>& beforeFinish = {});

std::shared_ptr<Tool> NewCodeLinterFormatterTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewTestWebAppTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewZipProjectBundleTool(const FileAccessPolicy& policy);

}  // namespace velunor::tools
