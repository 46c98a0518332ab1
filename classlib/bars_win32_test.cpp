// Bars and tab controls on a window of the library's class.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sorbel.h"

namespace {

// A frameless host, so window and client coordinates agree; it records its controls' messages.
struct Host : WWindow, WWindow::EventHandler {
  // In order of arrival, so a test can check the sequence as well as the presence of messages.
  std::vector<std::pair<WControl*, UINT>> messages;

  // The handler is the object itself. The message list is already constructed when this body runs,
  // so messages arriving during creation can be recorded.
  Host() { create(nullptr, "host", this, STYLE_POPUP, 0, 0, 400, 300); }
  bool onControlMessage(WControl* c, UINT m, WPARAM, UINT_PTR) override {
    messages.emplace_back(c, m);
    // False leaves each message to its normal handling, so the controls still work while being
    // watched.
    return false;
  }
};

// The window's rectangle in its parent's client coordinates.
RECT placed(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  // Treats the rectangle as two points and maps both from screen coordinates, which a null source
  // window stands for.
  MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The window's own visibility (the host itself is never shown).
bool shown(HWND w) { return (GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE) != 0; }

HWND plainChild(HWND parent, int width, int height) {
  // Created without WS_VISIBLE, so shown() turns true only once the tab control has shown the
  // page.
  return CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, width, height, parent, nullptr,
                         nullptr, nullptr);
}

TEST(WControlBars, ToolbarButtonsAndRebarBands) {
  // Declared first and so destroyed last: the controls go while their parent window still exists.
  Host host;
  WControlRebar rebar(&host, WControlRebar::PLAIN);
  ASSERT_NE(rebar.getWindowHandle(), nullptr);
  WControlToolbar toolbar(&rebar, "tools", WControlToolbar::PLAIN);
  // The high word of 0x10003 has to be dropped, leaving image 3. The next button has empty text
  // and must not get BTNS_SHOWTEXT.
  toolbar.addButton(40001, 0x10003, "Open");
  toolbar.addButton(40002, 4, "");
  toolbar.addSeparator(8);
  ASSERT_EQ(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0), 3);
  struct Want {
    int command;
    int image;
    BYTE style;
  } wants[] = {{40001, 3, BTNS_AUTOSIZE | BTNS_SHOWTEXT}, {40002, 4, BTNS_AUTOSIZE}, {0, 8, BTNS_SEP}};
  for (int i = 0; i < 3; ++i) {
    TBBUTTON b{};
    ASSERT_TRUE(SendMessageA(toolbar, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&b)));
    EXPECT_EQ(b.idCommand, wants[i].command) << i;
    EXPECT_EQ(b.iBitmap, wants[i].image) << i;
    EXPECT_EQ(b.fsStyle, wants[i].style) << i;
    EXPECT_EQ(b.fsState, TBSTATE_ENABLED) << i;
  }
  EXPECT_EQ(toolbar.getControlHeight(), 40u);

  WControlEdit search(&rebar, "search", 0, 0, 120, 24, WControlEdit::SINGLE_LINE, false);
  // Set before the bands are added, since colours reach only later bands.
  rebar.setColor(0x000000, 0xFFFFFF);
  // Width 0 takes the toolbar's own client width, while the second band asks for 150 outright.
  rebar.addControl(toolbar, "", 0, 100);
  rebar.addControl(search, "Find", 150, 60);
  ASSERT_EQ(SendMessageA(rebar, RB_GETBANDCOUNT, 0, 0), 2);
  EXPECT_EQ(rebar.getBandControl(1), &search);

  REBARBANDINFOA band{};
  band.cbSize = sizeof band;
  band.fMask = RBBIM_CHILDSIZE | RBBIM_CHILD | RBBIM_SIZE | RBBIM_COLORS;
  ASSERT_TRUE(SendMessageA(rebar, RB_GETBANDINFOA, 0, reinterpret_cast<LPARAM>(&band)));
  EXPECT_EQ(band.hwndChild, toolbar.getWindowHandle());
  // A lower bound, because the rebar may make a band higher than the 40 the toolbar reports.
  EXPECT_GE(band.cyMinChild, 40u);
  EXPECT_EQ(band.cxMinChild, 100u);
  EXPECT_EQ(band.clrBack, 0xFFFFFFu);
  ASSERT_TRUE(SendMessageA(rebar, RB_GETBANDINFOA, 1, reinterpret_cast<LPARAM>(&band)));
  EXPECT_EQ(band.cx, 150u);
  EXPECT_GE(SendMessageA(rebar, RB_GETROWHEIGHT, 0, 0), 40);

  // Tab stays within the rebar; Return is left to others.
  EXPECT_FALSE(rebar.setFocusNextControl(&toolbar, true));
  EXPECT_TRUE(rebar.setFocusNextControl(&toolbar, false));

  rebar.adjust(5);
  RECT r = placed(rebar);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 5);
  EXPECT_EQ(r.right, 400);
}

TEST(WControlBars, DestroyingARebarRemovesItsBandsFirst) {
  Host host;
  WControlRebar rebar(&host, WControlRebar::PLAIN);
  WControlStatic a(&rebar, "a", 0, 0, 50, 20, WControlStatic::PLAIN);
  WControlStatic b(&rebar, "b", 0, 0, 50, 20, WControlStatic::PLAIN);
  WControlStatic c(&rebar, "c", 0, 0, 50, 20, WControlStatic::PLAIN);
  // The casts give the list one element type, as the three controls would otherwise be
  // WControlStatic pointers and the loop variable a WControl pointer.
  for (WControl* band : {static_cast<WControl*>(&a), static_cast<WControl*>(&b),
                         static_cast<WControl*>(&c)})
    rebar.addControl(*band, "", 60, 10);
  ASSERT_EQ(SendMessageA(rebar, RB_GETBANDCOUNT, 0, 0), 3);

  {
    WControlRebar copy(rebar);  // a copy's end leaves the bands alone
  }
  ASSERT_EQ(SendMessageA(rebar, RB_GETBANDCOUNT, 0, 0), 3);

  // Drops what setting up the bands recorded, so that only the teardown is examined.
  host.messages.clear();
  rebar.destroy();
  std::vector<UINT> seen;
  for (auto& [control, m] : host.messages)
    if (control == &rebar && (m == RB_DELETEBAND || m == WM_DESTROY)) seen.push_back(m);
  // Three deletions and then WM_DESTROY: the bands must go while the rebar window still exists.
  EXPECT_EQ(seen, (std::vector<UINT>{RB_DELETEBAND, RB_DELETEBAND, RB_DELETEBAND, WM_DESTROY}));
  EXPECT_EQ(rebar.getWindowHandle(), nullptr);
  EXPECT_EQ(rebar.getBandCount(), 0u);
}

TEST(WControlBars, TrackbarAndProgressRanges) {
  Host host;
  WControlTrackbar track(&host, "volume", "ignored", 10, 10, 200, 30, WControlTrackbar::TICKS);
  // 0x21 is TBS_AUTOTICKS | TBS_ENABLESELRANGE, the pair that TICKS adds. The plain track bar
  // below must have neither bit.
  EXPECT_EQ(GetWindowLongA(track, GWL_STYLE) & 0x21, 0x21);
  track.setRange(0, 100, 10);
  EXPECT_EQ(SendMessageA(track, TBM_GETPAGESIZE, 0, 0), 10);
  // Ticks at 0, 10, and so on to 100 make 11, both ends included.
  EXPECT_EQ(SendMessageA(track, TBM_GETNUMTICS, 0, 0), 11);
  // A tick of 0 keeps the frequency and the page size.
  track.setRange(0, 50, 0);
  EXPECT_EQ(SendMessageA(track, TBM_GETRANGEMAX, 0, 0), 50);
  EXPECT_EQ(SendMessageA(track, TBM_GETPAGESIZE, 0, 0), 10);
  // The kept frequency of 10 over 0 to 50 gives ticks at 0, 10, 20, 30, 40 and 50.
  EXPECT_EQ(SendMessageA(track, TBM_GETNUMTICS, 0, 0), 6);
  track.setPos(30);
  EXPECT_EQ(track.getPos(), 30);
  WControlTrackbar plain(&host, "plain", "", 10, 50, 200, 30, WControlTrackbar::PLAIN);
  EXPECT_EQ(GetWindowLongA(plain, GWL_STYLE) & 0x21, 0);

  WControlProgressBar progress(&host, "progress", 10, 90, 200, 20, WControlProgressBar::PLAIN);
  struct Case {
    unsigned long min, max;
    int wantLow, wantHigh;
  } cases[] = {{0, 100, 0, 100}, {0, 65535, 0, 65535}, {0, 70000, 0, 70000 - 65536}, {70010, 200, 70010 - 65536, 200}};
  for (const Case& c : cases) {
    progress.setRange(c.min, c.max);
    PBRANGE range{};
    SendMessageA(progress, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, c.wantLow) << c.max;
    EXPECT_EQ(range.iHigh, c.wantHigh) << c.max;
  }
  progress.setRange(0, 100);
  progress.setPos(20);
  progress.setStepSize(15);
  progress.nextStep();
  // One step of 15 from position 20.
  EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 35);
}

TEST(WControlBars, StatusbarPartsAndPlace) {
  Host host;
  WControlStatusbar status(&host, "status", WControlStatusbar::PLAIN);
  // The last edge, -1, runs the third part to the right border.
  const unsigned long edges[] = {100, 250, static_cast<unsigned long>(-1)};
  status.setParts(3, edges);
  status.setText("Ready", 1);
  EXPECT_EQ(SendMessageA(status, SB_GETPARTS, 0, 0), 3);
  char text[32] = {};
  SendMessageA(status, SB_GETTEXTA, 1, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "Ready");

  // Gives the bar a known width and height first, so the move to full width and to the bottom is
  // adjust's work.
  status.resizeWindow(100, 22, false);
  status.adjust();
  RECT r = placed(status);
  EXPECT_EQ(r.left, 0);
  // Uses the height the bar has now, since a status bar may settle on one other than the 22 asked
  // for.
  EXPECT_EQ(r.top, 300 - static_cast<long>(status.getWindowHeight()));
}

TEST(WControlTabs, PagesAreShownPlacedAndHidden) {
  Host host;
  WControlTab tabs(&host, "tabs", WControlTab::PLAIN);
  RECT own = placed(tabs);
  EXPECT_EQ(own.right - own.left, 400);
  EXPECT_EQ(own.bottom - own.top, 300);
  // Both pages are children of the host, not of the tab control. As the tab control fills the host
  // from its origin, the same coordinates serve for both.
  HWND one = plainChild(host, 50, 50), two = plainChild(host, 200, 100);
  EXPECT_EQ(tabs.addPage(0, "One", one), 0u);
  EXPECT_EQ(tabs.addPage(1, "Two", two), 1u);
  EXPECT_EQ(tabs.getContentWindow(1), two);

  RECT display{};
  // Works out the display area directly from the control, as the measure for every placement
  // below.
  GetClientRect(tabs, &display);
  SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));

  tabs.setFocusPage(0);
  EXPECT_TRUE(shown(one));
  RECT fitted = placed(one);  // auto-fit: the whole display area
  EXPECT_TRUE(EqualRect(&fitted, &display));

  tabs.setAutoFit(false, 10);
  tabs.setFocusPage(1);
  EXPECT_FALSE(shown(one));
  EXPECT_TRUE(shown(two));
  EXPECT_EQ(SendMessageA(tabs, TCM_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(tabs.getPage(), 1u);
  RECT kept = placed(two);
  // Without auto-fit, page two keeps its 200 by 100 size and moves down by the offset of 10.
  EXPECT_EQ(kept.left, display.left);
  EXPECT_EQ(kept.top, display.top + 10);
  EXPECT_EQ(kept.right - kept.left, 200);
  EXPECT_EQ(kept.bottom - kept.top, 100);

  // The same page again: placed again where it belongs.
  MoveWindow(two, 0, 0, 200, 100, FALSE);
  // Page two is both the old and the new page here, so it is hidden, placed and shown again in one
  // call.
  tabs.setFocusPage(1);
  kept = placed(two);
  EXPECT_TRUE(shown(two));
  EXPECT_EQ(kept.top, display.top + 10);

  // An index without a page only hides the current one.
  tabs.setFocusPage(5);
  EXPECT_FALSE(shown(two));
  // The index is remembered although nothing is shown for it.
  EXPECT_EQ(tabs.getPage(), 5u);

  tabs.removePage(1);
  EXPECT_EQ(tabs.getContentWindow(1), nullptr);
  // Only the tab is gone; the window of page two still exists and is destroyed at the end of the
  // test.
  EXPECT_EQ(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0), 1);

  for (auto [w, h] : {std::pair{200ul, 100ul}, std::pair{1ul, 1ul}}) {
    // The leftover values must not influence the result, which has to start at 0, 0.
    RECT r{-5, -5, 0, 0};
    tabs.calcWindowRect(w, h, r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    // Even a 1 by 1 display area needs a larger window, because the tabs and borders come on top.
    EXPECT_GT(r.right, static_cast<long>(w));
    EXPECT_GT(r.bottom, static_cast<long>(h));
  }
  // The tab control never owned the pages, so the test destroys them itself.
  DestroyWindow(one);
  DestroyWindow(two);
}

}  // namespace
