// The window procedure's handler calls, driven by synthetic messages. Start-up (registering the
// program's window class) runs in startup_win32_test.cpp's environment.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sorbel.h"

namespace {

// Writes the callbacks it overrides as short strings in call order, so that comparing one vector
// checks arguments, order and the absence of further calls.
struct Recorder : WWindow::EventHandler {
  std::vector<std::string> calls;
  UINT claimed = 0;  // onWindowMessage answers 5 for this message
  bool throwOnKey = false;
  DWORD userThread = 0;

  void note(const std::string& s) { calls.push_back(s); }
  void onWindowCreate() override { note("create"); }
  void onWindowMouseEnter() override { note("enter"); }
  void onWindowMouseLeave() override { note("leave"); }
  void onWindowMouseMove(int x, int y, void* p) override {
    note("move " + std::to_string(x) + " " + std::to_string(y) + (p ? " p" : ""));
  }
  void onWindowMouseLeftDown(int x, int y, void*) override {
    note("ldown " + std::to_string(x) + " " + std::to_string(y));
  }
  void onWindowKeyPressed(int key) override {
    note("key " + std::to_string(key));
    // Thrown after the note, so the log still proves that the call arrived.
    if (throwOnKey) throw WSystemException("key failed", -9);
  }
  void onWindowRestore() override { note("restore"); }
  void onWindowResize(unsigned w, unsigned h) override {
    note("resize " + std::to_string(w) + " " + std::to_string(h));
  }
  void onWindowClose() override { note("close"); }
  void onWindowDestroy() override { note("destroy"); }
  void onWindowTimerTick() override { note("tick"); }
  void onWindowUserMessage(void* a, void* b) override {
    userThread = GetCurrentThreadId();
    note("user " + std::to_string(reinterpret_cast<uintptr_t>(a)) + " " +
         std::to_string(reinterpret_cast<uintptr_t>(b)));
    // Ends the messageLoop that the user-message test runs, which would otherwise go on waiting.
    WSystem::exit(0);
  }
  LRESULT onWindowMessage(HWND, UINT m, WPARAM, LPARAM) override {
    // claimed is 0 by default, which is also the number of WM_NULL; the first test keeps that
    // message unclaimed.
    return m != 0 && m == claimed ? 5 : 0;
  }
};

class Windows : public ::testing::Test {
protected:
  void SetUp() override {
    window.create(nullptr, "Test", &recorder, WWindow::STYLE_WINDOW, 0, 0, 300, 200);
  }
  void TearDown() override { window.destroy(); }
  HWND w() const { return window.getWindowHandle(); }

  // Declared before the window and so destroyed after it: the handler outlives the window that
  // calls it.
  Recorder recorder;
  WWindow window;
};

TEST_F(Windows, CreateAttachesTheHandlerFirstAndOnlyOnce) {
  ASSERT_NE(w(), nullptr);
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"create"});
  HWND first = w();
  // The handle is already set, so this returns early: same window, no second "create", and the
  // title remains "Test".
  window.create(nullptr, "Again", &recorder, WWindow::STYLE_WINDOW, 0, 0, 10, 10);
  EXPECT_EQ(w(), first);
  EXPECT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(GetWindowLongW(w(), GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  EXPECT_TRUE(GetWindowLongW(w(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  wchar_t title[16];
  GetWindowTextW(w(), title, 16);
  EXPECT_STREQ(title, L"Test");
  // The two UTF-8 bytes C3 A9 must come back as the single UTF-16 unit 00E9.
  window.setWindowText("caf\xc3\xa9");
  GetWindowTextW(w(), title, 16);
  EXPECT_STREQ(title, L"caf\u00e9");
}

TEST_F(Windows, CloseRequestReachesTheHandlerAndTheWindowStays) {
  // The 1 is dispatch's final answer, which keeps DefWindowProcW from destroying the window. Only
  // destroy() below brings the "destroy" call.
  EXPECT_EQ(SendMessageW(w(), WM_CLOSE, 0, 0), 1);
  EXPECT_TRUE(IsWindow(w()));
  HWND gone = w();
  window.destroy();
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"create", "close", "destroy"}));
  EXPECT_EQ(w(), nullptr);
}

// The 5 from onWindowMessage is returned as it is, and the log stays at "create": neither "key 65"
// nor "close" appears.
TEST_F(Windows, AClaimedMessageSuppressesEveryOtherCallback) {
  recorder.claimed = WM_KEYDOWN;
  EXPECT_EQ(SendMessageW(w(), WM_KEYDOWN, 'A', 0), 5);
  recorder.claimed = WM_CLOSE;
  EXPECT_EQ(SendMessageW(w(), WM_CLOSE, 0, 0), 5);
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"create"});
}

TEST_F(Windows, AHandlerFailureIsSwallowed) {
  recorder.throwOnKey = true;
  // The handler throws, so the 0 comes from the default treatment. 'B' is key 66.
  EXPECT_EQ(SendMessageW(w(), WM_KEYDOWN, 'B', 0), 0);
  EXPECT_EQ(recorder.calls.back(), "key 66");
  EXPECT_TRUE(IsWindow(w()));
}

TEST_F(Windows, MouseEnterMovesAndLeaveInOrder) {
  SendMessageW(w(), WM_MOUSEMOVE, 0, MAKELPARAM(5, 6));
  // Packed into 16 bits, -3 becomes 65533; the expected "move -3 7" shows that the sign survives.
  SendMessageW(w(), WM_MOUSEMOVE, 0, MAKELPARAM(-3, 7));
  SendMessageW(w(), WM_LBUTTONDOWN, 0, MAKELPARAM(4, -2));
  SendMessageW(w(), WM_MOUSELEAVE, 0, 0);
  SendMessageW(w(), WM_MOUSELEAVE, 0, 0);  // once only
  // The leave cleared mouseInside, so this move reports a new "enter" first.
  SendMessageW(w(), WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"create", "enter", "move 5 6", "move -3 7", "ldown 4 -2",
                                      "leave", "enter", "move 1 1"}));
}

TEST_F(Windows, RestoredResizeRestoresFirst) {
  SendMessageW(w(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(200, 100));
  // Minimising reports its size but brings no second "restore".
  SendMessageW(w(), WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"create", "restore", "resize 200 100", "resize 0 0"}));
}

TEST_F(Windows, UserMessagesFromAnotherThreadArriveOnTheWindowsThread) {
  // The join makes sure the message is queued before the loop starts. Posting does not run the
  // handler on the sending thread, which the last check confirms by comparing thread ids.
  std::thread([this] {
    window.createUserMessage(reinterpret_cast<void*>(7), reinterpret_cast<void*>(9));
  }).join();
  EXPECT_EQ(WSystem::messageLoop(w(), 0), 0);
  EXPECT_EQ(recorder.calls.back(), "user 7 9");
  EXPECT_EQ(recorder.userThread, GetCurrentThreadId());
}

TEST_F(Windows, CopiesDoNotDestroyTheWindow) {
  {
    // The copy's destructor runs at the end of this block and must leave the window standing.
    WWindow copy(window);
    EXPECT_EQ(copy.getWindowHandle(), w());
  }
  EXPECT_TRUE(IsWindow(w()));
  WWindowContext context(window);
  EXPECT_EQ(static_cast<HWND>(context), w());
  window.resizeWindow(320, 240, false);
  EXPECT_EQ(window.getWindowWidth(), 320u);
  EXPECT_EQ(window.getWindowHeight(), 240u);
  window.setExStyle(WS_EX_TOOLWINDOW, true);
  EXPECT_TRUE(GetWindowLongW(w(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  window.setExStyle(WS_EX_TOOLWINDOW, false);
  EXPECT_FALSE(GetWindowLongW(w(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
}

// Compares only the expected bits, since Windows may add others of its own. The value 9 has no
// case in create and takes the default branch; STYLE_CHILD would need a parent window and is not
// in the table.
TEST(WWindowStyles, TheStyleTable) {
  struct Case {
    WWindow::Style style;
    LONG windowStyle, exStyle;
  } cases[] = {{WWindow::STYLE_OVERLAPPED, 0, 0},
               {WWindow::STYLE_POPUP, static_cast<LONG>(WS_POPUP), WS_EX_CONTROLPARENT},
               {static_cast<WWindow::Style>(9), WS_OVERLAPPEDWINDOW, WS_EX_APPWINDOW}};
  for (const Case& c : cases) {
    WWindow window;
    window.create(nullptr, "", nullptr, c.style, 0, 0, 50, 50);
    ASSERT_NE(window.getWindowHandle(), nullptr);
    const LONG s = GetWindowLongW(window, GWL_STYLE);
    EXPECT_EQ(s & c.windowStyle, c.windowStyle) << c.style;
    // Masking with 0 proves nothing, so for this row the popup and child bits are checked to be
    // absent.
    if (c.windowStyle == 0) {
      EXPECT_FALSE(s & (WS_POPUP | WS_CHILD));
    }
    EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & c.exStyle, c.exStyle) << c.style;
  }
  WWindow bad;
  try {
    // The class name converts well, and the failure comes from CreateWindowExW because no such
    // class is registered. The handle must stay null afterwards.
    bad.create(nullptr, "", nullptr, WWindowStyle("NoSuchClass", 0, 0), 0, 0, 1, 1);
    FAIL() << "created";
  } catch (const WSystemException& e) {
    EXPECT_EQ(e.getId(), -4);
    EXPECT_STREQ(e.getMessage(), "Cannot create window.");
  }
  EXPECT_EQ(bad.getWindowHandle(), nullptr);
}

}  // namespace
