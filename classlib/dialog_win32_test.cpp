// Dialog boxes from the test program's templates (testdata/dialogs/dialogs.rc).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sorbel.h"

namespace {

// Must match the number of the template in the resource script.
constexpr unsigned long kSettings = 100;

// Asks to close by the close box, then ends by OK with the result 7.
struct Settings : WDialog {
  // Records the callbacks in the order they came, so that a test can compare the whole sequence at
  // once.
  std::vector<std::string> calls;
  bool openAfterCloseBox = false;

  explicit Settings(unsigned long id) : WDialog(nullptr, id) {}
  void onDialogInit() override {
    calls.push_back(WSystem::isDialogWindow(*this) ? "init in set" : "init");
    // A non-modal dialog is left open for the test body to drive.
    if (!isModal()) return;
    // SendMessageA returns only after the message has been handled, so the next line sees what the
    // close box did.
    SendMessageA(*this, WM_CLOSE, 0, 0);
    openAfterCloseBox = IsWindow(*this) != 0;
    // Posted, so that it waits for the dialog's own loop and closes the dialog after its
    // initialization is over.
    PostMessageA(*this, WM_COMMAND, IDOK, 0);
  }
  void onDialogClose() override { calls.push_back("close box"); }
  void onPanelCommand(unsigned long id, unsigned long, WControl*) override {
    if (id != IDOK) return;  // (the edits report their focus too)
    calls.push_back("ok");
    close(7);
  }
};

TEST(WDialog, ModalShowAnswersTheCloseResult) {
  Settings dialog(kSettings);
  // The 7 passed to close comes back through EndDialog as the return value of show.
  EXPECT_EQ(dialog.show(true), 7);
  EXPECT_TRUE(dialog.isModal());
  EXPECT_EQ(dialog.calls, (std::vector<std::string>{"init in set", "close box", "ok"}));
  EXPECT_TRUE(dialog.openAfterCloseBox);  // the close box only asks
  EXPECT_EQ(dialog.getWindowHandle(), nullptr);
}

TEST(WDialog, NonModalDialogLeavesTheSetWhenClosed) {
  Settings dialog(kSettings);
  EXPECT_EQ(dialog.show(false), 1);
  HWND w = dialog.getWindowHandle();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(WSystem::isDialogWindow(w));
  EXPECT_NE(GetDlgItem(w, 1001), nullptr);

  // Its controls are adopted like any dialog's.
  WControlEdit name(&dialog, "name", 1001);
  name.setText("Ann");
  WString text;
  name.getText(text);
  EXPECT_STREQ(text, "Ann");

  // The test runs no message loop; sent messages and DestroyWindow take effect before they return.
  SendMessageA(w, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(w));
  dialog.close(0);
  EXPECT_FALSE(IsWindow(w));
  // close clears the handle before destroying the window, so the removal has to work from the
  // window named in WM_DESTROY.
  EXPECT_FALSE(WSystem::isDialogWindow(w));
  EXPECT_EQ(dialog.getWindowHandle(), nullptr);
}

TEST(WDialog, AMissingTemplateIsRefused) {
  for (bool modal : {true, false}) {
    // The resource script has no template with this number, so no window is created.
    Settings dialog(4321);
    try {
      dialog.show(modal);
      FAIL() << modal;
    } catch (const WDialogException& e) {
      EXPECT_STREQ(e.getMessage(),
                   modal ? "Cannot create modal dialog." : "Cannot create non modal dialog.");
      EXPECT_EQ(e.getId(), -1);
    }
    // The failure comes before any message is sent, so not even onDialogInit was called.
    EXPECT_TRUE(dialog.calls.empty());
  }
}

}  // namespace

namespace {

// No one answers a file dialog here: a timer cancels it once it is up.
void CALLBACK cancelFileDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  // #32770 is the system's window class for dialogs; the title has to match the one given to the
  // show calls.
  HWND dialog = FindWindowA("#32770", "Pick a report");
  // Not up yet: the timer keeps running and looks again 50 milliseconds later.
  if (dialog == nullptr) return;
  // The timer belongs to no window, so it is stopped by the id the callback receives.
  KillTimer(nullptr, timer);
  PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
}

TEST(WFileSelectDialog, ACancelledDialogKeepsNameAndDirectory) {
  // The written zero at the end and the one the compiler adds make the double zero that closes the
  // list.
  static const char filter[] = "Reports\0*.txt\0All files\0*.*\0";
  WFileSelectDialog files(nullptr, filter);
  files.setInitialFilename("keep.txt");
  files.setInitialPath("C:\\");
  // The second path replaces the first, so the record must follow the newly assigned text.
  files.setInitialPath("C:\\windows");
  WString before, after;
  WSystem::getCurrentDirectory(before);
  for (bool save : {false, true}) {
    // Has to be started before the dialog is shown, because that call blocks; the dialog's own
    // loop then dispatches the timer.
    SetTimer(nullptr, 0, 50, cancelFileDialog);
    EXPECT_FALSE(save ? files.showSaveDialog("Pick a report") : files.showOpenDialog("Pick a report"));
    EXPECT_STREQ(files.getFilename(), "keep.txt");
    WSystem::getCurrentDirectory(after);
    EXPECT_STREQ(after, before);
    // Filters are counted from 1, and cancelling leaves the first one selected.
    EXPECT_EQ(files.getExtensionIndex(), 1u);
  }
  // The copy holds the name in a buffer of its own.
  WFileSelectDialog copy(files);
  EXPECT_STREQ(copy.getFilename(), "keep.txt");
}

}  // namespace
