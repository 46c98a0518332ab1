/*
 * Launches a headless browser with a throwaway profile, runs the callers' actions on its tab and
 * replaces it when it fails. A run goes through ensure, which tries the executables in turn, then
 * through runWithRecovery, which may close the browser and repeat the whole action list on a new
 * one; a snapshot afterwards refreshes the kept address and title. The mutex is held during a
 * launch and a close but not while actions run. It is not recursive, so code that holds it must
 * not call Close or ensure.
 */
#include "app/tools/browser/session.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <cerrno>
#include <cstdlib>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/private_temp.hpp"
#include "platform/process.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;
using base::Error;
using base::fail;
using namespace std::chrono_literals;

namespace {

// The launch modes tried for each executable; the mode only names the try.
constexpr std::string_view kLaunchModes[] = {"headless"};
constexpr auto kStartProbe = 20s;
// After Browser.close the browser gets this long before its group is killed.
constexpr auto kCloseGrace = 500ms;

// A helper of a just-killed browser may still finish a write: a second pass takes what it left.
void removeTree(const std::string& dir) {
  // Errors are dropped, so after three passes a folder that cannot be removed stays without a
  // report. One that is already gone ends the loop at once.
  std::error_code ec;
  for (int pass = 0; pass < 3 && fs::exists(dir, ec); ++pass) fs::remove_all(dir, ec);
}

base::Result<std::string> makeProfileIn(const std::string& root) {
  std::string path = root + "/velunor-hidden-browser-XXXXXX";
  if (!::mkdtemp(path.data())) return fail(base::errnoError("mkdir", path, errno));
  return path;
}

}  // namespace

// The fixed part is 45 bytes, so a temporary folder of 62 bytes gives 107 and just fits
// kMaxSocketPath, while 63 gives 108 and is refused. The NUL is not counted.
size_t browserSocketPathLength(std::string_view tmp) {
  // "<tmp>/org.chromium.Chromium.XXXXXX/SingletonSocket"
  return tmp.size() + std::string_view("/org.chromium.Chromium.XXXXXX/SingletonSocket").size();
}

// Looks for fragments anywhere in the lower-cased message, so the list must stay in lower case,
// and text added around an error does not hide it.
bool shouldRetryHiddenBrowser(const Error* err) {
  if (!err) return false;
  std::string text = base::toLowerUnicode(err->message());
  for (const char* part : {"context canceled", "crashpad", "chrome failed to start", "target closed", "session closed",
                           "websocket", "browser closed", "net::err_aborted"}) {
    if (base::contains(text, part)) return true;
  }
  return false;
}

HeadlessBrowserSession::HeadlessBrowserSession(HeadlessBrowserOptions opts) : opts_(std::move(opts)) {
  if (!opts_.findExecutables) opts_.findExecutables = findHiddenBrowserExecPaths;
}

HeadlessBrowserSession::~HeadlessBrowserSession() { Close(); }

std::chrono::milliseconds HeadlessBrowserSession::scaled(std::chrono::milliseconds d) const {
  return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(d.count()) * opts_.waitScale));
}

// Holds the lock across all tries: a second caller waits, then finds started_ set and launches
// nothing.
base::Result<> HeadlessBrowserSession::ensure(const base::Context& ctx) {
  std::lock_guard lk(mu_);
  if (started_) return {};
  if (auto e = ctx.err()) return fail(*e);
  auto candidates = opts_.findExecutables();
  if (candidates.empty()) {
    return fail("start hidden browser: no compatible browser executable was found (Edge, Chrome, or WebView2 runtime)");
  }
  std::vector<std::string> failures;
  for (const auto& path : candidates) {
    for (auto mode : kLaunchModes) {
      auto r = launchLocked(ctx, path, std::string(mode));
      if (r) return {};
      // An ended request starts nothing more.
      if (auto e = ctx.err()) return fail(*e);
      failures.push_back(fmt::format("{} [{}] ({})", path, mode, r.error().message()));
    }
  }
  // Last resort after the listed executables: the empty path makes launchLocked look up chromium
  // on PATH. Its error is not added to failures, so the final message names only the candidates.
  for (auto mode : kLaunchModes) {
    if (launchLocked(ctx, "", std::string(mode))) return {};
    if (auto e = ctx.err()) return fail(*e);
  }
  return fail("start hidden browser: " + base::join(failures, "; "));
}

// The caller holds mu_. Members are set only once the tab is attached; a failure before that
// removes the profile made here, so the next candidate starts with a fresh one.
base::Result<> HeadlessBrowserSession::launchLocked(const base::Context& ctx, const std::string& path,
                                                    const std::string& mode) {
  // In our private temporary folder: the profile holds what the user signs in to.
  auto profile = opts_.profileRoot.empty() ? platform::createPrivateTempFolder("velunor-hidden-browser-")
                                           : makeProfileIn(opts_.profileRoot);
  if (!profile) return fail(profile.error().wrap("create hidden browser profile"));
  for (const char* sub : {"local", "roaming", "temp"}) {
    std::error_code ec;
    fs::create_directory(*profile + "/" + sub, ec);
    if (!ec) fs::permissions(*profile + "/" + sub, fs::perms(0755), ec);
    if (ec) {
      removeTree(*profile);
      return fail(base::errnoError("mkdir", *profile + "/" + sub, ec.value()).wrap("prepare hidden browser profile"));
    }
  }

  // The browser's singleton socket lies below its temporary folder; with too long a path the
  // browser aborts while its helpers keep the pipe open, so it would never answer.
  std::string browserTmp = *profile + "/temp";
  if (size_t n = browserSocketPathLength(browserTmp); n > kMaxSocketPath) {
    removeTree(*profile);
    return fail(fmt::format("the temporary folder {} is too long for the browser's socket ({} of at most {} "
                            "bytes); set TMPDIR to a shorter folder",
                            base::quote(browserTmp), n, kMaxSocketPath));
  }

  devtools::LaunchOptions lo;
  // Without a path of our own, the browser on the search path.
  if (auto found = platform::lookPath(path.empty() ? "chromium" : path, platform::getEnv("PATH"))) {
    lo.program = *found;
  } else if (path.empty()) {
    removeTree(*profile);
    return fail(found.error());
  } else {
    lo.program = path;
  }
  lo.args = hiddenBrowserArgs(*profile, platform::runningAsRoot());
  for (auto& [k, v] : platform::environment()) lo.env.push_back(k + "=" + v);
  lo.env.push_back("TMPDIR=" + browserTmp);
  lo.env.push_back("XDG_CACHE_HOME=" + *profile + "/local");
  lo.env.push_back("XDG_CONFIG_HOME=" + *profile + "/roaming");
  lo.copyOutput = hiddenBrowserDebugOutput(platform::lookupEnv("VELUNOR_BROWSER_DEBUG"));

  auto browser = devtools::Connection::start(lo);
  if (!browser) {
    removeTree(*profile);
    return fail(browser.error());
  }
  // The probe: the browser answers and its tab can be attached to within the limit. The browser
  // that passed it serves the session.
  auto [probeCtx, cancel] = ctx.withTimeout(kStartProbe);
  auto page = BrowserPage::attach(probeCtx, *browser, scaled(20s));
  cancel();
  if (!page) {
    (*browser)->close(kCloseGrace);
    // Comes after the close: a browser still running could write into the folder while it is
    // deleted.
    removeTree(*profile);
    return fail(page.error());
  }
  browser_ = std::move(*browser);
  page_ = std::move(*page);
  profileDir_ = std::move(*profile);
  started_ = true;
  launchMode_ = mode;
  // Tests read this line: they count starts by its message and take the folder from "profile=".
  base::log::info("hidden browser started", {{"path", lo.program}, {"mode", mode}, {"profile", profileDir_}});
  return {};
}

// May be called repeatedly and before any start: with nothing to release, the steps do nothing.
// currentURL_ and title_ stay, so the last address can still be read afterwards.
void HeadlessBrowserSession::Close() {
  std::lock_guard lk(mu_);
  page_.reset();
  if (browser_) {
    browser_->close(kCloseGrace);
    browser_.reset();
  }
  if (!profileDir_.empty()) {
    removeTree(profileDir_);
    profileDir_.clear();
  }
  started_ = false;
  launchMode_.clear();
}

base::Result<> HeadlessBrowserSession::runOnce(const base::Context& ctx, const std::vector<BrowserAction>& actions) {
  // A copy of the pointer keeps the page alive without the lock, so Close or killBrowser can act
  // while a long action runs.
  std::shared_ptr<BrowserPage> page;
  {
    std::lock_guard lk(mu_);
    page = page_;
  }
  // The words "browser closed" matter: shouldRetryHiddenBrowser matches them, so runWithRecovery
  // starts a new browser when the session has none.
  if (!page) return fail("browser closed: the session was closed");
  for (const auto& action : actions) {
    if (auto r = action(ctx, *page); !r) return r;
  }
  return {};
}

// Runs the list up to three times, from its first action each time, so actions must bear
// repetition.
base::Result<> HeadlessBrowserSession::runWithRecovery(const base::Context& ctx,
                                                       const std::vector<BrowserAction>& actions) {
  auto first = runOnce(ctx, actions);
  // The context is asked separately because "context canceled" is itself a retry text: without
  // that test a cancelled request would go on to close the browser and return a longer message.
  if (first || ctx.done() || !shouldRetryHiddenBrowser(&first.error())) return first;
  auto restart = retryWithMode(ctx, actions);
  if (restart) return restart;
  Error err = first.error().rewrap(
      fmt::format("{} (restart retry failed: {})", first.error().message(), restart.error().message()));
  if (ctx.done()) return fail(err);
  auto compat = retryWithMode(ctx, actions);
  if (compat) return compat;
  return fail(err.rewrap(fmt::format("{} (compatibility retry failed: {})", err.message(), compat.error().message())));
}

base::Result<> HeadlessBrowserSession::retryWithMode(const base::Context& ctx, const std::vector<BrowserAction>& actions) {
  // Needed first: while started_ is set, ensure returns at once and would keep the failed browser.
  Close();
  if (auto r = ensure(ctx); !r) return r;
  return runOnce(ctx, actions);
}

base::Result<> HeadlessBrowserSession::run(const base::Context& ctx, const std::vector<BrowserAction>& actions) {
  if (auto r = ensure(ctx); !r) return r;
  if (auto r = runWithRecovery(ctx, actions); !r) return r;
  // The actions have succeeded by now, so a failed snapshot leaves the old address and title and
  // does not fail the run.
  if (auto state = snapshot(ctx)) remember(*state);
  return {};
}

void HeadlessBrowserSession::remember(const OJson& state) {
  std::lock_guard lk(mu_);
  currentURL_ = textMember(state, "url");
  title_ = textMember(state, "title");
}

void HeadlessBrowserSession::killBrowser() {
  std::lock_guard lk(mu_);
  // Only the process is ended here; started_, page_ and the profile stay until something calls
  // Close, such as the retry after the next failing action.
  if (browser_) browser_->kill();
}

std::string HeadlessBrowserSession::currentURL() const {
  std::lock_guard lk(mu_);
  return currentURL_;
}

std::string HeadlessBrowserSession::title() const {
  std::lock_guard lk(mu_);
  return title_;
}

std::string HeadlessBrowserSession::profileDir() const {
  std::lock_guard lk(mu_);
  return profileDir_;
}

std::string HeadlessBrowserSession::launchMode() const {
  std::lock_guard lk(mu_);
  return launchMode_;
}

pid_t HeadlessBrowserSession::browserPid() const {
  std::lock_guard lk(mu_);
  return browser_ ? browser_->pid() : -1;
}

}  // namespace velunor::tools
