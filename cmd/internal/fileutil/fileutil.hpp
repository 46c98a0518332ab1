#pragma once
// The one writer of every configuration file the launcher changes: a copy of the replaced content
// goes to the backup folder first, then the file is replaced atomically.
#include <nlohmann/json_fwd.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::fileutil {

// The file's one JSON object, keys sorted. Read and parse errors come back as they are.
base::Result<nlohmann::json> ReadJSON(const std::string& path);

// "tarnik-backups" in the per-user private temporary folder.
std::string BackupDir();

// Backs up the current content when it differs from `data`, then replaces the file through a
// temporary file in its folder. An existing file keeps its permission bits; a new one is 0600.
base::Result<> WriteWithBackup(const std::string& path, std::string_view data);

// The backup folder made (0700) and checked: a link, or a folder of another user, is refused.
base::Result<std::string> ensureBackupDir();

namespace detail {
// Tests: replaces rename(2) of the final step; nullptr restores it.
void setRenameForTest(std::function<int(const char* from, const char* to)> fn);
}  // namespace detail

}  // namespace velunor::fileutil
