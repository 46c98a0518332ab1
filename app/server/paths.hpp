#pragma once
// Where the supervisor keeps the runner's pid file and log, fixed on first use from the data folder.
#include <string>

namespace velunor::server {

struct Paths {
  std::string pidFile;    // <data>/velunor.pid
  std::string serverLog;  // <data>/server.log
  // The folder whose runner program counts as this installation's (the program's own folder).
  std::string programDir;

  static Paths forDataDir(const std::string& dataDir, const std::string& programDir);
};

const Paths& paths();
// Tests point the package at their own folders.
void setPathsForTesting(const Paths& p);

}  // namespace velunor::server
