/*
 * Installs or uninstalls a package in one forward pass and supplies the checks and tables that the
 * pass needs. runPackage reads entry heads in turn: an install writes payloads and copies the
 * heads into the uninstaller, and an uninstall reads that head list back and undoes it. Both
 * directions share RunState, where abort follows an error and makes the pass fail, while stop ends
 * it after the current entry and still counts as success. finishPass comes after runPackage and
 * turns its answer into what the user sees. The package must be open and its header read before
 * the pass begins.
 */
#include "run.h"

#include <cstring>

#include "operations.h"
#include "paths.h"

namespace setup {

// Version 6.1 with wow64 set gives "Windows6.1-KB2999226-x64.msu". Versions that match no line,
// such as 10.0, get an empty package and an empty refusal: nothing to install and nothing to
// refuse.
VersionChoice chooseOsUpdate(unsigned major, unsigned minor, bool wow64) {
  const char* arch = wow64 ? "x64" : "x86";
  auto pkg = [&](const char* stem) { return VersionChoice{std::string(stem) + arch + ".msu", {}}; };
  if (major == 6 && minor == 3) return pkg("Windows8.1-KB2999226-");
  if (major == 6 && minor == 2) return pkg("Windows8-RT-KB2999226-");
  if (major == 6 && minor == 1) return pkg("Windows6.1-KB2999226-");
  if (major == 6 && minor == 0) return pkg("Windows6.0-KB2999226-");
  if (major == 5 && (minor == 1 || minor == 2))
    return {{},
            "Windows XP is not supported by PHP 7.\n\nTake PHP 5.4.45: "
            "https://download.ostravin.example/ostravin-php-5.4.45-setup.exe"};
  if (major == 5 && minor == 0)
    return {{},
            "Windows 2000 is not supported by PHP 7.\n\nTake PHP 5.2.6: "
            "https://download.ostravin.example/ostravin-php-5.2.6-setup.exe"};
  return {};
}

std::string readyHint(const Header& h) {
  return h.uninstaller() ? "Press Uninstall to remove program from selected directory ..."
                         : "Press Install to install program into selected directory ...";
}

const char* headerProblem(const Header& h) {
  if (!h.magicOk()) return kNoFiles;
  // Its keys would be "SOFTWARE\" itself.
  if (h.program().empty()) return kNoFiles;
  return nullptr;
}

// runPackage writes the values in this order and gives up at the first failure, so those before it
// stay written.
std::vector<RegistryValue> registryValues(const Header& h, const std::string& folder) {
  // Both paths come from the header alone, so an uninstall finds the same keys without having
  // stored them.
  const std::string program = programKeyPath(h), uninstall = uninstallKeyPath(h);
  return {{program, "InstallFolder", folder},
          {program, "Program", h.program()},
          {program, "Version", h.version()},
          {uninstall, "UninstallString", folder + "\\" + kUninstallerName},
          {uninstall, "DisplayName", h.program() + " " + h.version()},
          {uninstall, "DisplayVersion", h.version()},
          {uninstall, "Publisher", h.vendor()},
          {uninstall, "InstallLocation", folder}};
}

namespace {

// Brings different spellings of a folder to one form: "C:/Prog/" becomes "c:\prog". A drive root
// loses its backslash too, so "C:\" becomes "c:", a form mayRemoveWhole tests for.
std::string comparable(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  p = lowerAscii(p);
  while (!p.empty() && p.back() == '\\') p.pop_back();
  return p;
}

}  // namespace

bool mayRemoveWhole(const std::string& folder, const std::vector<std::string>& guarded) {
  const std::string f = comparable(folder);
  if (f.empty()) return false;
  // Drive roots and drive-relative folders ("C:", "C:\", "C:x").
  if (f.size() >= 2 && f[1] == ':' && (f.size() == 2 || f[2] != '\\')) return false;
  // A bare name such as "prog" depends on the current folder, so what would be deleted is not
  // fixed.
  if (f.find('\\') == std::string::npos) return false;
  for (const auto& g : guarded) {
    const std::string gc = comparable(g);
    if (gc.empty()) continue;
    if (f == gc || gc.starts_with(f + "\\")) return false;
  }
  return true;
}

bool relativePathSafe(const std::string& path) {
  if (path.empty()) return true;
  if (path[0] == '\\' || path[0] == '/') return false;
  // "C:x" does not begin with a slash and yet names a drive.
  if (path.find(':') != std::string::npos) return false;
  size_t start = 0;
  // The index goes up to path.size() so that the final part is checked too. In "x\.." the
  // separator at 1 moves start to 2, and at i = 4 the two characters from there match "..".
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
    if (path.compare(start, i - start, "..") == 0 && i - start == 2) return false;
    start = i + 1;
  }
  return true;
}

namespace {

bool writeTarget(RunState& s, const std::string& target, const Payload& p) {
  uint32_t err = 0;
  auto file = s.actions.createFile(target, err);
  if (!file) {
    showError(s, "Cannot create file: %s", target.c_str());
    return false;
  }
  if (!file->write(p.data.get(), p.size)) {
    // A file cut short is not left behind as though it were complete.
    file.reset();
    // The file object was released first, since Windows normally refuses to delete a file that is
    // still held open.
    s.actions.deleteFile(target);
    showError(s, "Cannot create file: %s", target.c_str());
    return false;
  }
  return true;
}

void removeEntry(RunState& s, const EntryHead& e, const std::string& name,
                 const std::string& target, const std::string& folder) {
  // The final true asks the helper to take its item away. The service goes before the file,
  // because a running service can keep its program locked.
  if (e.flags & START_MENU_ENTRY) placeStartMenuEntry(s, target, s.installFolder, name, true);
  if (e.flags & DESKTOP_LINK) placeDesktopLink(s, target, s.installFolder, name, true);
  if (e.flags & RUN_HIDDEN) removeNtService(s, name);
  if (e.flags & SHELL_LINK) placeShellLinkEntry(s, name, target, true);
  const uint32_t err = s.actions.deleteFile(target);
  // Other errors, a missing file among them, raise no box, so an uninstall can be repeated over a
  // folder that is already partly emptied.
  if (err == 0) {
    removeEmptyFolders(s, folder);
  } else if (err == kErrorSharingViolation || err == kErrorAccessDenied) {
    showError(s, "Error: %i\n%s\nis still in use and cannot be deleted.", static_cast<int>(err),
              target.c_str());
  }
  s.actions.setProgress(++s.progress);
}

}  // namespace

bool runPackage(RunState& s) {
  Actions& a = s.actions;
  const bool uninstall = s.header.uninstaller();
  // Stop is not cleared: if it was raised before the pass began, no entry is handled.
  s.abort = false;
  s.progress = 0;
  a.setProgress(0);
  s.package->seek(kEntriesOffset);

  // The text is clipped, normalized and written back, so the field shows the folder really used.
  std::string folder = a.pathField().substr(0, kMaxPath - 1);
  normalizePath(folder);
  a.setPathField(folder);
  s.installFolder = folder;
  const PlaceholderValues values = PlaceholderValues::from(s.header, folder);

  std::unique_ptr<OutFile> uninstallerFile;
  std::unique_ptr<UninstallerWriter> writer;
  if (!uninstall && createFolders(s, folder, true)) {
    const std::string path = folder + "\\" + kUninstallerName;
    uint32_t err = 0;
    // If this fails, showError sets abort and the loop below is never entered.
    uninstallerFile = a.createFile(path, err);
    if (!uninstallerFile) {
      // Without its uninstaller nothing may be installed: it could not be undone.
      showError(s, "Cannot create file: %s", path.c_str());
    } else {
      writer = std::make_unique<UninstallerWriter>(*uninstallerFile);
      writer->begin(s.image.data(), static_cast<uint32_t>(s.image.size()), s.header);
    }
  }

  const std::string remembered = a.currentFolder();
  a.setCurrentFolder(folder);

  while (!s.abort && !s.stop) {
    EntryHead e;
    const ReadStatus st = readEntryHead(*s.package, e);
    if (st == ReadStatus::End) break;
    if (st == ReadStatus::Corrupt) {
      showError(s, "%s", kCorruptRead);
      break;
    }
    // An uninstaller's heads carry the flags of the install, so removal is forced here.
    if (uninstall) e.flags |= REMOVE;
    // The head is recorded before its placeholders are expanded and before its file is written, so
    // an entry that is cut short can still be undone.
    if (writer) writer->addEntry(e);

    std::string path, name, missing;
    if (expandPlaceholders(e.path(), path, values, s.env, &missing) < 0 ||
        expandPlaceholders(e.name(), name, values, s.env, &missing) < 0) {
      showError(s, kMissingVariable, missing.c_str());
      break;
    }
    const bool absolute = (e.flags & ABSOLUTE_PATH) != 0;
    // Package data names paths under the install folder and nowhere else.
    if (!absolute && !relativePathSafe(path)) {
      showError(s, "%s", kCorruptRead);
      break;
    }
    const std::string target = absolute ? path : folder + "\\" + path;
    a.setStatus(target);
    const std::string entryFolder = folderPart(path);

    if (e.flags & REMOVE) {
      // Files at absolute paths are left in place. This branch reads no payload, so a setup entry
      // marked REMOVE must carry none, or its data would be taken for the next head.
      if (absolute) continue;
      removeEntry(s, e, name, target, entryFolder);
      continue;
    }

    uint32_t flags = e.flags;
    if (flags & SHELL_LINK) {
      if (!absolute) createFolders(s, entryFolder);
      flags |= NO_PAYLOAD;
    }
    if (!(flags & NO_PAYLOAD)) {
      Payload p;
      // The payload is read even when an existing file is kept, because the next head starts right
      // after it.
      if (const char* err = readPayload(*s.package, p)) {
        showError(s, "%s", err);
      } else {
        if (absolute || createFolders(s, entryFolder)) {
          if (!((flags & KEEP_EXISTING) && a.fileExists(target))) writeTarget(s, target, p);
        }
        a.setProgress(++s.progress);
        if (!s.abort && !s.stop && name == "DOWNLOAD") runtimeStep(s, target);
      }
    }
    // Stop is not tested here: the current entry still gets its links and program start, and the
    // loop condition ends the pass afterwards.
    if (s.abort) break;

    if (flags & START_MENU_ENTRY) placeStartMenuEntry(s, target, folder, name, false);
    if (flags & DESKTOP_LINK) placeDesktopLink(s, target, folder, name, false);
    if (flags & (RUN | RUN_HIDDEN)) runProgram(s, target, "", (flags & RUN_HIDDEN) != 0, true);
    if (flags & SHELL_LINK) placeShellLinkEntry(s, name, target, false);
  }

  // The writer was built on the file, so it goes first.
  writer.reset();
  uninstallerFile.reset();
  if (s.abort) {
    a.setCurrentFolder(remembered);
    return false;
  }

  if (!uninstall) {
    // A stopped install gets its values as well, so the partial program is registered with its
    // uninstaller.
    for (const auto& v : registryValues(s.header, folder)) {
      if (a.writeValue(v.key, v.name, v.value) != 0) {
        showError(s, "Cannot write registry: %s = %s", v.name.c_str(), v.value.c_str());
        return false;
      }
    }
    return true;
  }

  // Windows does not remove a folder that is a process's current folder, so the pass steps out
  // before the deletions.
  a.setCurrentFolder(remembered);
  // A stopped uninstall keeps its uninstaller and keys, so it can be run again.
  if (s.stop) return true;
  a.deleteFile(folder + "\\" + kUninstallerName);
  a.deleteKey(programKeyPath(s.header));
  a.deleteKey(uninstallKeyPath(s.header));
  // A folder emptied by the entries goes without a question. Otherwise the user is asked only if
  // mayRemoveWhole allows it; if not, the leftovers stay.
  if (!a.removeFolder(folder) && a.fileExists(folder) && mayRemoveWhole(folder, a.guardedFolders())) {
    const std::string question =
        formatMessage("Do you want to remove the whole directory?\n\n%s", folder.c_str());
    if (a.messageBox("Info", question, Box::Question) == Answer::Yes) a.removeTree(folder);
  }
  if (!s.header.vendorFolder().empty()) a.removeFolder(folderPart(folder));
  return true;
}

bool finishPass(RunState& s, bool succeeded) {
  const bool uninstall = s.header.uninstaller();
  if (!succeeded) {
    // After a failure the dialog stays open for another try, so the button and hint get their
    // starting texts back.
    s.actions.setButton(uninstall ? "Uninstall" : "Install");
    s.actions.setStatus(readyHint(s.header));
    return false;
  }
  // A stopped pass is no success to report.
  if (s.header.showSuccess() && !s.stop)
    s.actions.messageBox("Info",
                         uninstall ? "De-Installation was successful." : "Installation was successful.",
                         Box::Info);
  if (!uninstall && s.stop)
    runProgram(s, s.installFolder + "\\" + kUninstallerName, "autostart", false, true);
  return true;
}

}  // namespace setup
