#pragma once
// One headless browser per chat request: started on first use, restarted when it fails, closed
// when the request ends. Every operation takes the caller's context; once that ends, the running
// command is abandoned and no restart follows.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/browser/page.hpp"
#include "app/tools/file_access.hpp"
#include "app/tools/hidden_browser_session.hpp"
#include "platform/process.hpp"

namespace velunor::tools {

struct HeadlessBrowserOptions {
  // Multiplies the page waits and pauses (tests shorten them); never the start probe or the
  // limit of a single command.
  double waitScale = 1.0;
  // The candidate executables; empty: findHiddenBrowserExecPaths.
  std::function<std::vector<std::string>()> findExecutables;
  // Where the profile folders are made; empty: the private temporary folder (tests keep theirs
  // apart from other processes').
  std::string profileRoot;
};

// The longest singleton-socket path the browser makes below its temporary folder `tmp`; the
// browser aborts when it exceeds kMaxSocketPath (a socket address holds 107 bytes and a NUL).
size_t browserSocketPathLength(std::string_view tmp);
inline constexpr size_t kMaxSocketPath = 107;

class HeadlessBrowserSession final : public HiddenBrowserSession {
 public:
  explicit HeadlessBrowserSession(HeadlessBrowserOptions opts = {});
  ~HeadlessBrowserSession() override;
  HeadlessBrowserSession(const HeadlessBrowserSession&) = delete;
  HeadlessBrowserSession& operator=(const HeadlessBrowserSession&) = delete;

  void Close() override;
  base::Result<OJson> pageState(const base::Context& ctx) override;

  // Starts the browser unless it runs.
  base::Result<> ensure(const base::Context& ctx);
  // ensure, the actions with recovery, then the page's address and title are refreshed.
  base::Result<> run(const base::Context& ctx, const std::vector<BrowserAction>& actions);
  // The actions, with a restart retry and a compatibility retry for browser failures.
  base::Result<> runWithRecovery(const base::Context& ctx, const std::vector<BrowserAction>& actions);
  // Close, ensure, and one run of the actions on the new browser.
  base::Result<> retryWithMode(const base::Context& ctx, const std::vector<BrowserAction>& actions);

  // The page state, annotated with its readiness.
  base::Result<OJson> snapshot(const base::Context& ctx);
  // Succeeds once the page is ready or waits for a sign-in or a captcha.
  base::Result<> ensureUsablePage(const base::Context& ctx, std::chrono::milliseconds limit);
  // ensure and the actions with recovery; the address and title stay as they are.
  base::Result<> runActions(const base::Context& ctx, const std::vector<BrowserAction>& actions);
  // Evaluates a script (its value into `out` when given), then waits `settle` in the same run.
  base::Result<> eval(const base::Context& ctx, const std::string& script, OJson* out,
                      std::chrono::milliseconds settle);
  base::Result<OJson> reload(const base::Context& ctx);
  // Opens a page; `retry` marks the one call made after a restart.
  base::Result<OJson> openWithRetry(const base::Context& ctx, std::string_view url, bool retry);

  // Page actions. Each waits for a usable page first; a page that does not become usable gives
  // a record carrying the wait's "error", not an error. Errors are missing arguments and failed
  // evaluations.
  // {"url", "title", "text"}: the page text, at most `maxLength` UTF-16 units (4000 when <= 0).
  base::Result<OJson> extractText(const base::Context& ctx, int64_t maxLength);
  // The visible interactive elements (10 when <= 0, at most 30), as a list of records.
  base::Result<OJson> elements(const base::Context& ctx, int64_t maxResults);
  // Clicks the selector's first match, else the element whose text matches best.
  base::Result<OJson> click(const base::Context& ctx, std::string_view selector, std::string_view text);
  // Types into the selector's first match, else the field its label names.
  base::Result<OJson> typeInto(const base::Context& ctx, std::string_view selector, std::string_view label,
                               std::string_view text, bool submit);
  // Key events dispatched inside the page (no default action but a form's submission on Enter).
  base::Result<OJson> pressKey(const base::Context& ctx, std::string_view key);
  // Polls until the selector or text shows (12 s when `limit` <= 0); the page state when not.
  base::Result<OJson> waitFor(const base::Context& ctx, std::string_view selector, std::string_view text,
                              std::chrono::milliseconds limit);
  // One look, no readiness wait: the found flag and the presence record.
  base::Result<std::pair<bool, OJson>> checkPresence(const base::Context& ctx, std::string_view selector,
                                                     std::string_view text);
  // {"url", "title", "imageB64"}: the viewport as PNG.
  base::Result<OJson> screenshot(const base::Context& ctx);
  base::Result<OJson> scroll(const base::Context& ctx, int64_t deltaX, int64_t deltaY);

  // Pages that element clicks cannot drive: synthetic mouse events at a point, or along a drag
  // (`steps` moves, at least 2), to the topmost element there.
  base::Result<OJson> clickPoint(const base::Context& ctx, int64_t x, int64_t y);
  base::Result<OJson> dragBetween(const base::Context& ctx, int64_t startX, int64_t startY, int64_t endX,
                                  int64_t endY, int64_t steps);
  // Encodes a canvas and writes it to `outputPath` (relative: below the policy's working folder),
  // which the policy must allow; written beneath its scope. A page that reports a problem gives a
  // record with "error"; unsupported formats, paths outside the scope and decode, folder and write
  // failures are errors.
  base::Result<OJson> exportCanvasToFile(const base::Context& ctx, std::string_view selector,
                                         std::string_view outputPath, std::string_view format, double quality,
                                         const FileAccessPolicy& policy);

  // The image editor's interface: each waits for a usable page (8 s) and runs one script (the
  // rename, duplicate and opacity chain others). A page that is not usable gives the readiness
  // record; a failed evaluation is an error.
  base::Result<OJson> vuzoDISelectTool(const base::Context& ctx, std::string_view tool);
  base::Result<OJson> vuzoDIMenuAction(const base::Context& ctx, std::string_view path);
  base::Result<OJson> vuzoDISetControlValue(const base::Context& ctx, std::string_view label, std::string_view value);
  base::Result<OJson> vuzoDIEditorState(const base::Context& ctx);
  base::Result<OJson> vuzoDIUICatalog(const base::Context& ctx);
  // `index` -1: by name only.
  base::Result<OJson> vuzoDISelectLayer(const base::Context& ctx, std::string_view name, int64_t index);
  // A non-blank name that matches no layer stops these with that answer, the active layer kept.
  base::Result<OJson> vuzoDIRenameLayer(const base::Context& ctx, std::string_view name, std::string_view newName);
  base::Result<OJson> vuzoDIDuplicateLayer(const base::Context& ctx, std::string_view name);
  base::Result<OJson> vuzoDISetLayerVisibility(const base::Context& ctx, std::string_view name, int64_t index,
                                               bool visible);
  base::Result<OJson> vuzoDISetLayerOpacity(const base::Context& ctx, std::string_view name, double opacity);
  // Straight onto the canvas: an image (its bytes handed to the page as a data URL, so the canvas
  // stays readable), text, a pixel filter.
  base::Result<OJson> vuzoDIImportImage(const base::Context& ctx, std::string_view imagePath, std::string_view mode,
                                        double opacity, std::string_view workingDir);
  base::Result<OJson> vuzoDIAddText(const base::Context& ctx, const OJson& args);
  base::Result<OJson> vuzoDIApplyFilter(const base::Context& ctx, std::string_view filter, double amount);

  // The user's hand-off: on the running browser only (never started or restarted), each bounded
  // by 8 seconds; the address and title stay as they are.
  base::Result<OJson> HumanFrame(const base::Context& ctx) override;
  base::Result<> HumanInput(const base::Context& ctx, std::string_view kind, std::string_view text, double x,
                            double y) override;
  base::Result<OJson> HumanState(const base::Context& ctx);

  // SIGKILL to the browser's process group, as a crash would end it (the developer command).
  void killBrowser();

  std::string currentURL() const;
  std::string title() const;
  std::string profileDir() const;
  std::string launchMode() const;
  pid_t browserPid() const;

 private:
  base::Result<> launchLocked(const base::Context& ctx, const std::string& path, const std::string& mode);
  base::Result<> runOnce(const base::Context& ctx, const std::vector<BrowserAction>& actions);
  std::chrono::milliseconds scaled(std::chrono::milliseconds d) const;
  void remember(const OJson& state);
  // A page script's record: evaluated with the settle time, then the address and title kept.
  base::Result<OJson> evalRecord(const base::Context& ctx, const std::string& script,
                                 std::chrono::milliseconds settle, bool store);
  // The record of a page action when the page is not usable: `fields`, "error", "url", "title".
  OJson notUsable(OJson fields, const base::Error& why) const;
  std::shared_ptr<BrowserPage> livePage() const;
  // An editor script after the readiness wait (`readiness`: the record's fields when the page is
  // not usable), its value kept as a record, the address and title stored.
  base::Result<OJson> editorScript(const base::Context& ctx, OJson readiness, const std::string& script,
                                   std::chrono::milliseconds settle, bool awaitPromise = false);
  // Selects a named layer first: its not-found answer when the name matches none, else nothing.
  base::Result<std::optional<OJson>> selectNamedLayer(const base::Context& ctx, std::string_view name);

  HeadlessBrowserOptions opts_;
  mutable std::mutex mu_;
  std::shared_ptr<devtools::Connection> browser_;  // the launched browser
  std::shared_ptr<BrowserPage> page_;              // its tab; empty when not started
  std::string profileDir_;
  bool started_ = false;
  std::string currentURL_;
  std::string title_;
  std::string launchMode_;
};

// True for errors that mean the browser or its tab failed (worth a restart).
bool shouldRetryHiddenBrowser(const base::Error* err);

// Candidate executables, in order of preference.
std::vector<std::string> findHiddenBrowserExecPaths();
// `list` with the WebView2 runtime executables under `root`, the version folder that sorts last
// as text first.
std::vector<std::string> appendWebView2Candidates(std::vector<std::string> list, std::string_view root);
// `list` with `path` when it names an existing file not yet listed (a bare name is looked up on
// the search path first).
std::vector<std::string> appendExistingCandidate(std::vector<std::string> list, std::string_view path);
// The switches of a launch with the given profile folder, the start page last.
std::vector<std::string> hiddenBrowserArgs(const std::string& profileDir, bool asRoot);
// Whether the browser's output is copied to our standard error for this VELUNOR_BROWSER_DEBUG.
bool hiddenBrowserDebugOutput(const std::optional<std::string>& value);

// A URL given by the model, repaired; empty when nothing is left.
std::string normalizeHiddenBrowserURL(std::string_view raw);

// Whether the hidden browser may go to the (repaired) URL under the file scope: with full access
// anywhere; else only "about:blank", files in the workspace, and http(s) addresses the outbound
// tools may reach (public ones, configured and allowed local services), refused as they are.
base::Result<> hiddenBrowserURLInScope(const FileAccessPolicy& policy, std::string_view url);

std::string hiddenBrowserReadinessReason(const OJson& state);
// Adds "pageReady", "readyReason", "needsUserLogin" and normalises the flags, in place.
OJson& annotateHiddenBrowserState(OJson& state);

}  // namespace velunor::tools
