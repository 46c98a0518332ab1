// The control base, its registry and the one procedure of all controls.
#include <windows.h>

#include <windowsx.h>

#include "control_name.h"
#include "sorbel.h"

namespace {

// The window-handle map of the controls; written and read holding g_mutex.
using Registry = WHashtable<uint32_t, WControl*, uint32_t, WControl*>;
// Built on the first call, so a control constructed during static initialisation still finds the
// map ready.
Registry& registry() {
  static Registry controls;
  return controls;
}

// Window handles carry 32 significant bits even in 64-bit processes, so distinct windows keep
// distinct keys.
uint32_t key(HWND w) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w)); }

// The replaced procedure also sits in a window property, for the messages after WM_DESTROY.
const wchar_t* const kPrevProc = L"SorbelPrevProc";

// Null until registerControl stores the object, and null again once WM_DESTROY has cleared it;
// controlProc handles both phases.
WControl* objectOf(HWND w) { return reinterpret_cast<WControl*>(GetWindowLongPtrA(w, GWLP_USERDATA)); }

// Holds g_mutex for a scope, so that an early return or an exception also releases it.
struct Locked {
  Locked() { EnterCriticalSection(&g_mutex); }
  ~Locked() { LeaveCriticalSection(&g_mutex); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// WControl

WControl::WControl() { initialize(); }

WControl::WControl(WWindowContext* p, const char* n, const WWindowStyle& style, int x, int y,
                   unsigned long width, unsigned long height) {
  initialize();
  create(p, n, style, x, y, width, height);
}

WControl::WControl(WWindowContext* p, const char* n, unsigned long id) {
  initialize();
  create(p, n, id);
}

// The copy refers to the same window without owning it. The registry and the window's user data
// still name the original, which goes on receiving the messages.
WControl::WControl(const WControl& other)
    : WWindowContext(other),
      name(other.name),
      controlId(other.controlId),
      prevWndProc(other.prevWndProc),
      parent(other.parent),
      arrangeHandler(other.arrangeHandler),
      ownsWindow(false) {}

WControl& WControl::operator=(const WControl& other) {
  if (&other == this) return *this;
  // Gives up the old window while its handle and ownership are still known. Without the
  // self-assignment test above, this would destroy the very window to be shared.
  WControl::destroy();
  windowHandle = other.windowHandle;
  name.assign(other.name);
  controlId = other.controlId;
  prevWndProc = other.prevWndProc;
  parent = other.parent;
  arrangeHandler = other.arrangeHandler;
  ownsWindow = false;
  return *this;
}

WControl::~WControl() { WControl::destroy(); }

void WControl::initialize() {
  windowHandle = nullptr;
  controlId = 0;
  prevWndProc = nullptr;
  parent = nullptr;
  arrangeHandler = nullptr;
  ownsWindow = false;
}

void WControl::destroy() {
  if (windowHandle == nullptr) return;
  // DestroyWindow sends WM_DESTROY to controlProc before it returns, and that call uses parent and
  // prevWndProc, so the fields may be reset only afterwards.
  if (ownsWindow) DestroyWindow(windowHandle);
  initialize();
}

bool WControl::formatText(WString&) const { return false; }
bool WControl::isTextControl() const { return false; }
void WControl::getControlArea(RECT& out) { getWindowArea(out); }
unsigned long WControl::getControlWidth() const { return getWindowWidth(); }
unsigned long WControl::getControlHeight() const { return getWindowHeight(); }

void WControl::create(WWindowContext* p, const char* n, const WWindowStyle& style, int x, int y,
                      unsigned long width, unsigned long height) {
  if (windowHandle != nullptr) return;
  windowHandle = CreateWindowExA(style.getStyleEx(), style.getClassName(), "",
                                 style.getStyle() | WS_TABSTOP, x, y, static_cast<int>(width),
                                 static_cast<int>(height), WSystem::getContextWindowHandle(p),
                                 nullptr, WSystem::getInstance(), nullptr);
  registerControl(p, n, 0);
}

void WControl::create(WWindowContext* p, const char* n, unsigned long id) {
  if (windowHandle != nullptr) return;
  // Adopts an item of an existing dialog. A missing item and one already registered both end as a
  // null handle, which registerControl turns into an exception. Hooking a window twice would save
  // controlProc as its own predecessor and recurse without end.
  HWND item = GetDlgItem(WSystem::getContextWindowHandle(p), static_cast<int>(id));
  // A window another object registered keeps that object; its procedure is already ours.
  if (item != nullptr && WControlManager::getControl(item) != nullptr) item = nullptr;
  windowHandle = item;
  registerControl(p, n, id);
}

// Takes ownership of created and adopted windows alike, so destroy also destroys an adopted dialog
// item.
void WControl::registerControl(WWindowContext* p, const char* n, unsigned long id) {
  if (windowHandle == nullptr) {
    WFormattedString text("Cannot create GUI control %s", n);
    throw WControlException(text, -1);
  }
  ownsWindow = true;
  parent = p;
  name.assign(n);
  controlId = static_cast<uint32_t>(id);
  prevWndProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(windowHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(controlProc)));
  SetPropW(windowHandle, kPrevProc, reinterpret_cast<HANDLE>(prevWndProc));
  Locked hold;
  // From here on controlProc uses this object, so parent and prevWndProc have to be filled in
  // before.
  SetWindowLongPtrA(windowHandle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  registry().put(key(windowHandle), this, true);
}

unsigned long WControl::getNameId() const { return sorbel::nameId(name); }

void WControl::setClientEdge(bool on) {
  if (windowHandle == nullptr) return;
  LONG_PTR ex = GetWindowLongPtrA(windowHandle, GWL_EXSTYLE);
  ex = on ? ex | WS_EX_CLIENTEDGE : ex & ~static_cast<LONG_PTR>(WS_EX_CLIENTEDGE);
  SetWindowLongPtrA(windowHandle, GWL_EXSTYLE, ex);
}

void WControl::setDefaultFont() { sendFont(g_systemInfo.defaultFont); }

void WControl::sendText(const char* text) {
  SendMessageA(windowHandle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

void WControl::sendFont(const WFont& font) {
  SendMessageA(windowHandle, WM_SETFONT, reinterpret_cast<WPARAM>(static_cast<HFONT>(font)), TRUE);
}

void WControl::readText(WString& out) const {
  // WM_GETTEXTLENGTH may report more than the text holds, so n just sizes the buffer; the final
  // length is what WM_GETTEXT returns.
  auto n = static_cast<uint32_t>(SendMessageA(windowHandle, WM_GETTEXTLENGTH, 0, 0));
  if (n == 0) {
    out.assign("", 0);  // (an empty string's buffer is shared: never written)
    return;
  }
  if (out.getBufLength() < n + 1) out.resize(n);
  uint32_t room = out.getBufLength();
  auto* buf = reinterpret_cast<char*>(out.getBuf());
  // The count includes the terminator: for 5 characters it is 6, even if the buffer has room for
  // 1024.
  auto got = static_cast<uint32_t>(SendMessageA(windowHandle, WM_GETTEXT, n + 1 < room ? n + 1 : room,
                                                reinterpret_cast<LPARAM>(buf)));
  if (got > room - 1) got = room - 1;
  buf[got] = 0;
  WString text(buf, got);
  swap(out, text);
}

LRESULT CALLBACK WControl::controlProc(HWND w, UINT m, WPARAM p1, LPARAM p2) {
  WControl* c = objectOf(w);
  if (c == nullptr) {
    auto prev = reinterpret_cast<WNDPROC>(GetPropW(w, kPrevProc));
    // WM_NCDESTROY is the last message a window gets, so the property can go now; prev was read
    // before its removal.
    if (m == WM_NCDESTROY) RemovePropW(w, kPrevProc);
    return prev != nullptr ? CallWindowProcA(prev, w, m, p1, p2) : DefWindowProcA(w, m, p1, p2);
  }
  WWindowContext* parent = c->parent;
  switch (m) {
    // Unregisters the object, then lets the parent and the old procedure see the message too. The
    // lock ends with this block, so neither of them runs under it.
    case WM_DESTROY: {
      Locked hold;
      registry().remove(key(w));
      SetWindowLongPtrA(w, GWLP_USERDATA, 0);
      break;
    }
    // Writes the formatted text back when the focus leaves. The base formatText returns false,
    // which leaves the content alone.
    case WM_KILLFOCUS:
      if (c->isTextControl()) {
        WString scratch(1024u);
        if (c->formatText(scratch)) SendMessageA(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(
                                                                     static_cast<const char*>(scratch)));
      }
      break;
    case WM_PAINT:
      if (c->arrangeHandler != nullptr)
        c->arrangeHandler->onWindowUserMessage(reinterpret_cast<void*>(1), nullptr);
      break;
    // With an arrange handler the message stops here, so the control does not set its own cursor.
    case WM_SETCURSOR:
      if (c->arrangeHandler != nullptr) return 0;
      break;
    case WM_KEYDOWN:
      if (parent != nullptr && parent->onControlKeyPressed(c, static_cast<int>(p1))) return 1;
      break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
      if (c->arrangeHandler != nullptr) {
        // Turns client coordinates into ones relative to the parent's window rectangle, frame
        // included. With the control at 110,220 on the screen and the parent at 100,200, a mouse
        // position of 5,7 becomes 15,27.
        RECT own{}, outer{};
        GetWindowRect(w, &own);
        GetWindowRect(GetParent(w), &outer);
        int x = static_cast<int16_t>(GET_X_LPARAM(p2) + (own.left - outer.left));
        int y = static_cast<int16_t>(GET_Y_LPARAM(p2) + (own.top - outer.top));
        if (m == WM_LBUTTONDOWN)
          c->arrangeHandler->onWindowMouseLeftDown(x, y, c);
        else
          c->arrangeHandler->onWindowMouseMove(x, y, c);
        return 0;
      }
      break;
    // The dialog manager asks here before it handles a key; p2 may be null. If the parent has
    // moved the focus, claiming all keys stops the dialog manager from acting on the same Tab or
    // Enter.
    case WM_GETDLGCODE: {
      auto* msg = reinterpret_cast<const MSG*>(p2);
      if (msg != nullptr && msg->message == WM_KEYDOWN &&
          (msg->wParam == VK_TAB || msg->wParam == VK_RETURN) && parent != nullptr &&
          parent->setFocusNextControl(c, msg->wParam == VK_RETURN))
        return DLGC_WANTALLKEYS;
      break;
    }
    // 9 and 13 are the Tab and Enter characters; once the parent has moved the focus, the control
    // does not get to insert them.
    case WM_CHAR:
      if ((p1 == 9 || p1 == 13) && parent != nullptr && parent->setFocusNextControl(c, p1 == 13))
        return 1;
      break;
    default:
      break;
  }
  // The parent comes before the replaced procedure and can suppress it by returning true.
  if (parent != nullptr && parent->onControlMessage(c, m, p1, static_cast<UINT_PTR>(p2))) return 1;
  return CallWindowProcA(c->prevWndProc, w, m, p1, p2);
}

// ---------------------------------------------------------------------------------------------
// WControlManager

WControl* WControlManager::getControl(HWND w) {
  Locked hold;
  // Copies the pointer out of the map's slot while the lock is still held, since a WM_DESTROY may
  // remove the entry.
  WControl** c = registry().get(key(w));
  return c != nullptr ? *c : nullptr;
}
