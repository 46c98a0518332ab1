/*
 * Finds the folder that holds the PHP bundle and reports what it offers. The candidates come in
 * order of preference; detectDevWebStackRoots takes the first that fits, asks its interpreter for
 * the loaded modules and then looks for a MySQL server program. An empty bundleRoot is the sign
 * that nothing was found.
 */
#include "app/tools/devhost/bundle.hpp"

#include <algorithm>
#include <filesystem>

#include "app/tools/command.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;

OJson toJson(const DevHostBundle& b) {
  return OJson{{"bundleRoot", b.bundleRoot},
               {"phpExe", b.phpExe},
               {"serverExe", b.serverExe},
               {"supportsMySQL", b.supportsMySQL},
               {"supportsMySQLDrivers", b.supportsMySQLDrivers},
               {"hasMySQLServerBinary", b.hasMySQLServerBinary},
               {"mysqlServerPath", b.mysqlServerPath},
               {"supportsSQLite", b.supportsSQLite},
               {"databaseRecommendation", b.databaseRecommendation},
               {"candidates", b.candidates}};
}

std::vector<std::string> devHostBundleCandidates() {
  std::vector<std::string> c;
  std::string dir = platform::executableDir();
  if (!dir.empty()) {
    c.push_back(dir + "/devserver/ostravin");
    c.push_back(dir + "/assets/devserver/ostravin");
  }
  c.push_back("/opt/Ostravin with PHP 8.0.3");
  c.push_back("/opt/Ostravin");
  return c;
}

namespace {

// Searches the direct subfolders of `root`. Sorting makes the choice independent of directory
// order, but it is plain text order: "mariadb-10" comes before "mariadb-9". No match or an
// unreadable root gives an empty string.
std::string firstMatch(const std::string& root, std::string_view prefix) {
  std::vector<std::string> hits;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!base::startsWith(name, prefix)) continue;
    std::string exe = it->path().string() + "/bin/mysqld.exe";
    if (platform::fileExists(exe)) hits.push_back(exe);
  }
  std::sort(hits.begin(), hits.end());
  return hits.empty() ? std::string() : hits.front();
}

}  // namespace

DevHostBundle detectDevWebStackRoots(const base::Context& ctx, const std::vector<std::string>& candidates) {
  DevHostBundle b;
  b.candidates = candidates;
  for (const auto& c : candidates) {
    if (!platform::isDirectory(c)) continue;
    if (!platform::fileExists(c + "/php.exe") && !platform::fileExists(c + "/ostravin.exe")) continue;
    b.bundleRoot = c;
    break;
  }
  // Without a root the flags stay false and the recommendation stays "sqlite-local".
  if (b.bundleRoot.empty()) return b;
  const std::string& root = b.bundleRoot;
  // One of the two programs is enough for a root, so either path may name a file that does not
  // exist.
  b.phpExe = root + "/php.exe";
  b.serverExe = root + "/ostravin.exe";
  if (platform::fileExists(b.phpExe)) {
    CommandRun run = runHiddenCommand(ctx, {b.phpExe, "-m"}, root, std::chrono::seconds(10));
    // A failed module listing leaves both driver flags false; the server search below still runs.
    if (!run.failed) {
      for (const auto& line : base::split(run.output, "\n")) {
        std::string m = base::toLowerAscii(base::trim(line));
        if (m == "pdo_mysql" || m == "mysqli") b.supportsMySQLDrivers = true;
        if (m == "sqlite3" || m == "pdo_sqlite") b.supportsSQLite = true;
      }
    }
  }
  std::string server;
  for (const auto& p : {root + "/mysqld.exe", root + "/bin/mysqld.exe", root + "/mariadb/bin/mysqld.exe",
                        root + "/mysql/bin/mysqld.exe"}) {
    if (platform::fileExists(p)) {
      server = p;
      break;
    }
  }
  // Versioned folders are tried after the fixed places, and MariaDB before MySQL.
  if (server.empty()) server = firstMatch(root, "mariadb-");
  if (server.empty()) server = firstMatch(root, "mysql-");
  if (!server.empty()) {
    b.mysqlServerPath = server;
    b.supportsMySQL = true;
    b.hasMySQLServerBinary = true;
    b.databaseRecommendation = "mysql-local";
  }
  return b;
}

}  // namespace velunor::tools
