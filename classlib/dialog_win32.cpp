// Dialog boxes from resource templates, run through the library's window procedure.
#include <windows.h>

#include <cstddef>
#include <cstring>

#include "sorbel.h"
#include "window_win32.h"

// ---------------------------------------------------------------------------------------------
// WDialog

WDialog::WDialog() { initialize(); }

// The defaults come first, as init sets only the parent and the resource id.
WDialog::WDialog(WWindowContext* parent, unsigned long id) {
  initialize();
  init(parent, id);
}

// The copied initBlock can still name the other dialog; show fills it anew with this object before
// it is used.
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

// Only remembers the two values. No window exists until show, which also asks the parent for its
// handle at that time.
void WDialog::init(WWindowContext* parent, unsigned long id) {
  parentContext = parent;
  resourceId = static_cast<uint32_t>(id);
}

// A modal call returns after the dialog has ended, with the value given to close. A non-modal call
// returns 1 as soon as the window exists and relies on the program's message loop from then on.
int WDialog::show(bool isModal) {
  // The block's address travels as a bare LPARAM, where no type is checked, so at least the two
  // sizes are held equal here.
  static_assert(sizeof(InitBlock) == sizeof(sorbel::DialogInit));
  // The block and the modal flag are set before the window is created, because WM_INITDIALOG
  // arrives inside the create call and onDialogInit may already ask isModal.
  initBlock = InitBlock{this, this};
  modal = isModal;
  HWND owner = parentContext != nullptr ? parentContext->getWindowHandle() : nullptr;
  // A resource id is a 16-bit number carried in a pointer, so higher bits are cut off: 65636 would
  // load template 100.
  const char* name = MAKEINTRESOURCEA(resourceId & 0xFFFF);
  auto proc = reinterpret_cast<DLGPROC>(WWindow::windowProc);
  auto block = reinterpret_cast<LPARAM>(&initBlock);
  if (modal) {
    INT_PTR result = DialogBoxParamA(WSystem::getInstance(), name, owner, proc, block);
    // Also covers a dialog that ended without close, so that no handle of a destroyed window stays
    // behind.
    windowHandle = nullptr;
    // -1 is how DialogBoxParamA reports failure, so a modal dialog must not use it as its own
    // result for close.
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
  // Cleared before the window is ended, since DestroyWindow sends WM_DESTROY before it returns: a
  // nested close then finds null and does nothing. EndDialog only marks the dialog, which goes
  // once its procedure has returned. The result is used by modal dialogs alone.
  windowHandle = nullptr;
  if (modal)
    EndDialog(w, result);
  else
    DestroyWindow(w);
}

// The window joins the set before onDialogInit runs, so that code there already finds it
// registered.
void WDialog::onWindowCreate() {
  WSystem::addDialogWindow(windowHandle);
  onDialogInit();
}

// A close request only calls onDialogClose; the window stays until close is called.
void WDialog::onWindowClose() {
  if (windowHandle != nullptr && WSystem::isDialogWindow(windowHandle)) onDialogClose();
}

// Serves windows destroyed by something other than close. After close the handle is null, and
// onWindowMessage does the removal.
void WDialog::onWindowDestroy() {
  if (windowHandle != nullptr) WSystem::removeDialogWindow(windowHandle);
}

LRESULT WDialog::onWindowMessage(HWND w, UINT m, WPARAM p1, LPARAM p2) {
  // A closed modal dialog's handle is cleared before its window goes: leave the set by the
  // window the message names.
  if (m == WM_DESTROY) WSystem::removeDialogWindow(w);
  return WPanel::onWindowMessage(w, m, p1, p2);
}

// ---------------------------------------------------------------------------------------------
// WFileSelectDialog

#if defined(__i386__)
static_assert(sizeof(OPENFILENAMEA) == 88);
#endif

namespace {
// Size of the name buffer including its final zero. The record's nMaxFile and the backup in run
// depend on the same number.
constexpr uint32_t kNameRoom = 1024;
}

WFileSelectDialog::WFileSelectDialog() : parentContext(nullptr), filename(kNameRoom) { initialize(); }

WFileSelectDialog::WFileSelectDialog(WWindowContext* parent, const char* filter)
    : parentContext(parent), filename(kNameRoom) {
  initialize();
  // Only the pointer is kept, so the filter text must outlive the last showing. It is a list of
  // strings with zeros between them, which an ordinary string copy would cut at the first one.
  record.lpstrFilter = filter;
}

WFileSelectDialog::WFileSelectDialog(const WFileSelectDialog& other)
    : record(other.record),
      parentContext(other.parentContext),
      filename(kNameRoom),
      initialPath(other.initialPath) {
  setInitialFilename(other.getFilename());
  // The copied record still points at the other object's path, so the pointer is set again to this
  // object's own string.
  record.lpstrInitialDir = initialPath.length() > 0 ? static_cast<const char*>(initialPath) : nullptr;
}

WFileSelectDialog& WFileSelectDialog::operator=(const WFileSelectDialog& other) {
  if (&other == this) return *this;
  record = other.record;
  parentContext = other.parentContext;
  setInitialFilename(other.getFilename());
  initialPath.assign(other.initialPath);
  record.lpstrInitialDir = initialPath.length() > 0 ? static_cast<const char*>(initialPath) : nullptr;
  return *this;
}

WFileSelectDialog::~WFileSelectDialog() = default;

void WFileSelectDialog::initialize() {
  std::memset(&record, 0, sizeof record);
  record.lStructSize = sizeof record;
  record.nFilterIndex = 1;
  record.nMaxFile = kNameRoom;
  record.nMaxFileTitle = 512;
  // The system reads this buffer as the proposed name, so it must hold a proper string from the
  // start.
  reinterpret_cast<char*>(filename.getBuf())[0] = 0;
}

void WFileSelectDialog::setExtension(const char* filter) { record.lpstrFilter = filter; }

// Null counts as an empty name, and a longer one is cut to 1023 characters to leave room for the
// zero.
void WFileSelectDialog::setInitialFilename(const char* name) {
  auto* buf = reinterpret_cast<char*>(filename.getBuf());
  size_t n = name != nullptr ? std::strlen(name) : 0;
  if (n > kNameRoom - 1) n = kNameRoom - 1;
  std::memcpy(buf, name != nullptr ? name : "", n);
  buf[n] = 0;
}

void WFileSelectDialog::setInitialPath(const char* path) {
  initialPath.assign(path != nullptr ? path : "");
  // Taken after the assignment, which may have moved the text. An empty path becomes null, which
  // leaves the starting folder to the system.
  record.lpstrInitialDir = initialPath.length() > 0 ? static_cast<const char*>(initialPath) : nullptr;
}

bool WFileSelectDialog::run(const char* title, bool save) {
  record.hwndOwner = parentContext != nullptr ? parentContext->getWindowHandle() : nullptr;
  // Set on each run, because a record copied from another object carries that object's buffer
  // address.
  record.lpstrFile = reinterpret_cast<char*>(filename.getBuf());
  record.lpstrTitle = title;
  record.Flags = save ? OFN_SHAREAWARE | OFN_OVERWRITEPROMPT : OFN_SHAREAWARE;
  // What the user typed is only taken when confirmed.
  char before[kNameRoom];
  std::memcpy(before, record.lpstrFile, kNameRoom);
  WString directory;
  // Browsing in the dialog can change the current directory of the whole process, so it is noted
  // here and put back afterwards.
  WSystem::getCurrentDirectory(directory);
  BOOL chosen = save ? GetSaveFileNameA(&record) : GetOpenFileNameA(&record);
  if (directory.length() > 0) WSystem::setCurrentDirectory(directory);
  // Failure counts like cancelling. With a name too long for the buffer the system writes the
  // needed size into its first bytes, which would otherwise be taken for a name.
  if (!chosen) std::memcpy(record.lpstrFile, before, kNameRoom);
  return chosen != 0;
}

bool WFileSelectDialog::showOpenDialog(const char* title) { return run(title, false); }
bool WFileSelectDialog::showSaveDialog(const char* title) { return run(title, true); }
