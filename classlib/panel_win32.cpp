// Panels: windows that host controls, with a background, colours and the controls' events.
#include <windows.h>

#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>

#include <cstring>

#include "link_opener_win32.h"
#include "sorbel.h"

#if defined(__i386__)
// Seven 4-byte fields make 28 bytes. WPanelClient embeds one, so another size would shift the
// fields after it.
static_assert(sizeof(SCROLLINFO) == 28);
#endif

namespace {

void shellOpen(HWND owner, const char* link) {
  ShellExecuteA(owner, "open", link, nullptr, nullptr, SW_SHOWNORMAL);
}

// Never null, because setLinkOpener puts shellOpen in place of null; the click handler calls it
// unchecked.
sorbel::LinkOpener g_opener = shellOpen;

// An id of 0 is replaced by the control's name id; a non-zero id is kept even when the control is
// known.
unsigned long idOf(unsigned long id, WControl* control) {
  return id == 0 && control != nullptr ? control->getNameId() : id;
}

}  // namespace

namespace sorbel {

LinkOpener setLinkOpener(LinkOpener opener) {
  LinkOpener previous = g_opener;
  g_opener = opener != nullptr ? opener : shellOpen;
  return previous;
}

bool isOpenableLink(const char* link) {
  const char* colon = std::strchr(link, ':');
  if (colon == nullptr) return false;
  size_t n = static_cast<size_t>(colon - link);
  for (const char* scheme : {"http", "https", "mailto"})
    if (n == std::strlen(scheme) && _strnicmp(link, scheme, n) == 0) return true;
  return false;
}

}  // namespace sorbel

// ---------------------------------------------------------------------------------------------
// WPanel

WPanel::WPanel() : brushSharers(nullptr) { initialize(); }

// The fields get empty values first, because operator= releases the brush it finds here.
// initialize leaves brushSharers alone, so it is cleared separately.
WPanel::WPanel(const WPanel& other) : WWindow(other), WWindow::EventHandler(other) {
  initialize();
  brushSharers = nullptr;
  *this = other;
}

WPanel& WPanel::operator=(const WPanel& other) {
  if (&other == this) return *this;
  WWindow::operator=(other);
  if (other.brush != brush) {
    releaseBrush();
    if (other.brush != nullptr) {
      // The source is changed although it is const: both panels must point at one counter, and the
      // first copy creates it. It counts the holders beyond the first, so two panels give 1 and
      // three give 2.
      auto& self = const_cast<WPanel&>(other);
      if (self.brushSharers == nullptr) {
        self.brushSharers = static_cast<uint32_t*>(WMemory::allocMemory(sizeof(uint32_t)));
        *self.brushSharers = 0;
      }
      ++*self.brushSharers;
      brush = other.brush;
      brushSharers = other.brushSharers;
    }
  }
  textColour = other.textColour;
  // Only the pointers to the image and the tab control are copied; no panel deletes them, so they
  // must outlive each panel that uses them.
  bkImage = other.bkImage;
  bkMode = other.bkMode;
  erase = other.erase;
  tabControl = other.tabControl;
  return *this;
}

WPanel::~WPanel() { releaseBrush(); }

void WPanel::initialize() {
  brush = nullptr;
  textColour = 0;
  bkImage = nullptr;
  bkMode = BK_CENTER;
  erase = true;
  tabControl = nullptr;
}

// Lets go of the brush: the last holder deletes it.
void WPanel::releaseBrush() {
  if (brush == nullptr) return;
  // With three holders the count starts at 2: the first two to leave lower it to 1 and 0, and the
  // third finds 0 and deletes brush and counter.
  if (brushSharers != nullptr && *brushSharers > 0) {
    --*brushSharers;
  } else {
    DeleteObject(brush);
    WMemory::freeMemory(brushSharers);
  }
  brush = nullptr;
  brushSharers = nullptr;
}

// Takes ownership of b, which a later release deletes. The old brush goes first, so b must not be
// the handle already held.
void WPanel::setBrush(HBRUSH b) {
  releaseBrush();
  brush = b;
}

void WPanel::onPanelCommand(unsigned long, unsigned long, WControl*) {}
long WPanel::onPanelNotify(unsigned long, unsigned long, WControl*, const NMHDR*) { return 0; }

void WPanel::setColor(unsigned long text, unsigned long back) {
  setBrush(CreateSolidBrush(back));
  textColour = text;
  erase = true;
}

// Tiling turns the image into a brush that WM_ERASEBKGND paints, so it shows only with eraseOn
// true. The other modes keep a pointer for onWindowRestore, so the image must then outlive its use
// here.
void WPanel::setBackgroundImage(const WBitmap& image, BkMode mode, bool eraseOn) {
  bkMode = mode;
  erase = eraseOn;
  if (mode == BK_TILE) {
    setBrush(CreatePatternBrush(image.getBitmapHandle()));
    bkImage = nullptr;
  } else {
    bkImage = &image;
  }
}

void WPanel::onWindowRestore(HDC dc, const RECT& area) {
  if (bkImage == nullptr) return;
  if (bkMode == BK_TOPLEFT) {
    // The same rectangle serves as source and target, so each image pixel lands at its own
    // coordinates in the window.
    bkImage->toDevice(dc, area, area);
  } else if (bkMode == BK_CENTER) {
    auto w = static_cast<long>(bkImage->getWidth()), h = static_cast<long>(bkImage->getHeight());
    RECT source{0, 0, w, h};
    // Signed arithmetic lets a larger image overhang evenly: a 300-wide image in a 100-wide window
    // starts at (100 - 300) / 2 = -100.
    long x = (static_cast<long>(getWindowWidth()) - w) / 2;
    long y = (static_cast<long>(getWindowHeight()) - h) / 2;
    RECT target{x, y, x + w, y + h};
    bkImage->toDevice(dc, source, target);
  }
  // Other modes draw nothing.
}

void WPanel::onWindowResize(unsigned width, unsigned height) {
  if (tabControl == nullptr) return;
  RECT display{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  // With FALSE the message shrinks the window rectangle to the area left for a page. It is worked
  // out from 0,0, so it fits a tab control at the panel's top left.
  SendMessageA(tabControl->getWindowHandle(), TCM_ADJUSTRECT, FALSE,
               reinterpret_cast<LPARAM>(&display));
  HWND page = tabControl->getContentWindow(tabControl->getPage());
  // Tab control and page move in one batch. A failed DeferWindowPos answers null and the batch is
  // lost, hence the check before each further step.
  HDWP batch = BeginDeferWindowPos(2);
  if (batch != nullptr)
    batch = DeferWindowPos(batch, tabControl->getWindowHandle(), nullptr, 0, 0,
                           static_cast<int>(width), static_cast<int>(height),
                           SWP_NOMOVE | SWP_NOZORDER);
  if (batch != nullptr && page != nullptr)
    batch = DeferWindowPos(batch, page, nullptr, display.left, display.top,
                           display.right - display.left, display.bottom - display.top,
                           SWP_NOZORDER);
  if (batch != nullptr) EndDeferWindowPos(batch);
}

// Turns the controls' messages into panel events. Link clicks and tab changes are dealt with here
// and do not reach onPanelNotify; the colour messages answer with a brush that stays owned by the
// panel or the edit.
LRESULT WPanel::onWindowMessage(HWND, UINT m, WPARAM p1, LPARAM p2) {
  switch (m) {
    case WM_COMMAND: {
      WControl* control = WControlManager::getControl(reinterpret_cast<HWND>(p2));
      onPanelCommand(idOf(LOWORD(p1), control), HIWORD(p1), control);
      return 1;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<const NMHDR*>(p2);
      if (header == nullptr) return 0;
      WControl* control = WControlManager::getControl(header->hwndFrom);
      unsigned long id = idOf(static_cast<unsigned long>(header->idFrom), control);
      if (header->code == EN_LINK) {
        auto* link = reinterpret_cast<const ENLINK*>(header);
        // EN_LINK also reports mouse moves over a link, so only the button press counts.
        if (control != nullptr && link->msg == WM_LBUTTONDOWN) {
          WString text;
          static_cast<const WControlRichText*>(control)->getTextRange(
              text, static_cast<unsigned long>(link->chrg.cpMin),
              static_cast<unsigned long>(link->chrg.cpMax));
          // The text comes from the document, so its scheme is checked before any opener,
          // installed or default, sees it.
          if (sorbel::isOpenableLink(text)) g_opener(windowHandle, text);
        }
        return 0;
      }
      if (header->code == static_cast<UINT>(TCN_SELCHANGE)) {
        // The notification arrives after the selection has changed, so TCM_GETCURSEL already gives
        // the new page.
        if (tabControl != nullptr)
          tabControl->setFocusPage(static_cast<unsigned long>(
              SendMessageA(tabControl->getWindowHandle(), TCM_GETCURSEL, 0, 0)));
        return 0;
      }
      return onPanelNotify(id, header->code, control, header);
    }
    case WM_ERASEBKGND: {
      if (!erase) return 0;
      RECT area{};
      GetClientRect(windowHandle, &area);
      FillRect(reinterpret_cast<HDC>(p1), &area,
               brush != nullptr ? brush : static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
      // Non-zero tells the system that the background has been erased.
      return 1;
    }
    case WM_CTLCOLOREDIT: {
      // (the registry, not the raw user data: only a registered window holds a control there)
      WControl* control = WControlManager::getControl(reinterpret_cast<HWND>(p2));
      // Only the library's edits carry a brush; a rich-text control is never coloured here.
      auto* edit = dynamic_cast<WControlEdit*>(control);
      if (edit == nullptr || !edit->isTextControl() || edit->getBackColorBrush() == nullptr)
        return 0;
      auto dc = reinterpret_cast<HDC>(p1);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, edit->getTextColor());
      return reinterpret_cast<LRESULT>(edit->getBackColorBrush());
    }
    case WM_CTLCOLORDLG:
      return reinterpret_cast<LRESULT>(brush);
    case WM_CTLCOLORSTATIC: {
      if (brush == nullptr) return 0;
      auto dc = reinterpret_cast<HDC>(p1);
      // Without this the label's text would stand on a box in the device context's own background
      // colour.
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, textColour);
      return reinterpret_cast<LRESULT>(brush);
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// WPanelClient

WPanelClient::WPanelClient()
    : scrollInfo{}, contentWidth(0), contentHeight(0), lastWidth(0), lastHeight(0), offsetX(0),
      offsetY(0) {
  // The system's scroll calls refuse a structure whose size is not set; it is set once here and
  // kept.
  scrollInfo.cbSize = sizeof scrollInfo;
}

WPanelClient::WPanelClient(const WPanelClient& other)
    : WPanel(other),
      scrollInfo(other.scrollInfo),
      contentWidth(other.contentWidth),
      contentHeight(other.contentHeight),
      lastWidth(other.lastWidth),
      lastHeight(other.lastHeight),
      offsetX(other.offsetX),
      offsetY(other.offsetY) {}

WPanelClient& WPanelClient::operator=(const WPanelClient& other) {
  if (&other == this) return *this;
  WPanel::operator=(other);
  scrollInfo = other.scrollInfo;
  contentWidth = other.contentWidth;
  contentHeight = other.contentHeight;
  lastWidth = other.lastWidth;
  lastHeight = other.lastHeight;
  offsetX = other.offsetX;
  offsetY = other.offsetY;
  return *this;
}

// Fills the parent's client area, or has size 0 without a parent. A content size of 0 means fitBar
// never shows a bar, as no size is below 0.
void WPanelClient::create(WWindowContext* p, WWindow::EventHandler* handler) {
  RECT area{};
  if (p != nullptr) p->getClientArea(area);
  WWindow::create(p, "", handler,
                  WWindowStyle(g_systemInfo.programName, WS_CHILD | WS_CLIPCHILDREN,
                               WS_EX_CONTROLPARENT | WS_EX_CLIENTEDGE),
                  area.left, area.top, static_cast<unsigned long>(area.right - area.left),
                  static_cast<unsigned long>(area.bottom - area.top));
  contentWidth = contentHeight = 0;
  setBrush(CreateSolidBrush(0xCCCCCC));
  textColour = 0;
  erase = true;
}

// The given size serves both as the first window size and as the content size that later resizes
// are measured against.
void WPanelClient::create(WWindowContext* p, WWindow::EventHandler* handler, unsigned long width,
                          unsigned long height) {
  WWindow::create(p, "", handler,
                  WWindowStyle(g_systemInfo.programName, WS_CHILD | WS_CLIPCHILDREN | WS_VSCROLL,
                               WS_EX_CONTROLPARENT | WS_EX_CLIENTEDGE),
                  0, 0, width, height);
  contentWidth = static_cast<uint32_t>(width);
  contentHeight = static_cast<uint32_t>(height);
  setBrush(CreateSolidBrush(0xCCCCCC));
  textColour = 0;
  erase = true;
}

// offset is minus the scroll position, so it is 0 or negative: at position 100 it is -100, and a
// 500-wide view reaches content column 500 + 100 = 600.
void WPanelClient::fitBar(int bar, unsigned long size, unsigned long content, int32_t& offset) {
  auto scrolled = static_cast<unsigned long>(static_cast<long>(size) - offset);
  if (size < content && scrolled < content) {
    scrollInfo.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    scrollInfo.nMin = 0;
    // The system lets the position go up to nMax - nPage + 1: content 1000 and page 500 give 501.
    scrollInfo.nMax = static_cast<int>(content);
    scrollInfo.nPage = static_cast<UINT>(size);
    scrollInfo.nPos = -offset;
    SetScrollInfo(windowHandle, bar, &scrollInfo, TRUE);
    ShowScrollBar(windowHandle, bar, TRUE);
    return;
  }
  // The contents are moved back by the scrolled distance before the bar goes, else they would stay
  // shifted with no way to reach them.
  if (offset != 0) {
    if (bar == SB_HORZ)
      ScrollWindow(windowHandle, -offset, 0, nullptr, nullptr);
    else
      ScrollWindow(windowHandle, 0, -offset, nullptr, nullptr);
    offset = 0;
  }
  ShowScrollBar(windowHandle, bar, FALSE);
}

void WPanelClient::onWindowResize(unsigned width, unsigned height) {
  fitBar(SB_HORZ, width, contentWidth, offsetX);
  fitBar(SB_VERT, height, contentHeight, offsetY);
  lastWidth = width;
  lastHeight = height;
  WPanel::onWindowResize(width, height);
}

void WPanelClient::scroll(int bar, WORD request) {
  scrollInfo.fMask = SIF_ALL;
  GetScrollInfo(windowHandle, bar, &scrollInfo);
  int old = scrollInfo.nPos, pos = old;
  switch (request) {
    case SB_LINEUP: pos -= 1; break;
    case SB_LINEDOWN: pos += 1; break;
    case SB_PAGEUP: pos -= static_cast<int>(scrollInfo.nPage); break;
    case SB_PAGEDOWN: pos += static_cast<int>(scrollInfo.nPage); break;
    // nTrackPos has 32 bits, while the message itself carries only 16 bits of the thumb's
    // position.
    case SB_THUMBTRACK: pos = scrollInfo.nTrackPos; break;
    case SB_TOP:
      if (bar == SB_VERT) pos = scrollInfo.nMin;
      break;
    case SB_BOTTOM:
      if (bar == SB_VERT) pos = scrollInfo.nMax;
      break;
    default: break;
  }
  // The position is written and read back because the system clamps it. With content 800 and page
  // 400, SB_BOTTOM asks for 800 and gets 401; the contents must move by the clamped distance.
  scrollInfo.fMask = SIF_POS;
  scrollInfo.nPos = pos;
  SetScrollInfo(windowHandle, bar, &scrollInfo, TRUE);
  GetScrollInfo(windowHandle, bar, &scrollInfo);
  int now = scrollInfo.nPos;
  if (now == old) return;
  if (bar == SB_HORZ) {
    ScrollWindow(windowHandle, old - now, 0, nullptr, nullptr);
    // Keeps offsetX equal to minus the position: from 0 to 400 adds 0 - 400 = -400.
    offsetX += old - now;
  } else {
    ScrollWindow(windowHandle, 0, old - now, nullptr, nullptr);
    offsetY += old - now;
  }
}

LRESULT WPanelClient::onWindowMessage(HWND w, UINT m, WPARAM p1, LPARAM p2) {
  if (m == WM_HSCROLL || m == WM_VSCROLL) {
    scroll(m == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(p1));
    return 0;
  }
  return WPanel::onWindowMessage(w, m, p1, p2);
}
