#include "dialog_array.h"

namespace sorbel {

DialogArray::DialogArray(uintptr_t main) : mainWindow(main), windows(), count(0), seen(0) {
  if (mainWindow != 0) windows[count++] = mainWindow;
}

bool DialogArray::refresh(const DialogSet& dialogs) {
  if (dialogs.size() == seen) return false;
  rebuild(dialogs);
  return true;
}

void DialogArray::rebuild(const DialogSet& dialogs) {
  count = 0;
  if (mainWindow != 0) windows[count++] = mainWindow;
  // The walk runs to its end, which rewinds the set's cursor for the next one.
  while (dialogs.hasMoreElements()) {
    uint32_t w = dialogs.nextValue();
    if (count < CAPACITY) windows[count++] = w;
  }
  seen = dialogs.size();
}

}  // namespace sorbel
