// The windows the message loop offers each message to: the main window, then the open dialogs
// in the order they were added, at most 16 in all. It is rebuilt only when the number of dialogs
// differs from the number seen at the last rebuild, so a close and an open between two
// messages leave it as it was.
#pragma once

#include "sorbel.h"

namespace sorbel {

using DialogSet = WHashtable<uint32_t, uint32_t, uint32_t, uint32_t>;

class SORBEL_API DialogArray {
public:
  static constexpr uint32_t CAPACITY = 16;

  explicit DialogArray(uintptr_t mainWindow);
  // Rebuilds from the set when its size changed; true when it did.
  bool refresh(const DialogSet& dialogs);

  uint32_t size() const { return count; }
  uintptr_t operator[](uint32_t i) const { return windows[i]; }

private:
  void rebuild(const DialogSet& dialogs);

  uintptr_t mainWindow;
  uintptr_t windows[CAPACITY];
  uint32_t count;
  uint32_t seen;
};

}  // namespace sorbel
