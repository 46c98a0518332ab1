/*
 * Runs a project's own lint, format, build and test commands, and packs a project folder into a
 * zip archive. runProjectChecks picks the commands from package.json and from Go files in the
 * folder, runs them one after another through runProjectCommand, and turns the collected results
 * into JSON and a short text. projectCheckTool offers this as two tools, told apart by one flag.
 * zipProjectBundleTool resolves both paths under the file access policy, then has writeProjectZip
 * create, fill and close the archive with the filter from projectBundleFilter.
 */
#include "app/tools/project/project_checks.hpp"

#include <filesystem>
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/command.hpp"
#include "app/tools/command_output.hpp"
#include "app/tools/project/bundle_rules.hpp"
#include "app/tools/zip_packing.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "internal/document/zip.hpp"
#include "platform/env.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;

namespace {
// Applies to each command, not to a whole run of checks.
constexpr auto kCommandLimit = std::chrono::seconds(480);
}

OJson toJson(const projectRunResult& r) {
  return OJson{{"label", r.Label}, {"command", r.Command}, {"exitCode", r.ExitCode}, {"output", r.Output}, {"skipped", r.Skipped}};
}

// The lock file shows which manager the project uses. With several present the first one tested
// wins, pnpm before yarn before bun.
std::string detectPackageManager(const std::string& dir) {
  if (platform::fileExists(dir + "/pnpm-lock.yaml")) return "pnpm";
  if (platform::fileExists(dir + "/yarn.lock")) return "yarn";
  if (platform::fileExists(dir + "/bun.lockb") || platform::fileExists(dir + "/bun.lock")) return "bun";
  return "npm";
}

projectRunResult runProjectCommand(const base::Context& ctx, const std::string& dir, const std::vector<std::string>& argv) {
  projectRunResult r;
  if (argv.empty()) {
    r.Skipped = true;
    return r;
  }
  r.Command = base::join(argv, " ");
  // A program that is not installed counts as skipped, not as failed, and no process is started
  // for it.
  if (!platform::lookPath(argv[0], platform::getEnv("PATH"))) {
    r.Skipped = true;
    r.Output = fmt::format("{} was not found on this machine", argv[0]);
    return r;
  }
  CommandRun run = runHiddenCommand(ctx, argv, dir, kCommandLimit);
  r.ExitCode = run.exitCode;
  // A run marked as failed may still carry exit code 0; -1 keeps the summary from calling it
  // passed.
  if (run.failed && r.ExitCode == 0) r.ExitCode = -1;
  r.Output = truncateCommandOutput(run.output);
  return r;
}

// Without a readable package.json the script steps are left out, but Go formatting can still run.
// A failed step does not stop the later ones: after a failed install, lint is still tried.
ProjectChecks runProjectChecks(const base::Context& ctx, const std::string& dir, bool install, bool format, bool test) {
  std::vector<projectRunResult> results;
  if (auto pkg = platform::readFile(dir + "/package.json")) {
    // Holds just the scripts whose value is a string. The lookups below add an empty entry for a
    // missing name, which the tests for empty or blank text then turn away.
    std::map<std::string, std::string> scripts;
    if (auto parsed = base::json::parseOrdered(*pkg); parsed && parsed->is_object()) {
      if (auto* s = base::json::find(*parsed, "scripts"); s && s->is_object()) {
        for (const auto& [name, v] : s->items())
          if (v.is_string()) scripts[name] = v.get<std::string>();
      }
    }
    std::string pm = detectPackageManager(dir);
    auto script = [&](const std::string& name) -> std::vector<std::string> {
      // Yarn takes the script name directly, as in "yarn lint"; the others get "npm run lint" or
      // "pnpm run lint".
      if (pm == "yarn") return {pm, name};
      return {pm, "run", name};
    };
    auto step = [&](const std::string& label, const std::vector<std::string>& argv) {
      projectRunResult r = runProjectCommand(ctx, dir, argv);
      r.Label = label;
      results.push_back(std::move(r));
    };
    // With a build script the install runs even when node_modules exists; without one it runs just
    // when that folder is missing.
    if (install && (!platform::isDirectory(dir + "/node_modules") || !scripts["build"].empty())) step("install", {pm, "install"});
    // Before lint and build, so that they see the formatted files.
    if (format && !base::isBlank(scripts["format"])) step("format", script("format"));
    // Lint and build have no switch of their own: they run whenever the project has a script for
    // them, whichever tool asked.
    if (!base::isBlank(scripts["lint"])) step("lint", script("lint"));
    if (!base::isBlank(scripts["build"])) step("build", script("build"));
    if (test && !base::isBlank(scripts["test"])) step("test", script("test"));
  }
  if (format) {
    // Looks at the folder itself and not below it. One .go file there is enough to run "go fmt
    // ./...", which also covers the packages in subfolders. A folder that cannot be opened counts
    // as having none.
    bool goFiles = false;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".go" && !it->is_directory(ec)) goFiles = true;
    if (goFiles) {
      projectRunResult r = runProjectCommand(ctx, dir, {"go", "fmt", "./..."});
      r.Label = "go fmt";
      results.push_back(std::move(r));
    }
  }
  OJson list = OJson::array();
  for (const auto& r : results) list.push_back(toJson(r));
  ProjectChecks out{OJson{{"path", dir}, {"results", list}}, ""};
  // A skipped step is a result too, so this text appears just when no step applied.
  if (results.empty()) {
    out.summary = "No lint, format, build, or test scripts were found for this project.";
    return out;
  }
  std::vector<std::string> lines;
  for (const auto& r : results) {
    // Skipped is tested first, because such a result has no exit code from a real run.
    if (r.Skipped) lines.push_back(r.Label + " skipped");
    else if (r.ExitCode != 0) lines.push_back(fmt::format("{} failed ({})", r.Label, r.ExitCode));
    else lines.push_back(r.Label + " passed");
  }
  out.summary = base::join(lines, "\n");
  return out;
}

base::Result<ProjectZip> writeProjectZip(const ScopedFiles& files, const std::string& project, const std::string& zipPath,
                                         const document::ZipAddOptions& options,
                                         const std::function<void()>& beforeFinish) {
  // Read and written beneath the workspace: a folder swapped for a link meanwhile leads nowhere else.
  auto parent = files.openParent(zipPath);
  if (!parent) return base::fail(parent.error().wrap("create zip file"));
  auto writer = createScopedZip(files, zipPath, true);
  if (!writer) return base::fail(writer.error().wrap("create zip file"));
  // The writer skips its own archive, so an output inside the project is never packed into itself.
  auto added = addScopedPathToZip(*writer, files, project, base::path::base(project), options);
  if (!added) return base::fail(added.error());
  // Runs once the entries are in and before the archive is closed; it is not reached when adding
  // them failed.
  if (beforeFinish) beforeFinish();
  // The archive is complete only when close succeeds. On failure the file is removed through the
  // parent folder opened at the start, not by looking up its path again.
  if (auto closed = writer->close(); !closed) {
    // Nothing half-written stays, nor an older archive the caller would take for this one.
    platform::unlinkAt(parent->first.get(), parent->second);
    return base::fail(closed.error().wrap("write zip file"));
  }
  return ProjectZip{added->files, added->bytes, std::move(added->skipped), std::move(added->excluded)};
}

namespace {

// `format_` decides the name, the description, the schema and which steps run, so the two tools
// cannot be told apart by type.
class projectCheckTool : public Tool {
 public:
  projectCheckTool(FileAccessPolicy policy, bool format) : policy_(std::move(policy)), format_(format) {}
  std::string Name() const override { return format_ ? "code_linter_formatter" : "test_web_app"; }
  std::string Description() const override {
    if (format_)
      return fmt::format("Run available linting and formatting steps in {} so generated code is cleaned up before handoff.",
                         scopeDescription(policy_));
    return fmt::format(
        "Run lightweight smoke tests for a local web app in {} by checking install, lint, build, and test scripts when "
        "they exist.",
        scopeDescription(policy_));
  }
  OJson Schema() const override {
    if (format_)
      return objectSchema({{"path", "string", "Project or folder path to lint and format."},
                           {"installDependencies", "boolean", "Whether to install dependencies first when package.json is present."}});
    return objectSchema({{"path", "string", "Web app project path to test."},
                         {"installDependencies", "boolean", "Whether to install dependencies first when needed."}});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto dir = resolveCommandWorkingDir(policy_, argValue(args, "path"));
    if (!dir) return base::fail(dir.error());
    // The formatter asks for format without test, and the web app check for test without format. A
    // missing "installDependencies" goes through boolValue like a given one.
    auto r = runProjectChecks(ctx, *dir, boolValue(argValue(args, "installDependencies")), format_, !format_);
    return ToolResult{std::move(r.result), std::move(r.summary)};
  }

 private:
  FileAccessPolicy policy_;
  bool format_;
};

class zipProjectBundleTool : public Tool {
 public:
  explicit zipProjectBundleTool(FileAccessPolicy policy) : policy_(std::move(policy)) {}
  std::string Name() const override { return "zip_project_bundle"; }
  std::string Description() const override {
    return fmt::format("Package a project folder from {} into a shareable zip bundle.", scopeDescription(policy_));
  }
  OJson Schema() const override {
    return objectSchema({{"path", "string", "Project folder to archive."},
                         {"outputPath", "string", "Optional zip output path. Defaults to a sibling .zip file."}},
                        {"path"});
  }
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string raw = base::trim(textArg(args, "path"));
    if (raw.empty()) return base::fail("path is required", base::ErrorKind::InvalidArgument);
    auto project = resolvePath(policy_, raw);
    if (!project) return base::fail(project.error());
    std::string out = base::trim(textArg(args, "outputPath"));
    if (out.empty()) {
      std::string p = *project;
      // Without this, "/work/app/" would give "/work/app/.zip", a file inside the project, instead
      // of the sibling "/work/app.zip".
      if (p.size() > 1 && p.back() == '/') p.pop_back();
      out = p + ".zip";
    }
    // The default output goes through the policy as well, so a project whose sibling path is
    // refused needs an explicit outputPath.
    auto zipPath = resolvePath(policy_, out);
    if (!zipPath) return base::fail(zipPath.error());
    std::string zip = *zipPath;
    // "bundle" becomes "bundle.zip". A name that already has an extension keeps it: "bundle.tar"
    // stays, and so does "app-1.2", whose extension is ".2".
    if (fs::path(zip).extension().empty()) zip += ".zip";
    auto files = ScopedFiles::open(policy_);
    if (!files) return base::fail(files.error().wrap("create zip directory"));
    // Makes the folders of the output path first, so outputPath may name a new one.
    if (auto made = files->makeDirs(base::path::dir(zip)); !made) return base::fail(made.error().wrap("create zip directory"));
    auto options = zipAddOptions(policy_);
    // Set on top of the options that come from the policy. The filter is built from the resolved
    // project path, where it looks for the .gitignore.
    options.entryFilter = projectBundleFilter(*project);
    auto packed = writeProjectZip(*files, *project, zip, options);
    if (!packed) return base::fail(packed.error());
    OJson r{{"path", zip}, {"projectPath", *project}, {"files", packed->files}, {"bytes", packed->bytes}};
    // "skipped" and "excluded" are present just when they have entries, so a reader of the result
    // must allow for their absence.
    if (!packed->skipped.empty()) r["skipped"] = skippedJson(packed->skipped);
    // Named below the project, as the user knows them ("node_modules", "app/build").
    std::vector<document::ZipSkipped> excluded;
    for (auto& e : packed->excluded) {
      std::string rel = e.path;
      // The slash belongs to the prefix: for the project "/work/app", "/work/app/node_modules"
      // becomes "node_modules", while "/work/app2/x" would stay whole.
      if (base::startsWith(rel, *project + "/")) rel = rel.substr(project->size() + 1);
      excluded.push_back({std::move(rel), std::move(e.reason)});
    }
    if (!excluded.empty()) r["excluded"] = skippedJson(excluded);
    return ToolResult{r, fmt::format("Packed {} into {}.{}{}", *project, zip, skippedSentence(packed->skipped),
                                     excludedSentence(excluded))};
  }

 private:
  FileAccessPolicy policy_;
};

}  // namespace

std::shared_ptr<Tool> NewCodeLinterFormatterTool(const FileAccessPolicy& p) { return std::make_shared<projectCheckTool>(p, true); }
std::shared_ptr<Tool> NewTestWebAppTool(const FileAccessPolicy& p) { return std::make_shared<projectCheckTool>(p, false); }
std::shared_ptr<Tool> NewZipProjectBundleTool(const FileAccessPolicy& p) { return std::make_shared<zipProjectBundleTool>(p); }

// The ids here repeat what Name() returns for the tool each factory makes; change both together.
// Each factory takes the policy from the supplies at the time the tool is made.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"code_linter_formatter", ToolGroup::Workspace, ToolCategory::Forms, [](const ToolSupplies& s) { return NewCodeLinterFormatterTool(s.Policy); }});
  catalogue.add({"test_web_app", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewTestWebAppTool(s.Policy); }});
  catalogue.add({"zip_project_bundle", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewZipProjectBundleTool(s.Policy); }});
}

}  // namespace velunor::tools
