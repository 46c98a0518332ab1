// Start-up, the message loop, system information and the Win32 services of WSystem.
#include "gdiplus_win32.h"

#include <clocale>
#include <cstring>

#include "calendar.h"
#include "dialog_array.h"
#include "sorbel.h"
#include "wide_win32.h"

// Made when the library loads, in this order after the control map and the dates' zone.
WSystemInfo g_systemInfo;
// Not usable until WSystem::startup has initialized it; entering it earlier is undefined.
CRITICAL_SECTION g_mutex;

namespace sorbel {

// Filled in by startup. Ask hasJpegEncoder or hasGifEncoder before using them, since they stay
// zero when no encoder was found.
CLSID jpegEncoder{};
CLSID gifEncoder{};

namespace {

DialogSet dialogWindows;
// 0 means that GDI+ is not running, which is what shutdown tests.
ULONG_PTR gdiplusToken = 0;
bool jpegFound = false;
bool gifFound = false;

// Window handles carry only 32 significant bits even in 64-bit Windows, so the cut keeps different
// windows apart.
uint32_t key(HWND w) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w)); }

// The first GDI+ encoder of that type; false when there is none.
bool findEncoder(const wchar_t* type, CLSID& out) {
  UINT count = 0, bytes = 0;
  if (Gdiplus::DllExports::GdipGetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0)
    return false;
  // The size in bytes covers more than count structures: the strings they point to lie in the same
  // block. It can therefore be freed only after the comparisons, while the Clsid is copied out by
  // value.
  auto* codecs = static_cast<Gdiplus::ImageCodecInfo*>(WMemory::allocMemory(bytes));
  bool found = false;
  if (Gdiplus::DllExports::GdipGetImageEncoders(count, bytes, codecs) == Gdiplus::Ok) {
    for (UINT i = 0; i < count && !found; ++i) {
      if (codecs[i].MimeType != nullptr && wcscmp(codecs[i].MimeType, type) == 0) {
        out = codecs[i].Clsid;
        found = true;
      }
    }
  }
  WMemory::freeMemory(codecs);
  return found;
}

void readTimeZone() {
  TIME_ZONE_INFORMATION tz;
  // On failure the zone stays as it was, both in g_systemInfo and in the library's default.
  if (GetTimeZoneInformation(&tz) == TIME_ZONE_ID_INVALID) return;
  char standard[64], daylight[64];
  utf16ToUtf8Cut(tz.StandardName, standard, sizeof standard);
  utf16ToUtf8Cut(tz.DaylightName, daylight, sizeof daylight);
  // These dates are rules and not calendar days: in the yearly form wDay is the occurrence of the
  // weekday within the month, with 5 for the last. Month 10, weekday 0 and day 5 mean the last
  // Sunday of October.
  auto rule = [](const SYSTEMTIME& t) {
    return WTimeZone::Date(t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute);
  };
  g_systemInfo.localTimeZone =
      WTimeZone(standard, daylight, tz.Bias, rule(tz.StandardDate), tz.StandardBias,
                rule(tz.DaylightDate), tz.DaylightBias);
  localTimeZone() = g_systemInfo.localTimeZone;
}

void readDisplays() {
  WSystem::getDisplayDevices(g_systemInfo.displayDevices);
  const WDisplayDeviceTable& table = g_systemInfo.displayDevices;
  bool found = false;
  while (table.hasMoreElements()) {
    const WDisplayDevice& d = table.nextValue();
    if (!found && d.isPrimary()) {
      g_systemInfo.primaryDisplayDevice = d;
      found = true;
    }
  }
  if (!found)
    g_systemInfo.primaryDisplayDevice = WDisplayDevice("display", "Primary Display", true, nullptr);
}

}  // namespace

bool hasJpegEncoder() { return jpegFound; }
bool hasGifEncoder() { return gifFound; }

}  // namespace sorbel

using namespace sorbel;

// ---------------------------------------------------------------------------------------------
// WSystemInfo

WSystemInfo::WSystemInfo() : instance(nullptr), currentCursorHandle(nullptr), cursorActive(false) {}

// The instance and cursor handles are copied as plain values, so both objects refer to the same
// system objects.
WSystemInfo::WSystemInfo(const WSystemInfo& other)
    : instance(other.instance),
      commandLine(other.commandLine),
      programName(other.programName),
      programDirectory(other.programDirectory),
      programFilename(other.programFilename),
      localTimeZone(other.localTimeZone),
      primaryDisplayDevice(other.primaryDisplayDevice),
      displayDevices(other.displayDevices),
      defaultFont(other.defaultFont),
      currentCursorHandle(other.currentCursorHandle),
      cursorActive(other.cursorActive) {}

WSystemInfo& WSystemInfo::operator=(const WSystemInfo& other) {
  if (&other == this) return *this;
  instance = other.instance;
  commandLine.assign(other.commandLine);
  programName.assign(other.programName);
  programDirectory.assign(other.programDirectory);
  programFilename.assign(other.programFilename);
  localTimeZone = other.localTimeZone;
  primaryDisplayDevice = other.primaryDisplayDevice;
  WDisplayDeviceTable copy(other.displayDevices);
  displayDevices = copy;
  defaultFont = other.defaultFont;
  currentCursorHandle = other.currentCursorHandle;
  cursorActive = other.cursorActive;
  return *this;
}

WSystemInfo::~WSystemInfo() = default;

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown

void WSystem::startup(const char* name) {
  InitializeCriticalSection(&g_mutex);
  g_systemInfo.programName.assign(name);
  g_systemInfo.defaultFont.create("MS Sans Serif", 8, 0, 400, 0);

  char path[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A path that is too long is cut and may come back without a terminator. The extra byte of the
  // array leaves room to put one at MAX_PATH, and a result of 0 gives an empty path.
  path[n < MAX_PATH ? n : MAX_PATH] = 0;
  g_systemInfo.programFilename.assign(path);
  WSystem::extractPath(path, g_systemInfo.programDirectory, false);

  showCursor(true);
  // Ties OLE to the calling thread, so shutdown has to be called on the same one.
  OleInitialize(nullptr);
  InitCommonControls();
  // Loaded for its effect alone: the library registers the rich edit window classes, and no such
  // control can be created before. The handle is not kept, so it stays loaded until the process
  // ends.
  if (LoadLibraryA("RichEd20.dll") == nullptr)
    throw WSystemException("Cannot load RichEd20.dll", -1);

  Gdiplus::GdiplusStartupInput input;  // version 1, no callback, its own thread, external codecs
  // Has to succeed before the encoder search, which already calls GDI+.
  if (Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr) != Gdiplus::Ok)
    throw WSystemException("Cannot initialize GDI+ library.", -1);
  jpegFound = findEncoder(L"image/jpeg", jpegEncoder);
  gifFound = findEncoder(L"image/gif", gifEncoder);

  WSocketUtils::startup();
  readTimeZone();
  readDisplays();
}

void WSystem::startup(const char* name, HINSTANCE instance, HINSTANCE, const char* commandLine,
                      int, unsigned long classStyle) {
  // The general start runs first, and an exception from it leaves no window class registered. The
  // class registered below bears the program's name, so windows of this class have to be created
  // with that same name.
  startup(name);
  g_systemInfo.instance = instance;
  g_systemInfo.commandLine.assign(commandLine != nullptr ? commandLine : "");

  wchar_t className[256];
  if (!utf8ToUtf16(name, className, 256))
    throw WSystemException("Cannot create window class.", -1);
  WNDCLASSW wc{};
  // The caller's styles are added to a fixed set. Without CS_DBLCLKS windows of the class would
  // get no double-click messages, and the redraw styles repaint the whole window when its size
  // changes.
  wc.style = static_cast<UINT>(classStyle) | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WWindow::windowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // A local array is enough, because RegisterClassW keeps its own copy of the name.
  wc.lpszClassName = className;
  if (RegisterClassW(&wc) == 0) throw WSystemException("Cannot create window class.", -1);
}

void WSystem::shutdown() {
  // GDI+ objects must be destroyed before this point. Clearing the token keeps a second call from
  // shutting GDI+ down twice.
  if (gdiplusToken != 0) Gdiplus::GdiplusShutdown(gdiplusToken);
  gdiplusToken = 0;
  WSocketUtils::shutdown();
  OleUninitialize();
}

// ---------------------------------------------------------------------------------------------
// The message loop and the dialog set

int WSystem::messageLoop(HWND mainWindow, unsigned long acceleratorId) {
  HACCEL accelerators = nullptr;
  if (acceleratorId != 0)
    accelerators = LoadAcceleratorsA(g_systemInfo.instance,
                                     MAKEINTRESOURCEA(static_cast<WORD>(acceleratorId)));
  DialogArray windows(reinterpret_cast<uintptr_t>(mainWindow));
  windows.refresh(dialogWindows);
  MSG msg;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // 0 stands for WM_QUIT, and wParam then holds the code given to WSystem::exit.
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got == -1) return -1;  // the queue failed: nothing more will come
    // Refreshed for each message, since handling the previous one, or waiting for this one, may
    // have opened or closed dialogs.
    windows.refresh(dialogWindows);
    bool taken = false;
    for (uint32_t i = 0; i < windows.size() && !taken; ++i) {
      HWND w = reinterpret_cast<HWND>(windows[i]);
      // Accelerators are tried before the dialog keys of the same window, so a shortcut wins over
      // what IsDialogMessageW would make of the key. The first window that takes the message ends
      // the search.
      taken = (accelerators != nullptr && TranslateAcceleratorW(w, accelerators, &msg)) ||
              IsDialogMessageW(w, &msg);
    }
    // A message that was taken has been handled already; dispatching it again would make one key
    // press act twice.
    if (!taken) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

// Only posts the request and returns. The program goes on until messageLoop picks it up.
void WSystem::exit(int code) { PostQuitMessage(code); }

void WSystem::addDialogWindow(HWND w) {
  // A window that is already in the set is left alone, so adding it twice changes nothing.
  if (dialogWindows.get(key(w)) == nullptr) dialogWindows.put(key(w), key(w), false);
}

void WSystem::removeDialogWindow(HWND w) { dialogWindows.remove(key(w)); }

bool WSystem::isDialogWindow(HWND w) { return dialogWindows.get(key(w)) != nullptr; }

WSystemInfo& WSystem::getSystemInfo() { return g_systemInfo; }
HINSTANCE WSystem::getInstance() { return g_systemInfo.instance; }

// ---------------------------------------------------------------------------------------------
// Files, time and counters

bool WSystem::existsFile(const char* path, bool directory) {
  wchar_t wide[MAX_PATH];
  if (!utf8ToUtf16(path, wide, MAX_PATH)) return false;
  DWORD a = GetFileAttributesW(wide);
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  // The kind has to match as well: an existing directory gives false when a file is asked for, and
  // the other way round.
  return ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory;
}

void WSystem::getCurrentDirectory(WString& out) {
  wchar_t wide[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, wide);
  char text[MAX_PATH];
  // Longer than the buffer: the system answers the size it needs, and we answer nothing.
  if (n == 0 || n >= MAX_PATH || !utf16ToUtf8(wide, text, sizeof text)) {
    out.assign("");
    return;
  }
  out.assign(text);
}

bool WSystem::setCurrentDirectory(const char* path) {
  wchar_t wide[MAX_PATH];
  // The current directory is not touched when the path cannot be converted.
  return utf8ToUtf16(path, wide, MAX_PATH) && SetCurrentDirectoryW(wide) != 0;
}

bool WSystem::getPerformanceCounter(uint64_t& count) {
  LARGE_INTEGER v;
  // On failure count keeps the caller's value, so the result has to be checked first.
  if (!QueryPerformanceCounter(&v)) return false;
  count = static_cast<uint64_t>(v.QuadPart);
  return true;
}

bool WSystem::getPerformanceFrequency(uint64_t& ticks) {
  LARGE_INTEGER v;
  if (!QueryPerformanceFrequency(&v)) return false;
  ticks = static_cast<uint64_t>(v.QuadPart);
  return true;
}

bool WSystem::getPerformanceTimeScale(double& seconds) {
  uint64_t f = 0;
  // The test for 0 protects the division below. A frequency of 10000000 ticks gives 0.0000001
  // seconds per tick.
  if (!getPerformanceFrequency(f) || f == 0) return false;
  seconds = 1.0 / static_cast<double>(f);
  return true;
}

// The code belongs to the calling thread and later system calls may replace it, so ask right after
// the failure.
uint32_t WSystem::getSysErrCode() { return GetLastError(); }
void WSystem::sleep(unsigned long seconds) { Sleep(seconds * 1000); }
void WSystem::sleepMs(unsigned long ms) { Sleep(ms); }

// ---------------------------------------------------------------------------------------------
// Message boxes, cursor and locale

HWND WSystem::getContextWindowHandle(const WWindowContext* context) {
  // Without a context the message boxes get no owner window, and so block none.
  return context != nullptr ? context->getWindowHandle() : nullptr;
}

void WSystem::showException(const WWindowContext* context, const WException& e) {
  MessageBoxA(getContextWindowHandle(context), e.toString(), "Error", MB_OK | MB_ICONWARNING);
}

void WSystem::showMessage(const WWindowContext* context, const char* text, const char* caption,
                          bool warning) {
  MessageBoxA(getContextWindowHandle(context), text, caption,
              MB_OK | (warning ? MB_ICONWARNING : MB_ICONINFORMATION));
}

bool WSystem::showQuestion(const WWindowContext* context, const char* text, const char* caption) {
  // Anything but Yes counts as no, including a box that could not be shown.
  return MessageBoxA(getContextWindowHandle(context), text, caption, MB_YESNO | MB_ICONQUESTION) ==
         IDYES;
}

HCURSOR WSystem::setCurrentCursor(int type) {
  // An unknown type leaves the handle null, and that is stored and returned as well. The method
  // only loads and remembers the cursor; showing it is left to the caller. These are shared system
  // cursors and must not be destroyed.
  HCURSOR c = nullptr;
  switch (type) {
    case CURSOR_ARROW: c = LoadCursor(nullptr, IDC_ARROW); break;
    case CURSOR_HAND: c = LoadCursor(nullptr, IDC_HAND); break;
    case CURSOR_SIZE_WE: c = LoadCursor(nullptr, IDC_SIZEWE); break;
    default: break;
  }
  g_systemInfo.currentCursorHandle = c;
  return c;
}

void WSystem::showCursor(bool on) {
  g_systemInfo.cursorActive = on;
  // Windows keeps a counter here, not a switch: two calls with false need two with true before the
  // cursor shows again. cursorActive remembers just the last request.
  ShowCursor(on);
}

bool WSystem::isCursorActive() { return g_systemInfo.cursorActive; }

void WSystem::setLocale(const char* name) {
  // Applies to the whole process and also changes how WString converts case and how formatted
  // strings write decimal points. An unknown name leaves the old locale in force.
  if (std::setlocale(LC_ALL, name) == nullptr)
    throw WSystemException(WFormattedString("Cannot set country/locale to %s", name), -2);
}

void WSystem::initMutex(CRITICAL_SECTION& s) { InitializeCriticalSection(&s); }
void WSystem::deleteMutex(CRITICAL_SECTION& s) { DeleteCriticalSection(&s); }
// The owning thread may enter again without blocking, but each enter needs its own leaveMutex.
void WSystem::enterMutex(CRITICAL_SECTION& s) { EnterCriticalSection(&s); }
void WSystem::leaveMutex(CRITICAL_SECTION& s) { LeaveCriticalSection(&s); }
// Returns at once; false means another thread holds the section, and leaveMutex must not be called
// then.
bool WSystem::tryEnterMutex(CRITICAL_SECTION& s) { return TryEnterCriticalSection(&s) != 0; }
