// Which browser to start, and with what.
#include <algorithm>
#include <filesystem>

#include "app/tools/browser/session.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;

namespace {

// Reads the environment at each call instead of keeping a copy, so a PATH changed while the
// program runs takes effect at the next lookup.
std::string searchPath() { return platform::getEnv("PATH"); }

// The extension of the last path element ("" when it has none).
std::string_view extension(std::string_view path) {
  // Walks back from the end and stops at the first '/' or '.', so a dot in a directory name does
  // not count: "tool.exe" gives ".exe", "v1.2/chrome" gives "". The result is a view into `path`
  // and must not outlive it.
  for (size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '/') break;
    if (path[i - 1] == '.') return path.substr(i - 1);
  }
  return {};
}

}  // namespace

// Takes the list by value and hands it back, changed or not; a candidate that does not qualify is
// dropped without an error. The steps run in a fixed order: trim, look up, make absolute, compare,
// check the disk.
std::vector<std::string> appendExistingCandidate(std::vector<std::string> list, std::string_view raw) {
  std::string path = base::trim(raw);
  if (path.empty()) return list;
  // Just a name without an extension is looked up on PATH. When the lookup finds nothing, the name
  // goes on as a path relative to the current directory and is kept if a file stands there.
  if (extension(path).empty()) {
    if (auto found = platform::lookPath(path, searchPath())) path = *found;
  }
  // Must come before the comparison below, which is by exact text: a relative and an absolute
  // spelling of one file would otherwise both be listed.
  if (auto abs = base::path::abs(path)) path = *abs;
  if (std::ranges::find(list, path) != list.end()) return list;
  std::error_code ec;
  auto st = fs::status(path, ec);
  // The status follows links, so a link whose target is gone counts as missing. The error code
  // makes a failed check drop the candidate instead of throwing.
  if (ec || !fs::exists(st) || fs::is_directory(st)) return list;
  list.push_back(std::move(path));
  return list;
}

std::vector<std::string> appendWebView2Candidates(std::vector<std::string> list, std::string_view rawRoot) {
  std::string root = base::trim(rawRoot);
  if (root.empty()) return list;
  std::vector<std::string> found;
  std::error_code ec;
  // With the error code, a root without this folder gives an empty iteration rather than an
  // exception.
  for (const auto& e : fs::directory_iterator(root + "/Microsoft/EdgeWebView/Application", ec)) {
    std::string exe = e.path().string() + "/msedgewebview2.exe";
    std::error_code ec2;
    // Looks at the directory entry itself, without following a link; appendExistingCandidate
    // follows it later and has the last word.
    if (fs::exists(fs::symlink_status(exe, ec2))) found.push_back(std::move(exe));
  }
  std::sort(found.begin(), found.end());
  for (auto it = found.rbegin(); it != found.rend(); ++it) list = appendExistingCandidate(std::move(list), *it);
  return list;
}

std::vector<std::string> findHiddenBrowserExecPaths() {
  std::vector<std::string> list;
  list = appendExistingCandidate(std::move(list), "/opt/google/chrome/chrome");
  list = appendExistingCandidate(std::move(list), "/opt/microsoft/msedge/msedge");
  // Debian's browser stands where the WebView2 runtime would.
  list = appendExistingCandidate(std::move(list), "/usr/bin/chromium");
  // Names found on PATH go through the same check as the fixed paths, so chromium found at
  // /usr/bin/chromium does not add a second entry.
  for (const char* name : {"google-chrome", "microsoft-edge", "chromium"}) {
    if (auto found = platform::lookPath(name, searchPath())) list = appendExistingCandidate(std::move(list), *found);
  }
  return list;
}

std::vector<std::string> hiddenBrowserArgs(const std::string& profileDir, bool asRoot) {
  std::vector<std::string> args = {
      "--headless",
      "--disable-gpu",
      "--hide-scrollbars",
      "--mute-audio",
      "--no-first-run",
      "--no-default-browser-check",
      "--noerrdialogs",
      "--use-mock-keychain",
      "--disable-crashpad",
      // Not "--disable-crashpad-for-testing": with it Debian's browser kills every new renderer
      // ("FD ownership violation"), so no page outside the first process ever loads.
      "--disable-crash-reporter",
      "--disable-breakpad",
      "--disable-dev-shm-usage",
      "--disable-extensions",
      "--disable-default-apps",
      "--disable-background-networking",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-client-side-phishing-detection",
      "--disable-hang-monitor",
      "--disable-ipc-flooding-protection",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-renderer-backgrounding",
      "--disable-sync",
      "--metrics-recording-only",
      "--safebrowsing-disable-auto-update",
      "--enable-automation",
      // The pipe instead of a debugging port: no other local process can attach to the browser.
      "--remote-debugging-pipe",
      "--window-size=1440,960",
      "--user-data-dir=" + profileDir,
      "--user-agent=Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/136.0.0.0 Safari/537.36 VelunorBackgroundBrowser/1.0",
      "--password-store=basic",
      "--enable-features=NetworkService,NetworkServiceInProcess",
      // Site isolation stays on.
      "--disable-features=Translate,BlinkGenPropertyTrees",
      "--force-color-profile=srgb",
  };
  // The browser refuses to run as root inside its sandbox.
  if (asRoot) args.push_back("--no-sandbox");
  // Stays last, after the optional switch: it is the address to open, not a switch, and gives the
  // browser a blank first page.
  args.push_back("about:blank");
  return args;
}

// Unset counts as off, and the text is not trimmed: "1 " is off too.
bool hiddenBrowserDebugOutput(const std::optional<std::string>& value) { return value && *value == "1"; }

}  // namespace velunor::tools
