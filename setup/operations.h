// The operations with which a pass changes the system, over the run state's Actions.
#pragma once

#include <string>

#include "run.h"

namespace setup {

// Sets the abort flag and shows the error box (at most 1,024 bytes of text).
void showError(RunState& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string formatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Trims and cleans the text of the path field: blanks, "/" to "\", no doubled separators, no
// folder name beginning with a dot, no trailing separator.
void normalizePath(std::string& path);

// Creates every folder along the path (relative ones under the install folder). protect gives
// the last one the install folder's access list. False after an error box.
bool createFolders(RunState& s, const std::string& path, bool protect = false);

// Removes the folder and each folder above it within the path, while empty.
void removeEmptyFolders(RunState& s, const std::string& folder);

// Starts the program through the shell; waits only when hidden (at most limitMs, then it is
// ended with exit code 1).
void runProgram(RunState& s, const std::string& program, const std::string& params, bool hidden,
                bool status, uint32_t limitMs = kNoLimit);

// The local file name of a download: after the last "/", or "tmp.msu".
std::string downloadFileName(const std::string& address);
std::string downloaderParams(const std::string& address, const std::string& localFile);
std::string wusaParams(const std::string& localFile);
constexpr uint32_t kWusaLimitMs = 45000;

// Whether the download location may be used: https, or http on a loopback host.
bool updateLocationAllowed(const std::string& location);
std::string updateAddress(const std::string& location, const std::string& package);

void installRuntimeUpdate(RunState& s, const std::string& address);
// The step after the "DOWNLOAD" entry: the question, the OS update, the redistributable.
void runtimeStep(RunState& s, const std::string& redistributable);

void placeDesktopLink(RunState& s, const std::string& target, const std::string& folder,
                      const std::string& name, bool remove);
void placeStartMenuEntry(RunState& s, const std::string& target, const std::string& folder,
                         const std::string& name, bool remove);
void placeShellLinkEntry(RunState& s, const std::string& linkTarget, const std::string& linkFile,
                         bool remove);

// A service name that package data may ask to delete: not empty, not "*", no "\" or "/".
bool serviceNameAllowed(const std::string& name);
// Whether a service's binary path (possibly quoted, with arguments) lies inside the folder.
bool binaryInsideFolder(const std::string& binaryPath, const std::string& folder);
void removeNtService(RunState& s, const std::string& name);

// Text helpers: the part before the last backslash (empty without one), case-insensitive
// comparison of ANSI paths.
std::string folderPart(const std::string& path);
std::string lowerAscii(std::string s);

}  // namespace setup
