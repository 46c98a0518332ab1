// Dialog boxes from resource templates, run through the library's window procedure.
#include <windows.h>

#include <cstddef>

#include "sorbel.h"
#include "window_win32.h"

// ---------------------------------------------------------------------------------------------
// WDialog

WDialog::WDialog() { initialize(); }

WDialog::WDialog(WWindowContext* parent, unsigned long id) {
  initialize();
  init(parent, id);
}

WDialog::WDialog(const WDialog& other) : WPanel(other) {
  modal = other.modal;
  resourceId = other.resourceId;
  parentContext = other.parentContext;
  initBlock = other.initBlock;
}

WDialog& WDialog::operator=(const WDialog& other) {
  if (&other == this) return *this;
  WPanel::operator=(other);
  modal = other.modal;
  resourceId = other.resourceId;
  parentContext = other.parentContext;
  initBlock = other.initBlock;
  return *this;
}

WDialog::~WDialog() = default;

void WDialog::initialize() {
  modal = false;
  resourceId = 0;
  parentContext = nullptr;
  initBlock = InitBlock{nullptr, nullptr};
  erase = false;
}

void WDialog::init(WWindowContext* parent, unsigned long id) {
  parentContext = parent;
  resourceId = static_cast<uint32_t>(id);
}

int WDialog::show(bool isModal) {
  static_assert(sizeof(InitBlock) == sizeof(sorbel::DialogInit));
  initBlock = InitBlock{this, this};
  modal = isModal;
  HWND owner = parentContext != nullptr ? parentContext->getWindowHandle() : nullptr;
  const char* name = MAKEINTRESOURCEA(resourceId & 0xFFFF);
  auto proc = reinterpret_cast<DLGPROC>(WWindow::windowProc);
  auto block = reinterpret_cast<LPARAM>(&initBlock);
  if (modal) {
    INT_PTR result = DialogBoxParamA(WSystem::getInstance(), name, owner, proc, block);
    windowHandle = nullptr;
    if (result == -1) throw WDialogException("Cannot create modal dialog.", -1);
    return static_cast<int>(result);
  }
  HWND w = CreateDialogParamA(WSystem::getInstance(), name, owner, proc, block);
  if (w == nullptr) throw WDialogException("Cannot create non modal dialog.", -1);
  windowHandle = w;
  return 1;
}

void WDialog::close(int result) {
  if (windowHandle == nullptr) return;
  HWND w = windowHandle;
  windowHandle = nullptr;
  if (modal)
    EndDialog(w, result);
  else
    DestroyWindow(w);
}

void WDialog::onWindowCreate() {
  WSystem::addDialogWindow(windowHandle);
  onDialogInit();
}

void WDialog::onWindowClose() {
  if (windowHandle != nullptr && WSystem::isDialogWindow(windowHandle)) onDialogClose();
}

void WDialog::onWindowDestroy() {
  if (windowHandle != nullptr) WSystem::removeDialogWindow(windowHandle);
}

LRESULT WDialog::onWindowMessage(HWND w, UINT m, WPARAM p1, LPARAM p2) {
  // A closed modal dialog's handle is cleared before its window goes: leave the set by the
  // window the message names.
  if (m == WM_DESTROY) WSystem::removeDialogWindow(w);
  return WPanel::onWindowMessage(w, m, p1, p2);
}
