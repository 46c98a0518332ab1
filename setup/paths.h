// The names a pass derives from the header: default install folder, registry keys, the
// folder-browser result.
#pragma once

#include <string>

#include "package.h"

namespace setup {

// "%c:\%s%s%s": drive, vendor folder, a backslash only after a non-empty vendor folder, program
// folder.
std::string defaultInstallFolder(const Header& h, char drive);

// HKEY_LOCAL_MACHINE paths.
std::string programKeyPath(const Header& h);    // SOFTWARE\<vendor>\<program>
std::string uninstallKeyPath(const Header& h);  // ...\Uninstall\<program> <version>
inline constexpr const char* kShellFoldersKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// A folder picked in the browser: a backslash unless it ends with one, then the program name,
// all cut to 260 characters. A path of 260 characters or more is taken unchanged.
std::string browsedInstallFolder(const std::string& picked, const std::string& program);

}  // namespace setup
