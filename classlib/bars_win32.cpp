// Toolbars, rebars, status bars, track bars, progress bars and tab controls.
#include <windows.h>

#include <commctrl.h>

#include <cstring>

#include "sorbel.h"

#if defined(__i386__)
// These sizes are handed to the controls through TB_BUTTONSTRUCTSIZE and the cbSize fields, so a
// header setting that changes a layout on 32-bit x86 stops the build here instead of making a
// control misread its data.
static_assert(sizeof(TBBUTTON) == 20);
static_assert(sizeof(REBARINFO) == 12);
static_assert(sizeof(REBARBANDINFOA) == 100);
#endif

namespace {

// Every control created here starts from these bits, so it is visible as soon as its window
// exists.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// TBSTYLE_TRANSPARENT | TBSTYLE_LIST | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NODIVIDER |
// CCS_NORESIZE | CCS_NOMOVEY
constexpr DWORD kToolbarStyle = 0x9946;
// Clip siblings and children, border, double-click toggle, drop target, band borders, variable
// height, no divider, no parent alignment.
constexpr DWORD kRebarStyle = 0x06809648;

}  // namespace

// Copies only the WControl part. A class with fields of its own needs a handwritten pair, as the
// toolbar, rebar and tab have.
#define SORBEL_CONTROL_COPIES(cls)                          \
  cls::cls(const cls& other) : WControl(other) {}           \
  cls& cls::operator=(const cls& other) {                   \
    WControl::operator=(other);                             \
    return *this;                                           \
  }

// ---------------------------------------------------------------------------------------------
// WControlToolbar

WControlToolbar::WControlToolbar() : button{}, imageList(nullptr) {}
WControlToolbar::WControlToolbar(WWindowContext* p, const char* n, Style s)
    : button{}, imageList(nullptr) {
  create(p, n, s);
}
// The copy holds the same image list handle. Nothing in this class duplicates or destroys the
// list, so it has to outlive both objects' use of it.
WControlToolbar::WControlToolbar(const WControlToolbar& other)
    : WControl(other), button(other.button), imageList(other.imageList) {}
WControlToolbar& WControlToolbar::operator=(const WControlToolbar& other) {
  WControl::operator=(other);
  button = other.button;
  imageList = other.imageList;
  return *this;
}

// A second call on a live toolbar does nothing. The window starts at zero size, and CCS_NORESIZE
// keeps it from sizing itself, so its place comes from whoever hosts it, usually a rebar band.
void WControlToolbar::create(WWindowContext* p, const char* n, Style) {
  if (windowHandle != nullptr) return;
  WControl::create(p, n, WWindowStyle(TOOLBARCLASSNAMEA, kChild | kToolbarStyle, 0), 0, 0, 0, 0);
  // Has to come before the first button is added, because the control uses this size to read each
  // TBBUTTON.
  SendMessageA(windowHandle, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageA(windowHandle, CCM_SETVERSION, 5, 0);
  // A wParam of 0 lets the call set the whole extended style. With TBSTYLE_LIST, the mixed-buttons
  // bit limits visible text to buttons that carry BTNS_SHOWTEXT, which addButton relies on.
  SendMessageA(windowHandle, TB_SETEXTENDEDSTYLE, 0,
               TBSTYLE_EX_MIXEDBUTTONS | TBSTYLE_EX_HIDECLIPPEDBUTTONS);
}

// A fixed figure, not a measurement. WControlRebar::addControl takes it as the least height of the
// toolbar's band.
unsigned long WControlToolbar::getControlHeight() const { return 40; }

// Rebuilds the button record from zero each time, so nothing carries over from the previous
// button. The text may be empty but not null, since its first character is read.
void WControlToolbar::addButton(unsigned long commandId, unsigned long image, const char* text) {
  button = TBBUTTON{};
  // The high word of iBitmap would select another image list, so only the low word is kept:
  // 0x10003 becomes image 3 of list 0.
  button.iBitmap = static_cast<int>(image & 0xFFFF);
  button.idCommand = static_cast<int>(commandId);
  button.fsState = TBSTATE_ENABLED;
  button.fsStyle = BTNS_AUTOSIZE;
  if (text[0] != 0) {
    button.fsStyle |= BTNS_SHOWTEXT;
    button.iString = reinterpret_cast<INT_PTR>(text);
  }
  SendMessageA(windowHandle, TB_ADDBUTTONSA, 1, reinterpret_cast<LPARAM>(&button));
}

void WControlToolbar::addSeparator(unsigned long width) {
  button = TBBUTTON{};
  // For a separator the control reads iBitmap as a width in pixels, not as an image index.
  button.iBitmap = static_cast<int>(width);
  button.fsState = TBSTATE_ENABLED;
  button.fsStyle = BTNS_SEP;
  SendMessageA(windowHandle, TB_ADDBUTTONSA, 1, reinterpret_cast<LPARAM>(&button));
}

// Both lists stay the caller's: the previous list, which the control returns, is neither kept nor
// destroyed. A null hot list leaves the one set earlier in place, while a null normal list is
// still sent.
void WControlToolbar::setImageList(HIMAGELIST normal, HIMAGELIST hot) {
  imageList = normal;
  SendMessageA(windowHandle, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(normal));
  if (hot != nullptr)
    SendMessageA(windowHandle, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(hot));
}

// ---------------------------------------------------------------------------------------------
// WControlRebar

WControlRebar::WControlRebar() { clearRecords(); }
// If create throws after the window exists, this class's destructor will not run, because
// construction never finished. The handler therefore calls destroy itself before passing the
// exception on.
WControlRebar::WControlRebar(WWindowContext* p, Style s) {
  clearRecords();
  try {
    create(p, s);
  } catch (...) {
    destroy();
    throw;
  }
}
WControlRebar::WControlRebar(const WControlRebar& other)
    : WControl(other), bar(other.bar), band(other.band), bands(other.bands) {}
WControlRebar& WControlRebar::operator=(const WControlRebar& other) {
  // Without this check, self-assignment would destroy the window and clear the records before they
  // were copied.
  if (&other == this) return *this;
  destroy();
  WControl::operator=(other);
  bar = other.bar;
  band = other.band;
  bands = other.bands;
  return *this;
}
WControlRebar::~WControlRebar() { WControlRebar::destroy(); }

// Wipes the structure sizes and masks too, which create fills in again. Colours and a background
// image set earlier are lost with them.
void WControlRebar::clearRecords() {
  std::memset(&bar, 0, sizeof bar);
  std::memset(&band, 0, sizeof band);
}

// Leaves two records ready: bar, which is sent at once, and band, a template that addControl
// completes and sends for each control. Throws WControlException if the control refuses the bar
// record.
void WControlRebar::create(WWindowContext* p, Style s) {
  if (windowHandle != nullptr) return;
  WControl::create(p, "", WWindowStyle(REBARCLASSNAMEA, kChild | kRebarStyle,
                                       static_cast<unsigned long>(s) | WS_EX_TOOLWINDOW),
                   0, 0, 0, 0);
  bar.cbSize = sizeof(REBARINFO);
  bar.fMask = 0;
  bar.himl = nullptr;
  if (SendMessageA(windowHandle, RB_SETBARINFO, 0, reinterpret_cast<LPARAM>(&bar)) == 0)
    throw WControlException("Cannot create Rebar control.", -1);
  band.cbSize = sizeof(REBARBANDINFOA);
  // The mask names the fields the control may read. It is assigned, not merged, so setColor and
  // setBackgroundImage must be called after create for their bits to remain.
  band.fMask = RBBIM_STYLE | RBBIM_TEXT | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE;
  band.fStyle = RBBS_CHILDEDGE | RBBS_USECHEVRON;
}

void WControlRebar::destroy() {
  // A copy refers to the owner's rebar: its bands stay.
  if (windowHandle != nullptr && isWindowOwner()) {
    // Runs from the last band to the first, so the indexes still to be deleted do not shift: with
    // three bands it deletes 2, 1, 0. This must happen while the window still exists.
    for (auto n = static_cast<int>(SendMessageA(windowHandle, RB_GETBANDCOUNT, 0, 0)); n > 0; --n)
      SendMessageA(windowHandle, RB_DELETEBAND, static_cast<WPARAM>(n - 1), 0);
    SetParent(windowHandle, nullptr);
  }
  clearRecords();
  bands.removeAll();
  WControl::destroy();
}

// Returns false for the enter case, leaving it to others. Otherwise it reports the key as handled
// even when there is no control to move to, so focus does not leave the rebar. A null control lets
// the search begin without a starting point.
bool WControlRebar::setFocusNextControl(WControl* control, bool enter) {
  if (enter) return false;
  HWND from = control != nullptr ? control->getWindowHandle() : nullptr;
  HWND next = GetNextDlgTabItem(windowHandle, from, FALSE);
  if (next != nullptr) SetFocus(next);
  return true;
}

// Completes the shared band template and appends it as a new band. Whatever setColor or
// setBackgroundImage put into the template goes into this band and the later ones. A width of 0
// means the control's current client width.
void WControlRebar::addControl(const WControl& control, const char* text, unsigned long width,
                               unsigned long minWidth) {
  band.lpText = const_cast<char*>(text);
  band.hwndChild = control.getWindowHandle();
  band.cxMinChild = static_cast<UINT>(minWidth);
  band.cyMinChild = static_cast<UINT>(control.getControlHeight());
  if (width == 0) {
    RECT client{};
    control.getClientArea(client);
    width = static_cast<unsigned long>(client.right - client.left);
  }
  band.cx = static_cast<UINT>(width);
  // The count before insertion serves as both the band's position and its key, so the first
  // control gets 0 and the second gets 1.
  uint32_t index = bands.size();
  SendMessageA(windowHandle, RB_INSERTBANDA, index, reinterpret_cast<LPARAM>(&band));
  // Stores the address of the caller's object, not a copy, so the control must live as long as
  // getBandControl may be used to reach it.
  bands.put(index, const_cast<WControl*>(&control), true);
}

WControl* WControlRebar::getBandControl(unsigned long index) const {
  WControl** c = bands.get(static_cast<uint32_t>(index));
  return c != nullptr ? *c : nullptr;
}

// Changes only the template and sends no message: bands already inserted keep their colours, and
// those added afterwards get the new ones.
void WControlRebar::setColor(unsigned long foreground, unsigned long background) {
  band.fMask |= RBBIM_COLORS;
  band.clrFore = foreground;
  band.clrBack = background;
}

// Like setColor, this reaches only bands added later. RBBS_FIXEDBMP keeps the picture still while
// a band is resized. Only the handle is stored, so the bitmap must outlive its use by the bands.
void WControlRebar::setBackgroundImage(HBITMAP bitmap) {
  band.fMask |= RBBIM_BACKGROUND;
  band.fStyle |= RBBS_FIXEDBMP;
  band.hbmBack = bitmap;
}

// Stretches the rebar over the parent's client width with its top at y: in a parent 400 wide,
// adjust(5) gives left 0, top 5, right 400. Without a window or a parent it does nothing.
void WControlRebar::adjust(int y) {
  WWindowContext* p = getWindowContext();
  if (windowHandle == nullptr || p == nullptr) return;
  RECT client{};
  p->getClientArea(client);
  setWindowPos(0, y, static_cast<unsigned long>(client.right - client.left),
               static_cast<unsigned long>(client.bottom - client.top), false);
}

// ---------------------------------------------------------------------------------------------
// WControlStatusbar

WControlStatusbar::WControlStatusbar() = default;
WControlStatusbar::WControlStatusbar(WWindowContext* p, const char* n, Style s) { create(p, n, s); }
WControlStatusbar::WControlStatusbar(WWindowContext* p, const char* n, unsigned long id)
    : WControl(p, n, id) {}
SORBEL_CONTROL_COPIES(WControlStatusbar)

void WControlStatusbar::create(WWindowContext* p, const char* n, Style s) {
  if (windowHandle != nullptr) return;
  // A zero rectangle is enough, as a status bar works out its own first size and position.
  WControl::create(p, n, WWindowStyle(STATUSCLASSNAMEA, kChild | SBARS_SIZEGRIP,
                                      static_cast<unsigned long>(s)),
                   0, 0, 0, 0);
}

// Each entry is the right edge of a part in client coordinates, and -1 runs to the bar's right
// border: 100, 250, -1 gives three parts. The array must hold count entries. The control reads
// them as int, hence the size check.
void WControlStatusbar::setParts(unsigned long count, const unsigned long* rightEdges) {
  static_assert(sizeof(unsigned long) == sizeof(int));
  SendMessageA(windowHandle, SB_SETPARTS, count, reinterpret_cast<LPARAM>(rightEdges));
}

void WControlStatusbar::setText(const char* text, unsigned long part) {
  // The control takes the part from the low byte of wParam and drawing flags from the bits above
  // it, so a part index must stay below 256.
  SendMessageA(windowHandle, SB_SETTEXTA, part, reinterpret_cast<LPARAM>(text));
}

void WControlStatusbar::adjust() {
  WWindowContext* p = getWindowContext();
  if (p == nullptr) return;
  RECT client{};
  p->getClientArea(client);
  long height = client.bottom - client.top;
  // Puts the bar's lower edge on the parent's: a client height of 300 and a bar of 22 give a top
  // of 278. The signed arithmetic lets a parent shorter than the bar yield a negative top.
  setWindowPos(0, static_cast<int>(height - static_cast<long>(getWindowHeight())),
               static_cast<unsigned long>(client.right - client.left),
               static_cast<unsigned long>(height), false);
}

// ---------------------------------------------------------------------------------------------
// WControlTrackbar

WControlTrackbar::WControlTrackbar() = default;
WControlTrackbar::WControlTrackbar(WWindowContext* p, const char* n, const char* text, int x,
                                   int y, unsigned long w, unsigned long h, Style s) {
  create(p, n, text, x, y, w, h, s);
}
WControlTrackbar::WControlTrackbar(WWindowContext* p, const char* n, unsigned long id)
    : WControl(p, n, id) {}
SORBEL_CONTROL_COPIES(WControlTrackbar)

void WControlTrackbar::create(WWindowContext* p, const char* n, const char*, int x, int y,
                              unsigned long w, unsigned long h, Style s) {
  if (windowHandle != nullptr) return;
  // TICKS gives 0x01 | 0x20 = 0x21; any other style adds nothing. The text argument of this method
  // is unused.
  DWORD style = s == TICKS ? TBS_AUTOTICKS | TBS_ENABLESELRANGE : 0;
  WControl::create(p, n, WWindowStyle(TRACKBAR_CLASSA, kChild | style, 0), x, y, w, h);
}

int WControlTrackbar::getPos() const {
  return static_cast<int>(SendMessageA(windowHandle, TBM_GETPOS, 0, 0));
}
void WControlTrackbar::setPos(int pos) { SendMessageA(windowHandle, TBM_SETPOS, TRUE, pos); }

// Both bounds travel as 16-bit halves of one LPARAM, min in the low word, so each has to fit in 16
// bits. A nonzero tick also becomes the page size; 0 leaves the frequency and page size as they
// were.
void WControlTrackbar::setRange(int min, int max, unsigned long tick) {
  SendMessageA(windowHandle, TBM_SETRANGE, TRUE,
               static_cast<LPARAM>(MAKELONG(static_cast<WORD>(min), static_cast<WORD>(max))));
  if (tick != 0) {
    setTickFreq(tick);
    setPageSize(tick);
  }
}

// The control acts on this only if it has TBS_AUTOTICKS, which create gives to TICKS track bars
// alone.
void WControlTrackbar::setTickFreq(unsigned long freq) {
  SendMessageA(windowHandle, TBM_SETTICFREQ, freq, 0);
}
void WControlTrackbar::setPageSize(unsigned long size) {
  SendMessageA(windowHandle, TBM_SETPAGESIZE, 0, static_cast<LPARAM>(size));
}

// ---------------------------------------------------------------------------------------------
// WControlProgressBar

WControlProgressBar::WControlProgressBar() = default;
WControlProgressBar::WControlProgressBar(WWindowContext* p, const char* n, int x, int y,
                                         unsigned long w, unsigned long h, Style s) {
  create(p, n, x, y, w, h, s);
}
WControlProgressBar::WControlProgressBar(WWindowContext* p, const char* n, unsigned long id)
    : WControl(p, n, id) {}
SORBEL_CONTROL_COPIES(WControlProgressBar)

void WControlProgressBar::create(WWindowContext* p, const char* n, int x, int y, unsigned long w,
                                 unsigned long h, Style) {
  if (windowHandle != nullptr) return;
  WControl::create(p, n, WWindowStyle(PROGRESS_CLASSA, kChild, 0), x, y, w, h);
}

// The bounds are cut to their low 16 bits, so 65535 is the largest that arrives unchanged; 70000
// arrives as 70000 - 65536 = 4464.
void WControlProgressBar::setRange(unsigned long min, unsigned long max) {
  SendMessageA(windowHandle, PBM_SETRANGE, 0,
               static_cast<LPARAM>(MAKELONG(static_cast<WORD>(min), static_cast<WORD>(max))));
}
void WControlProgressBar::setPos(unsigned long pos) { SendMessageA(windowHandle, PBM_SETPOS, pos, 0); }
void WControlProgressBar::setStepSize(unsigned long step) {
  SendMessageA(windowHandle, PBM_SETSTEP, step, 0);
}
// Advances by the step size: from 20 with a step of 15 to 35. A step past the maximum makes the
// bar start over.
void WControlProgressBar::nextStep() { SendMessageA(windowHandle, PBM_STEPIT, 0, 0); }

// ---------------------------------------------------------------------------------------------
// WControlTab

WControlTab::WControlTab() : currentPage(0), autoFit(true), offset(0) {}
WControlTab::WControlTab(WWindowContext* p, const char* n, Style s)
    : currentPage(0), autoFit(true), offset(0) {
  create(p, n, s);
}
WControlTab::WControlTab(const WControlTab& other)
    : WControl(other),
      currentPage(other.currentPage),
      pages(other.pages),
      autoFit(other.autoFit),
      offset(other.offset) {}
WControlTab& WControlTab::operator=(const WControlTab& other) {
  if (&other == this) return *this;
  WControl::operator=(other);
  currentPage = other.currentPage;
  pages = other.pages;
  autoFit = other.autoFit;
  offset = other.offset;
  return *this;
}

void WControlTab::create(WWindowContext* p, const char* n, Style s) {
  if (windowHandle != nullptr) return;
  RECT area{};
  // The tab control fills its parent's client area. Without a parent the rectangle stays zero.
  if (p != nullptr) p->getClientArea(area);
  // Pages may be siblings lying over the tab control; WS_CLIPSIBLINGS keeps it from painting
  // across them.
  WControl::create(p, n,
                   WWindowStyle(WC_TABCONTROLA, kChild | static_cast<DWORD>(s) | WS_CLIPSIBLINGS, 0),
                   area.left, area.top, static_cast<unsigned long>(area.right - area.left),
                   static_cast<unsigned long>(area.bottom - area.top));
  setDefaultFont();
}

// Adds a tab without an image (-1) and records its page window. The page is not shown or placed
// until setFocusPage. Failure returns -1 as an unsigned value and records nothing.
unsigned long WControlTab::addPage(unsigned long index, const char* title, HWND page) {
  TCITEMA item{};
  item.mask = TCIF_TEXT | TCIF_IMAGE;
  item.pszText = const_cast<char*>(title);
  item.iImage = -1;
  auto got = SendMessageA(windowHandle, TCM_INSERTITEMA, index, reinterpret_cast<LPARAM>(&item));
  if (got < 0) return static_cast<unsigned long>(-1);
  // Keyed by the index the control reports, not the one asked for.
  pages.put(static_cast<uint32_t>(got), page, true);
  return static_cast<unsigned long>(got);
}

// Drops the tab and its record only. The page window is neither hidden nor destroyed and remains
// the caller's.
void WControlTab::removePage(unsigned long index) {
  SendMessageA(windowHandle, TCM_DELETEITEM, index, 0);
  pages.remove(static_cast<uint32_t>(index));
}

HWND WControlTab::getContentWindow(unsigned long index) const {
  HWND* page = pages.get(static_cast<uint32_t>(index));
  return page != nullptr ? *page : nullptr;
}

// Hides the current page, then places, shows and selects the new one. Choosing the current page
// again hides it and places it afresh, which also corrects a page that has been moved.
void WControlTab::setFocusPage(unsigned long index) {
  HWND old = getContentWindow(currentPage);
  if (old != nullptr) ShowWindow(old, SW_HIDE);
  HWND page = getContentWindow(index);
  if (page != nullptr) {
    RECT area{};
    GetClientRect(windowHandle, &area);
    // Reduces the client rectangle to the area below the tabs. The result is in the tab control's
    // coordinates, while the page is placed in its parent's. The two agree if the page is a child
    // of the tab control, or if the tab control sits at the origin of their common parent.
    SendMessageA(windowHandle, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    // Without auto-fit the page keeps its own size and moves down by offset: a 200 by 100 page
    // with offset 10 stays 200 by 100, ten pixels below the top of the display area.
    if (!autoFit) {
      RECT own{};
      GetWindowRect(page, &own);
      area.top += offset;
      area.right = area.left + (own.right - own.left);
      area.bottom = area.top + (own.bottom - own.top);
    }
    HDWP batch = BeginDeferWindowPos(1);
    if (batch != nullptr)
      batch = DeferWindowPos(batch, page, HWND_TOP, area.left, area.top, area.right - area.left,
                             area.bottom - area.top, 0);
    if (batch != nullptr) EndDeferWindowPos(batch);
    ShowWindow(page, SW_SHOW);
    // With button-style tabs, focus and selection are separate, so both are set. With ordinary
    // tabs this first message also selects and notifies the parent, before currentPage is updated
    // below.
    SendMessageA(windowHandle, TCM_SETCURFOCUS, index, 0);
    SendMessageA(windowHandle, TCM_SETCURSEL, index, 0);
  }
  // Recorded even if the index has no page. Nothing is shown then, and the next call finds no old
  // page to hide.
  currentPage = static_cast<uint32_t>(index);
}

// Only stores the values; the page on show moves at the next setFocusPage. The offset counts only
// while auto-fit is off.
void WControlTab::setAutoFit(bool on, int off) {
  autoFit = on;
  offset = off;
}

// The reverse of the calculation in setFocusPage: from a wanted display size to the window size
// that holds it. The control answers with a negative left and top, so the rectangle is shifted to
// the origin: (-4, -24, 204, 104) would become (0, 0, 208, 128). What out held before is ignored.
void WControlTab::calcWindowRect(unsigned long width, unsigned long height, RECT& out) {
  out = RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  SendMessageA(windowHandle, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&out));
  OffsetRect(&out, -out.left, -out.top);
}
