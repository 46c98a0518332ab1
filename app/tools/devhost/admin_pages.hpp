#pragma once
// A hosted project's database settings and its admin area: the overview, database and file pages
// that the project's own PHP server runs under "/velunor-admin/", behind the project's admin key.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"
#include "base/error.hpp"

namespace velunor::tools {

struct velunorDatabaseMeta {
  std::string Engine;  // "sqlite-local" or "mysql"
  std::string SQLitePath;
  std::string MySQLHost;  // empty: the bundle's own server
  int64_t MySQLPort = 0;
  std::string MySQLDatabase;
  std::string MySQLUsername;
  std::string MySQLPassword;  // a secret: never in project.json, results or logs
};

struct velunorDevHostAdminBundle {
  std::string AdminPath;
  std::string DatabasePathUI;
  std::string FileManagerUI;
  std::string SharePath;
  std::string DatabasePath;
  std::string DatabaseEngine;
  std::string DatabaseHost;
  std::string DatabaseName;
  std::string DatabaseUser;
  std::string AdminKey;

  std::string LocalAdminURL(std::string_view base) const;
  std::string NetworkAdminURL(std::string_view base) const;
  std::string LocalDatabaseURL(std::string_view base) const;
  std::string NetworkDatabaseURL(std::string_view base) const;
  std::string LocalFileManagerURL(std::string_view base) const;
  std::string NetworkFileManagerURL(std::string_view base) const;
  std::string DatabaseDescription() const;
};
OJson toJson(const velunorDevHostAdminBundle& b);

velunorDatabaseMeta velunorDatabaseMetaFromArgs(const std::string& projectDir, const OJson& args);
velunorDatabaseMeta detectProjectDatabaseMeta(const std::string& projectDir, velunorDatabaseMeta meta);
std::string detectProjectSQLitePath(const std::string& projectDir);

// Writes <webRoot>/velunor-admin (project.json, the secrets file, the pages) and <webRoot>/s;
// through `files` (the workspace held open) when given, so a folder swapped for a link is not
// written through.
base::Result<velunorDevHostAdminBundle> ensureVelunorDevHostArtifacts(const std::string& projectDir,
                                                                      const std::string& webRoot,
                                                                      const std::string& title,
                                                                      const velunorDatabaseMeta& meta,
                                                                      const ScopedFiles* files = nullptr);

// Base URL (trailing slashes dropped) and path (given a leading "/").
std::string joinURLPath(std::string_view base, std::string_view path);
// A PHP single-quoted literal, quotes included: nothing in `v` can end it or be interpolated.
std::string phpStringLiteral(std::string_view v);

// The page texts, as written (tests run them under PHP).
std::string adminIndexPage(std::string_view title);
std::string adminDatabasePage();
std::string adminFilesPage(std::string_view title);
std::string adminCommonScript();

}  // namespace velunor::tools
