#pragma once
// Applying an installer that has been staged below the data folder's "updates_v2", and the clean-up
// on the first start after an upgrade.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "base/error.hpp"

namespace velunor::store {
class Store;
}

namespace velunor::updater {

// The environment variable holding the base64 of the raw 32-byte Ed25519 key that signs installers.
inline constexpr const char* kSigningKeyVariable = "VELUNOR_UPDATE_SIGNING_KEY";

struct Paths {
  std::string dataDir;
  std::string stageDir;    // <data>/updates_v2
  std::string upgradeLog;  // <data>/upgrade.log
  std::string installer;   // <data>/VelunorAISetup.exe
  std::string marker;      // <data>/upgraded

  static Paths forDataDir(const std::string& dataDir);
};

// The package's paths, from the data folder when first asked.
const Paths& paths();
// Tests point the package at their own folder.
void setPathsForTesting(const Paths& p);

// "Linux/<release>", or "Linux" when the release is unknown.
const std::string& UserAgentOS();

// The first staged installer (<stage>/<folder>/<name>.exe in lexical order), or empty.
std::string getStagedUpdate();
bool IsUpdatePending();

// The installer must carry a detached signature "<path>.sig" (base64 of the 64-byte Ed25519
// signature over the whole file) made with the key in kSigningKeyVariable. No key: refused.
base::Result<> verifyDownload(const std::string& installerPath);

// Verifies, moves and starts the staged installer detached, writes the marker, then calls `exit(0)`.
// Returns only on failure (or when `exit` returns, in tests).
base::Result<> DoUpgrade(bool interactive, const std::function<void(int)>& exit = {});
base::Result<> DoUpgradeAtStartup(const std::function<void(int)>& exit = {});
// The installer's arguments, in order.
std::vector<std::string> installerArgs(bool interactive);

// Empties the stage folder, removes the marker, the installer and its signature. Never fails;
// an installer still in use is retried in the background (10 times, 5 seconds apart).
base::Result<> DoPostUpgradeCleanup();
void cleanupOldDownloads(const std::string& dir);

// Holds what the settings route and the shell share about updates.
class Updater {
 public:
  explicit Updater(store::Store* store = nullptr) : Store(store) {}

  store::Store* Store;

  void CancelOngoingDownload();
  // Asks the update check to run now; never waits.
  void TriggerImmediateCheck();
  // For the update check: the cancel function of a download in progress.
  void setCancelDownload(std::function<void()> cancel);
  // Takes a pending check request, waiting up to `timeout`; true when there was one.
  bool waitCheckNow(std::chrono::milliseconds timeout);

 private:
  std::mutex cancelDownloadLock_;
  std::function<void()> cancelDownload_;
  std::mutex checkMu_;
  std::condition_variable checkCv_;
  bool checkNow_ = false;
};

}  // namespace velunor::updater
