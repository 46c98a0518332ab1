#pragma once
// The state behind Store (package-internal).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "app/store/database.hpp"
#include "app/store/store.hpp"
#include "platform/seal.hpp"

namespace velunor::store {

struct Store::Impl {
  Impl(std::string dataDir, std::string dbPath, int passwordIterations)
      : dataDir(std::move(dataDir)),
        dbPath(std::move(dbPath)),
        passwordIterations(passwordIterations),
        sealer(this->dataDir + "/seal.key") {}

  std::string dataDir;
  std::string dbPath;
  int passwordIterations;

  // Opening the database: dbMu serialises it; the handle is published once and never changes.
  std::mutex dbMu;
  std::atomic<database*> db{nullptr};
  std::unique_ptr<database> dbOwner;

  platform::Sealer sealer;
  // Each JSON side file's read-change-write runs under its own lock.
  std::mutex liveMu;
  std::mutex accountsMu;
  std::mutex sessionMu;

  std::string liveDir() const { return dataDir + "/live"; }
  std::string accountsPath() const { return liveDir() + "/velunor-accounts.json"; }
  std::string sessionPath() const { return liveDir() + "/velunor-session.json"; }
};

}  // namespace velunor::store
