#pragma once
// Where things live on this platform. Every read of the local application-data folder in the
// program goes through localAppDataDir().
#include <optional>
#include <string>

#include "base/error.hpp"

namespace velunor::platform {

// $LOCALAPPDATA if set and non-blank, else $XDG_DATA_HOME, else ~/.local/share; empty when none
// can be found.
std::string localAppDataDir();
// $XDG_DATA_HOME, else ~/.local/share; $XDG_CONFIG_HOME, else ~/.config. Empty when neither the
// variable nor a home folder is known.
std::string xdgDataHome();
std::string xdgConfigHome();
// A folder of this user's alone (mode 0700) for sockets and scratch files: $XDG_RUNTIME_DIR when it
// is such a folder, else privateTempDir() ("velunor-ai-<uid>" in the temporary folder, made when
// missing; an error when anybody else could have entered it).
base::Result<std::string> privateRuntimeDir();
// The user's home folder: $HOME, else the password database; nullopt when unknown.
std::optional<std::string> homeDir();
// Whether we run with the root user's rights (effective user id 0).
bool runningAsRoot();
// The running executable (from /proc/self/exe); empty when unknown.
std::string executablePath();
// Its folder; empty when unknown.
std::string executableDir();
// Where programs are installed system-wide.
std::string programFilesDir();
// $TMPDIR or /tmp.
std::string tempDir();
// The machine's host name; empty when unavailable.
std::string hostName();

}  // namespace velunor::platform

namespace velunor::platform {
// The kernel release as uname reports it ("6.1.0-18-amd64"); empty when unavailable.
std::string osRelease();
}  // namespace velunor::platform
