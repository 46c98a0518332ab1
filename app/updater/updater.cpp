/*
 * Finds an installer staged below the data folder, checks its Ed25519 signature, moves it out of
 * the stage folder, checks it again, starts it detached and ends the process. A separate clean-up
 * later empties the stage folder and removes the marker, the installer and its signature. These
 * steps take their locations from one shared set of paths, filled on first use and guarded by a
 * mutex. The Updater class stands apart from that flow: it passes a download's cancel function and
 * a "check now" request between threads, each under its own mutex.
 */
#include "app/updater/updater.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "base/base64.hpp"
#include "base/crypto.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "envconfig/envconfig.hpp"
#include "platform/env.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace velunor::updater {

namespace fs = std::filesystem;
using base::fail;

namespace {

std::mutex& pathsMu() {
  static std::mutex mu;
  return mu;
}
// Hold pathsMu() while touching the slot. It is null until paths() fills it or a test sets it.
std::unique_ptr<Paths>& pathsSlot() {
  static std::unique_ptr<Paths> p;
  return p;
}

// {"a", "b"} becomes "[a b]", and an empty list becomes "[]".
std::string joinLog(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + v[i];
  return out + "]";
}

// The text is trimmed before decoding, so a line feed at the end of the .sig file does no harm.
base::Result<std::string> readSignature(const std::string& installer) {
  auto sigText = platform::readFile(installer + ".sig");
  if (!sigText) return fail(sigText.error().wrap("read installer signature"));
  auto sig = base::base64::decode(base::trim(*sigText), base::base64::StdEncoding);
  if (!sig) return fail(sig.error().wrap("read installer signature"));
  return *sig;
}

// The variable is read on each call, so a changed value counts from the next check. Unset or blank
// is an error, which makes verification fail when there is no key.
base::Result<std::string> signingKey() {
  std::string text = base::trim(platform::getEnv(kSigningKeyVariable));
  if (text.empty()) return fail("no update signing key is configured (" + std::string(kSigningKeyVariable) + ")");
  auto key = base::base64::decode(text, base::base64::StdEncoding);
  // The size is that of the decoded key: 32 raw bytes, which are 44 base64 characters with
  // padding.
  if (!key || key->size() != 32) return fail(std::string(kSigningKeyVariable) + " is not a base64 Ed25519 public key");
  return *key;
}

base::Result<> checkSignature(std::string_view content, std::string_view sig) {
  auto key = signingKey();
  if (!key) return fail(key.error());
  if (!base::crypto::ed25519Verify(*key, content, sig)) return fail("installer signature does not verify");
  return {};
}

// Reads the file through one open descriptor, so what is checked is what that descriptor holds.
base::Result<std::string> readThroughDescriptor(const std::string& path) {
  auto fd = platform::openForRead(path, true);
  if (!fd) return fail(base::errnoError("open", path, fd.error()));
  std::string data;
  char buf[65536];
  // A read may return less than the buffer holds, so just the *n bytes received are appended; zero
  // bytes mark the end. The whole file is held in memory for the signature check.
  for (;;) {
    auto n = platform::readSome(fd->get(), buf, sizeof buf);
    if (!n) return fail(base::errnoError("read", path, n.error()));
    if (*n == 0) break;
    data.append(buf, *n);
  }
  return data;
}

}  // namespace

// The values must follow the field order of Paths. All five are strings, so a swapped pair would
// still compile. Nothing is created on disk.
Paths Paths::forDataDir(const std::string& dataDir) {
  return {dataDir, dataDir + "/updates_v2", dataDir + "/upgrade.log", dataDir + "/VelunorAISetup.exe",
          dataDir + "/upgraded"};
}

// The lock covers the lookup, not later use of the reference, which stays valid until
// setPathsForTesting replaces the object.
const Paths& paths() {
  std::lock_guard lk(pathsMu());
  auto& slot = pathsSlot();
  if (!slot) slot = std::make_unique<Paths>(Paths::forDataDir(envconfig::VelunorDataDir()));
  return *slot;
}

// References obtained earlier from paths() end here, so call this before other code holds one.
void setPathsForTesting(const Paths& p) {
  std::lock_guard lk(pathsMu());
  pathsSlot() = std::make_unique<Paths>(p);
}

const std::string& UserAgentOS() {
  static const std::string text = [] {
    std::string release = platform::osRelease();
    return release.empty() ? std::string("Linux") : "Linux/" + release;
  }();
  return text;
}

// Directory iteration has no defined order, so folders are sorted first and then the names within
// each. The choice is thus the same on every call: a/z.exe comes before b/a.exe.
std::string getStagedUpdate() {
  std::vector<std::string> found;
  std::error_code ec;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(paths().stageDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_directory(e2)) folders.push_back(it->path());
  }
  // A missing stage folder simply means nothing is staged and is not logged. Other errors are
  // logged and also count as nothing staged.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    base::log::debug("failed to lookup downloads", {{"error", ec.message()}});
    return "";
  }
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    std::vector<std::string> files;
    std::error_code e3;
    // An error in one folder ends the listing of that folder only; names already found are kept
    // and the next folder is still searched.
    for (fs::directory_iterator it(folder, e3), end; !e3 && it != end; it.increment(e3)) {
      // A signature file ends in ".exe.sig", so it is not taken for an installer.
      if (base::endsWith(it->path().filename().string(), ".exe")) files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    found.insert(found.end(), files.begin(), files.end());
  }
  if (found.empty()) return "";
  if (found.size() > 1) base::log::warn("multiple update downloads found, using first one", {{"bundles", joinLog(found)}});
  return found.front();
}

bool IsUpdatePending() { return !getStagedUpdate().empty(); }

base::Result<> verifyDownload(const std::string& installerPath) {
  auto sig = readSignature(installerPath);
  if (!sig) return fail(sig.error());
  auto content = readThroughDescriptor(installerPath);
  if (!content) return fail(content.error());
  return checkSignature(*content, *sig);
}

// The log is given by name alone, "/LOG=upgrade.log" by default, which works because DoUpgrade
// starts the installer in the data folder.
std::vector<std::string> installerArgs(bool interactive) {
  std::vector<std::string> args = {"/CLOSEAPPLICATIONS", "/LOG=" + fs::path(paths().upgradeLog).filename().string(),
                                   "/FORCECLOSEAPPLICATIONS", "/SP", "/NOCANCEL", "/SILENT"};
  if (!interactive) {
    args.push_back("/VERYSILENT");
    args.push_back("/SUPPRESSMSGBOXES");
  }
  return args;
}

// Nothing is moved before the first check passes, so a failure up to there leaves the staged file
// in place. A failed second check deletes the moved file.
base::Result<> DoUpgrade(bool interactive, const std::function<void(int)>& exit) {
  const Paths& p = paths();
  std::string staged = getStagedUpdate();
  if (staged.empty()) return fail("failed to lookup downloads");

  // These signature bytes stay in memory for the second check, which therefore does not depend on
  // the .sig file after the move.
  auto sig = readSignature(staged);
  if (!sig) return fail(sig.error().wrap("verify installer"));
  if (auto ok = verifyDownload(staged); !ok) return fail(ok.error().wrap("verify installer"));

  std::error_code ec;
  // A rename replaces an installer left at the target, but it cannot cross file systems, so the
  // stage folder and the target must share one.
  fs::rename(staged, p.installer, ec);
  if (ec) {
    return fail(base::Error(ec.message()).rewrap("unable to rename " + staged + " -> " + p.installer + " : " + ec.message()));
  }
  fs::rename(staged + ".sig", p.installer + ".sig", ec);

  base::log::info("upgrade log file " + p.upgradeLog);
  std::vector<std::string> args = installerArgs(interactive);
  base::log::info("starting upgrade", {{"installer", p.installer}, {"args", joinLog(args)}});

  // Check again what is about to run: the file may have changed since the first check.
  auto content = readThroughDescriptor(p.installer);
  // A read error is turned into a failed check, so an unreadable file is removed just like one
  // that does not verify.
  base::Result<> again = content ? checkSignature(*content, *sig) : base::Result<>(fail(content.error()));
  if (!again) {
    fs::remove(p.installer, ec);
    fs::remove(p.installer + ".sig", ec);
    return fail(again.error().wrap("verify installer"));
  }
  (void)platform::chmodPath(p.installer, 0755);

  platform::ProcessOptions opts;
  opts.argv.push_back(p.installer);
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  // The installer writes its relative log into the data folder.
  opts.dir = p.dataDir;
  auto pid = platform::startDetached(std::move(opts));
  if (!pid) return fail(pid.error().rewrap("unable to start Velunor AI installer " + pid.error().message()));
  if (*pid <= 0) return fail("installer process did not start");

  // The marker is written only once the installer has started. By then the upgrade is under way,
  // so a failure here is logged and does not stop it.
  if (auto marker = platform::openForWrite(p.marker, 0666, false); !marker) {
    base::log::warn("unable to create marker file", {{"file", p.marker}, {"error", base::errnoText(marker.error())}});
  }
  base::log::info("Installer started in background, exiting");
  if (exit) {
    exit(0);
  } else {
    // _Exit ends the process without running destructors or atexit handlers; a caller that needs
    // its own shutdown must pass `exit`.
    std::_Exit(0);
  }
  return {};
}

base::Result<> DoUpgradeAtStartup(const std::function<void(int)>& exit) { return DoUpgrade(false, exit); }

// Empties the folder but keeps the folder itself. The entries are collected before the first
// removal, because it is unspecified whether a running iterator notices deletions.
void cleanupOldDownloads(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) base::log::warn("failed to list stage dir: " + ec.message());
    return;
  }
  std::vector<fs::path> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& e : entries) {
    base::log::debug("cleaning up old download: " + e.string());
    std::error_code rm;
    // Each removal has its own error code, so one stubborn entry does not keep the others from
    // being removed.
    fs::remove_all(e, rm);
    if (rm) base::log::warn("failed to cleanup stale update download " + rm.message());
  }
}

base::Result<> DoPostUpgradeCleanup() {
  const Paths p = paths();
  cleanupOldDownloads(p.stageDir);
  // ENOENT means the marker is already gone, which is the wanted state and gives no warning.
  if (auto r = platform::unlinkPath(p.marker); !r && r.error() != ENOENT)
    base::log::warn("unable to clean up marker file", {{"marker", p.marker}, {"error", base::errnoText(r.error())}});
  (void)platform::unlinkPath(p.installer + ".sig");
  if (auto r = platform::unlinkPath(p.installer); !r && r.error() != ENOENT) {
    base::log::debug("failed to remove running installer on first attempt, backgrounding...",
                     {{"installer", p.installer}, {"error", base::errnoText(r.error())}});
    // The path is captured by value because the detached thread outlives this call. Each try
    // follows a 5-second wait, so the last comes after about 50 seconds, and then the thread gives
    // up.
    std::thread([installer = p.installer] {
      for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        auto r = platform::unlinkPath(installer);
        if (r || r.error() == ENOENT) {
          base::log::debug("installer cleaned up");
          return;
        }
        base::log::debug("failed to remove running installer on background attempt",
                         {{"installer", installer}, {"error", base::errnoText(r.error())}});
      }
    }).detach();
  }
  return {};
}

// The callback runs with the lock held, so it must not call this method or setCancelDownload, or
// it would deadlock. Clearing it afterwards makes a second cancel do nothing.
void Updater::CancelOngoingDownload() {
  std::lock_guard lk(cancelDownloadLock_);
  if (cancelDownload_) {
    base::log::info("cancelling ongoing update download");
    cancelDownload_();
    cancelDownload_ = nullptr;
  }
}

// A function set earlier is replaced without being called. An empty one clears the slot, so a
// later cancel has no effect.
void Updater::setCancelDownload(std::function<void()> cancel) {
  std::lock_guard lk(cancelDownloadLock_);
  cancelDownload_ = std::move(cancel);
}

// The request is a flag, so several made before one is taken count as one. Setting it under the
// mutex keeps a thread about to wait from missing it.
void Updater::TriggerImmediateCheck() {
  {
    std::lock_guard lk(checkMu_);
    checkNow_ = true;
  }
  checkCv_.notify_one();
}

bool Updater::waitCheckNow(std::chrono::milliseconds timeout) {
  std::unique_lock lk(checkMu_);
  // The condition is tested before waiting, so a request made earlier returns at once, and a
  // spurious wake-up goes back to waiting.
  if (!checkCv_.wait_for(lk, timeout, [&] { return checkNow_; })) return false;
  // Cleared under the same lock, so each request is taken by one waiter only.
  checkNow_ = false;
  return true;
}

}  // namespace velunor::updater
