/*
 * Starts the setup program, shows its dialog and runs an install or uninstall pass on a worker
 * thread. removeMain checks the Windows version and opens the modal dialog; WM_INITDIALOG has
 * openPackage read the package from the program's own file, and the button starts or stops a pass.
 * The worker reports its end by posting kPassDone, and the dialog procedure then decides whether
 * to close. Both threads share one Program object, and the window asks the worker to end through
 * state.stop.
 */
#include "dialog_win32.h"

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>

#include "files.h"
#include "operations.h"
#include "paths.h"

namespace setup {

namespace {

constexpr UINT kPassDone = WM_APP + 1;  // wParam: whether the dialog ends

// Members are initialised in this order, so actions and env must stay ahead of state, which is
// built from them. The dialog and the worker hold the object's address; it must outlive both.
struct Program {
  HINSTANCE instance = nullptr;
  Win32Actions actions;
  ProcessEnvironment env;
  RunState state{actions, env};
  std::unique_ptr<DiskFile> package;
  HANDLE worker = nullptr;
  bool autostart = false;
  // Makes kPassDone end the dialog even when the pass itself would leave it open.
  bool closing = false;
  explicit Program(BoxFunction box) : actions(std::move(box)) {}
};

// Turns "C:\Temp\" into "C:\Temp", so that folders compare equal and a name can be joined with one
// backslash.
std::string withoutTrailingBackslash(std::string s) {
  if (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

bool isWow64() {
#ifdef _WIN64
  // The x86_64 test build stands for the 32-bit program on 64-bit Windows.
  return true;
#else
  using Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
  // Looked up at run time because old Windows versions lack it; a missing function counts as not
  // WOW64.
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), "IsWow64Process")));
  BOOL wow = FALSE;
  return fn && fn(GetCurrentProcess(), &wow) && wow;
#endif
}

void restrictDllSearch() {
  using Fn = BOOL(WINAPI*)(DWORD);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32"), "SetDefaultDllDirectories")));
  if (fn) fn(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
  else SetDllDirectoryA("");
}

// A zero wait only polls. The handle of a finished thread is signalled, so one kept from an
// earlier pass counts as not running.
bool workerRunning(Program& p) {
  return p.worker && WaitForSingleObject(p.worker, 0) == WAIT_TIMEOUT;
}

DWORD WINAPI setupWorker(void* arg) {
  Program& p = *static_cast<Program*>(arg);
  RunState& s = p.state;
  // COM is set up per thread, and creating shell links needs it here.
  CoInitialize(nullptr);
  p.actions.setButton("Stop");
  p.actions.setProgressRange(s.header.count());
  p.actions.setProgress(0);
  const bool ok = runPackage(s);
  const bool ends = finishPass(s, ok);
  CoUninitialize();
  PostMessageA(p.actions.dialog, kPassDone, ends ? 1 : 0, 0);
  return 0;
}

void startOrStop(Program& p) {
  if (workerRunning(p)) {
    p.state.stop = true;
    return;
  }
  // Cleared before the thread exists, or a pass after a stopped one would see the old request.
  p.state.stop = false;
  if (p.worker) CloseHandle(p.worker);
  p.worker = CreateThread(nullptr, 0, setupWorker, &p, 0, nullptr);
  if (!p.worker) showError(p.state, "Thread error %d", static_cast<int>(GetLastError()));
}

void browseInstallFolder(Program& p) {
  if (p.state.header.uninstaller()) return;
  BROWSEINFOA info = {};
  info.hwndOwner = p.actions.dialog;
  info.lpszTitle = "Select Path";
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  LPITEMIDLIST item = SHBrowseForFolderA(&info);
  if (!item) return;
  char path[MAX_PATH] = {};
  if (SHGetPathFromIDListA(item, path))
    p.actions.setPathField(browsedInstallFolder(path, p.state.header.program()));
  CoTaskMemFree(item);
}

// Bit 0 of the mask is drive A, so the search starts at bit 2. With only D and E present the mask
// is 0x18: C tests 4, D tests 8 and is returned.
char firstDrive() {
  const DWORD drives = GetLogicalDrives();
  for (char d = 'C'; d <= 'Z'; ++d)
    if (drives & (1u << (d - 'A'))) return d;
  return 'C';
}

// False closes the dialog, either after an error or because a copy in the temporary folder takes
// over the uninstall.
bool openPackage(Program& p, HWND dialog) {
  RunState& s = p.state;
  Win32Actions& a = p.actions;
  s.abort = false;
  char buf[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, buf, MAX_PATH);
  s.ownPath = buf;
  GetTempPathA(MAX_PATH, buf);
  s.tempFolder = lowerAscii(withoutTrailingBackslash(buf));
  s.startFolder = lowerAscii(withoutTrailingBackslash(a.currentFolder()));

  uint32_t err = 0;
  p.package = DiskFile::openRead(s.ownPath, err);
  if (!p.package) {
    showError(s, kOpenArchive, static_cast<int>(err), s.ownPath.c_str());
    return false;
  }
  s.package = p.package.get();
  if (!readHeader(*p.package, s.header) || headerProblem(s.header)) {
    showError(s, "%s", kNoFiles);
    return false;
  }

  const bool uninstall = s.header.uninstaller();
  if (uninstall) {
    EnableWindow(GetDlgItem(dialog, kPathField), FALSE);
    if (s.startFolder != s.tempFolder) {
      // The uninstaller removes its own folder: it works from a copy in the temporary folder.
      p.package.reset();
      // A plain pointer to what p.package owned, so it must be cleared along with it.
      s.package = nullptr;
      const size_t slash = s.ownPath.rfind('\\');
      // For "C:\App\remove.exe" slash is 6 and the name starts at 7. Without a backslash npos + 1
      // wraps to 0 and the whole path is the name.
      const std::string copyPath = withoutTrailingBackslash(buf) + "\\" + s.ownPath.substr(slash + 1);
      if (!CopyFileA(s.ownPath.c_str(), copyPath.c_str(), FALSE)) {
        showError(s,
                  "Any Installation or De-Installation of this program is just running\n"
                  "Please wait until finshing and try it again ...");
      } else {
        runProgram(s, copyPath, s.commandLine, false, true);
      }
      return false;
    }
  } else {
    s.image.assign(kImageSize, 0);
    if (!p.package->seek(0) || !p.package->readExact(s.image.data(), kImageSize)) {
      showError(s, "%s", kNoFiles);
      return false;
    }
  }

  const std::string caption = formatMessage(uninstall ? "De-Installation %s %s" : "Installation %s %s",
                                            s.header.program().c_str(), s.header.version().c_str());
  SetWindowTextA(dialog, caption.c_str());
  HICON icon = LoadIconA(p.instance, MAKEINTRESOURCEA(kIconId));
  SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SetDlgItemTextA(dialog, kPathLabel, "Full Path");
  a.setButton(uninstall ? "Uninstall" : "Install");
  a.setStatus(readyHint(s.header));

  HKEY shell = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kShellFoldersKey, 0, KEY_READ, &shell) != ERROR_SUCCESS) {
    showError(s, "Cannot open registry: %s", kShellFoldersKey);
    return false;
  }
  RegCloseKey(shell);
  const std::string programKey = programKeyPath(s.header);
  if (uninstall && !a.keyExists(programKey)) {
    showError(s, "Cannot open registry: %s", programKey.c_str());
    return false;
  }
  std::string folder;
  // The folder recorded under the program's key wins over the default.
  if (auto v = a.readValue(programKey, "InstallFolder")) folder = *v;
  else folder = defaultInstallFolder(s.header, firstDrive());
  a.setPathField(folder);
  a.setProgressRange(s.header.count());
  return true;
}

INT_PTR CALLBACK setupDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored it; a dialog gets messages before that, hence the checks
  // of p.
  Program* p = reinterpret_cast<Program*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG:
      p = reinterpret_cast<Program*>(lParam);
      SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
      p->actions.dialog = dialog;
      if (!openPackage(*p, dialog)) EndDialog(dialog, 0);
      else if (p->autostart) startOrStop(*p);
      return 0;
    case WM_CLOSE:
      if (p && workerRunning(*p)) {
        // A stop request: the program ends once the worker has finished its entry.
        p->state.stop = true;
        p->closing = true;
        return 0;
      }
      EndDialog(dialog, 0);
      return 0;
    case kPassDone:
      if (wParam || (p && p->closing)) EndDialog(dialog, wParam ? 1 : 0);
      return 0;
    case WM_DESTROY:
      if (p) {
        p->package.reset();
        p->state.package = nullptr;
        p->state.image.clear();
      }
      return 0;
    case WM_COMMAND:
      if (!p) return 0;
      if (LOWORD(wParam) == kButton) startOrStop(*p);
      else if (LOWORD(wParam) == kBrowseButton) browseInstallFolder(*p);
      return 0;
  }
  return 0;
}

}  // namespace

// Answers 1 when the Windows version is refused or the window cannot open, otherwise 0, even after
// a failed pass.
int removeMain(HINSTANCE instance, const char* commandLine, BoxFunction box) {
  restrictDllSearch();
  auto program = std::make_unique<Program>(std::move(box));
  Program& p = *program;
  p.instance = instance;
  RunState& s = p.state;

  OSVERSIONINFOA basic = {};
  basic.dwOSVersionInfoSize = sizeof basic;
  unsigned major = 0, minor = 0;
  if (GetVersionExA(&basic)) major = basic.dwMajorVersion, minor = basic.dwMinorVersion;
  OSVERSIONINFOEXA extended = {};
  extended.dwOSVersionInfoSize = sizeof extended;
  // Very old systems reject the larger structure, so the basic answer stands unless this call
  // succeeds.
  if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&extended)))
    major = extended.dwMajorVersion, minor = extended.dwMinorVersion;
  const VersionChoice choice = chooseOsUpdate(major, minor, isWow64());
  if (!choice.refusal.empty()) {
    showError(s, "%s", choice.refusal.c_str());
    return 1;
  }
  s.osUpdatePackage = choice.package;
  const char* location = std::getenv(kUpdateLocationVariable);
  s.updateLocation = location && *location ? location : kDefaultUpdateLocation;

  s.commandLine = commandLine ? commandLine : "";
  // Must be the whole command line. openPackage hands the same text to the uninstaller's copy,
  // which then starts its pass by itself too.
  if (s.commandLine == "autostart") {
    Sleep(500);
    p.autostart = true;
  }
  // The progress bar's class must be registered before the dialog is created, or its creation
  // fails.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  const INT_PTR ended = DialogBoxParamA(instance, MAKEINTRESOURCEA(kDialogId), nullptr, setupDialogProc,
                                        reinterpret_cast<LPARAM>(&p));
  if (ended == -1) {
    // No window (no display, no desktop): nothing was done, and whoever started us must know.
    showError(s, "Cannot open the setup window (error %lu).", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  // A window closed during a pass: the worker finishes its entry first.
  if (p.worker) {
    // The thread works on p, which is destroyed on return.
    WaitForSingleObject(p.worker, INFINITE);
    CloseHandle(p.worker);
  }
  return 0;
}

}  // namespace setup

