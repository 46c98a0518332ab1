/*
 * Runs a shell command in a throwaway Docker or Podman container and reports its output, exit code
 * and chosen files. executeSandboxRun drives it all: it finds a responding engine, makes a
 * workspace folder on the host, copies the project and writes the input files into it, starts the
 * container with that folder mounted, and reads the output files back. Paths from the caller are
 * first checked as text, and files are then reached through Beneath folder handles instead of
 * plain path strings. The steps depend on their order, since the project copy changes which folder
 * counts as the workspace.
 */
#include "app/tools/sandbox/sandbox_runner.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

#include "app/tools/command.hpp"
#include "app/tools/command_output.hpp"
#include "app/tools/file_access.hpp"
#include "app/tools/sandbox/validated_release.hpp"
#include "base/crypto.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/beneath.hpp"
#include "platform/env.hpp"
#include "platform/file_info.hpp"
#include "platform/file_io.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;

namespace {

// Upper bound for the readiness probe, which runs before every sandbox run and so adds to its
// delay.
constexpr auto kProbeWindow = std::chrono::milliseconds(750);
// Bounds the forced container removal, which does not run under the caller's context and needs a
// limit of its own.
constexpr auto kRemoveLimit = std::chrono::seconds(10);

// Gives two digits per byte, so 8 bytes make 16 characters.
std::string randomHex(size_t bytes) {
  auto r = base::crypto::randomBytes(bytes);
  return r ? base::crypto::hex(*r) : std::string(bytes * 2, '0');
}

// Counts the non-blank lines of a stream handed over in pieces.
struct LineCounter {
  int count = 0;
  bool content = false;
  void feed(std::string_view s) {
    for (char c : s) {
      if (c == '\n') {
        if (content) ++count;
        content = false;
      } else if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') {
        content = true;
      }
    }
  }
  // Adds a last line that has text but no newline yet: "a\n\nb" gives 1 from the newlines plus 1
  // for "b", so 2.
  int total() const { return count + (content ? 1 : 0); }
};

}  // namespace

// Docker wins when both are installed. The bare command name is returned, not the path that was
// found, and an empty string means neither is on PATH.
std::string resolveSandboxContainerRuntime() {
  std::string path = platform::getEnv("PATH");
  for (const char* engine : {"docker", "podman"})
    if (platform::lookPath(engine, path)) return engine;
  return {};
}

// Being installed is not enough, as the engine's service may be down. Only a probe that exits
// successfully within the window counts as ready; a failed start, a timeout or a non-zero exit all
// give false.
bool sandboxContainerRuntimeReady(const std::string& engine) {
  if (base::isBlank(engine)) return false;
  auto p = platform::Process::start({.argv = {engine, "info", "--format", "{{.ServerVersion}}"}});
  if (!p) return false;
  // A probe still running when the window closes is killed and reaped by the wait.
  auto [ctx, cancel] = base::Context::background().withTimeout(kProbeWindow);
  auto st = p->wait(ctx);
  cancel();
  return st && st->success();
}

base::Result<SandboxWorkspace> createSandboxWorkspace(const std::string& workingDir, const std::string& prefixIn,
                                                      const platform::Beneath* working) {
  // Uses the already open working folder when the caller has one, else opens it by path.
  auto runs = working ? openHelperFolder(*working, "sandboxes") : openHelperFolder(workingDir, "sandboxes");
  if (!runs) return base::fail(runs.error().wrap("create sandbox base directory"));
  // Spaces become dashes, so " my run " gives "my-run"; a blank prefix falls back to "sandbox".
  std::string prefix = base::replaceAll(base::trim(prefixIn), " ", "-");
  if (prefix.empty()) prefix = "sandbox";
  for (int attempt = 0;; ++attempt) {
    auto n = base::crypto::randomBytes(8);
    uint64_t v = 0;
    if (n) std::memcpy(&v, n->data(), sizeof v);
    // The remainder keeps the number to at most ten digits.
    auto root = runs->makeNewFolder(fmt::format("{}-{}", prefix, v % 10'000'000'000ull), 0755);
    if (!root) {
      // Only a name that is already taken is worth another try. Attempts 0 to 16 may retry and
      // attempt 17 gives up, so at most 18 names are tried; any other error ends the loop at once.
      if (root.error().is(base::ErrorKind::AlreadyExists) && attempt <= 16) continue;
      return base::fail(root.error().wrap("create sandbox workspace"));
    }
    auto ws = root->makeNewFolder("workspace", 0755);
    if (!ws) return base::fail(ws.error().wrap("create sandbox worktree"));
    // Members are initialised from left to right, so ws->path() is read before the handle is moved
    // out.
    return SandboxWorkspace{root->path(), ws->path(), std::move(*ws)};
  }
}

// Despite the name, the result is an absolute path: for base "/w", "a/../b" gives "/w/b", while
// "../x" gives "/x" and is refused. The check works on the text alone and does not look at links
// on disk, so file access still has to go through a Beneath handle.
base::Result<std::string> safeSandboxRelativePath(const std::string& baseDir, const std::string& relIn) {
  std::string rel = base::trim(relIn);
  if (rel.empty()) return base::fail("sandbox relative path is required", base::ErrorKind::InvalidArgument);
  if (rel.front() == '/')
    return base::fail(fmt::format("sandbox file paths must be relative, got {}", base::quote(rel)),
                      base::ErrorKind::InvalidArgument);
  fs::path clean = fs::path(rel).lexically_normal();
  fs::path base = fs::absolute(fs::path(baseDir)).lexically_normal();
  fs::path joined = (base / clean).lexically_normal();
  std::string r = joined.lexically_relative(base).string();
  // Tests for ".." as a whole path element; a file called "..notes" stays inside and is accepted.
  if (r == ".." || base::startsWith(r, "../"))
    return base::fail(fmt::format("sandbox file path {} escapes the sandbox workspace", base::quote(rel)),
                      base::ErrorKind::InvalidArgument);
  // "sub/" and "." leave a slash at the end after joining, which is stripped so that equal paths
  // compare equal.
  std::string out = joined.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Copies a tree depth first and stops at the first error, leaving what was already copied in
// place. Both sides are reached through folder handles, and each recursion gets handles for the
// subfolder, so names are resolved one level at a time.
base::Result<> copySandboxDirectory(const platform::Beneath& src, const platform::Beneath& dst) {
  auto from = src.openNoLinks("", O_RDONLY | O_DIRECTORY);
  if (!from) return base::fail(from.error());
  auto names = platform::listFolder(from->get(), src.path());
  if (!names) return base::fail(names.error());
  // Sorting makes the copy order, and thus which error comes first, independent of the order the
  // file system lists names in.
  std::sort(names->begin(), names->end());
  for (const auto& name : *names) {
    auto st = platform::entryInfo(from->get(), name);
    if (!st) return base::fail(st.error());
    if (st->directory()) {
      auto sub = src.openFolder(name);
      if (!sub) return base::fail(sub.error());
      auto made = dst.makeRealFolder(name, 0755);
      if (!made) return base::fail(made.error());
      if (auto r = copySandboxDirectory(*sub, *made); !r) return r;
    } else if (st->regular()) {
      // Opened without following a link and without waiting on a pipe swapped in since the look.
      auto in = src.openNoLinks(name, O_RDONLY | O_NONBLOCK);
      if (!in) return base::fail(in.error());
      auto got = platform::descriptorInfo(in->get(), src.shown(name));
      if (!got) return base::fail(got.error());
      // The entry may have changed between the look and the open, so the type is checked again on
      // the open descriptor, and anything no longer a regular file is skipped.
      if (!got->regular()) continue;
      // The mask keeps only the read, write and execute bits: mode 04755 is requested as 0755,
      // without the set-user-ID bit.
      auto out = dst.openNoLinks(name, O_WRONLY | O_CREAT | O_TRUNC, got->permissions() & 0777);
      if (!out) return base::fail(out.error());
      if (auto r = platform::copyStream(in->get(), out->get(), src.shown(name), dst.shown(name)); !r) return r;
    }
    // Links, devices and pipes are not copied.
  }
  return {};
}

namespace {

// `rel` cleaned and taken relative to the workspace, "" for the workspace itself.
base::Result<std::string> sandboxRelative(const std::string& workspace, const std::string& rel) {
  // Runs the escape check first, so only a path inside the workspace is made relative. With
  // workspace "/w", "a/../b" becomes "b".
  auto abs = safeSandboxRelativePath(workspace, rel);
  if (!abs) return base::fail(abs.error());
  std::string r = base::path::rel(base::path::clean(workspace), *abs).value_or(".");
  // Beneath calls here use "" for the folder itself, so "." is translated.
  return r == "." ? std::string() : r;
}

// The run's own code wrote these: a link or anything but a plain file is not opened for the host.
base::Result<std::string> readSandboxOutput(const platform::Beneath& workspace, const std::string& p) {
  auto rel = sandboxRelative(workspace.path(), p);
  if (!rel) return base::fail(rel.error());
  auto data = workspace.readRegular(*rel);
  if (data) return data;
  // Links and special files get a message saying the file was refused; other errors, such as a
  // failed read, pass through as they are.
  if (auto* link = data.error().as<platform::ThroughLink>())
    return base::fail(fmt::format("refused, not read: {} is a symbolic link", link->element), base::ErrorKind::PermissionDenied);
  if (data.error().as<platform::NotRegularFile>())
    return base::fail(fmt::format("refused, not read: {} is not a regular file", rel->empty() ? "." : *rel),
                      base::ErrorKind::PermissionDenied);
  return data;
}

}  // namespace

// A path that cannot be read becomes an entry with an error and does not stop the others. Entries
// and listing lines follow the order of `paths`, and `entries` is made an array only when at least
// one path is given.
SandboxOutputFiles collectSandboxOutputFiles(const platform::Beneath& workspace, const std::vector<std::string>& paths) {
  SandboxOutputFiles out;
  if (paths.empty()) return out;
  out.entries = OJson::array();
  std::vector<std::string> lines;
  for (const auto& p : paths) {
    auto data = readSandboxOutput(workspace, p);
    if (!data) {
      out.entries.push_back(OJson{{"path", p}, {"error", data.error().message()}});
      lines.push_back(fmt::format("{} (error: {})", p, data.error().message()));
      continue;
    }
    // A NUL byte marks the content as binary, and a short note with the size replaces it. Text may
    // be shortened, while "size" below still gives the full length that was read.
    std::string content = data->find('\0') != std::string::npos ? fmt::format("binary file ({} bytes)", data->size())
                                                                 : truncateCommandOutput(*data);
    out.entries.push_back(OJson{{"path", p}, {"content", content}, {"size", data->size()}});
    lines.push_back(fmt::format("{} ({} bytes)", p, data->size()));
  }
  out.listing = base::join(lines, "\n");
  return out;
}

// Builds the arguments that follow the engine's name. Engine options must come before the image,
// because everything after the image is the command run inside the container.
std::vector<std::string> sandboxEngineArgs(const sandboxRunSpec& spec, const std::string& workspace,
                                           const std::string& shellCommand, const std::string& name) {
  // --rm deletes the container once it exits. The run is held to 1 GB of memory, 2 CPUs and 256
  // processes, with all capabilities dropped and no way to gain privileges through set-user-ID
  // programs.
  std::vector<std::string> a{"run",          "--rm",   "--name",  name, "--workdir", "/workspace", "--memory",
                             "1g",           "--cpus", "2",       "--pids-limit", "256", "--cap-drop", "ALL",
                             "--security-opt", "no-new-privileges"};
  if (!spec.allowNetwork) {
    a.push_back("--network");
    a.push_back("none");
  }
  a.push_back("-v");
  // The mount target matches --workdir above, so relative paths in the command refer to the host's
  // workspace folder.
  a.push_back(workspace + ":/workspace");
  a.push_back(spec.image);
  a.push_back("sh");
  a.push_back("-lc");
  // Passed as one argument, so operators such as && are interpreted by the container's sh and not
  // on the host.
  a.push_back(shellCommand);
  return a;
}

base::Result<ToolResult> executeSandboxRun(const base::Context& ctx, const sandboxRunSpec& spec) {
  std::string engine = resolveSandboxContainerRuntime();
  // A missing or stopped engine is answered as a normal result with "ok" false, so the model gets
  // an explanation; problems while preparing the workspace are returned as errors instead.
  if (engine.empty()) {
    return ToolResult{OJson{{"ok", false},
                            {"sandboxAvailable", false},
                            {"runtimeFound", false},
                            {"runtimeName", ""},
                            {"workingDir", spec.workingDir},
                            {"allowNetwork", spec.allowNetwork},
                            {"allowPackageInstall", spec.allowPackageInstall}},
                      "Velunor could not find Docker or Podman on this machine, so sandbox execution is not available yet."};
  }
  if (!sandboxContainerRuntimeReady(engine)) {
    return ToolResult{OJson{{"ok", false},
                            {"sandboxAvailable", false},
                            {"runtimeFound", true},
                            {"runtimeName", engine},
                            {"daemonReady", false},
                            {"workingDir", spec.workingDir},
                            {"allowNetwork", spec.allowNetwork},
                            {"allowPackageInstall", spec.allowPackageInstall}},
                      fmt::format("Velunor found {}, but its sandbox daemon is not running yet. Start Docker Desktop or "
                                  "Podman, then try the sandbox tool again.",
                                  engine)};
  }
  auto made = createSandboxWorkspace(spec.workingDir, spec.workspacePrefix, spec.working.get());
  if (!made) return base::fail(made.error());
  // Removes the whole sandbox root on every return from here on, early errors included, unless it
  // is to be kept. `mounted` is declared later and so destroyed first, which releases the folder
  // handle before the removal.
  struct Cleanup {
    std::string root;
    bool keep;
    ~Cleanup() {
      if (keep) return;
      std::error_code ec;
      // The error_code form is used because an exception leaving a destructor would end the
      // process.
      fs::remove_all(root, ec);
    }
  } cleanup{made->root, spec.preserveSandbox};
  std::string workspace = made->workspace;
  // The folder the container gets, held from here on: every later read of it goes through this.
  platform::Beneath mounted = std::move(made->folder);
  if (!spec.projectPath.empty()) {
    std::string name = base::path::base(spec.projectPath);
    auto project = mounted.makeRealFolder(name, 0755);
    if (!project) return base::fail(project.error().wrap("copy project into sandbox"));
    // From here the project copy is the workspace: for a project "/src/app" the container sees the
    // contents of workspace/app. Input files, the mount and output files all follow this switch,
    // so it has to come before them.
    mounted = std::move(*project);
    workspace = mounted.path();
    if (!spec.project) return base::fail("copy project into sandbox: the project folder is not open", base::ErrorKind::InvalidArgument);
    if (auto r = copySandboxDirectory(*spec.project, mounted); !r) return base::fail(r.error().wrap("copy project into sandbox"));
  }
  for (const auto& [rel, text] : spec.inputFiles) {
    auto path = safeSandboxRelativePath(workspace, rel);
    if (!path) return base::fail(path.error());
    auto inside = sandboxRelative(workspace, rel);
    if (!inside) return base::fail(inside.error());
    // "src/a.txt" splits into folder "src" and file "a.txt"; a plain "a.txt" has the folder ".",
    // which becomes "" for the workspace itself.
    std::string dir = base::path::dir(*inside);
    auto folder = mounted.makeRealFolder(dir == "." ? "" : dir, 0755);
    if (!folder) return base::fail(folder.error().wrap("create sandbox file directory"));
    auto fd = folder->openNoLinks("", O_RDONLY | O_DIRECTORY);
    if (!fd) return base::fail(fd.error().wrap("create sandbox file directory"));
    // Written relative to the open folder; the absolute `path` goes along as the last argument.
    if (auto r = platform::writeFileAt(fd->get(), base::path::base(*inside), text, 0644, *path); !r)
      return base::fail(r.error().wrap("write sandbox input file"));
  }
  // Zero and negative values select the default of 180 seconds.
  int timeout = spec.timeoutSeconds < 1 ? 180 : spec.timeoutSeconds;
  // Derived from ctx, so the wait ends at the time limit or when the caller cancels, whichever
  // comes first. The clock starts after the files are prepared.
  auto [dctx, cancel] = ctx.withTimeout(std::chrono::seconds(timeout));
  std::string shell = base::trim(spec.command);
  // Joined with &&, so the command is not reached when the install step fails.
  if (!base::isBlank(spec.installCommand)) shell = spec.installCommand + " && " + shell;
  // The container gets a name of its own, so that one left behind by a killed client can be removed.
  std::string name = "velunor-sandbox-" + randomHex(8);
  std::vector<std::string> argv{engine};
  auto args = sandboxEngineArgs(spec, workspace, shell, name);
  argv.insert(argv.end(), args.begin(), args.end());

  LineCounter lines;
  platform::ProcessOptions o;
  o.argv = argv;
  o.dir = spec.workingDir;
  o.in = platform::Input::null();
  o.out = platform::Output::capture();
  // Both streams share one capture, so `captured` holds errors and normal output together.
  o.err = platform::Output::sameAsStdout();
  o.captureLimit = kCommandCaptureLimit;
  // Lines are counted chunk by chunk and not from the captured text, which has a limit. The
  // callback holds a reference, so `lines` must outlive the process, as it does here.
  o.onOutput = [&lines](platform::Stream, std::string_view chunk) { lines.feed(chunk); };
  o.endGroupAtExit = kCommandLeftoverGrace;
  // Stays -1 when the client did not start or did not end with an exit code, for example when a
  // signal killed it.
  int exitCode = -1;
  bool success = false;
  std::string captured;
  bool interrupted = false;
  if (auto p = platform::Process::start(std::move(o))) {
    auto st = p->wait(dctx);
    if (st) {
      success = st->success();
      exitCode = st->kind == platform::ExitStatus::Kind::Exited ? st->code : -1;
    } else {
      // No status means the wait was cut short; poll may still give an exit code, but the run
      // counts as failed either way.
      interrupted = true;
      if (auto polled = p->poll()) exitCode = polled->kind == platform::ExitStatus::Kind::Exited ? polled->code : -1;
    }
    captured = p->takeStdout();
  } else {
    // A failed start is not returned as an error: its message takes the place of the output and
    // the run is reported as not ok.
    captured = p.error().message();
  }
  // Read before cancel(), while the context still shows how the wait ended.
  bool timedOut = dctx.err() && dctx.err()->kind() == base::ErrorKind::DeadlineExceeded;
  cancel();
  // A background context is used because ctx may already be done, which would cut the removal
  // short. The result is ignored, since --rm may have removed the container already.
  if (interrupted || timedOut || ctx.done()) {
    // The client is gone; the container may not be.
    (void)platform::run(base::Context::background(),
                        {.argv = {engine, "rm", "-f", name}, .dir = spec.workingDir, .out = platform::Output::null(),
                         .err = platform::Output::null()},
                        std::chrono::milliseconds(kRemoveLimit));
  }
  bool ok = success && !timedOut && !interrupted;
  if (ok) exitCode = 0;
  std::string text = spec.compactOutput ? compactCommandOutput(captured) : truncateCommandOutput(captured);
  // Also done after a failure or timeout, so partial files can be seen. It has to happen before
  // the return, when Cleanup may delete the folder.
  auto files = collectSandboxOutputFiles(mounted, spec.outputFiles);

  OJson r = OJson::object();
  r["ok"] = ok;
  r["sandboxAvailable"] = true;
  r["runtimeName"] = engine;
  // Unless preserveSandbox is set, Cleanup has run by the time the caller reads this path.
  r["workspacePath"] = workspace;
  r["sandboxRoot"] = made->root;
  r["image"] = spec.image;
  r["command"] = spec.command;
  r["installCommand"] = spec.installCommand;
  r["allowNetwork"] = spec.allowNetwork;
  r["allowPackageInstall"] = spec.allowPackageInstall;
  r["exitCode"] = exitCode;
  r["output"] = text;
  r["outputMode"] = spec.compactOutput ? "compact" : "truncated";
  r["lineCount"] = lines.total();
  r["timedOut"] = timedOut;
  r["outputFiles"] = files.entries;
  // A receipt makes sense only for a successful run whose folder stays. Failing to create one
  // leaves "ok" true and is reported in "releaseError".
  if (ok && spec.preserveSandbox) {
    auto receipt = captureValidatedRelease(workspace, spec.command);
    if (receipt) r["validationReceipt"] = *receipt;
    else r["releaseError"] = receipt.error().message();
  }
  std::string summary;
  // Tested first, because a timed-out run is also not ok and would otherwise be described by its
  // exit code.
  if (timedOut) summary = fmt::format("{} timed out after {} seconds.\n{}", spec.label, timeout, text);
  else if (!ok) summary = fmt::format("{} exited with code {}.\n{}", spec.label, exitCode, text);
  else summary = fmt::format("{} completed successfully.\n{}", spec.label, text);
  if (!files.listing.empty()) summary += "\n\nSandbox output files:\n" + files.listing;
  return ToolResult{r, summary};
}

}  // namespace velunor::tools
