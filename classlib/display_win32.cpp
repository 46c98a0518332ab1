/*
 * Answers display requests from the Win32 calls, using a WDisplayMode directly as the system's
 * DEVMODEA record. Functions found through user32() may be absent, so their pointers are checked
 * for null before use. currentMode() is mode() with a special number in place of a list position.
 */
#include <windows.h>

#include <cstddef>
#include <cstring>

#include "display_layer.h"

// mode() and setMode() cast between the two types, so size and member offsets must agree; a change
// to WDisplayMode that moves one of these stops the build here.
static_assert(sizeof(WDisplayMode) == sizeof(DEVMODEA) && sizeof(DEVMODEA) == 156);
static_assert(offsetof(WDisplayMode, size) == offsetof(DEVMODEA, dmSize));
static_assert(offsetof(WDisplayMode, fields) == offsetof(DEVMODEA, dmFields));
static_assert(offsetof(WDisplayMode, bitsPerPel) == offsetof(DEVMODEA, dmBitsPerPel));
static_assert(offsetof(WDisplayMode, pelsWidth) == offsetof(DEVMODEA, dmPelsWidth));
static_assert(offsetof(WDisplayMode, pelsHeight) == offsetof(DEVMODEA, dmPelsHeight));
static_assert(offsetof(WDisplayMode, displayFrequency) == offsetof(DEVMODEA, dmDisplayFrequency));
static_assert(offsetof(WDisplayMode, panningHeight) == offsetof(DEVMODEA, dmPanningHeight));
// The members add up to 4 + 32 + 128 + 4 + 128 + 128 = 424 bytes.
static_assert(sizeof(DISPLAY_DEVICEA) == 424);

namespace sorbel {

namespace {

// Looked up by name at call time, as systems without them still run the library.
template <class F>
F user32(const char* name) {
  // Uses the library already in the process if there is one, and loads it otherwise.
  HMODULE user = GetModuleHandleA("User32.dll");
  if (user == nullptr) user = LoadLibraryA("User32.dll");
  return user != nullptr ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user, name)))
                         : nullptr;
}

class Win32Display final : public DisplayEnumerator {
public:
  bool device(uint32_t n, DisplayDeviceRecord& out) override {
    using Enum = BOOL(WINAPI*)(LPCSTR, DWORD, PDISPLAY_DEVICEA, DWORD);
    auto enumerate = user32<Enum>("EnumDisplayDevicesA");
    if (enumerate == nullptr) return false;
    DISPLAY_DEVICEA d{};
    // The system needs the structure's size before the call.
    d.cb = sizeof d;
    if (!enumerate(nullptr, n, &d, 0)) return false;
    std::memcpy(out.name, d.DeviceName, sizeof out.name);
    std::memcpy(out.description, d.DeviceString, sizeof out.description);
    // Ends the text even when it fills the whole array.
    out.name[sizeof out.name - 1] = 0;
    out.description[sizeof out.description - 1] = 0;
    out.stateFlags = d.StateFlags;
    return true;
  }

  bool mode(const char* device, uint32_t n, WDisplayMode& out) override {
    out = WDisplayMode();
    // Set after the reset, which clears it; the call expects the record's size on entry.
    out.size = sizeof(DEVMODEA);
    return EnumDisplaySettingsA(device, n, reinterpret_cast<DEVMODEA*>(&out)) != 0;
  }

  bool currentMode(const char* device, WDisplayMode& out) override {
    return mode(device, ENUM_CURRENT_SETTINGS, out);
  }

  long setMode(const char* device, const WDisplayMode& mode) override {
    // The system's functions take a non-const pointer.
    auto* record = const_cast<DEVMODEA*>(reinterpret_cast<const DEVMODEA*>(&mode));
    if (device == nullptr) return ChangeDisplaySettingsA(record, 0);
    using Change = LONG(WINAPI*)(LPCSTR, DEVMODEA*, HWND, DWORD, LPVOID);
    auto change = user32<Change>("ChangeDisplaySettingsExA");
    if (change == nullptr) return 0;
    return change(device, record, nullptr, 0, nullptr);
  }
};

}  // namespace

DisplayEnumerator& systemDisplayEnumerator() {
  static Win32Display display;
  return display;
}

}  // namespace sorbel
