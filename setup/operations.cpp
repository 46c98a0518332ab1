/*
 * Carries out the system changes of a pass: folders, program starts, a runtime update, links and
 * service removal. These effects go through s.actions, so the same code can run over a recording
 * fake, while the path and address helpers work on strings alone. Failures shown to the user go
 * through showError, which sets s.abort and returns, leaving the caller to stop itself. Relative
 * paths depend on the current folder, which createFolders and runProgram change as they go.
 */
#include "operations.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace setup {

namespace {

// Text that does not fit the buffer is cut without any error, so callers receive its beginning.
std::string vformat(const char* format, va_list args) {
  // The last byte stays zero: a cut text is terminated whichever C library formats it.
  char buf[kMaxMessage] = {};
  std::vsnprintf(buf, sizeof buf - 1, format, args);
  return buf;
}

}  // namespace

std::string formatMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

void showError(RunState& s, const char* format, ...) {
  s.abort = true;
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  s.actions.messageBox("Error", text, Box::Error);
}

std::string folderPart(const std::string& path) {
  const size_t at = path.rfind('\\');
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

// Only A to Z change, so the result does not depend on the locale and bytes above 127 stay as they
// are.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void normalizePath(std::string& path) {
  size_t begin = path.find_first_not_of(" \t");
  if (begin == std::string::npos) {
    path.clear();
    return;
  }
  size_t end = path.find_last_not_of(" \t");
  std::string in = path.substr(begin, end - begin + 1);
  for (char& c : in)
    if (c == '/') c = '\\';
  // Each character is judged against the one before it in the input, kept or dropped.
  std::string out;
  // Tests look at the input, not at what was kept. In "C:\x..y" the second dot follows a dot and
  // goes, giving "C:\x.y"; in "C:\.hidden" the dot follows a separator and goes, giving
  // "C:\hidden".
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (i > 0) {
      const char prev = in[i - 1];
      if ((c == '\\' && prev == '\\') || (c == '.' && prev == '.') || (c == '.' && prev == '\\'))
        continue;
    }
    out.push_back(c);
  }
  if (!out.empty() && out.back() == '\\') out.pop_back();
  // What dropping a relative part leaves ("C:\a\..\b" gives "C:\a\\b"): one separator.
  std::string single;
  for (char c : out)
    if (!(c == '\\' && !single.empty() && single.back() == '\\')) single.push_back(c);
  path = single;
}

// Cuts the path at each backslash and once more at its end: "a\b\c" gives "a", "a\b" and "a\b\c",
// so a parent exists before its child. The current folder is set first because relative prefixes
// are resolved against it, and it stays changed afterwards.
bool createFolders(RunState& s, const std::string& path, bool protect) {
  s.actions.setCurrentFolder(s.installFolder);
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\') continue;
    const std::string prefix = path.substr(0, i);
    if (prefix.empty()) continue;
    const uint32_t err = s.actions.createFolder(prefix, protect && i == path.size());
    // Existing folders are normal here, and a drive or system folder along the path may answer
    // with access denied, so neither ends the walk.
    if (err == 0 || err == kErrorAlreadyExists || err == kErrorAccessDenied) continue;
    showError(s, "Error: %i\nCannot create directory: %s", static_cast<int>(err), prefix.c_str());
    return false;
  }
  return true;
}

// Works from the deepest folder up: "a\b\c", then "a\b", then "a". Results are ignored, since a
// folder still in use is expected to stay. The current folder is not set here, so a relative path
// needs the caller to have set it.
void removeEmptyFolders(RunState& s, const std::string& folder) {
  if (folder.empty()) return;
  s.actions.removeFolder(folder);
  for (size_t i = folder.size(); i-- > 0;)
    if (folder[i] == '\\' && i > 0) s.actions.removeFolder(folder.substr(0, i));
}

void runProgram(RunState& s, const std::string& program, const std::string& params, bool hidden,
                bool status, uint32_t limitMs) {
  const std::string folder = folderPart(program);
  // Set before the start, so that the program begins in its own folder. A bare name such as
  // "Wusa.exe" leaves the current folder alone.
  if (program.find('\\') != std::string::npos) s.actions.setCurrentFolder(folder);
  uint64_t process = 0;
  const uint32_t err = s.actions.start(program, params, folder, hidden, process);
  if (status) s.actions.setStatus(formatMessage("%s is executed ...", program.c_str()));
  if (err != 0) {
    showError(s, "Error %i\nCannot execute\n%s", static_cast<int>(err), program.c_str());
    return;
  }
  if (hidden) {
    if (status) s.actions.setStatus(formatMessage("Please wait! %s is executed ...", program.c_str()));
    // A program past its limit is ended without an error box, and the pass goes on. The handle is
    // closed below in either case, and also for visible programs, which are not waited for.
    if (!s.actions.wait(process, limitMs)) s.actions.terminate(process, 1);
  }
  s.actions.closeProcess(process);
}

std::string downloadFileName(const std::string& address) {
  const size_t at = address.rfind('/');
  return at == std::string::npos ? "tmp.msu" : address.substr(at + 1);
}

std::string downloaderParams(const std::string& address, const std::string& localFile) {
  return address + " -O \"" + localFile + "\"";
}

std::string wusaParams(const std::string& localFile) {
  return "\"" + localFile + "\" /quiet /norestart";
}

bool updateLocationAllowed(const std::string& location) {
  const std::string l = lowerAscii(location);
  if (l.starts_with("https://")) return l.size() > 8;
  if (!l.starts_with("http://")) return false;
  std::string host = l.substr(7, l.find_first_of("/?#", 7) - 7);
  if (host.starts_with("[")) return host.starts_with("[::1]");
  host = host.substr(0, host.find(':'));
  // The digits-and-dots test refuses names that merely begin like a loopback address, such as
  // "127.0.0.1.evil.example".
  return host == "localhost" ||
         (host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos);
}

std::string updateAddress(const std::string& location, const std::string& package) {
  if (location.empty() || location.back() == '/') return location + package;
  return location + "/" + package;
}

// Downloads into the current folder, where wget.exe is expected too. A failed start of the
// download shows an error box but does not return here; the hold on the local file then decides
// whether Wusa.exe runs.
void installRuntimeUpdate(RunState& s, const std::string& address) {
  const std::string name = downloadFileName(address);
  s.actions.setStatus(formatMessage("Download: %s ...", name.c_str()));
  const std::string folder = s.actions.currentFolder();
  const std::string local = folder + "\\" + name;
  runProgram(s, folder + "\\wget.exe", downloaderParams(address, local), true, false);
  // Checked where it was written, and held with read sharing only until Wusa.exe has ended.
  const uint64_t hold = s.actions.holdSignedFile(local);
  if (!hold) return;
  s.actions.setStatus(formatMessage("Install Windows Update: %s ...", name.c_str()));
  runProgram(s, "Wusa.exe", wusaParams(local), true, false, kWusaLimitMs);
  s.actions.releaseHold(hold);
}

void runtimeStep(RunState& s, const std::string& redistributable) {
  const Answer a = s.actions.messageBox(
      "Info",
      "PHP 7 requires Microsoft VC++ 2019 Runtime environment.\r\n"
      "If you press Yes then VC++ 2019 Runtime environment will install now.\r\n"
      "Take care that you have a working internet connection!\r\n\r\n"
      "This may take one minute. Dont stop!\r\n\r\n"
      "Press No to skip (re)installation of VC++ 2019 Runtime environment. You have to install "
      "it manually.",
      Box::Question);
  if (a != Answer::Yes) return;
  // A location that is neither https nor loopback http is not used: no OS update then.
  if (!s.osUpdatePackage.empty() && updateLocationAllowed(s.updateLocation))
    installRuntimeUpdate(s, updateAddress(s.updateLocation, s.osUpdatePackage));
  s.actions.setStatus("Please wait! Microsoft VC++ 2019 Runtime environment installing ...");
  runProgram(s, redistributable, "/q", true, false);
}

void placeDesktopLink(RunState& s, const std::string& target, const std::string& folder,
                      const std::string& name, bool remove) {
  const auto desktop = s.actions.shellFolder("Desktop");
  if (!desktop) {
    showError(s, "Cannot localize Desktop-Path.");
    return;
  }
  const std::string link = formatMessage("%s\\%s.lnk", desktop->c_str(), name.c_str());
  if (remove) {
    s.actions.deleteFile(link);
  } else if (s.actions.createShellLink(target, folder, link, "") < 0) {
    showError(s, "Cannot create Desktop-Shortcut: %s", name.c_str());
  }
}

void placeStartMenuEntry(RunState& s, const std::string& target, const std::string& folder,
                         const std::string& name, bool remove) {
  const auto programs = s.actions.shellFolder("Programs");
  if (!programs) {
    showError(s, "Cannot localize Program-Directory.");
    return;
  }
  const std::string vendor = s.header.vendor();
  const std::string vendorFolder = *programs + "\\" + vendor;
  const std::string programFolder =
      (vendor.empty() ? *programs : vendorFolder) + "\\" + s.header.program();
  // createFolders has already shown its error box when it fails, so no second one is needed.
  if (!remove && !createFolders(s, programFolder)) return;
  const std::string link = programFolder + "\\" + name + ".lnk";
  if (remove) {
    s.actions.deleteFile(link);
    // The program folder goes first, because the vendor folder cannot be empty while it still
    // contains it.
    s.actions.removeFolder(programFolder);
    // With an empty vendor there is no vendor folder: the programs folder itself stays.
    if (!vendor.empty()) s.actions.removeFolder(vendorFolder);
  } else if (s.actions.createShellLink(target, folder, link, "") < 0) {
    showError(s, "Cannot create Start-Menu entry: %s", name.c_str());
  }
}

void placeShellLinkEntry(RunState& s, const std::string& linkTarget, const std::string& linkFile,
                         bool remove) {
  if (remove) {
    s.actions.deleteFile(linkFile);
    return;
  }
  // A negative result means failure, as with an HRESULT. The target's own folder becomes the
  // working folder of the link.
  if (s.actions.createShellLink(linkTarget, folderPart(linkTarget), linkFile, "") < 0)
    showError(s, "Cannot create symbolic link: %s", linkFile.c_str());
}

bool serviceNameAllowed(const std::string& name) {
  return !name.empty() && name != "*" && name.find_first_of("\\/") == std::string::npos;
}

bool binaryInsideFolder(const std::string& binaryPath, const std::string& folder) {
  // For a text of blanks only, find_first_not_of gives npos; min turns that into the size, so
  // substr returns an empty string instead of throwing.
  std::string path = binaryPath.substr(std::min(binaryPath.size(), binaryPath.find_first_not_of(' ')));
  if (path.starts_with("\"")) {
    const size_t close = path.find('"', 1);
    if (close == std::string::npos) return false;
    // Only the part between the quotes counts, so a folder named in the arguments cannot make the
    // service match.
    path = path.substr(1, close - 1);
  }
  if (path.starts_with("\\??\\")) path = path.substr(4);
  for (char& c : path)
    if (c == '/') c = '\\';
  const std::string p = lowerAscii(path);
  if (folder.empty() || p.find("\\..") != std::string::npos) return false;
  // The added backslash makes the match end at a folder name: "C:\Prog" does not match
  // "C:\Program\svc.exe". Without quotes the arguments are still in the text, but only its
  // beginning is compared.
  return p.starts_with(lowerAscii(folder) + "\\");
}

// Refusals are silent: a name that is not allowed, a service that is not found, or a binary
// elsewhere leaves everything unchanged. The binary path is checked before the stop, so a service
// outside the install folder is not even interrupted.
void removeNtService(RunState& s, const std::string& name) {
  if (!serviceNameAllowed(name)) return;
  const auto binary = s.actions.serviceBinary(name);
  if (!binary || !binaryInsideFolder(*binary, s.installFolder)) return;
  s.actions.stopService(name, 10000);
  // The event-log source goes only with its service.
  if (s.actions.deleteService(name)) s.actions.deleteEventLogSource(name);
}

}  // namespace setup
