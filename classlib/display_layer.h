// What the display operations ask of the system, behind a replaceable enumerator: the real one
// is the Win32 one (display_win32.cpp); natively there is no display (display_posix.cpp).
#pragma once

#include "sorbel.h"

namespace sorbel {

struct DisplayDeviceRecord {
  char name[32];
  char description[128];
  uint32_t stateFlags;
};

class DisplayEnumerator {
public:
  // Device number n; false when there is none (or no enumerator at all).
  virtual bool device(uint32_t n, DisplayDeviceRecord& out) = 0;
  // device is null for the primary display.
  virtual bool mode(const char* device, uint32_t n, WDisplayMode& out) = 0;
  virtual bool currentMode(const char* device, WDisplayMode& out) = 0;
  // The system's answer, 0 on success.
  virtual long setMode(const char* device, const WDisplayMode& mode) = 0;

protected:
  ~DisplayEnumerator() = default;
};

// The system's enumerator, and the one in use; tests put a fake in place (null: the system's).
DisplayEnumerator& systemDisplayEnumerator();
SORBEL_API void setDisplayEnumerator(DisplayEnumerator* enumerator);

}  // namespace sorbel
