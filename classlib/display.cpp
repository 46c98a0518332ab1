/*
 * Describes display devices and modes and carries out the WSystem operations that list, choose and
 * set them. The operations ask enumerator(), which picks the installed enumerator or the system's,
 * and address() turns a device into the name passed on. Lists are built by asking for numbers 0,
 * 1, 2 and so on until the answer is false. setOptimalDisplayMode() combines the others: it reads
 * the current mode, filters the list and sets the best match.
 */
#include <cstring>

#include "display_layer.h"
#include "platform.h"

namespace {

// Borrowed, not owned: the object must outlive its use here or be replaced first.
sorbel::DisplayEnumerator* installed = nullptr;

sorbel::DisplayEnumerator& enumerator() {
  return installed != nullptr ? *installed : sorbel::systemDisplayEnumerator();
}

// The primary device is addressed as the primary display, without a name.
const char* address(const WDisplayDevice& device) {
  return device.isPrimary() ? nullptr : static_cast<const char*>(device.getDeviceName());
}

// A wanted 0 accepts anything: matches(0, 75) and matches(75, 75) hold, matches(60, 75) doesn't.
bool matches(unsigned long want, unsigned long have) { return want == 0 || want == have; }

}  // namespace

void sorbel::setDisplayEnumerator(DisplayEnumerator* e) { installed = e; }

// ---------------------------------------------------------------------------------------------
// WDisplayDevice

const WDisplayDevice SORBEL_DISPLAY_DEVICE_PRIMARY("display", "", true, nullptr);

// A default device counts as primary, since initialize() sets that flag, and so is addressed
// without a name.
WDisplayDevice::WDisplayDevice() { initialize(nullptr); }

WDisplayDevice::WDisplayDevice(const char* name, const char* description, bool primary,
                               const WGuid* guid)
    : deviceName(name), description(description) {
  initialize(guid);
  // Must follow initialize(), which sets the flag to true whatever the caller passed.
  this->primary = primary;
}

WDisplayDevice::WDisplayDevice(const char* name, const char* description, bool primary,
                               const MonitorInfo& monitor, const WGuid* guid)
    : WDisplayDevice(name, description, primary, guid) {
  monitorInfo = monitor;
  hasMonitorInfo = true;
}

WDisplayDevice::WDisplayDevice(const WDisplayDevice& other)
    : deviceName(other.deviceName),
      description(other.description),
      hasGuid(other.hasGuid),
      primary(other.primary),
      hasMonitorInfo(other.hasMonitorInfo),
      monitorInfo(other.monitorInfo),
      guid(other.guid) {}

WDisplayDevice& WDisplayDevice::operator=(const WDisplayDevice& other) {
  deviceName.assign(other.deviceName);
  description.assign(other.description);
  hasGuid = other.hasGuid;
  primary = other.primary;
  hasMonitorInfo = other.hasMonitorInfo;
  monitorInfo = other.monitorInfo;
  guid = other.guid;
  return *this;
}

WDisplayDevice::~WDisplayDevice() = default;

// Resets everything but the two strings, which the constructors set before calling it. Without a
// guid the member stays zeroed and hasGuid is false.
void WDisplayDevice::initialize(const WGuid* g) {
  std::memset(&monitorInfo, 0, sizeof monitorInfo);
  std::memset(&guid, 0, sizeof guid);
  primary = true;
  hasGuid = g != nullptr;
  if (g != nullptr) guid = *g;
  hasMonitorInfo = false;
}

// ---------------------------------------------------------------------------------------------
// WDisplayMode

WDisplayMode::WDisplayMode() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

WDisplayMode::WDisplayMode(unsigned long width, unsigned long height, unsigned long bitsPerPixel,
                           unsigned long frequency)
    : WDisplayMode() {
  size = sizeof *this;
  bitsPerPel = static_cast<uint32_t>(bitsPerPixel);
  pelsWidth = static_cast<uint32_t>(width);
  pelsHeight = static_cast<uint32_t>(height);
  displayFrequency = static_cast<uint32_t>(frequency);
  // One bit for each of the four values: 0x40000 + 0x80000 + 0x100000 + 0x400000 = 0x5C0000.
  fields = 0x5C0000;  // bits per pixel, width, height, frequency
}

WDisplayMode& WDisplayMode::operator=(const WDisplayMode& other) {
  // A byte copy of the whole record; memmove also allows assignment to itself.
  std::memmove(static_cast<void*>(this), &other, sizeof *this);
  return *this;
}

// ---------------------------------------------------------------------------------------------
// WSystem: display devices and modes

void WSystem::getDisplayDevices(WDisplayDeviceTable& table) {
  table.removeAll();
  sorbel::DisplayDeviceRecord r{};
  for (uint32_t n = 0; enumerator().device(n, r); ++n) {
    if (r.stateFlags & 8) continue;  // mirroring driver
    // Keyed by the enumerator's number, so a skipped device leaves a gap: with a mirror at 1, the
    // keys are 0 and 2.
    table.put(n, WDisplayDevice(r.name, r.description, (r.stateFlags & 4) != 0, nullptr), false);
  }
}

bool WSystem::getDisplayDevice(const char* name, WDisplayDevice& out) {
  // No name means the primary display, answered from the constant without asking the enumerator.
  if (name == nullptr || *name == 0) {
    out = SORBEL_DISPLAY_DEVICE_PRIMARY;
    return true;
  }
  WDisplayDeviceTable table;
  getDisplayDevices(table);
  while (table.hasMoreElements()) {
    const WDisplayDevice& d = table.nextValue();
    // An exact comparison, case included; without a match out keeps its old value.
    if (std::strcmp(d.getDeviceName(), name) == 0) {
      out = d;
      while (table.hasMoreElements()) table.nextValue();
      return true;
    }
  }
  return false;
}

void WSystem::getCurrentDisplayMode(WDisplayMode& out, const WDisplayDevice& device) {
  if (!enumerator().currentMode(address(device), out))
    throw WSystemException(WFormattedString("Cannot get current display mode for %s",
                                            static_cast<const char*>(device.getDeviceName())),
                           -1);
}

void WSystem::getDisplayModes(WDisplayModeList& out, const WDisplayDevice& device,
                              unsigned long width, unsigned long height,
                              unsigned long bitsPerPixel, unsigned long frequency) {
  out.removeAll();
  WDisplayMode m;
  for (uint32_t n = 0; enumerator().mode(address(device), n, m); ++n) {
    if (matches(width, m.getXRes()) && matches(height, m.getYRes()) &&
        matches(bitsPerPixel, m.getBPP()) && matches(frequency, m.getFrequency()))
      out.add(m);
  }
}

void WSystem::setDisplayMode(const WDisplayMode& mode, const WDisplayDevice& device) {
  if (enumerator().setMode(address(device), mode) == 0) return;
  if (device.isPrimary()) throw WSystemException("Cannot set display mode.", -3);
  throw WSystemException(WFormattedString("Cannot set display mode for %s",
                                          static_cast<const char*>(device.getDeviceName())),
                         -3);
}

bool WSystem::setOptimalDisplayMode(WDisplayMode& mode, const WDisplayDevice& device,
                                    unsigned long width, unsigned long height,
                                    unsigned long bitsPerPixel, unsigned long limit) {
  // mode keeps what is read here, even when another mode is set below.
  getCurrentDisplayMode(mode, device);
  if (mode.getXRes() == width || mode.getXRes() == limit) return true;

  WDisplayModeList modes;
  getDisplayModes(modes, device, width, height, bitsPerPixel, 0);
  WDisplayMode best, zero;
  bool haveBest = false, haveZero = false;
  unsigned long bestFrequency = 0;
  while (modes.hasMoreElements()) {
    const WDisplayMode& m = modes.nextValue();
    // Climbs to a higher rate only while the best so far is within the limit, so the last step may
    // pass it. With rates 60 and 75, a limit of 100 ends at 75, while a limit of 59 takes 60 and
    // then stops.
    if (m.getFrequency() > bestFrequency && bestFrequency <= limit) {
      best = m;
      bestFrequency = m.getFrequency();
      haveBest = true;
    }
    // A rate of 0 can never beat bestFrequency, so such a mode is kept apart as a fallback.
    if (m.getFrequency() == 0) {
      zero = m;
      haveZero = true;
    }
  }
  // The width is compared literally here, so the 0 that lets any width through the filter doesn't
  // select an 800-wide mode.
  if (haveBest && best.getXRes() == width)
    setDisplayMode(best, device);
  else if (haveZero && zero.getXRes() == width)
    setDisplayMode(zero, device);
  else
    return false;
  return true;
}
