// The code preview: a JavaScript or Python snippet run in the working directory, from a file in a
// throw-away folder of our own.
#include "app/ui/workspace/code_preview.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/tools/command.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/local_access.hpp"
#include "app/ui/request_body.hpp"
#include "app/ui/server.hpp"
#include "app/ui/workspace/terminal.hpp"
#include "app/ui/workspace/workspace_routes.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/private_temp.hpp"
#include "platform/process.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;
using base::fail;
using namespace std::chrono_literals;

namespace {

// Covers the run of the snippet only, not the writing of its file.
constexpr auto kPreviewLimit = 20s;

// The interpreter's command line, or nullopt when it is not installed.
std::optional<std::vector<std::string>> findRuntime(const PreviewRuntime& rt) {
  if (rt.program == "python") {
    // The system's interpreter first, as the command tools choose it.
    auto python = tools::resolvePythonCommand();
    if (!python) return std::nullopt;
    return *python;
  }
  auto path = platform::lookPath(rt.program, platform::getEnv("PATH"));
  if (!path) return std::nullopt;
  return std::vector<std::string>{*path};
}

// Removes the folder and everything in it on every way out.
struct removeOnExit {
  // One guard for one folder: a copy would remove the folder as soon as the copy went away.
  std::string path;
  ~removeOnExit() {
    std::error_code ec;
    // The form with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the program.
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

// Blanks around the name and its letter case do not matter, so " JS " gives Node.js. An unknown
// language gives nullopt, which codePreview answers with 400.
std::optional<PreviewRuntime> runtimeForLanguage(std::string_view language) {
  std::string lang = base::toLowerAscii(base::trim(language));
  if (lang == "js" || lang == "node" || lang == "javascript") return PreviewRuntime{"Node.js", "node", {}, ".js"};
  if (lang == "py" || lang == "python" || lang == "python3") return PreviewRuntime{"Python", "python", {}, ".py"};
  return std::nullopt;
}

// Everything that can be refused is checked before the disk is touched: access, the two texts, the
// language, the interpreter. jsonError writes the answer here, while fail hands the error to the
// caller.
base::Result<> codePreview(Server& s, http::ResponseWriter& w, http::Request& r) {
  // One copy serves both the access check and the working directory, so the two agree even if the
  // settings change meanwhile.
  LocalAccessConfig cfg = s.localAccessConfig();
  if (auto refusal = localAccessRefusal(LocalAccessGate::CodePreview, cfg)) return jsonError(w, 403, *refusal);
  // codePreviewRequest: "language" and "code".
  auto req = readBodyTexts(r, {"language", "code"});
  if (!req) return fail(req.error());
  std::string language = base::trim((*req)[0]);
  // Refers into req, which must outlive it. The code is not trimmed, because leading blanks have
  // meaning in Python.
  const std::string& code = (*req)[1];
  if (language.empty() || base::isBlank(code))
    return fail("language and code are required", base::ErrorKind::InvalidArgument);
  auto rt = runtimeForLanguage(language);
  if (!rt) return jsonError(w, 400, "Preview execution is currently supported for Python and JavaScript snippets.");
  auto argv = findRuntime(*rt);
  if (!argv) return jsonError(w, 400, fmt::format("{} is not installed on this machine.", rt->label));

  auto dir = platform::createPrivateTempFolder("velunor-preview-");
  if (!dir) return fail(dir.error().wrap("create preview temp dir"));
  // Stands right after the folder is made, so a failed write or run below also removes it.
  removeOnExit cleanup{*dir};
  std::string file = base::path::join(*dir, "preview" + rt->extension);
  if (auto ok = platform::writeFileAtomic(file, code, 0600); !ok) return fail(ok.error().wrap("write preview file"));

  // The interpreter's own arguments go before the file; after it they would be passed to the
  // snippet.
  argv->insert(argv->end(), rt->args.begin(), rt->args.end());
  argv->push_back(file);
  auto [ctx, cancel] = r.context().withTimeout(kPreviewLimit);
  // The steady clock does not jump when the system time is changed.
  auto began = std::chrono::steady_clock::now();
  auto run = runPanelCommand(ctx, cfg.WorkingDir, *argv);
  auto duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  cancel();
  // Only a failure of the run itself ends here. A snippet's own exit code goes out in the normal
  // reply, next to its output.
  if (!run) return fail(run.error().wrap("failed to run preview code"));
  return writeJSON(w, OJson{{"language", language},
                            {"runtime", rt->label},
                            {"stdout", run->stdoutText},
                            {"stderr", run->stderrText},
                            {"exitCode", run->exitCode},
                            {"durationMs", duration}});
}

}  // namespace velunor::ui
