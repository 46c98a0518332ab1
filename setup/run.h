// The run state of one remove process and the pass over its package.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "actions.h"
#include "package.h"
#include "placeholders.h"

namespace setup {

struct RunState {
  RunState(Actions& a, Environment& e) : actions(a), env(e) {}
  Actions& actions;
  Environment& env;
  InFile* package = nullptr;
  Header header;
  std::vector<uint8_t> image;  // setup only: the first kImageSize bytes of the own file
  std::string installFolder;
  std::string ownPath, tempFolder, startFolder, commandLine;
  std::string osUpdatePackage;  // empty: none
  std::string updateLocation;   // where the OS update packages are downloaded from
  std::atomic<bool> abort{false};
  std::atomic<bool> stop{false};
  uint32_t progress = 0;
};

// The OS update package for a Windows version, or a refusal text (then the program ends with
// exit code 1).
struct VersionChoice {
  std::string package;
  std::string refusal;
};
VersionChoice chooseOsUpdate(unsigned major, unsigned minor, bool wow64);

inline constexpr const char* kUpdateLocationVariable = "VELUNOR_REMOVE_UPDATE_URL";
inline constexpr const char* kDefaultUpdateLocation =
    "https://download.ostravin.example/windows-update/";

// A hint of the dialog: what the button does.
std::string readyHint(const Header& h);

// One pass: install or uninstall every entry. Answers true on success (a stop included).
bool runPackage(RunState& s);

// The value table written at the end of an install, in its order: key, name, value.
struct RegistryValue {
  std::string key, name, value;
};
std::vector<RegistryValue> registryValues(const Header& h, const std::string& installFolder);

// Whether a folder may be removed whole: not a drive root or drive-relative folder, not one of
// the guarded folders, not a folder above one of them.
bool mayRemoveWhole(const std::string& folder, const std::vector<std::string>& guarded);

// Whether an entry path (not ABSOLUTE_PATH) stays inside the install folder: not rooted, no
// drive, no ".." part.
bool relativePathSafe(const std::string& path);

}  // namespace setup

namespace setup {

// What the header must hold before a pass can start: nullptr, or the error box's text.
const char* headerProblem(const Header& h);

// The end of a worker's pass: the success box, the hand-over of a stopped setup to its
// uninstaller, or the dialog made ready again. Answers whether the dialog ends.
bool finishPass(RunState& s, bool succeeded);

}  // namespace setup
