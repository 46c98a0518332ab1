// Panels: their controls' events, colours, scrolling, tab pages and clicked links.
#include <windows.h>

#include <commctrl.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "link_opener_win32.h"
#include "sorbel.h"

namespace {

// A panel that is its own event handler and records what reaches the two virtual methods. The 5 it
// answers is a marker that shows the result travels back to the sender.
struct Panel : WPanel {
  std::vector<std::tuple<unsigned long, unsigned long, WControl*>> commands, notes;

  Panel() { create(nullptr, "panel", this, STYLE_POPUP, 0, 0, 400, 300); }
  void onPanelCommand(unsigned long id, unsigned long code, WControl* c) override {
    commands.emplace_back(id, code, c);
  }
  long onPanelNotify(unsigned long id, unsigned long code, WControl* c, const NMHDR*) override {
    notes.emplace_back(id, code, c);
    return 5;
  }
};

// Reads the window's own style bit; IsWindowVisible would also depend on whether the parents are
// visible.
bool shown(HWND w) { return (GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE) != 0; }

// The window's rectangle in its parent's client coordinates; the 2 converts both corners of the
// RECT as points.
RECT placed(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// A LinkOpener is a plain function pointer that carries no state, so the recorded links have to
// live in a global.
std::vector<std::string> g_opened;
void record(HWND, const char* link) { g_opened.emplace_back(link); }

TEST(WPanel, CommandsAndNotificationsCarryTheControl) {
  Panel panel;
  WControlButton ok(&panel, "#1001", "OK", 10, 10, 80, 24, WControlButton::PUSH);
  // The message's id is 0, so 1001 can only come from the button's name "#1001".
  SendMessageA(panel, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), reinterpret_cast<LPARAM>(ok.getWindowHandle()));
  SendMessageA(panel, WM_COMMAND, 40001, 0);  // a menu command
  using Call = std::tuple<unsigned long, unsigned long, WControl*>;
  EXPECT_EQ(panel.commands, (std::vector<Call>{{1001, 0, &ok}, {40001, 0, nullptr}}));

  // A notification from a window that is no registered control keeps the system's id.
  HWND stranger = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 5, 5, panel, nullptr, nullptr, nullptr);
  // Here the id 77 is not 0, so it is passed on, with a null control.
  NMHDR header{stranger, 77, NM_CLICK};
  EXPECT_EQ(SendMessageA(panel, WM_NOTIFY, 77, reinterpret_cast<LPARAM>(&header)), 5);
  header = NMHDR{ok.getWindowHandle(), 0, NM_CLICK};
  SendMessageA(panel, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
  EXPECT_EQ(panel.notes, (std::vector<Call>{{77, static_cast<unsigned long>(NM_CLICK), nullptr},
                                            {1001, static_cast<unsigned long>(NM_CLICK), &ok}}));
}

TEST(WPanel, ColoursBackgroundAndSharedBrush) {
  Panel panel;
  HDC dc = CreateCompatibleDC(nullptr);
  // The bitmap is made to match the screen: a new memory context holds a monochrome bitmap, and
  // one matching that could not show the colours checked below.
  HBITMAP pixels = CreateCompatibleBitmap(GetDC(nullptr), 8, 8);
  HGDIOBJ old = SelectObject(dc, pixels);

  // Erasing on without a brush: light grey; off: nothing painted.
  EXPECT_EQ(panel.onWindowMessage(panel, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0xC0, 0xC0, 0xC0));
  WBitmap none;
  // Called for its last argument, which turns erasing off; the marker pixel set next must then
  // survive.
  panel.setBackgroundImage(none, WPanel::BK_TOPLEFT, false);
  SetPixel(dc, 1, 1, RGB(1, 2, 3));
  EXPECT_EQ(panel.onWindowMessage(panel, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 0);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(1, 2, 3));

  // Labels take the panel's text colour; edits only their own, rich text none.
  EXPECT_EQ(panel.onWindowMessage(panel, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), 0), 0);
  panel.setColor(RGB(0, 0, 255), RGB(0, 255, 0));
  // The handle is kept, as the sharing checks below follow this same brush.
  LRESULT brush = panel.onWindowMessage(panel, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), 0);
  EXPECT_NE(brush, 0);
  EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 255));
  WControlEdit coloured(&panel, "name", 0, 0, 100, 0, WControlEdit::SINGLE_LINE, false);
  coloured.setColor(RGB(255, 0, 0), RGB(255, 255, 0));
  WControlEdit plain(&panel, "plain", 0, 30, 100, 0, WControlEdit::SINGLE_LINE, false);
  WControlRichText rich(&panel, "rich", 0, 60, 100, 40, WControlRichText::EDITABLE, false);
  auto colourOf = [&](HWND w) {
    return panel.onWindowMessage(panel, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                                 reinterpret_cast<LPARAM>(w));
  };
  EXPECT_EQ(colourOf(coloured), reinterpret_cast<LRESULT>(coloured.getBackColorBrush()));
  EXPECT_EQ(GetTextColor(dc), RGB(255, 0, 0));
  EXPECT_EQ(colourOf(plain), 0);
  EXPECT_EQ(colourOf(rich), 0);

  // Copies share the brush; the last holder deletes it.
  auto shared = reinterpret_cast<HBRUSH>(brush);
  {
    // The copy raises the share count to 1 and the assignment to 2; leaving the block brings it
    // back to 0 with the panel still holding the brush.
    WPanel copy(panel);
    WPanel other;
    other = copy;
  }
  EXPECT_EQ(GetObjectType(shared), static_cast<DWORD>(OBJ_BRUSH));
  {
    auto* last = new WPanel(panel);
    // setColor releases the shared brush, taking the count from 1 to 0, so the copy becomes the
    // last holder and its destructor deletes the brush.
    panel.setColor(0, 0);  // the original lets go first
    EXPECT_EQ(GetObjectType(shared), static_cast<DWORD>(OBJ_BRUSH));
    delete last;
  }
  // GetObjectType answers 0 for a handle that is no longer an object.
  EXPECT_EQ(GetObjectType(shared), 0u);

  SelectObject(dc, old);
  DeleteObject(pixels);
  DeleteDC(dc);
}

TEST(WPanelClient, ScrollBarsFollowTheContent) {
  Panel host;
  // Driven by hand: the sizes the bars leave would otherwise come back as resizes.
  WWindow::EventHandler quiet;
  WPanelClient client;
  // The content is 1000 by 800 from here on; the resizes below are measured against it.
  client.create(&host, &quiet, 1000, 800);
  // Messages go straight to the client's method, because the window's handler is quiet.
  auto send = [&](UINT m, WPARAM p1) { client.onWindowMessage(client, m, p1, 0); };
  host.showWindow();  // contents scroll only in a shown window
  client.showWindow();
  // Placed at 0,0, so its position in the client shows directly how far the contents have
  // scrolled.
  HWND label = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 20, 20, client, nullptr, nullptr, nullptr);

  // Across, 500 is less than 1000 and needs a bar; down, 900 is more than 800 and needs none.
  client.onWindowResize(500, 900);
  LONG style = GetWindowLongA(client, GWL_STYLE);
  EXPECT_TRUE(style & WS_HSCROLL);
  EXPECT_FALSE(style & WS_VSCROLL);
  SCROLLINFO bar{sizeof bar, SIF_ALL};
  GetScrollInfo(client, SB_HORZ, &bar);
  EXPECT_EQ(bar.nMax, 1000);
  EXPECT_EQ(bar.nPage, 500u);

  // A page down, then more room than content: back at the top and no bar.
  client.onWindowResize(500, 400);
  EXPECT_TRUE(GetWindowLongA(client, GWL_STYLE) & WS_VSCROLL);
  // One page is the view height, 400, so the label moves from 0 to -400.
  send(WM_VSCROLL, SB_PAGEDOWN);
  EXPECT_EQ(placed(label).top, -400);
  // Asks for position 800 and gets 800 - 400 + 1 = 401, one pixel beyond the page down.
  send(WM_VSCROLL, SB_BOTTOM);  // clamped by the system
  int bottom = placed(label).top;
  EXPECT_LT(bottom, -400);
  send(WM_HSCROLL, SB_BOTTOM);  // no edge requests across
  EXPECT_EQ(placed(label).left, 0);
  client.onWindowResize(500, 900);
  EXPECT_EQ(placed(label).top, 0);
  EXPECT_FALSE(GetWindowLongA(client, GWL_STYLE) & WS_VSCROLL);
}

TEST(WPanel, TabSelectionShowsThePageAndResizeStretchesIt) {
  Panel panel;
  WControlTab tabs(&panel, "tabs", WControlTab::PLAIN);
  HWND one = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 50, 50, panel, nullptr, nullptr, nullptr);
  HWND two = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 50, 50, panel, nullptr, nullptr, nullptr);
  tabs.addPage(0, "One", one);
  tabs.addPage(1, "Two", two);
  tabs.setAutoFit(false, 0);
  panel.setTabControl(tabs);
  tabs.setFocusPage(0);
  ASSERT_TRUE(shown(one));

  // TCM_SETCURSEL sends no notification of its own, so the test sends the TCN_SELCHANGE a click
  // would cause.
  SendMessageA(tabs, TCM_SETCURSEL, 1, 0);
  NMHDR header{tabs.getWindowHandle(), 0, static_cast<UINT>(TCN_SELCHANGE)};
  EXPECT_EQ(SendMessageA(panel, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header)), 0);
  EXPECT_FALSE(shown(one));
  EXPECT_TRUE(shown(two));
  EXPECT_EQ(tabs.getPage(), 1u);
  // The panel handles tab changes itself, so nothing may have reached onPanelNotify.
  EXPECT_TRUE(panel.notes.empty());

  panel.onWindowResize(300, 200);
  // The expected page area is asked of the tab control, so the check holds for any tab height or
  // font.
  RECT display{0, 0, 300, 200};
  SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  RECT page = placed(two);
  EXPECT_TRUE(EqualRect(&page, &display));
  EXPECT_EQ(tabs.getWindowWidth(), 300u);
}

TEST(WPanel, OnlyWebAndMailLinksAreOpened) {
  // Installed before any click, so that the test starts no browser; the previous opener is put
  // back at the end.
  sorbel::LinkOpener previous = sorbel::setLinkOpener(record);
  Panel panel;
  WControlRichText rich(&panel, "rich", 0, 0, 300, 100, WControlRichText::EDITABLE, false);
  struct Case {
    const char* link;
    bool opened;
  } cases[] = {{"https://example.org/a", true}, {"HTTP://example.org/", true},
               {"mailto:ann@example.org", true}, {"file:///C:/Windows/notepad.exe", false},
               {"javascript:alert(1)", false},   {"httpx://example.org/", false},
               {"\\\\server\\share\\run.exe", false}, {"https", false}};
  for (const Case& c : cases) {
    g_opened.clear();
    // The link is the control's whole text, so the range from 0 to its length below covers exactly
    // the link.
    rich.setText(c.link);
    ENLINK link{};
    link.nmhdr = NMHDR{rich.getWindowHandle(), 0, EN_LINK};
    link.msg = WM_LBUTTONDOWN;
    link.chrg = CHARRANGE{0, static_cast<LONG>(std::string(c.link).size())};
    EXPECT_EQ(SendMessageA(panel, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&link)), 0) << c.link;
    EXPECT_EQ(g_opened, c.opened ? std::vector<std::string>{c.link} : std::vector<std::string>{})
        << c.link;
    link.msg = WM_MOUSEMOVE;  // only a click opens
    SendMessageA(panel, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&link));
    // The list is not cleared after the click, so an opened link still counts once and a move must
    // not add a second.
    EXPECT_EQ(g_opened.size(), c.opened ? 1u : 0u) << c.link;
  }
  EXPECT_TRUE(panel.notes.empty());
  sorbel::setLinkOpener(previous);
}

}  // namespace
