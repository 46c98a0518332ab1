/*
 * Answers as a system without displays: no device or mode is listed, and reading or setting a mode
 * fails with errno set to ENODEV.
 */
#include <cerrno>

#include "display_layer.h"

namespace sorbel {

namespace {

class NoDisplay final : public DisplayEnumerator {
public:
  bool device(uint32_t, DisplayDeviceRecord&) override { return false; }
  bool mode(const char*, uint32_t, WDisplayMode&) override { return false; }
  bool currentMode(const char*, WDisplayMode&) override {
    errno = ENODEV;
    return false;
  }
  long setMode(const char*, const WDisplayMode&) override {
    errno = ENODEV;
    return -1;
  }
};

}  // namespace

DisplayEnumerator& systemDisplayEnumerator() {
  static NoDisplay none;
  return none;
}

}  // namespace sorbel
