/*
 * Carries out the setup's system work through the Win32 ANSI calls: dialog, folders, programs,
 * shell links, services, signature check and registry. Without a dialog the display calls do
 * nothing and the path is kept in a member, so a pass can also run unattended, with ScriptedBoxes
 * answering its questions. Processes and held files leave here as 64-bit numbers in which 0 means
 * none; the caller gives them back through closeProcess and releaseHold. Registry work under
 * HKEY_LOCAL_MACHINE stays in the 32-bit view.
 */
#include "actions_win32.h"

#include <commctrl.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstring>

#include "files.h"
#include "paths.h"

namespace setup {

namespace {

// Every key of HKEY_LOCAL_MACHINE lies in the 32-bit view, the x86_64 test build's too.
constexpr REGSAM kView = KEY_WOW64_32KEY;

// Converts from the ANSI code page, for the few calls that take wide text. The length includes the
// terminator, which the last resize drops: "abc" gives 4, then 3 characters. If the conversion
// fails, one placeholder character is made and dropped again, so the result is empty.
std::wstring wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), n);
  w.resize(w.size() - 1);
  return w;
}

// Reads a string value of at most kMaxPath bytes. A longer value, a missing one or one of another
// type gives nullopt. A REG_EXPAND_SZ value is returned with its variables unexpanded.
std::optional<std::string> queryString(HKEY key, const char* name) {
  char buf[kMaxPath + 1] = {};
  DWORD size = kMaxPath;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
    return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // The registry does not promise a terminator on stored strings, so one is set behind the bytes
  // that were read; buf has one byte more than the query may fill.
  buf[size < sizeof buf ? size : kMaxPath] = '\0';
  return std::string(buf);
}

// Opens the service manager and one service, and closes both when it goes out of scope. A null
// service covers both failures, so callers test that alone. They pass just the rights they need on
// the service.
struct ServiceHandles {
  SC_HANDLE manager = nullptr, service = nullptr;
  ServiceHandles(const std::string& name, DWORD access) {
    manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager) service = OpenServiceA(manager, name.c_str(), access);
  }
  ~ServiceHandles() {
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
  }
};

// The organisation of the certificate that signed the file, as the trust check saw it.
bool signerIsMicrosoft(HANDLE stateData) {
  // Works on the state that WinVerifyTrust keeps between its verify and close calls, so it has to
  // run between those two.
  CRYPT_PROVIDER_DATA* data = WTHelperProvDataFromStateData(stateData);
  if (!data) return false;
  CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(data, 0, FALSE, 0);
  if (!signer) return false;
  // Entry 0 of the chain is the signer's own certificate; the ones after it belong to the issuers.
  CRYPT_PROVIDER_CERT* cert = WTHelperGetProvCertFromChain(signer, 0);
  if (!cert || !cert->pCert) return false;
  // A certificate without an organisation leaves an empty name, which fails the comparison below.
  char org[256] = {};
  CertGetNameStringA(cert->pCert, CERT_NAME_ATTR_TYPE, 0,
                     const_cast<char*>(szOID_ORGANIZATION_NAME), org, sizeof org);
  return std::strcmp(org, "Microsoft Corporation") == 0;
}

// Empties the folder depth first, then removes it. Failures on single entries are not reported on
// the spot: whatever remains makes the final RemoveDirectoryA fail, and that is the result.
bool removeTreeAt(const std::string& folder) {
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      // Following these two would recurse into the same folder again or climb into its parent.
      if (!std::strcmp(fd.cFileName, ".") || !std::strcmp(fd.cFileName, "..")) continue;
      const std::string path = folder + "\\" + fd.cFileName;
      const DWORD attrs = fd.dwFileAttributes;
      // DeleteFileA refuses a read-only file, so the attribute is cleared first.
      if (attrs & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesA(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
      if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A junction or symbolic link goes as a link; what it points at stays.
        if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || !RemoveDirectoryA(path.c_str()))
          DeleteFileA(path.c_str());
      } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        removeTreeAt(path);
      } else {
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(find, &fd));
    FindClose(find);
  }
  return RemoveDirectoryA(folder.c_str()) != 0;
}

}  // namespace

Answer systemMessageBox(HWND owner, const std::string& caption, const std::string& text, Box kind) {
  UINT style = MB_OK | MB_ICONINFORMATION;
  if (kind == Box::Error) style = MB_OK | MB_ICONERROR;
  if (kind == Box::Question) style = MB_YESNO | MB_ICONINFORMATION;
  const int r = MessageBoxA(owner, text.c_str(), caption.c_str(), style);
  if (kind != Box::Question) return Answer::Ok;
  // Anything other than Yes counts as No, also a box that could not be shown.
  return r == IDYES ? Answer::Yes : Answer::No;
}

// box_ is called with the arguments that systemMessageBox and ScriptedBoxes both take, so real and
// scripted answers are interchangeable here.
Answer Win32Actions::messageBox(const std::string& caption, const std::string& text, Box kind) {
  return box_(dialog, caption, text, kind);
}

void Win32Actions::setStatus(const std::string& text) {
  if (dialog) SetDlgItemTextA(dialog, kStatusLine, text.c_str());
}

void Win32Actions::setProgressRange(uint32_t count) {
  if (dialog) SendDlgItemMessageA(dialog, kProgressBar, PBM_SETRANGE32, 0, count);
}

void Win32Actions::setProgress(uint32_t position) {
  if (dialog) SendDlgItemMessageA(dialog, kProgressBar, PBM_SETPOS, position, 0);
}

void Win32Actions::setButton(const std::string& text) {
  if (dialog) SetDlgItemTextA(dialog, kButton, text.c_str());
}

std::string Win32Actions::pathField() {
  // Without a dialog, field takes the place of the edit box; setPathField writes to the same one
  // of the two.
  if (!dialog) return field;
  char buf[kMaxPath + 1] = {};
  GetDlgItemTextA(dialog, kPathField, buf, kMaxPath);
  return buf;
}

void Win32Actions::setPathField(const std::string& text) {
  if (dialog) SetDlgItemTextA(dialog, kPathField, text.c_str());
  else field = text;
}

std::string Win32Actions::currentFolder() {
  char buf[kMaxPath + 1] = {};
  const DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
  // A result as large as the buffer is the size needed, not a length. That case and a failure both
  // give an empty string.
  return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

bool Win32Actions::setCurrentFolder(const std::string& path) {
  return SetCurrentDirectoryA(path.c_str()) != 0;
}

uint32_t Win32Actions::createFolder(const std::string& path, bool protect) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
  PSECURITY_DESCRIPTOR sd = nullptr;
  // Administrators and SYSTEM full control, Users read and execute, nothing inherited from
  // above: the programs in it run elevated.
  if (protect && ConvertStringSecurityDescriptorToSecurityDescriptorA(
                     "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;GRGX;;;BU)", SDDL_REVISION_1,
                     &sd, nullptr))
    sa.lpSecurityDescriptor = sd;
  // The access list applies only to a folder created by this call. One that already exists is left
  // as it is and gives error 183, and a missing parent gives 3, since just the last folder of the
  // path is made.
  const BOOL ok = CreateDirectoryA(path.c_str(), sa.lpSecurityDescriptor ? &sa : nullptr);
  // Read before LocalFree, because a later system call may overwrite the last error.
  const DWORD err = ok ? 0 : GetLastError();
  if (sd) LocalFree(sd);
  return err;
}

bool Win32Actions::removeFolder(const std::string& path) {
  return RemoveDirectoryA(path.c_str()) != 0;
}

bool Win32Actions::removeTree(const std::string& path) {
  const DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  // A path that is itself a link loses just the link; the walk below would otherwise empty the
  // folder it points at.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveDirectoryA(path.c_str()) != 0;
  return removeTreeAt(path);
}

bool Win32Actions::fileExists(const std::string& path) {
  // Also true for a folder.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::unique_ptr<OutFile> Win32Actions::createFile(const std::string& path, uint32_t& err) {
  return DiskFile::create(path, err);
}

uint32_t Win32Actions::deleteFile(const std::string& path) {
  return DeleteFileA(path.c_str()) ? 0 : GetLastError();
}

uint32_t Win32Actions::start(const std::string& program, const std::string& params,
                             const std::string& folder, bool hidden, uint64_t& process) {
  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof info;
  // The first flag makes the shell hand over the process handle, which the caller must return
  // through closeProcess. The second keeps the shell from showing its own error box.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = dialog;
  info.lpFile = program.c_str();
  info.lpParameters = params.empty() ? nullptr : params.c_str();
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = hidden ? SW_HIDE : SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info)) {
    const DWORD err = GetLastError();
    // 0 means success to the caller, so a failure without an error code is reported as file not
    // found.
    return err ? err : ERROR_FILE_NOT_FOUND;
  }
  process = reinterpret_cast<uint64_t>(info.hProcess);
  return 0;
}

bool Win32Actions::wait(uint64_t process, uint32_t limitMs) {
  HANDLE h = reinterpret_cast<HANDLE>(process);
  // The shell can succeed without handing over a process. There is then nothing to wait for, and
  // it counts as ended.
  if (!h) return true;
  return WaitForSingleObject(h, limitMs == kNoLimit ? INFINITE : limitMs) == WAIT_OBJECT_0;
}

void Win32Actions::terminate(uint64_t process, uint32_t exitCode) {
  HANDLE h = reinterpret_cast<HANDLE>(process);
  // TerminateProcess returns before the process is gone, so up to five seconds are allowed for it
  // to end and let go of its files.
  if (h && TerminateProcess(h, exitCode)) WaitForSingleObject(h, 5000);
}

void Win32Actions::closeProcess(uint64_t process) {
  HANDLE h = reinterpret_cast<HANDLE>(process);
  if (!h) return;
  // The exit code can be read only while the handle is open. For a null process lastExitCode keeps
  // its earlier value.
  GetExitCodeProcess(h, &lastExitCode);
  CloseHandle(h);
}

// COM must already be initialised on the calling thread.
int32_t Win32Actions::createShellLink(const std::string& target, const std::string& folder,
                                      const std::string& linkFile, const std::string& description) {
  IShellLinkA* link = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link));
  if (FAILED(hr)) return hr;
  link->SetPath(target.c_str());
  link->SetDescription(description.c_str());
  link->SetWorkingDirectory(folder.c_str());
  IPersistFile* file = nullptr;
  hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  if (SUCCEEDED(hr)) {
    hr = file->Save(wide(linkFile.substr(0, kMaxPath)).c_str(), TRUE);
    if (SUCCEEDED(hr)) file->SaveCompleted(nullptr);
    file->Release();
  }
  link->Release();
  return hr;
}

bool readShellLink(const std::string& linkFile, std::string& target, std::string& folder) {
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link))))
    return false;
  IPersistFile* file = nullptr;
  bool ok = false;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(wide(linkFile).c_str(), STGM_READ))) {
      char path[MAX_PATH] = {}, dir[MAX_PATH] = {};
      // The raw form gives the target as it is stored, with variables unexpanded. Both outputs are
      // set once the link has loaded; before that they stay untouched.
      ok = SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
           SUCCEEDED(link->GetWorkingDirectory(dir, MAX_PATH));
      target = path;
      folder = dir;
    }
    file->Release();
  }
  link->Release();
  return ok;
}

std::optional<std::string> Win32Actions::shellFolder(const std::string& name) {
  // Only read: opened for reading.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kShellFoldersKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  auto v = queryString(key, name.c_str());
  RegCloseKey(key);
  return v;
}

std::optional<std::string> Win32Actions::serviceBinary(const std::string& name) {
  ServiceHandles h(name, SERVICE_QUERY_CONFIG);
  if (!h.service) return std::nullopt;
  DWORD needed = 0;
  // The first call just asks for the size. The path pointer in the result points into buf, so the
  // text is copied before buf goes away.
  QueryServiceConfigA(h.service, nullptr, 0, &needed);
  if (!needed) return std::nullopt;
  std::vector<uint8_t> buf(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data());
  if (!QueryServiceConfigA(h.service, config, needed, &needed) || !config->lpBinaryPathName)
    return std::nullopt;
  return std::string(config->lpBinaryPathName);
}

void Win32Actions::stopService(const std::string& name, uint32_t waitMs) {
  ServiceHandles h(name, SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!h.service) return;
  SERVICE_STATUS status = {};
  if (!ControlService(h.service, SERVICE_CONTROL_STOP, &status)) return;
  // The signed difference keeps the deadline right when the tick count wraps: from 0xFFFFFF00,
  // 1000 ms gives 0x2E8, and subtracting again yields 1000. A waitMs above 0x7FFFFFFF would read
  // as negative and not wait at all.
  const DWORD until = GetTickCount() + waitMs;
  while (status.dwCurrentState != SERVICE_STOPPED && static_cast<LONG>(until - GetTickCount()) > 0) {
    Sleep(100);
    if (!QueryServiceStatus(h.service, &status)) return;
  }
}

bool Win32Actions::deleteService(const std::string& name) {
  ServiceHandles h(name, DELETE);
  // Windows marks the service for deletion; it disappears once it has stopped and its open handles
  // are closed.
  return h.service && DeleteService(h.service);
}

void Win32Actions::deleteEventLogSource(const std::string& name) {
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name;
  // Removes a key only if it has no subkeys. The result is dropped, so a missing source is no
  // error.
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), kView, 0);
}

uint64_t Win32Actions::holdSignedFile(const std::string& path) {
  // Others may read, nobody may write, rename or delete it while it is held.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  const std::wstring wpath = wide(path);
  WINTRUST_FILE_INFO fileInfo = {};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = wpath.c_str();
  // The check runs on the handle opened above, so the file that is verified is the very one that
  // is held.
  fileInfo.hFile = file;
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG trust = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  const bool ok = trust == ERROR_SUCCESS && signerIsMicrosoft(data.hWVTStateData);
  // The verify call allocated state that must be released whether or not the check passed, and
  // only after signerIsMicrosoft has read it.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (!ok) {
    CloseHandle(file);
    return 0;
  }
  return reinterpret_cast<uint64_t>(file);
}

void Win32Actions::releaseHold(uint64_t hold) {
  if (hold) CloseHandle(reinterpret_cast<HANDLE>(hold));
}

bool Win32Actions::keyExists(const std::string& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | kView, &h) != ERROR_SUCCESS)
    return false;
  RegCloseKey(h);
  return true;
}

std::optional<std::string> Win32Actions::readValue(const std::string& key, const std::string& name) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | kView, &h) != ERROR_SUCCESS)
    return std::nullopt;
  auto v = queryString(h, name.c_str());
  RegCloseKey(h);
  return v;
}

uint32_t Win32Actions::writeValue(const std::string& key, const std::string& name,
                                  const std::string& value) {
  HKEY h = nullptr;
  LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS | kView, nullptr, &h, nullptr);
  if (r != ERROR_SUCCESS) return static_cast<uint32_t>(r);
  // The size counts the terminator, as REG_SZ expects: "abc" is stored as 4 bytes.
  r = RegSetValueExA(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>(value.size() + 1));
  RegCloseKey(h);
  return static_cast<uint32_t>(r);
}

void Win32Actions::deleteKey(const std::string& key) {
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), kView, 0);
}

std::vector<std::string> Win32Actions::guardedFolders() {
  std::vector<std::string> out;
  for (int csidl : {CSIDL_WINDOWS, CSIDL_SYSTEM, CSIDL_SYSTEMX86, CSIDL_PROGRAM_FILES,
                    CSIDL_PROGRAM_FILESX86, CSIDL_PROFILE}) {
    char buf[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf)) && buf[0])
      out.emplace_back(buf);
  }
  // In a 32-bit process on 64-bit Windows, the folder calls above give the x86 Program Files for
  // both entries; ProgramW6432 names the 64-bit one. The list can hold the same folder more than
  // once.
  for (const char* var : {"ProgramW6432", "ProgramFiles", "ProgramFiles(x86)", "USERPROFILE"}) {
    char buf[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableA(var, buf, sizeof buf);
    if (n && n < sizeof buf) out.emplace_back(buf);
  }
  return out;
}

ScriptedBoxes::ScriptedBoxes(const std::string& answers,
                             std::function<void(const std::string&)> sink)
    : sink_(std::move(sink)) {
  size_t start = 0;
  // Splits at commas: "yes,no" gives two answers and an empty string none. A trailing comma adds
  // an empty answer, which counts as yes.
  while (start <= answers.size() && !answers.empty()) {
    const size_t comma = answers.find(',', start);
    answers_.push_back(answers.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

Answer ScriptedBoxes::operator()(HWND, const std::string& caption, const std::string& text, Box kind) {
  Answer a = Answer::Ok;
  if (kind == Box::Question) {
    // Only questions use up an answer. When the list has run out the answer is yes, and any word
    // other than "no" means yes as well.
    const std::string word = next_ < answers_.size() ? answers_[next_++] : "yes";
    a = word == "no" ? Answer::No : Answer::Yes;
  }
  // Writes each box as one line, caption|text|answer. Carriage returns are dropped and line feeds
  // become a backslash and an n, so a text of several lines still takes one line in the sink.
  std::string line = caption + "|";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    if (text[i] == '\n') line += "\\n";
    else line += text[i];
  }
  line += a == Answer::Ok ? "|ok" : a == Answer::Yes ? "|yes" : "|no";
  if (sink_) sink_(line);
  return a;
}

}  // namespace setup
