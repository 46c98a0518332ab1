/*
 * Turns the JSON arguments of three tools into a sandboxRunSpec and passes it to
 * executeSandboxRun, which does the actual run. The two script tools share one builder that stages
 * the given source with the caller's input files; the smoke test instead copies a project folder
 * and, where the caller leaves them out, picks the runtime and command from the files it finds.
 * Arguments are checked first, then folders are resolved under the access policy and held open,
 * and the run comes last, so a bad request fails before anything is staged. The small helpers
 * build the shell text, and words from lists are quoted before they join it.
 */
#include "app/tools/sandbox/sandbox_tools.hpp"

#include <filesystem>
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/command.hpp"
#include "app/tools/file_access.hpp"
#include "app/tools/sandbox/sandbox_runner.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;

namespace {

// A folder does not count, so a directory that happens to be called package.json does not make a
// project a Node project.
bool fileExists(const std::string& p) { return platform::fileExists(p) && !platform::isDirectory(p); }
bool dirExists(const std::string& p) { return platform::isDirectory(p); }

// The word is quoted in the message, so stray characters in it stay visible to the caller.
base::Error unsupported(std::string_view word) {
  return base::Error(fmt::format("unsupported sandbox runtime {}", base::quote(word)), base::ErrorKind::InvalidArgument);
}

base::Error argError(std::string message) { return base::Error(std::move(message), base::ErrorKind::InvalidArgument); }

// Fills the script's name, quoted, into a runtime's format and appends the arguments: "node {}"
// with main.mjs and the argument "a b" gives node 'main.mjs' 'a b'. The format is not a
// compile-time constant, hence fmt::runtime; fmt throws on a malformed one, so it must come from
// the fixed strings in this file and not from a caller. Braces in the script name or arguments do
// no harm, as neither is parsed as a format.
std::string command(const std::string& format, const std::string& script, const std::vector<std::string>& args) {
  std::string c = fmt::format(fmt::runtime(format), shellQuote(script));
  if (!args.empty()) c += " " + shellJoinArgs(args);
  return c;
}

// Adds to the plain schema that the values of inputFiles are strings, which the property list does
// not express.
OJson sandboxSchema(std::vector<Property> props, std::vector<std::string> required) {
  OJson s = objectSchema(props, required);
  // The check comes first because indexing a missing key would create it, and the smoke test's
  // schema, which has no inputFiles, would then advertise one.
  if (s["properties"].contains("inputFiles"))
    s["properties"]["inputFiles"]["additionalProperties"] = OJson{{"type", "string"}};
  return s;
}

// The 900 in the text is the upper bound in sandboxTimeoutSeconds; change both together. The lower
// bound of 5 is not mentioned to the caller.
const Property kTimeout{"timeoutSeconds", "integer", "Optional timeout in seconds, up to 900."};
const Property kCompact{"compactOutput", "boolean",
                        "When true, Velunor compacts long sandbox output into a cleaner summary. Defaults to true."};
const Property kPreserve{"preserveSandbox", "boolean", "Keep the staged sandbox folder on disk for inspection after the run."};
const Property kOutputs{"outputFiles", "array", "Optional relative output files to read back after execution.", "string"};
const Property kInputs{"inputFiles", "object",
                       "Optional extra text files to create inside the sandbox workspace, keyed by relative path."};
// Used by the two script tools. The smoke test offers no such choice, as it stages in the folder
// that holds the project.
const Property kWorkingDir{"workingDir", "string", "Optional working directory used to stage the sandbox workspace."};

}  // namespace

// Accepts several spellings and returns one fixed language name for each runtime, so " JS " and
// "javascript" both give "node". An empty word means python. "auto" is not known here; the smoke
// test replaces it before calling. The format's {} takes the quoted script name.
base::Result<SandboxRuntimeSpec> resolveSandboxRuntimeSpec(std::string_view wordIn) {
  std::string word = base::toLowerAscii(base::trim(wordIn));
  if (word.empty() || word == "python") return SandboxRuntimeSpec{"python", "python:3.12-slim", "main.py", "python {}"};
  if (word == "node" || word == "js" || word == "javascript")
    return SandboxRuntimeSpec{"node", "node:20-bookworm-slim", "main.mjs", "node {}"};
  if (word == "shell" || word == "sh" || word == "bash") return SandboxRuntimeSpec{"shell", "alpine:3.20", "main.sh", "sh {}"};
  return base::fail(unsupported(word));
}

// Makes one shell word of any text: inside single quotes the shell expands nothing, and each
// single quote in the text closes the quotes, adds a double-quoted one and reopens them. Thus it's
// becomes 'it'"'"'s', and an empty string becomes '' and still counts as an argument.
std::string shellQuote(std::string_view s) { return "'" + base::replaceAll(s, "'", "'\"'\"'") + "'"; }

// Quotes items one by one, so spaces within an item do not split it. An empty list gives an empty
// string.
std::string shellJoinArgs(const std::vector<std::string>& items) {
  std::vector<std::string> q;
  for (const auto& i : items) q.push_back(shellQuote(i));
  return base::join(q, " ");
}

// Trims the items and drops blank ones, so a list such as ["", " "] counts as empty and does not
// trigger the checks for package installs. It is not used for script arguments, where blanks and
// outer spaces can matter.
std::vector<std::string> cleanStringSlice(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    std::string t = base::trim(i);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

std::map<std::string, std::string> stringMap(const OJson& v) {
  std::map<std::string, std::string> out;
  if (!v.is_object() || v.empty()) return out;
  for (const auto& [k, val] : v.items()) out[base::trim(k)] = val.is_string() ? val.get<std::string>() : base::json::valueText(val);
  return out;
}

// Uses the default when no whole number can be taken from the value, then forces the result into 5
// to 900: 1 becomes 5 and 2000 becomes 900. The clamp works on 64 bits before the cast, so a huge
// value ends at 900 instead of wrapping around in an int.
int sandboxTimeoutSeconds(const OJson& v, int def) {
  int64_t n = truncatedInt(v).value_or(def);
  return static_cast<int>(std::clamp<int64_t>(n, 5, 900));
}

// The empty list is handled before the language, so a shell run without packages is fine and only
// one that names some is refused. Quoting matters for version bounds: an unquoted requests>=2
// would make the shell redirect output to a file called "=2".
base::Result<std::string> sandboxPackageInstallCommand(const std::string& language, const std::vector<std::string>& packages) {
  if (packages.empty()) return std::string();
  if (language == "python") return "python -m pip install --no-input --disable-pip-version-check " + shellJoinArgs(packages);
  if (language == "node") return "npm install --no-save --no-package-lock " + shellJoinArgs(packages);
  if (language == "shell") return base::fail(argError("package installs are not supported for shell sandbox runs"));
  return base::fail(unsupported(language));
}

// Looks at the project on the host but returns a command for the copy in the container, so the
// command uses relative names. Without `install` the result is empty for any runtime, and an empty
// string means that nothing is installed.
base::Result<std::string> sandboxProjectInstallCommand(const std::string& dir, const std::string& word, bool install) {
  if (!install) return std::string();
  if (word == "shell") return base::fail(argError("installDependencies is not supported for shell sandbox smoke tests"));
  if (word == "python") {
    // requirements.txt wins when both files exist; the project itself is installed through pip
    // when pyproject.toml is the one found.
    if (platform::fileExists(dir + "/requirements.txt"))
      return std::string("python -m pip install --no-input --disable-pip-version-check -r requirements.txt");
    if (platform::fileExists(dir + "/pyproject.toml"))
      return std::string("python -m pip install --no-input --disable-pip-version-check .");
    return base::fail(argError("could not find requirements.txt or pyproject.toml for python dependency installation"));
  }
  // "npm ci" needs a lock file and installs exactly what it records, so it is chosen where
  // package-lock.json exists; otherwise npm resolves the versions itself.
  if (word == "node") return std::string(platform::fileExists(dir + "/package-lock.json") ? "npm ci" : "npm install");
  return base::fail(unsupported(word));
}

// package.json is looked for first, so a project with both Node and Python files runs as node. The
// Python files are tried next, and a folder with none of them falls back to shell. Only the top
// level of the project is examined.
std::string detectSandboxProjectRuntime(const std::string& dir) {
  if (fileExists(dir + "/package.json")) return "node";
  for (const char* f : {"requirements.txt", "pyproject.toml", "setup.py"})
    if (fileExists(dir + "/" + f)) return "python";
  return "shell";
}

// Picks the strongest check that the project's files point to. It reads the project on the host,
// and the returned text is run later as a shell line in the container.
base::Result<std::string> detectSandboxSmokeCommand(const std::string& dir, const std::string& word) {
  if (word == "shell") return std::string("ls -la");
  if (word == "python") {
    // Any one sign of pytest is enough, and it goes ahead of manage.py, so a Django project with a
    // tests folder runs its tests and not just the framework's check.
    if (fileExists(dir + "/pytest.ini") || fileExists(dir + "/conftest.py") || dirExists(dir + "/tests")) return std::string("pytest");
    if (fileExists(dir + "/manage.py")) return std::string("python manage.py check");
    // With no sign of tests, compiling the sources at least finds syntax errors without running
    // the project's code.
    return std::string("python -m compileall .");
  }
  if (word == "node") {
    // Reached with a runtime chosen by the caller as well as a detected one, so package.json may
    // be absent; that is an error here, as is text that does not parse.
    auto text = platform::readFile(dir + "/package.json");
    if (!text) return base::fail(text.error().wrap("read package.json"));
    auto parsed = base::json::parseOrdered(*text);
    if (!parsed) return base::fail(parsed.error().wrap("parse package.json"));
    // The pointer leads into `parsed` and is valid as long as that is. A document that is not an
    // object, or has no "scripts" object, is not an error and goes on to the last fallback.
    const OJson* scripts = parsed->is_object() ? base::json::find(*parsed, "scripts") : nullptr;
    if (scripts && scripts->is_object()) {
      // The presence of the name decides, not what the script does, and "test" is preferred to
      // "build".
      if (scripts->contains("test")) return std::string("npm test");
      if (scripts->contains("build")) return std::string("npm run build");
    }
    // Neither script exists, so the run merely shows that Node starts in the copied project.
    return std::string("node -e \"console.log('Node project loaded in sandbox')\"");
  }
  return base::fail(unsupported(word));
}

namespace {

// The checked working folder `dir` (resolveCommandWorkingDir made it) held open beneath the workspace, so that a
// folder swapped for a link since the check cannot move the run's folder outside it.
base::Result<std::shared_ptr<const platform::Beneath>> holdWorkingDir(const FileAccessPolicy& policy,
                                                                      const std::string& dir) {
  // The path is turned into one relative to the policy's root and opened from there, not by its
  // absolute name. The shared pointer lets the run's spec keep the folder open after this function
  // returns.
  auto scope = ScopedFiles::open(policy);
  if (!scope) return base::fail(scope.error());
  auto rel = scope->relative(dir);
  if (!rel) return base::fail(rel.error());
  auto held = scope->root().openFolder(*rel);
  if (!held) return base::fail(scope->mapped(held.error(), dir));
  return std::make_shared<const platform::Beneath>(std::move(*held));
}

// What the two script runners share: the script staged beside the caller's input files, the
// switches, and the package list (under `packagesKey`) with its checks and install command.
base::Result<sandboxRunSpec> scriptRunSpec(const OJson& args, const std::string& script, const std::string& code,
                                           std::string_view packagesKey, const std::string& language,
                                           const std::string& commandFormat, int defaultTimeout) {
  sandboxRunSpec s;
  // The caller gives the default, as the two tools differ: 180 seconds for code and 240 for the
  // Python helper.
  s.timeoutSeconds = sandboxTimeoutSeconds(argValue(args, "timeoutSeconds"), defaultTimeout);
  s.compactOutput = compactOutputSwitch(argValue(args, "compactOutput"));
  s.inputFiles = stringMap(argValue(args, "inputFiles"));
  // Stored after the caller's files, so an input file with the same name as the script is replaced
  // by the code to be run.
  s.inputFiles[script] = code;
  // Cleaned before the checks below, so a list of blanks asks for no permission.
  auto packages = cleanStringSlice(stringArgs(argValue(args, packagesKey)));
  s.allowPackageInstall = boolValue(argValue(args, "allowPackageInstall"));
  s.allowNetwork = boolValue(argValue(args, "allowNetwork"));
  // Installing packages takes two separate consents, permission to install and network access.
  // Packages without them are an error rather than being dropped, since the script would otherwise
  // fail later on a missing import. `packagesKey` puts the caller's own argument name into the
  // message.
  if (!packages.empty() && !s.allowPackageInstall)
    return base::fail(argError(fmt::format("{} were provided but allowPackageInstall is false", packagesKey)));
  if (!packages.empty() && !s.allowNetwork)
    return base::fail(argError("package installs require allowNetwork=true in the sandbox"));
  // The arguments go in as given, without trimming or dropping blanks, because a script may tell
  // an empty argument from a missing one.
  s.command = command(commandFormat, script, stringArgs(argValue(args, "args")));
  // After the checks above this can still fail for shell, which has no package installer here.
  auto install = sandboxPackageInstallCommand(language, packages);
  if (!install) return base::fail(install.error());
  s.installCommand = *install;
  s.preserveSandbox = boolValue(argValue(args, "preserveSandbox"));
  s.outputFiles = cleanStringSlice(stringArgs(argValue(args, "outputFiles")));
  return s;
}

// Runs source text in the runtime the caller names. What sets it apart from the Python helper is
// that choice: image, default file name and command format come from the runtime's spec.
class runCodeInSandboxTool : public Tool {
 public:
  explicit runCodeInSandboxTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "run_code_in_sandbox"; }
  std::string Description() const override {
    return fmt::format(
        "Run generated code in an isolated Docker or Podman container staged from {}. A running container engine is "
        "required; execution never falls back to the host. Network is off by default and package installs require "
        "permission. Set preserveSandbox=true to obtain a validationReceipt for publish_validated_build after a "
        "successful run.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return sandboxSchema(
        {{"code", "string", "Source code to run inside the sandbox."},
         {"runtime", "string", "Sandbox runtime: python, node, or shell. Defaults to python."},
         {"filename", "string", "Optional filename for the main script inside the sandbox."},
         kWorkingDir,
         {"args", "array", "Optional CLI arguments passed to the script.", "string"},
         kInputs,
         {"packages", "array", "Optional packages to install inside the sandbox before running. Only works when allowPackageInstall is true.", "string"},
         {"allowPackageInstall", "boolean", "Set true to allow package installs inside the sandbox."},
         {"allowNetwork", "boolean", "Set true to allow sandbox network access. Defaults to false."},
         kTimeout, kCompact, kPreserve, kOutputs},
        {"code"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string code = textArg(args, "code");
    // Blank source is refused before the runtime and the folder are examined.
    if (base::isBlank(code)) return base::fail(argError("code is required"));
    auto rt = resolveSandboxRuntimeSpec(textArg(args, "runtime"));
    if (!rt) return base::fail(rt.error());
    auto dir = resolveCommandWorkingDir(policy, argValue(args, "workingDir"));
    if (!dir) return base::fail(dir.error());
    // A name of spaces counts as none, and the runtime's default, such as main.py, is used. The
    // name is also the key under which the code is staged.
    std::string script = base::trim(textArg(args, "filename"));
    if (script.empty()) script = rt->defaultScript;
    auto s = scriptRunSpec(args, script, code, "packages", rt->language, rt->commandFormat, 180);
    if (!s) return base::fail(s.error());
    // The prefix starts the run folder's name, as in code-run-..., and the label starts the
    // summary sentence.
    s->workspacePrefix = "code-run";
    s->label = "sandbox code run";
    s->image = rt->image;
    s->workingDir = *dir;
    // The folder was checked by name above and is now opened; from here on the run's folder is
    // made through this handle. The wrap puts the failure under the same heading as other failures
    // to prepare the helper folder.
    auto held = holdWorkingDir(policy, *dir);
    if (!held) return base::fail(held.error().wrap("create sandbox base directory"));
    s->working = *held;
    return executeSandboxRun(ctx, *s);
  }

 private:
  FileAccessPolicy policy;
};

// The same course as the code runner with the language fixed to Python, so there is no runtime
// argument to check. Packages come under the key "requirements".
class runPythonHelperInSandboxTool : public Tool {
 public:
  explicit runPythonHelperInSandboxTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "run_python_helper_in_sandbox"; }
  std::string Description() const override {
    return fmt::format(
        "Run a Python helper in an isolated Docker or Podman container staged from {}. A running container engine is "
        "required; host execution is not a fallback. Requirements installs need explicit permission.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return sandboxSchema(
        {{"script", "string", "Python script contents to run inside the sandbox."},
         {"filename", "string", "Optional script filename. Defaults to velunor_helper.py."},
         kWorkingDir,
         {"args", "array", "Optional CLI arguments passed to the helper script.", "string"},
         kInputs,
         {"requirements", "array", "Optional pip packages to install inside the sandbox before running. Only works when allowPackageInstall is true.", "string"},
         {"allowPackageInstall", "boolean", "Set true to allow pip installs inside the sandbox."},
         {"allowNetwork", "boolean", "Set true to allow sandbox network access. Needed for package installs."},
         kTimeout, kCompact, kPreserve, kOutputs},
        {"script"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string code = textArg(args, "script");
    if (base::isBlank(code)) return base::fail(argError("script is required"));
    auto dir = resolveCommandWorkingDir(policy, argValue(args, "workingDir"));
    if (!dir) return base::fail(dir.error());
    std::string script = base::trim(textArg(args, "filename"));
    if (script.empty()) script = "velunor_helper.py";
    auto s = scriptRunSpec(args, script, code, "requirements", "python", "python {}", 240);
    if (!s) return base::fail(s.error());
    s->workspacePrefix = "python-helper";
    s->label = "sandbox python helper";
    // Repeats the image from resolveSandboxRuntimeSpec, which is not consulted here, just as the
    // "python {}" format above does. A change of Python image has to be made in both places.
    s->image = "python:3.12-slim";
    s->workingDir = *dir;
    auto held = holdWorkingDir(policy, *dir);
    if (!held) return base::fail(held.error().wrap("create sandbox base directory"));
    s->working = *held;
    return executeSandboxRun(ctx, *s);
  }

 private:
  FileAccessPolicy policy;
};

// Tests a copy of an existing project, so the command can change or delete files without touching
// the original. It fills the spec itself, as there is no script, input file or output file to
// stage.
class smokeTestInSandboxTool : public Tool {
 public:
  explicit smokeTestInSandboxTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "smoke_test_in_sandbox"; }
  std::string Description() const override {
    return "Copy a project into an isolated Docker or Podman container and run a smoke-test command. A running "
           "container engine is required. Package installs stay off unless explicitly allowed. Use "
           "preserveSandbox=true to obtain a validationReceipt for publishing the tested snapshot.";
  }
  OJson Schema() const override {
    return sandboxSchema(
        {{"path", "string", "Project directory to copy into the sandbox."},
         {"runtime", "string", "Optional runtime override: auto, python, node, or shell. Defaults to auto."},
         {"command", "string", "Optional smoke-test command. If omitted, Velunor will try a safe default based on the project files."},
         {"installDependencies", "boolean", "Set true to install dependencies inside the sandbox before running the command."},
         {"allowNetwork", "boolean", "Set true to allow sandbox network access. Needed for dependency installs."},
         kTimeout, kCompact, kPreserve},
        {"path"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string raw = base::trim(textArg(args, "path"));
    if (raw.empty()) return base::fail(argError("path is required"));
    auto project = resolvePath(policy, raw);
    if (!project) return base::fail(project.error());
    std::error_code ec;
    // The overload with an error code does not throw. A missing path can also be reported as a
    // status with no error set, and ENOENT is put in for that case so that both give the same kind
    // of message.
    auto st = fs::status(*project, ec);
    if (ec || !fs::exists(st)) {
      return base::fail(base::errnoError("stat", *project, ec ? ec.value() : ENOENT).wrap("inspect project path"));
    }
    if (!fs::is_directory(st)) return base::fail(argError("path must be a directory"));
    std::string word = base::toLowerAscii(base::trim(textArg(args, "runtime")));
    // Detection happens before the runtime is resolved, so "auto" does not reach
    // resolveSandboxRuntimeSpec, which would refuse it.
    if (word.empty() || word == "auto") word = detectSandboxProjectRuntime(*project);
    auto rt = resolveSandboxRuntimeSpec(word);
    if (!rt) return base::fail(rt.error());
    std::string cmd = base::trim(textArg(args, "command"));
    // A command from the caller is a whole shell line and is used unquoted, so pipes and "&&" work
    // in it. Detection runs when the command is left out, and its errors end the call.
    if (cmd.empty()) {
      auto detected = detectSandboxSmokeCommand(*project, word);
      if (!detected) return base::fail(detected.error());
      cmd = *detected;
    }
    bool install = boolValue(argValue(args, "installDependencies"));
    bool network = boolValue(argValue(args, "allowNetwork"));
    // Unlike in the script tools, installDependencies is itself the permission to install, so
    // network access is the one further consent to check.
    if (install && !network) return base::fail(argError("installDependencies requires allowNetwork=true in the sandbox"));
    auto installCmd = sandboxProjectInstallCommand(*project, word, install);
    if (!installCmd) return base::fail(installCmd.error());
    // The run is staged in the folder that contains the project: for proj/app that is proj.
    // Staging inside the project would place the copy within the tree being copied.
    auto dir = resolveCommandWorkingDir(policy, OJson(base::path::dir(*project)));
    if (!dir) return base::fail(dir.error());
    // The copy reads the project through this, so a folder swapped for a link since the check
    // cannot bring outside files into the container.
    auto scope = ScopedFiles::open(policy);
    if (!scope) return base::fail(scope.error());
    auto rel = scope->relative(*project);
    if (!rel) return base::fail(rel.error());
    // This handle is for reading the project, while the one taken below is for creating the run's
    // folder. Both are opened before the spec is filled, so a folder that cannot be held ends the
    // call with nothing staged.
    auto held = scope->root().openFolder(*rel);
    if (!held) return base::fail(scope->mapped(held.error(), *project).wrap("inspect project path"));
    auto working = holdWorkingDir(policy, *dir);
    if (!working) return base::fail(working.error().wrap("create sandbox base directory"));
    // inputFiles and outputFiles stay empty: the workspace is filled from the project, and the
    // schema offers no way to ask for files back.
    sandboxRunSpec s;
    s.working = *working;
    s.workspacePrefix = "smoke-test";
    s.label = "sandbox smoke test";
    s.image = rt->image;
    s.workingDir = *dir;
    s.command = cmd;
    s.installCommand = *installCmd;
    s.allowNetwork = network;
    s.allowPackageInstall = install;
    // The default is 300 seconds, the longest of the three tools; the same bounds of 5 and 900
    // apply.
    s.timeoutSeconds = sandboxTimeoutSeconds(argValue(args, "timeoutSeconds"), 300);
    s.compactOutput = compactOutputSwitch(argValue(args, "compactOutput"));
    s.preserveSandbox = boolValue(argValue(args, "preserveSandbox"));
    s.projectPath = *project;
    // `held` gives up its folder here and must not be used afterwards; the spec now keeps it open
    // for the copy.
    s.project = std::make_shared<const platform::Beneath>(std::move(*held));
    return executeSandboxRun(ctx, s);
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

// The tool classes are local to this file, so these functions are the way to create them from
// outside. Each tool keeps its own copy of the policy and does not depend on the lifetime of the
// caller's.
std::shared_ptr<Tool> NewRunCodeInSandboxTool(const FileAccessPolicy& p) { return std::make_shared<runCodeInSandboxTool>(p); }
std::shared_ptr<Tool> NewSmokeTestInSandboxTool(const FileAccessPolicy& p) { return std::make_shared<smokeTestInSandboxTool>(p); }
std::shared_ptr<Tool> NewRunPythonHelperInSandboxTool(const FileAccessPolicy& p) {
  return std::make_shared<runPythonHelperInSandboxTool>(p);
}

// Enters the three tools in the catalogue. The names repeat what the classes return from Name(),
// so a rename has to be made in both places. The lambdas build a tool when called, with the policy
// from the supplies they are given.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"run_code_in_sandbox", ToolGroup::Workspace, ToolCategory::Sandbox, [](const ToolSupplies& s) { return NewRunCodeInSandboxTool(s.Policy); }});
  catalogue.add({"smoke_test_in_sandbox", ToolGroup::Workspace, ToolCategory::Sandbox, [](const ToolSupplies& s) { return NewSmokeTestInSandboxTool(s.Policy); }});
  catalogue.add({"run_python_helper_in_sandbox", ToolGroup::Workspace, ToolCategory::Sandbox,
                 [](const ToolSupplies& s) { return NewRunPythonHelperInSandboxTool(s.Policy); }});
}

}  // namespace velunor::tools
