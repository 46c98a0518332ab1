/*
 * Settles which database a hosted project uses, writes the project's admin pages and builds the
 * keyed links to them. Tool arguments become a velunorDatabaseMeta, detection may fill a missing
 * SQLite path from disk, and ensureVelunorDevHostArtifacts then writes the record, the secrets and
 * the PHP pages and returns a bundle of paths, database details and the key. The key is the state
 * that lasts between calls: it is read back before the secrets file is rewritten, so links handed
 * out earlier keep working. The URL methods join the bundle's paths to a base that the caller
 * supplies.
 */
#include "app/tools/devhost/admin_pages.hpp"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <re2/re2.h>

#include "app/tools/args.hpp"
#include "app/tools/devhost/embedded_text.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "platform/beneath.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;

namespace {

std::string withKey(std::string_view base, std::string_view path, const std::string& key) {
  std::string url = joinURLPath(base, path);
  if (url.empty()) return url;
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "adminKey=" + key;
}

std::string baseName(std::string_view p) {
  // std::filesystem gives an empty filename for a path ending in a slash, so "/p/shop/" has to
  // lose it first to yield "shop". The loop stops at one character, which leaves "/" as it is.
  std::string s(p);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s).filename().string();
}

// The key kept in the secrets file, when it is one of ours.
std::string readAdminKey(const std::string& secretsPath, const ScopedFiles* files) {
  base::Result<std::string> text;
  if (files) {
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO lies at this path.
    auto fd = files->openFile(secretsPath, O_RDONLY | O_NONBLOCK);
    if (!fd) return {};
    text = platform::readAll(fd->get(), secretsPath);
  } else {
    text = platform::readFile(secretsPath);
  }
  // A missing or unreadable file counts the same as one without a key: the caller then makes a new
  // one.
  if (!text) return {};
  std::string key;
  // Accepts 32 or more lowercase hex digits, the form that 16 random bytes take. Being static, the
  // pattern is compiled once.
  static const re2::RE2 pattern(R"('adminKey' => '([0-9a-f]{32,})')");
  if (re2::RE2::PartialMatch(*text, pattern, &key)) return key;
  return {};
}

// Picks the scoped or the plain-path write in one place, so the files take the same route as the
// folders that hold them.
base::Result<> writeFile(const ScopedFiles* files, const std::string& path, std::string_view data, mode_t mode) {
  auto r = files ? files->replaceFile(path, data, mode) : platform::writeFileAtomic(path, data, mode);
  if (!r) return r;
  return {};
}

}  // namespace

// The Local and Network forms compute the same thing; what differs is the base passed in, a
// loopback or a LAN address.
std::string velunorDevHostAdminBundle::LocalAdminURL(std::string_view base) const { return withKey(base, AdminPath, AdminKey); }
std::string velunorDevHostAdminBundle::NetworkAdminURL(std::string_view base) const { return withKey(base, AdminPath, AdminKey); }
std::string velunorDevHostAdminBundle::LocalDatabaseURL(std::string_view base) const {
  return withKey(base, DatabasePathUI, AdminKey);
}
std::string velunorDevHostAdminBundle::NetworkDatabaseURL(std::string_view base) const {
  return withKey(base, DatabasePathUI, AdminKey);
}
std::string velunorDevHostAdminBundle::LocalFileManagerURL(std::string_view base) const {
  return withKey(base, FileManagerUI, AdminKey);
}
std::string velunorDevHostAdminBundle::NetworkFileManagerURL(std::string_view base) const {
  return withKey(base, FileManagerUI, AdminKey);
}

std::string velunorDevHostAdminBundle::DatabaseDescription() const {
  // Each specific sentence needs the detail it names. SQLite without a path, MySQL without a
  // database name, or another engine falls through to the general sentence at the end.
  if (DatabaseEngine == "sqlite-local" && !base::isBlank(DatabasePath))
    return fmt::format(
        "Velunor prepared a built-in SQLite database for this project at {}, and the Velunor Dev Admin page "
        "includes a simple browser for its tables.",
        DatabasePath);
  if (DatabaseEngine == "mysql" && !base::isBlank(DatabaseName))
    return fmt::format(
        "Velunor prepared MySQL database browsing for {} on {}, and the Velunor Dev Admin page can inspect "
        "tables and lightweight row edits through the saved connection.",
        DatabaseName, base::isBlank(DatabaseHost) ? std::string("the configured host") : DatabaseHost);
  return "Velunor Dev Admin includes database details for this hosted project.";
}

OJson toJson(const velunorDevHostAdminBundle& b) {
  OJson j = OJson::object();
  j["adminPath"] = b.AdminPath;
  j["databasePathUi"] = b.DatabasePathUI;
  j["fileManagerUi"] = b.FileManagerUI;
  j["sharePath"] = b.SharePath;
  j["databasePath"] = b.DatabasePath;
  j["databaseEngine"] = b.DatabaseEngine;
  // Host, name and user are left out when empty, while the other keys are present in each record,
  // even with empty values.
  if (!b.DatabaseHost.empty()) j["databaseHost"] = b.DatabaseHost;
  if (!b.DatabaseName.empty()) j["databaseName"] = b.DatabaseName;
  if (!b.DatabaseUser.empty()) j["databaseUser"] = b.DatabaseUser;
  j["adminKey"] = b.AdminKey;
  return j;
}

// The engine name is trimmed and lower-cased, so " SQLite " works. An unknown engine becomes
// "sqlite-local" with an empty path, which detectProjectDatabaseMeta or the caller can fill later.
// Nothing is looked up on disk here.
velunorDatabaseMeta velunorDatabaseMetaFromArgs(const std::string& projectDir, const OJson& args) {
  velunorDatabaseMeta m;
  std::string engine = base::toLowerAscii(base::trim(textArg(args, "databaseEngine")));
  if (engine.empty() || engine == "sqlite" || engine == "sqlite-local") {
    std::string name = base::trim(textArg(args, "databaseName"));
    if (name.empty()) name = "velunor.sqlite";
    // "shop" becomes "shop.sqlite", while "data.db" keeps its own extension.
    if (fs::path(name).extension().empty()) name += ".sqlite";
    // Only the base name: the file always lies in the project's database folder.
    std::string base = baseName(base::replaceAll(name, "\\", "/"));
    // A dot name can still arrive here: `a\..` has the extension ".", so nothing was appended, and
    // once the backslash is a slash its base name is "..". The default name replaces it, as a dot
    // name would point at a folder.
    if (base.empty() || base == "." || base == "..") base = "velunor.sqlite";
    m.Engine = "sqlite-local";
    m.SQLitePath = projectDir + "/database/" + base;
    return m;
  }
  if (engine == "mysql") {
    m.Engine = "mysql";
    m.MySQLHost = base::trim(textArg(args, "mysqlHost"));
    m.MySQLDatabase = base::trim(textArg(args, "mysqlDatabase"));
    m.MySQLUsername = base::trim(textArg(args, "mysqlUsername"));
    // A fraction is cut off, so 3310.7 gives 3310; a port sent as a string is not converted and
    // gives 3306.
    m.MySQLPort = truncatedInt(argValue(args, "mysqlPort")).value_or(3306);
    // Unlike the other MySQL fields the password is not trimmed, because spaces can be part of it.
    m.MySQLPassword = textArg(args, "mysqlPassword");
    return m;
  }
  m.Engine = "sqlite-local";
  return m;
}

// velunor.sqlite wins when it exists. Otherwise the first ".sqlite" file in sorted order is taken,
// since directory order is unspecified: with b.sqlite and a.sqlite the answer is a.sqlite. An
// empty string means that none was found.
std::string detectProjectSQLitePath(const std::string& projectDir) {
  std::vector<std::string> candidates{projectDir + "/database/velunor.sqlite"};
  std::vector<std::string> others;
  std::error_code ec;
  // The error_code forms turn a missing or unreadable folder into an early end of the loop, not an
  // exception.
  for (fs::directory_iterator it(projectDir + "/database", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".sqlite") others.push_back(it->path().string());
  }
  std::sort(others.begin(), others.end());
  candidates.insert(candidates.end(), others.begin(), others.end());
  for (const auto& c : candidates)
    if (!base::isBlank(c) && fs::exists(c, ec)) return c;
  return {};
}

// A "mysql" meta passes through unchanged. A SQLite path already set is kept without checking that
// the file exists, and the path can stay empty when the folder holds no database.
velunorDatabaseMeta detectProjectDatabaseMeta(const std::string& projectDir, velunorDatabaseMeta meta) {
  if (meta.Engine == "mysql") return meta;
  if (meta.SQLitePath.empty()) meta.SQLitePath = detectProjectSQLitePath(projectDir);
  if (meta.Engine.empty()) meta.Engine = "sqlite-local";
  return meta;
}

std::string joinURLPath(std::string_view baseIn, std::string_view path) {
  std::string base = base::trim(baseIn);
  if (base.empty()) return {};
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (path.empty()) return base;
  if (path.front() != '/') return base + "/" + std::string(path);
  return base + std::string(path);
}

// Inside PHP single quotes just the backslash and the quote have a meaning, so escaping these two
// is enough and "$x" stays text. The backslash matters because a value ending in one would
// otherwise escape the closing quote. The value a'b\c becomes 'a\'b\\c'.
std::string phpStringLiteral(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

base::Result<velunorDevHostAdminBundle> ensureVelunorDevHostArtifacts(const std::string& projectDir,
                                                                      const std::string& webRoot,
                                                                      const std::string& titleIn,
                                                                      const velunorDatabaseMeta& meta,
                                                                      const ScopedFiles* files) {
  std::string title = base::isBlank(titleIn) ? baseName(projectDir) : titleIn;
  std::string adminDir = webRoot + "/velunor-admin";
  auto makeDirs = [files](const std::string& dir) {
    return files ? files->makeDirs(dir, 0755) : platform::makeDirs(dir, 0755);
  };
  // Both folders come before the first write into them. An error in a later step returns at once
  // and leaves the files written so far in place; a repeated call writes them again.
  if (auto r = makeDirs(adminDir); !r) return std::unexpected(r.error());
  if (auto r = makeDirs(webRoot + "/s"); !r) return std::unexpected(r.error());

  OJson project = OJson::object();  // keys in sorted order
  project["createdAt"] = base::formatRFC3339(base::Time::now());
  project["databaseEngine"] = meta.Engine;
  project["databasePath"] = meta.SQLitePath;
  project["mysqlDatabase"] = meta.MySQLDatabase;
  project["mysqlHost"] = meta.MySQLHost;
  project["mysqlPort"] = meta.MySQLPort;
  project["mysqlUsername"] = meta.MySQLUsername;
  project["projectDir"] = projectDir;
  project["title"] = title;
  project["webRoot"] = webRoot;
  if (auto r = writeFile(files, adminDir + "/project.json", base::json::writeIndented(project), 0644); !r)
    return std::unexpected(r.error());

  // The secrets live in a PHP file that only returns them: served, it prints nothing.
  std::string secretsPath = adminDir + "/secrets.php";
  std::string key = readAdminKey(secretsPath, files);
  // 16 bytes give 32 hex digits, the shortest key that readAdminKey accepts. A shorter one would
  // be written but not recognised at the next call, and earlier links would stop working.
  if (key.empty()) {
    auto bytes = base::crypto::randomBytes(16);
    if (!bytes) return std::unexpected(bytes.error());
    key = base::crypto::hex(*bytes);
  }
  // readAdminKey searches for this exact spelling of the key entry, so its quotes and spacing must
  // change together with that pattern.
  std::string secrets = "<?php\nreturn ['adminKey' => " + phpStringLiteral(key) +
                        ", 'mysqlPassword' => " + phpStringLiteral(meta.MySQLPassword) + "];\n";
  if (auto r = writeFile(files, secretsPath, secrets, 0600); !r) return std::unexpected(r.error());
  if (auto r = writeFile(files, adminDir + "/common.php", adminCommonScript(), 0644); !r) return std::unexpected(r.error());
  if (auto r = writeFile(files, adminDir + "/index.php", adminIndexPage(title), 0644); !r) return std::unexpected(r.error());
  if (auto r = writeFile(files, adminDir + "/files.php", adminFilesPage(title), 0644); !r) return std::unexpected(r.error());
  if (auto r = writeFile(files, adminDir + "/db.php", adminDatabasePage(), 0644); !r) return std::unexpected(r.error());

  // The bundle has no field for the MySQL password, so toJson cannot pass it on.
  velunorDevHostAdminBundle b;
  b.AdminPath = "/velunor-admin/";
  b.DatabasePathUI = "/velunor-admin/db.php";
  b.FileManagerUI = "/velunor-admin/files.php";
  b.SharePath = "/s/";
  b.DatabasePath = meta.SQLitePath;
  b.DatabaseEngine = meta.Engine;
  b.DatabaseHost = meta.MySQLHost;
  b.DatabaseName = meta.MySQLDatabase;
  b.DatabaseUser = meta.MySQLUsername;
  b.AdminKey = key;
  return b;
}

// What every page shares: the project record, the secrets, the key check and the escapes.
std::string adminCommonScript() {
  return std::string(embedded::devhost::admin_common_php());
}

// The prefix opens a PHP block and does not close it, so the embedded text has to continue as PHP
// code without an opening tag of its own. The same holds for adminFilesPage.
std::string adminIndexPage(std::string_view title) {
  return "<?php\n$defaultTitle = " + phpStringLiteral(title) + ";\n" +
         std::string(embedded::devhost::admin_index_php());
}

std::string adminDatabasePage() {
  return std::string(embedded::devhost::admin_db_php());
}

std::string adminFilesPage(std::string_view title) {
  return "<?php\n$defaultTitle = " + phpStringLiteral(title) + ";\n" +
         std::string(embedded::devhost::admin_files_php());
}

}  // namespace velunor::tools
