// Windows, their contexts and the library's one window procedure.
#include <windows.h>

#include <windowsx.h>

#include "sorbel.h"
#include "wide_win32.h"
#include "window_win32.h"

using sorbel::WindowBinding;

#if defined(__i386__)
// The shipped layout: 32-bit message parameters and the 32-bit user-data slot.
static_assert(sizeof(WPARAM) == 4 && sizeof(UINT_PTR) == 4 && sizeof(LRESULT) == 4);
// Converting -1 gives the largest value, 0xFFFFFFFF here, only when UINT_PTR is unsigned; a signed
// type would keep -1 and stop the build.
static_assert(static_cast<UINT_PTR>(-1) > 0);
#endif
// Both numbers lie between WM_USER (1024) and 0x7FFF, the range Windows leaves to window classes,
// so they cannot collide with the system messages handled in dispatch.
static_assert(WM_WINDOW_USER == 2024 && WM_WINDOW_ATTACH == 2025);

namespace {

// Null before bind has run and again after unbind. Windows already sends messages while
// CreateWindowExW is running, before any binding exists, so callers must test the result.
WindowBinding* bindingOf(HWND w) {
  return reinterpret_cast<WindowBinding*>(GetWindowLongPtrW(w, GWLP_USERDATA));
}

// Allocates the binding and parks it in the window's user-data slot, which holds it until unbind.
// The slot's old value is overwritten unseen, so a caller replacing a binding has to unbind the
// old one first. mouseInside starts false so that the first mouse move counts as an entry.
WindowBinding* bind(HWND w, WWindow::EventHandler* handler, bool isDialog) {
  auto* b = static_cast<WindowBinding*>(WMemory::allocMemory(sizeof(WindowBinding)));
  *b = WindowBinding{handler, false, isDialog};
  SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(b));
  return b;
}

// The slot is cleared before the memory goes, so a later bindingOf gives null and not a freed
// pointer. The caller's own b is dead after this call.
void unbind(HWND w, WindowBinding* b) {
  SetWindowLongPtrW(w, GWLP_USERDATA, 0);
  WMemory::freeMemory(b);
}

// Looks the binding up afresh, because dispatch may have freed or replaced the one it started
// with.
LRESULT defaultTreatment(HWND w, UINT m, WPARAM p1, LPARAM p2) {
  WindowBinding* b = bindingOf(w);
  // For a dialog procedure, 0 tells the dialog manager to do its own default handling; calling
  // DefWindowProcW from there would be wrong.
  if (b != nullptr && b->isDialog) return 0;
  return DefWindowProcW(w, m, p1, p2);
}

// The handler calls of one message. handled: the answer is final.
LRESULT dispatch(HWND w, UINT m, WPARAM p1, LPARAM p2, bool& handled) {
  // Every return inside the switch is therefore a final answer, while a break reaches the end,
  // where handled turns false and windowProc adds the default treatment. When adding a case,
  // choose between the two on purpose.
  handled = true;
  WindowBinding* b = bindingOf(w);
  // A non-null h implies a non-null b, which is why the mouse cases may use b after testing h
  // alone. The reverse does not hold: a window can be bound without a handler.
  WWindow::EventHandler* h = b != nullptr ? b->handler : nullptr;
  if (h != nullptr) {
    // The handler sees the raw message first, and a non-zero answer ends the matter: neither the
    // switch below nor the default treatment runs. Zero cannot be given as a final answer this
    // way, since it means the message was not claimed.
    if (LRESULT r = h->onWindowMessage(w, m, p1, p2); r != 0) return r;
  }
  // These macros keep the sign, as LOWORD would not: an x of -3 travels as 65533 and comes back as
  // -3. The values mean something only in the mouse cases.
  const int x = GET_X_LPARAM(p2), y = GET_Y_LPARAM(p2);
  switch (m) {
    case WM_DESTROY:
      if (h == nullptr) {
        if (b != nullptr) unbind(w, b);  // a window bound without a handler
        break;
      }
      // The handler is told while the binding still exists; messages that follow, such as
      // WM_NCDESTROY, find none and get the default treatment.
      h->onWindowDestroy();
      unbind(w, b);
      return 1;
    case WM_SIZE:
      if (h == nullptr) break;
      // The restore call comes before the resize call. Other kinds of sizing skip it but still
      // report their size, so minimising gives a resize to 0 by 0.
      if (p1 == SIZE_RESTORED) h->onWindowRestore();
      h->onWindowResize(LOWORD(p2), HIWORD(p2));
      break;
    case WM_PAINT:
      if (h != nullptr) {
        PAINTSTRUCT ps;
        // BeginPaint marks the area as painted; without it Windows would keep sending WM_PAINT.
        // The 0 returned below is final, so DefWindowProcW does not paint a second time.
        HDC dc = BeginPaint(w, &ps);
        h->onWindowRestore(dc, ps.rcPaint);
        EndPaint(w, &ps);
        return 0;
      }
      break;
    case WM_CLOSE:
      if (h == nullptr) break;
      h->onWindowClose();
      // Final, because DefWindowProcW answers WM_CLOSE by destroying the window. With a handler,
      // closing is only a request, and the window stays until someone destroys it.
      return 1;
    case WM_ERASEBKGND:
      // True from the handler means it has dealt with the background; on false the default
      // treatment erases with the class brush.
      if (h != nullptr && h->onWindowEraseBackground(reinterpret_cast<HDC>(p1))) return 1;
      break;
    case WM_SETCURSOR:
      if (g_systemInfo.currentCursorHandle != nullptr) {
        SetCursor(g_systemInfo.currentCursorHandle);
        // Being final, this keeps DefWindowProcW from putting the class cursor back over the
        // library's own.
        return 0;
      }
      break;
    case WM_NCPAINT:
      if (h != nullptr) {
        // The region is not applied: the whole window's context, unclipped.
        HDC dc = GetDCEx(w, reinterpret_cast<HRGN>(p1), DCX_WINDOW);
        if (dc != nullptr) {
          h->onWindowRestoreNoClient(dc);
          ReleaseDC(w, dc);
        }
      }
      break;
    case WM_KEYDOWN:
      if (h != nullptr) h->onWindowKeyPressed(static_cast<int>(p1));
      break;
    case WM_INITDIALOG: {
      auto* init = reinterpret_cast<sorbel::DialogInit*>(p2);
      if (init == nullptr) return 1;
      // Bind first, then give the context its handle, then call the handler: onWindowCreate can
      // already use both. The DialogInit is read only during this message, and one without a
      // handler still gets a binding, so that isDialog is known.
      bind(w, init->handler, true);
      if (init->context != nullptr) init->context->setWindowHandle(w);
      if (init->handler != nullptr) init->handler->onWindowCreate();
      return 1;
    }
    case WM_TIMER:
      if (h != nullptr) h->onWindowTimerTick();
      break;
    case WM_MOUSEMOVE:
      if (h == nullptr) break;
      // TrackMouseEvent is good for one WM_MOUSELEAVE only, so tracking is armed again on each
      // entry. The flag makes a run of moves report a single enter, always ahead of the first
      // move.
      if (!b->mouseInside) {
        TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, w, HOVER_DEFAULT};
        TrackMouseEvent(&t);
        b->mouseInside = true;
        h->onWindowMouseEnter();
      }
      h->onWindowMouseMove(x, y, nullptr);
      break;
    case WM_LBUTTONDOWN:
      if (h != nullptr) h->onWindowMouseLeftDown(x, y, nullptr);
      break;
    case WM_LBUTTONUP:
      if (h != nullptr) h->onWindowMouseLeftUp(x, y, nullptr);
      break;
    case WM_LBUTTONDBLCLK:
      if (h != nullptr) h->onWindowMouseLeftDoubleClick(x, y, nullptr);
      break;
    case WM_RBUTTONDOWN:
      if (h != nullptr) h->onWindowMouseRightDown(x, y, nullptr);
      break;
    case WM_RBUTTONUP:
      if (h != nullptr) h->onWindowMouseRightUp(x, y, nullptr);
      break;
    case WM_MOUSELEAVE:
      // A leave with no enter before it is dropped, so the handler sees the two strictly in turn.
      if (h == nullptr || !b->mouseInside) break;
      b->mouseInside = false;
      h->onWindowMouseLeave();
      if (HWND parent = GetParent(w); parent != nullptr) {
        POINT at;
        GetCursorPos(&at);
        SendMessageW(parent, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
      }
      break;
    case WM_WINDOW_USER:
      if (h != nullptr)
        h->onWindowUserMessage(reinterpret_cast<void*>(p1), reinterpret_cast<void*>(p2));
      break;
    case WM_WINDOW_ATTACH: {
      auto* handler = reinterpret_cast<WWindow::EventHandler*>(p2);
      // Attaching again replaces the earlier binding, freeing it first. A null handler still gets
      // a binding, which WM_DESTROY later frees.
      if (b != nullptr) unbind(w, b);
      bind(w, handler, false);
      if (handler != nullptr) handler->onWindowCreate();
      break;
    }
    default:
      break;
  }
  handled = false;
  return 0;
}

}  // namespace

// The one entry point for messages: dispatch calls the handler, and what it leaves open goes to
// defaultTreatment. A WException stops here, since exceptions must not travel through the system
// code that called this procedure.
LRESULT CALLBACK WWindow::windowProc(HWND w, UINT m, WPARAM p1, LPARAM p2) {
  bool handled = false;
  LRESULT r = 0;
  try {
    r = dispatch(w, m, p1, p2, handled);
  } catch (const WException&) {
    // Needed because dispatch sets the flag to true on entry, and a throw skips the line that
    // resets it.
    handled = false;  // a handler's failure leaves the message to the default treatment
  }
  return handled ? r : defaultTreatment(w, m, p1, p2);
}

// ---------------------------------------------------------------------------------------------
// WWindowContext

WWindowContext::WWindowContext() : windowHandle(nullptr) {}
WWindowContext::WWindowContext(const WWindowContext& other) : windowHandle(other.windowHandle) {}
WWindowContext& WWindowContext::operator=(const WWindowContext& other) {
  windowHandle = other.windowHandle;
  return *this;
}

bool WWindowContext::setFocusNextControl(WControl*, bool) { return false; }
bool WWindowContext::onControlKeyPressed(WControl*, int) { return false; }
bool WWindowContext::onControlMessage(WControl*, UINT, WPARAM, UINT_PTR) { return false; }

// Changes the given bits and keeps the others. With a style of 0x40000 and flags 0x80, setting
// gives 0x40080 and clearing gives 0x40000 again.
void WWindowContext::setExStyle(unsigned long flags, bool set) {
  LONG_PTR ex = GetWindowLongPtrW(windowHandle, GWL_EXSTYLE);
  ex = set ? ex | static_cast<LONG_PTR>(flags) : ex & ~static_cast<LONG_PTR>(flags);
  SetWindowLongPtrW(windowHandle, GWL_EXSTYLE, ex);
}

bool WWindowContext::isWindowEnabled() const { return IsWindowEnabled(windowHandle) != 0; }
void WWindowContext::enableWindow(bool on) { EnableWindow(windowHandle, on); }
void WWindowContext::showWindow() { ShowWindow(windowHandle, SW_SHOWNORMAL); }
void WWindowContext::hideWindow() { ShowWindow(windowHandle, SW_HIDE); }
void WWindowContext::invalidateWindow() { InvalidateRect(windowHandle, nullptr, FALSE); }
void WWindowContext::getClientArea(RECT& out) const { GetClientRect(windowHandle, &out); }
void WWindowContext::getWindowArea(RECT& out) const { GetWindowRect(windowHandle, &out); }

unsigned long WWindowContext::getWindowWidth() const {
  // Zeroed so that a failed GetWindowRect yields a width of 0. The measure is the outer one,
  // borders included.
  RECT r{};
  GetWindowRect(windowHandle, &r);
  return static_cast<unsigned long>(r.right - r.left);
}

unsigned long WWindowContext::getWindowHeight() const {
  RECT r{};
  GetWindowRect(windowHandle, &r);
  return static_cast<unsigned long>(r.bottom - r.top);
}

void WWindowContext::resizeWindow(unsigned long width, unsigned long height, bool repaint) {
  RECT r{};
  GetWindowRect(windowHandle, &r);
  MoveWindow(windowHandle, r.left, r.top, static_cast<int>(width), static_cast<int>(height),
             repaint);
}

void WWindowContext::setWindowPos(int x, int y, unsigned long width, unsigned long height,
                                  bool repaint) {
  MoveWindow(windowHandle, x, y, static_cast<int>(width), static_cast<int>(height), repaint);
}

void WWindowContext::setFocusWindow(bool selectAll, bool next) {
  // The next sibling in Z order may not exist. SetFocus(nullptr) then takes the keyboard focus
  // from every window, and the selection step is skipped.
  HWND target = next ? GetWindow(windowHandle, GW_HWNDNEXT) : windowHandle;
  SetFocus(target);
  if (selectAll && target != nullptr) {
    // Selects from 0 to the text length, so the whole text of an edit control: 0 to 5 for five
    // characters.
    SendMessageW(target, EM_SETSEL, 0, GetWindowTextLengthW(target));
    SendMessageW(target, EM_SCROLLCARET, 0, 0);
  }
}

bool WWindowContext::isDialogWindow() const { return WSystem::isDialogWindow(windowHandle); }

// ---------------------------------------------------------------------------------------------
// WWindowStyle

WWindowStyle::WWindowStyle() : style(0), exStyle(0) {}

WWindowStyle::WWindowStyle(const char* name, unsigned long s, unsigned long ex)
    : className(name), style(static_cast<uint32_t>(s)), exStyle(static_cast<uint32_t>(ex)) {}

WWindowStyle::WWindowStyle(const WWindowStyle& other) = default;

WWindowStyle& WWindowStyle::operator=(const WWindowStyle& other) {
  className.assign(other.className);
  style = other.style;
  exStyle = other.exStyle;
  return *this;
}

void WWindowStyle::create(const char* name, unsigned long s, unsigned long ex) {
  className.assign(name);
  style = static_cast<uint32_t>(s);
  exStyle = static_cast<uint32_t>(ex);
}

// ---------------------------------------------------------------------------------------------
// WWindow::EventHandler

void WWindow::EventHandler::onWindowCreate() {}
// Empty bodies let a handler override just the events it wants.
void WWindow::EventHandler::onWindowMouseEnter() {}
void WWindow::EventHandler::onWindowMouseLeave() {}
void WWindow::EventHandler::onWindowMouseMove(int, int, void*) {}
void WWindow::EventHandler::onWindowMouseLeftDown(int, int, void*) {}
void WWindow::EventHandler::onWindowMouseLeftDoubleClick(int, int, void*) {}
void WWindow::EventHandler::onWindowMouseLeftUp(int, int, void*) {}
void WWindow::EventHandler::onWindowMouseRightDown(int, int, void*) {}
void WWindow::EventHandler::onWindowMouseRightUp(int, int, void*) {}
void WWindow::EventHandler::onWindowKeyPressed(int) {}
void WWindow::EventHandler::onWindowRestore() {}
void WWindow::EventHandler::onWindowRestore(HDC, const RECT&) {}
bool WWindow::EventHandler::onWindowEraseBackground(HDC) { return false; }
void WWindow::EventHandler::onWindowRestoreNoClient(HDC) {}
void WWindow::EventHandler::onWindowClose() {}
void WWindow::EventHandler::onWindowDestroy() {}
void WWindow::EventHandler::onWindowTimerTick() {}
void WWindow::EventHandler::onWindowUserMessage(void*, void*) {}
void WWindow::EventHandler::onWindowResize(unsigned, unsigned) {}
// Zero leaves the message unclaimed, so dispatch goes on to the specific callbacks.
LRESULT WWindow::EventHandler::onWindowMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }

// ---------------------------------------------------------------------------------------------
// WWindow

WWindow::WWindow() {
  initialize();
  // Has to follow initialize(), which clears the flag. With no handle yet, destroy() still has
  // nothing to do.
  ownsWindow = true;
}

WWindow::WWindow(const WWindow& other) : WWindowContext(other) {
  // A copy refers to the same window without owning it, so its destructor only forgets the handle.
  windowContext = nullptr;
  ownsWindow = false;
}

WWindow& WWindow::operator=(const WWindow& other) {
  // Without this test, assigning a window to itself would clear ownsWindow, and destroy() would no
  // longer destroy it.
  if (&other == this) return *this;
  windowHandle = other.windowHandle;
  ownsWindow = false;
  return *this;
}

WWindow::~WWindow() { destroy(); }

void WWindow::initialize() {
  windowHandle = nullptr;
  windowContext = nullptr;
  ownsWindow = false;
}

void WWindow::create(WWindowContext* context, const char* title, EventHandler* handler,
                     const WWindowStyle& style, int x, int y, unsigned long width,
                     unsigned long height) {
  // One object creates one window: a second call does nothing until destroy() has cleared the
  // handle.
  if (windowHandle != nullptr) return;
  wchar_t className[256], text[1024];
  HWND w = nullptr;
  // A class name or title that does not convert or fit leaves w null and is reported like a failed
  // creation. The title may take 1023 units plus the terminator.
  if (sorbel::utf8ToUtf16(style.getClassName(), className, 256) &&
      sorbel::utf8ToUtf16(title != nullptr ? title : "", text, 1024))
    w = CreateWindowExW(style.getStyleEx(), className, text, style.getStyle(), x, y,
                        static_cast<int>(width), static_cast<int>(height),
                        context != nullptr ? context->getWindowHandle() : nullptr, nullptr,
                        g_systemInfo.instance, nullptr);
  // Thrown before any member changes, so the object stays empty and create can be called again.
  if (w == nullptr) throw WSystemException("Cannot create window.", -4);
  windowHandle = w;
  ownsWindow = true;
  // SendMessageW returns after onWindowCreate has run. The handle is set before it, so the handler
  // can already use this window, but windowContext is not. The handler misses the messages sent
  // during CreateWindowExW, which makes onWindowCreate its first call.
  SendMessageW(w, WM_WINDOW_ATTACH, 0, reinterpret_cast<LPARAM>(handler));
  windowContext = context;
}

void WWindow::create(WWindowContext* context, const char* title, EventHandler* handler,
                     Style style, int x, int y, unsigned long width, unsigned long height) {
  unsigned long s, ex;
  switch (style) {
    case STYLE_OVERLAPPED: s = 0; ex = 0; break;
    case STYLE_POPUP: s = WS_POPUP; ex = WS_EX_CONTROLPARENT; break;
    // Windows refuses a child without a parent, so this style needs a context that has a window.
    case STYLE_CHILD: s = WS_CHILD; ex = 0; break;
    // Taken for STYLE_WINDOW and for values with no case of their own.
    default: s = WS_OVERLAPPEDWINDOW; ex = WS_EX_APPWINDOW; break;
  }
  // The window class goes by the program's name and must be registered before the first window is
  // created.
  create(context, title, handler, WWindowStyle(g_systemInfo.programName, s, ex), x, y, width,
         height);
}

// DestroyWindow sends WM_DESTROY before it returns, so the handler must still be alive here, and
// it works only on the thread that created the window. A second call finds a null handle and does
// nothing.
void WWindow::destroy() {
  if (ownsWindow && windowHandle != nullptr) DestroyWindow(windowHandle);
  windowHandle = nullptr;
  windowContext = nullptr;
}

void WWindow::createUserMessage(void* a, void* b) {
  // Posting returns at once, and the handler runs later on the window's thread; whatever a and b
  // point to must live until then.
  PostMessageW(windowHandle, WM_WINDOW_USER, reinterpret_cast<WPARAM>(a),
               reinterpret_cast<LPARAM>(b));
}

// The id is the same each time, so a new call replaces the running timer. With no callback given,
// ticks arrive as WM_TIMER and reach onWindowTimerTick.
void WWindow::setTimer(unsigned long ms) { SetTimer(windowHandle, 0, ms, nullptr); }

void WWindow::setWindowText(const char* text) {
  wchar_t wide[1024];
  // A text that does not convert or fit leaves the old title in place.
  if (sorbel::utf8ToUtf16(text, wide, 1024)) SetWindowTextW(windowHandle, wide);
}

void WWindow::setIcon(unsigned long resourceId) {
  HICON icon = LoadIconA(g_systemInfo.instance, MAKEINTRESOURCEA(resourceId));
  SendMessageW(windowHandle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

void WWindow::setMenu(HMENU menu) { SetMenu(windowHandle, menu); }
void WWindow::redrawMenu() { DrawMenuBar(windowHandle); }
void WWindow::maximizeWindow() { ShowWindow(windowHandle, SW_SHOWMAXIMIZED); }
void WWindow::minimizeWindow() { ShowWindow(windowHandle, SW_SHOWMINIMIZED); }
void WWindow::restoreWindow() { ShowWindow(windowHandle, SW_RESTORE); }

void WWindow::setForegroundWindow(bool topmost) {
  // The two flags make Windows ignore the zero position and size; only the Z order changes.
  SetWindowPos(windowHandle, topmost ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE);
}

void WWindow::setBackgroundWindow() {
  // Takes back the topmost state that setForegroundWindow(true) gives.
  SetWindowPos(windowHandle, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}
