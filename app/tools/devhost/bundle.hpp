#pragma once
// The dev host's bundle: our own folder holding the PHP interpreter (php.exe), optionally the
// MariaDB programs, found in a fixed list of places.
#include <string>
#include <vector>

#include "app/tools/tool.hpp"
#include "base/context.hpp"

namespace velunor::tools {

struct DevHostBundle {
  std::string bundleRoot;
  std::string phpExe;
  std::string serverExe;
  bool supportsMySQL = false;
  bool supportsMySQLDrivers = false;
  bool hasMySQLServerBinary = false;
  std::string mysqlServerPath;
  bool supportsSQLite = false;
  std::string databaseRecommendation = "sqlite-local";
  std::vector<std::string> candidates;
};
OJson toJson(const DevHostBundle& b);

// <program folder>/devserver/ostravin and <program folder>/assets/devserver/ostravin (when the
// program's path is known), then the two system-wide folders.
std::vector<std::string> devHostBundleCandidates();
// The first candidate holding php.exe or ostravin.exe. The driver flags come from the
// interpreter's own module list ("php.exe -m"), as its extensions are loaded from its
// configuration rather than from files in the bundle.
DevHostBundle detectDevWebStackRoots(const base::Context& ctx, const std::vector<std::string>& candidates);

}  // namespace velunor::tools
