/*
 * Gets a Python interpreter ready and runs helper scripts that answer with one JSON object. The
 * requirement check resolves the interpreter, tries the imports and lets pip install a pinned
 * package when one fails. A tool then hands its script and payload to the JSON runner, which
 * writes both into a helper folder, starts Python there and reads the last output line. Failed
 * commands become error values that carry the reason and the command's output or, for a traceback,
 * its cause.
 */
#include "app/tools/python.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#include "app/tools/command_output.hpp"
#include "app/tools/file_access.hpp"
#include "base/path.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/beneath.hpp"
#include "platform/file_io.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/private_temp.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::fail;

namespace {

std::vector<std::string> withArgs(const PythonCommand& python, std::initializer_list<std::string> more) {
  std::vector<std::string> argv = python;
  argv.insert(argv.end(), more);
  return argv;
}

// Removes the payload file on every way out.
struct RemoveOnExit {
  // Stays empty until a file has been created; the destructor then has nothing to remove.
  std::string path;
  ~RemoveOnExit() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

}  // namespace

// Stops at the first requirement that can't be met. Packages may be installed on the way, from the
// default pins, so a call can take minutes.
base::Result<PythonCommand> ensurePythonRequirements(const base::Context& ctx,
                                                     const std::vector<PythonRequirement>& requirements) {
  auto python = resolvePythonCommand();
  if (!python) return fail("python is required for this tool but was not found on this machine", base::ErrorKind::NotFound);
  for (const auto& r : requirements) {
    if (base::isBlank(r.package) || base::isBlank(r.importName)) continue;
    if (auto ok = ensurePythonImport(ctx, *python, r.package, r.importName); !ok) return fail(ok.error());
  }
  return python;
}

namespace {

// Importing in a fresh interpreter tests exactly what a helper script will meet. The name is
// pasted into Python source, so it must be a module name such as "qrcode", not a pip specification
// such as "qrcode[pil]".
CommandRun importCheck(const base::Context& ctx, const PythonCommand& python, const std::string& importName) {
  return runHiddenCommand(ctx, withArgs(python, {"-c", "import " + importName}), "", 45s);
}

base::Result<> checkResult(const CommandRun& run) {
  if (run.failed) return fail(fmt::format("{} ({})", run.reason, truncateCommandOutput(run.output)));
  return {};
}

}  // namespace

base::Result<> runPythonImportCheck(const base::Context& ctx, const PythonCommand& python,
                                    const std::string& importName) {
  return checkResult(importCheck(ctx, python, importName));
}

// The first check's whole run is kept, not just its verdict, because the message for an unpinned
// package quotes its output.
base::Result<> ensurePythonImport(const base::Context& ctx, const PythonCommand& python, const std::string& package,
                                  const std::string& importName, const PythonPins& pins) {
  CommandRun check = importCheck(ctx, python, importName);
  if (!check.failed) return {};

  // Pins are looked up by the full pip specification, extras included: "qrcode[pil]" and "qrcode"
  // are different keys.
  auto pin = pins.find(package);
  if (pin == pins.end()) {
    // Only pinned packages are fetched; the output shown is the failed import's.
    return fail(fmt::format("install python package {}: no pinned version to install ({})", package,
                            truncateCommandOutput(check.output)));
  }
  std::string spec = package + "==" + pin->second;
  // Running pip as a module of the same interpreter installs the package for the Python that the
  // import check and the helper use.
  CommandRun install = runHiddenCommand(
      ctx, withArgs(python, {"-m", "pip", "install", "--disable-pip-version-check", "--user", spec}), "", 360s);
  if (install.failed) {
    return fail(fmt::format("install python package {}: {} ({})", package, install.reason,
                            truncateCommandOutput(install.output)));
  }
  // A zero exit from pip doesn't prove that the module loads, so the import decides.
  if (auto again = runPythonImportCheck(ctx, python, importName); !again) {
    return fail(again.error().rewrap(
        fmt::format("python package {} still is not importable after install: {}", package, again.error().message())));
  }
  return {};
}

namespace {

// What a Python traceback says went wrong: its last line without the exception's class and an
// OSError's "[Errno N] " ("No such file or directory: 'in.png'"); "" when the output holds none.
std::string tracebackCause(std::string_view output) {
  // Chained exceptions print several tracebacks; the last one belongs to the exception that ended
  // the script. Output printed before it is ignored.
  size_t at = output.rfind("Traceback (most recent call last):");
  if (at == std::string_view::npos) return {};
  std::string_view rest = base::trimSpace(output.substr(at));
  size_t nl = rest.rfind('\n');
  std::string_view last = base::trimSpace(nl == std::string_view::npos ? rest : rest.substr(nl + 1));
  size_t colon = last.find(": ");
  std::string_view kind = colon == std::string_view::npos ? last : last.substr(0, colon);
  bool isName = !kind.empty() && std::all_of(kind.begin(), kind.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
  });
  if (!isName) return std::string(last);
  std::string_view why = colon == std::string_view::npos ? std::string_view() : base::trimSpace(last.substr(colon + 2));
  // "[Errno 2] No such file or directory: 'in.png'" loses everything up to and including "] ".
  if (why.starts_with("[Errno ")) {
    size_t close = why.find("] ");
    if (close != std::string_view::npos) why = why.substr(close + 2);
  }
  // An exception without a message, such as a bare KeyError, is reported by its class name.
  return why.empty() ? std::string(kind) : std::string(why);
}

}  // namespace

base::Result<OJson> runPythonJSONTool(const base::Context& ctx, const PythonCommand& python,
                                      const std::string& workingDir, const std::string& scriptName,
                                      const std::string& scriptText, const OJson& payload, int timeoutSeconds) {
  if (python.empty()) return fail("run python helper: no python command", base::ErrorKind::InvalidArgument);
  auto [runCtx, cancel] = ctx.withTimeout(std::chrono::seconds(std::max(timeoutSeconds, 10)));
  // Calls cancel on every return below, so the timeout context is released on early failures too.
  struct CancelOnExit {
    std::function<void()> fn;
    ~CancelOnExit() { fn(); }
  } cancelOnExit{cancel};

  // A blank folder means the current one; the private temporary folder is the last resort when
  // that can't be found.
  std::string baseDir = base::trim(workingDir);
  if (baseDir.empty()) baseDir = base::path::currentDir().value_or("");
  if (baseDir.empty()) {
    // Never the shared temporary folder: another user could plant the scripts folder there.
    auto priv = platform::privateTempDir();
    if (!priv) return fail(priv.error().wrap("create python tool directory"));
    baseDir = *priv;
  }
  // The script runs in its own folder, so a relative folder would be taken from there a second time.
  if (auto absolute = base::path::abs(baseDir)) baseDir = *absolute;
  auto helper = openHelperFolder(baseDir, "scripts");
  if (!helper) return fail(helper.error().wrap("create python tool directory"));
  const std::string& scriptDir = helper->path();
  auto dirFd = helper->openNoLinks("", O_RDONLY | O_DIRECTORY);
  if (!dirFd) return fail(dirFd.error().wrap("create python tool directory"));

  // Any folder part of the name is dropped, "sub/tool.py" becoming "tool.py", so the script lands
  // directly in the scripts folder.
  std::string scriptFile = base::path::base(scriptName);
  std::string scriptPath = helper->shown(scriptFile);
  // The preamble goes first because it arranges sys.argv before the helper's own code reads it.
  // The script has a fixed name, is rewritten on each run and stays in the folder afterwards.
  if (auto w = platform::writeFileAt(dirFd->get(), scriptFile, pythonPayloadPreamble() + scriptText, 0644, scriptPath); !w) {
    return fail(w.error().wrap("write python helper script"));
  }

  // Exclusive creation under a random name keeps concurrent runs apart.
  RemoveOnExit payloadFile;
  // Declared after payloadFile and therefore destroyed before it: on an early return the
  // descriptor closes first, then the file is removed.
  platform::Fd payloadFd;
  std::random_device rd;
  std::mt19937_64 rng(rd());
  // Only a name already taken leads to another try; any other error returns at once.
  for (int attempt = 0; attempt < 100 && !payloadFd; ++attempt) {
    std::string name = fmt::format("velunor-python-tool-{}.json", rng() % 10000000000ull);
    auto opened = helper->openNoLinks(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (opened) {
      payloadFd = std::move(*opened);
      // Set only once the exclusive open has succeeded, so the clean-up can't delete another run's
      // payload.
      payloadFile.path = helper->shown(name);
    } else if (!opened.error().is(base::ErrorKind::AlreadyExists)) {
      return fail(opened.error().wrap("create python payload"));
    }
  }
  if (!payloadFd) return fail(base::errnoError("open", scriptDir, EEXIST).wrap("create python payload"));
  // Members in ascending order of their names at every level, whatever order the tool built.
  std::string data = base::json::write(base::json::Json(payload)) + "\n";
  if (auto w = platform::writeFully(payloadFd.get(), data, payloadFile.path); !w) {
    return fail(w.error().wrap("encode python payload"));
  }
  // Closed by hand, where its error counts.
  if (auto c = platform::closeChecked(std::move(payloadFd), payloadFile.path); !c) {
    return fail(c.error().wrap("close python payload"));
  }

  // Gives python, script, payload: the helper finds the payload path in sys.argv[1] as well as in
  // the environment variable.
  std::vector<std::string> argv = python;
  argv.push_back(scriptPath);
  argv.push_back(payloadFile.path);
  // The time limit travels in runCtx, not in the duration argument. PYTHONUTF8 makes Python use
  // UTF-8 for its files and streams whatever the system locale.
  CommandRun run = runHiddenCommand(runCtx, argv, scriptDir, std::chrono::milliseconds::zero(),
                                    {{"VELUNOR_PAYLOAD_PATH", payloadFile.path}, {"PYTHONUTF8", "1"}});
  if (run.failed) {
    // A traceback is Python's account of the failure; its cause is what the user can act on.
    if (std::string cause = tracebackCause(run.output); !cause.empty()) {
      return fail(fmt::format("run python helper: {} ({})", base::utf8Prefix(cause, 2000), run.reason));
    }
    return fail(fmt::format("run python helper: {} ({})", run.reason, truncateCommandOutput(run.output)));
  }

  std::string_view out = base::trimSpace(run.output);
  if (out.empty()) return fail("python helper returned no output");
  // Helpers may print progress first: from "working...\n{...}" only the part after the last
  // newline is parsed. Without a newline the whole output is that line.
  std::string_view last = out.substr(out.rfind('\n') == std::string_view::npos ? 0 : out.rfind('\n') + 1);
  last = base::trimSpace(last);
  auto parsed = base::json::parseOrdered(last);
  if (!parsed || !parsed->is_object()) {
    std::string why = parsed ? "the last line is " + base::json::typeName(*parsed) + ", not an object"
                             : parsed.error().message();
    return fail(fmt::format("parse python helper output: {} ({})", why, truncateCommandOutput(run.output)),
                base::ErrorKind::Parse);
  }
  // Only a boolean false counts as failure. An object without "ok", or with the string "false"
  // there, is returned as a result.
  if (auto ok = parsed->find("ok"); ok != parsed->end() && ok->is_boolean() && !ok->get<bool>()) {
    auto err = parsed->find("error");
    // A missing, blank or non-text "error" gives the generic message below.
    if (err != parsed->end() && err->is_string() && !base::isBlank(err->get_ref<const std::string&>())) {
      return fail(err->get<std::string>());
    }
    return fail("python helper reported an unknown error");
  }
  return std::move(*parsed);
}

}  // namespace velunor::tools
