#pragma once
// One headless browser per chat request: started on first use, restarted when it fails, closed
// when the request ends. Every operation takes the caller's context; once that ends, the running
// command is abandoned and no restart follows.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/browser/page.hpp"
#include "app/tools/hidden_browser_session.hpp"

namespace velunor::tools {

struct HeadlessBrowserOptions {
  // Multiplies the page waits and pauses (tests shorten them); never the start probe or the
  // limit of a single command.
  double waitScale = 1.0;
  // The candidate executables; empty: findHiddenBrowserExecPaths.
  std::function<std::vector<std::string>()> findExecutables;
};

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

std::string hiddenBrowserReadinessReason(const OJson& state);
// Adds "pageReady", "readyReason", "needsUserLogin" and normalises the flags, in place.
OJson& annotateHiddenBrowserState(OJson& state);

}  // namespace velunor::tools
