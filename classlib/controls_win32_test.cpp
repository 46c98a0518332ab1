// Controls on a window of the library's class, driven by synthetic messages.
#include <windows.h>

#include <commctrl.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sorbel.h"

namespace {

// A frameless host, so window and client coordinates agree.
struct Host : WWindow, WWindow::EventHandler {
  // The answer setFocusNextControl gives for both Tab and Return. True means the host has dealt
  // with the key, and the tests then expect the control not to act on it.
  bool takeTab = false;
  std::vector<UINT> controlMessages;  // what reached the common tail
  // One entry for each setFocusNextControl call, in order, so a test can tell how often the host
  // was asked as well as for which key.
  std::vector<std::string> events;
  int clicked = 0;

  // The host passes itself as its own event handler, so the overrides below receive whatever the
  // window and its controls report.
  Host() { create(nullptr, "host", this, STYLE_POPUP, 0, 0, 400, 300); }
  bool setFocusNextControl(WControl*, bool enter) override {
    events.push_back(enter ? "enter" : "tab");
    return takeTab;
  }
  bool onControlMessage(WControl*, UINT m, WPARAM, UINT_PTR) override {
    controlMessages.push_back(m);
    return false;
  }
  // The notification code sits in the high word of WM_COMMAND's first parameter. BN_CLICKED is 0,
  // so the test on the message has to come first: many other messages have a zero there too.
  LRESULT onWindowMessage(HWND, UINT m, WPARAM p1, LPARAM) override {
    if (m == WM_COMMAND && HIWORD(p1) == BN_CLICKED) ++clicked;
    return 0;
  }
  bool reached(UINT m) const {
    return std::find(controlMessages.begin(), controlMessages.end(), m) != controlMessages.end();
  }
};

// Logs each call as text, so a single vector comparison checks the order, the coordinates and that
// nothing else was reported. Mouse-up has no override here and leaves no entry.
struct Arranger : WWindow::EventHandler {
  std::vector<std::string> calls;
  void onWindowMouseLeftDown(int x, int y, void* source) override {
    calls.push_back("down " + std::to_string(x) + " " + std::to_string(y) +
                    (source != nullptr ? " control" : ""));
  }
  void onWindowMouseMove(int x, int y, void*) override {
    calls.push_back("move " + std::to_string(x) + " " + std::to_string(y));
  }
};

// Follows one button object through create, destroy and a second create, and checks after each
// step that looking up a window handle gives the object that owns it, or null.
TEST(WControlRegistry, EntriesFollowTheWindows) {
  Host host;
  WControlButton button(&host, "ok", "OK", 10, 10, 80, 24, WControlButton::PUSH);
  HWND first = button.getWindowHandle();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(WControlManager::getControl(first), &button);
  // A second create on a live control is expected to change nothing: the handle and the name "ok"
  // both stay.
  button.create(&host, "again", "Again", 0, 0, 10, 10, WControlButton::PUSH);
  EXPECT_EQ(button.getWindowHandle(), first);
  EXPECT_STREQ(button.getName(), "ok");

  button.destroy();
  EXPECT_EQ(button.getWindowHandle(), nullptr);
  // After destroy the same object can be created again. A name of the form "#1001" supplies the
  // numeric id, which getNameId returns below.
  button.create(&host, "#1001", "OK", 10, 10, 80, 24, WControlButton::PUSH);
  // The old handle must have left the registry with its window; a stale entry would still lead to
  // this button.
  EXPECT_EQ(WControlManager::getControl(first), nullptr);
  EXPECT_EQ(WControlManager::getControl(button), &button);
  EXPECT_EQ(button.getNameId(), 1001u);
  EXPECT_EQ(WControlManager::getControl(host), nullptr);  // never registered

  {
    WControlButton copy(button);  // refers to the window, never destroys it
    EXPECT_EQ(copy.getWindowHandle(), button.getWindowHandle());
  }
  EXPECT_TRUE(IsWindow(button));

  // Adopting a registered window is refused: it has its object already.
  SetWindowLongPtrA(button, GWLP_ID, 77);
  WControlButton adopter;
  // A try block instead of EXPECT_THROW, because the exception's id and message are checked as
  // well.
  try {
    adopter.create(&host, "adopter", 77);
    FAIL() << "adopted";
  } catch (const WControlException& e) {
    EXPECT_EQ(e.getId(), -1);
    EXPECT_STREQ(e.getMessage(), "Cannot create GUI control adopter");
  }
  EXPECT_EQ(WControlManager::getControl(button), &button);
  // No child of the host has the id 78, so there is no window to attach to and the constructor
  // throws.
  EXPECT_THROW(WControlButton(&host, "missing", 78), WControlException);

  // The handle is saved first, since the lookup after host.destroy() needs the old value whatever
  // the button itself then holds.
  HWND child = button;
  host.destroy();  // the parent first: the entry goes with the window
  EXPECT_EQ(WControlManager::getControl(child), nullptr);
  // Windows destroyed the child along with its parent, so this call meets a window that is already
  // gone and must cope with that.
  button.destroy();
}

// Sends the same click twice, first without and then with an arrange handler, and checks who
// receives it.
TEST(WControlRegistry, AnArrangeHandlerTakesTheClicks) {
  Host host;
  WControlButton button(&host, "b", "B", 30, 40, 80, 24, WControlButton::PUSH);
  // A button reports a click only after both the press and the release. SendMessage returns once
  // the message is handled, so clicked is up to date right after the pair.
  SendMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
  SendMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 6));
  EXPECT_EQ(host.clicked, 1);  // without a handler the button works

  Arranger arranger;
  button.setArangeHandler(&arranger);
  SendMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
  SendMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 6));
  SendMessageA(button, WM_MOUSEMOVE, 0, MAKELPARAM(1, 2));
  EXPECT_EQ(host.clicked, 1);
  // The handler gets coordinates of the host, not of the button: the button sits at 30, 40, so a
  // press at 5, 6 arrives as 35, 46 and a move at 1, 2 as 31, 42.
  EXPECT_EQ(arranger.calls, (std::vector<std::string>{"down 35 46 control", "move 31 42"}));
  EXPECT_EQ(SendMessageA(button, WM_SETCURSOR, reinterpret_cast<WPARAM>(button.getWindowHandle()),
                         0),
            0);
}

TEST(WControlRegistry, TabGoesToTheParentWhenItTakesIt) {
  Host host;
  WControlEdit edit(&host, "e", 10, 10, 100, 0, WControlEdit::SINGLE_LINE, true);
  host.takeTab = true;
  // A real Tab press arrives as a key-down followed by a character, and the two take different
  // paths: the key-down still reaches onControlMessage, while the character stops once the host
  // has taken it.
  SendMessageA(edit, WM_KEYDOWN, VK_TAB, 0);
  SendMessageA(edit, WM_CHAR, '\t', 0);
  EXPECT_TRUE(host.reached(WM_KEYDOWN));
  EXPECT_FALSE(host.reached(WM_CHAR));
  WString text;
  edit.getText(text);
  EXPECT_EQ(text.length(), 0u);  // the control never saw the tab

  host.takeTab = false;
  // controlMessages is never cleared, so the EXPECT_FALSE on WM_CHAR above has to run before this
  // second character is sent.
  SendMessageA(edit, WM_CHAR, '\t', 0);
  EXPECT_TRUE(host.reached(WM_CHAR));
  // Three messages were sent but the host was asked twice: once for the key-down and character
  // together, once for the lone character.
  EXPECT_EQ(host.events, (std::vector<std::string>{"tab", "tab"}));
  // WM_GETDLGCODE carries the pending message in its last parameter, which lets the control
  // recognise Return before any key message is delivered. The question then goes to the same host
  // method, with enter set.
  MSG key{edit, WM_KEYDOWN, VK_RETURN, 0};
  host.takeTab = true;
  EXPECT_EQ(SendMessageA(edit, WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&key)),
            DLGC_WANTALLKEYS);
  EXPECT_EQ(host.events.back(), "enter");
}

TEST(WControlSimple, HeightsTrimmingAndStyles) {
  Host host;
  // A height of 0 asks for the control's default, which the checks below expect to be 24 for the
  // edit and the label.
  WControlEdit edit(&host, "e", 0, 0, 100, 0, WControlEdit::SINGLE_LINE, true);
  WControlEdit password(&host, "p", 0, 30, 100, 0, WControlEdit::PASSWORD, false);
  WControlStatic label(&host, "l", 0, 60, 100, 0, WControlStatic::PLAIN);
  WControlRichText rich(&host, "r", 0, 90, 200, 60, WControlRichText::EDITABLE, true);
  EXPECT_EQ(edit.getControlHeight(), 24u);
  EXPECT_EQ(label.getControlHeight(), 24u);
  EXPECT_TRUE(GetWindowLongA(password, GWL_STYLE) & ES_PASSWORD);

  // Losing the focus trims spaces and tabs from the edit and the password field, so "  word\t"
  // becomes "word". The rich text control must keep its text as it is.
  for (WControl* c : std::vector<WControl*>{&edit, &password, &rich}) {
    SetWindowTextA(*c, "  word\t");
    SendMessageA(*c, WM_KILLFOCUS, 0, 0);
  }
  WString text;
  edit.getText(text);
  EXPECT_STREQ(text, "word");
  password.getText(text);
  EXPECT_STREQ(text, "word");
  rich.getText(text);
  EXPECT_STREQ(text, "  word\t");

  // Both styles are saved before the change, so the test can show that switching lowercase off
  // restores them exactly, border included.
  const LONG style = GetWindowLongA(edit, GWL_STYLE), ex = GetWindowLongA(edit, GWL_EXSTYLE);
  ASSERT_TRUE(ex & WS_EX_CLIENTEDGE);
  edit.setLowercase(true);
  EXPECT_TRUE(GetWindowLongA(edit, GWL_STYLE) & ES_LOWERCASE);
  edit.setLowercase(false);
  EXPECT_EQ(GetWindowLongA(edit, GWL_STYLE), style);
  EXPECT_EQ(GetWindowLongA(edit, GWL_EXSTYLE), ex);

  // The second colour is the background: the brush read back below has 0x00FF00.
  edit.setColor(0x0000FF, 0x00FF00);
  EXPECT_NE(edit.getBackColorBrush(), nullptr);
  {
    WControlEdit copy(edit);  // shares the brush, never deletes it
  }
  LOGBRUSH lb{};
  // GetObject returns the number of bytes it filled in, and 0 for a deleted handle, so this shows
  // that the brush outlived the copy destroyed just above.
  EXPECT_EQ(GetObjectA(edit.getBackColorBrush(), sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbColor, 0x00FF00u);
  edit.destroy();
  EXPECT_EQ(edit.getBackColorBrush(), nullptr);
  EXPECT_EQ(edit.getBackColor(), 0xFFFFFFu);

  // Starting with other content proves that reading an empty control clears the string instead of
  // leaving it alone.
  WString empty("stale");
  password.setText("");
  password.getText(empty);
  EXPECT_EQ(empty.length(), 0u);
}

TEST(WControlSimple, ButtonStates) {
  Host host;
  WControlButton check(&host, "c", "Check", 0, 0, 100, 24, WControlButton::CHECK);
  EXPECT_TRUE(GetWindowLongA(check, GWL_STYLE) & BS_CHECKBOX);
  char caption[16];
  GetWindowTextA(check, caption, sizeof caption);
  EXPECT_STREQ(caption, "Check");
  check.setChecked(true);
  EXPECT_TRUE(check.isChecked());
  // Only a three-state box takes the indeterminate state.
  SetWindowLongA(check, GWL_STYLE, (GetWindowLongA(check, GWL_STYLE) & ~0xF) | BS_3STATE);
  SendMessageA(check, BM_SETCHECK, BST_INDETERMINATE, 0);
  // Asserted first, because the next check would prove nothing if the box had refused the state.
  // An indeterminate box does not count as checked.
  ASSERT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_INDETERMINATE);
  EXPECT_FALSE(check.isChecked());
  check.setPushed(true);
  EXPECT_TRUE(check.isPushed());
  check.setPushed(false);
  EXPECT_FALSE(check.isPushed());
}

// Applies a font of the given weight to the whole control, then reads the format of the first
// character back. The control must already hold text, or there would be no character to select.
bool boldAfter(WControlRichText& rich, unsigned long weight) {
  WFont font("Arial", 10, 0, weight, 0x112233);
  rich.setFont(font, true);
  CHARFORMAT2A cf{};
  // The control tells the versions of this structure apart by its size, so cbSize has to be set
  // before the call.
  cf.cbSize = sizeof cf;
  rich.setSelection(0, 1);
  SendMessageA(rich, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
  // yHeight is in twips, twenty to a point: 10 points give 200.
  EXPECT_EQ(cf.yHeight, 200);
  return (cf.dwEffects & CFE_BOLD) != 0;
}

TEST(WControlSimple, RichTextFormatsLinksAndFiles) {
  Host host;
  WControlRichText rich(&host, "r", 0, 0, 300, 100, WControlRichText::EDITABLE, false);
  rich.setText("Hello world");
  EXPECT_TRUE(boldAfter(rich, 800));
  EXPECT_FALSE(boldAfter(rich, 500));
  // 650 still counts as regular while 800 is bold, so the cut-off lies between them, well above
  // the usual 400 for normal text.
  EXPECT_FALSE(boldAfter(rich, 650));

  // Positions count from 0 and the end is exclusive: 6 to 11 covers the five letters of "world".
  rich.setSelection(6, 11);
  WString part;
  rich.getTextSelected(part);
  EXPECT_STREQ(part, "world");
  rich.getTextRange(part, 0, 5);
  EXPECT_STREQ(part, "Hello");
  rich.setSelection(0, 5);
  rich.replaceSelection("Goodbye");
  // "Hello world" has 11 characters; replacing 5 of them with 7 leaves 13.
  EXPECT_EQ(rich.getTextLength(), 13u);

  // Other events are switched on first to show that setURLDetection replaces the whole mask with
  // ENM_LINK, even when it turns detection off.
  SendMessageA(rich, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_SELCHANGE);
  rich.setURLDetection(false);
  EXPECT_EQ(SendMessageA(rich, EM_GETEVENTMASK, 0, 0), ENM_LINK);

  const auto dir = std::filesystem::temp_directory_path();
  const std::string empty = (dir / "sorbel-empty.txt").string();
  const std::string some = (dir / "sorbel-some.txt").string();
  std::ofstream(empty, std::ios::binary).close();
  std::ofstream(some, std::ios::binary) << "from a file";
  rich.loadFile(some.c_str(), false);
  WString text;
  rich.getText(text);
  EXPECT_STREQ(text, "from a file");
  // The control still holds the previous file's text, so an empty file has to clear it rather than
  // be skipped.
  rich.loadFile(empty.c_str(), false);
  EXPECT_EQ(rich.getTextLength(), 0u);
  rich.setText("kept");
  // A load that fails must leave the text alone, which the check on "kept" confirms.
  EXPECT_THROW(rich.loadFile((dir / "sorbel-missing.txt").string().c_str(), false),
               WFileNotFoundException);
  rich.getText(text);
  EXPECT_STREQ(text, "kept");
  std::filesystem::remove(empty);
  std::filesystem::remove(some);
}

// Both list controls through the interface they share.
void exerciseList(WControlListInterface& list) {
  list.addItem("one", nullptr);
  // Only a marker value to recognise the item by; it is never dereferenced.
  list.addItem("two", reinterpret_cast<void*>(0x22));
  list.addItem("three", nullptr);
  EXPECT_EQ(list.getItemData(0), nullptr);
  EXPECT_EQ(list.getItemData(1), reinterpret_cast<void*>(0x22));

  WString text("unchanged");
  // Nothing is selected yet: the index is the all-ones value, and getItemText returns false
  // without touching its argument.
  EXPECT_EQ(list.getItemIdx(), 0xFFFFFFFFu);
  EXPECT_FALSE(list.getItemText(text));
  EXPECT_STREQ(text, "unchanged");

  // Despite its name this inserts: the count goes from 3 to 4 and "two" moves from index 1 to 2,
  // taking its data along.
  list.setItemText(1, "inserted");
  EXPECT_EQ(list.getItemCount(), 4u);
  ASSERT_TRUE(list.getItemText(1, text));
  EXPECT_STREQ(text, "inserted");
  ASSERT_TRUE(list.getItemText(2, text));
  EXPECT_STREQ(text, "two");

  list.selectItem(2);
  EXPECT_EQ(list.getItemData(), reinterpret_cast<void*>(0x22));
  ASSERT_TRUE(list.getItemText(text));
  EXPECT_STREQ(text, "two");

  list.removeAll();
  list.addItem("Apple", nullptr);
  list.addItem("b", nullptr);
  list.addItem("c", nullptr);
  list.addItem("apple", nullptr);
  // The search ignores case and wraps round. With "Apple" at 0 and "apple" at 3 it meets 3 first;
  // once that is removed it comes back to 0.
  EXPECT_EQ(list.getItemIdx("APPLE"), 3u);  // the search starts after item 0
  list.removeItem(3);
  EXPECT_EQ(list.getItemIdx("APPLE"), 0u);
  EXPECT_EQ(list.getItemIdx("none"), 0xFFFFFFFFu);
}

TEST(WControlLists, ListBoxAndComboBox) {
  Host host;
  WControlListBox box(&host, "lb", 0, 0, 150, 100, WControlListBox::PLAIN);
  WControlComboBox combo(&host, "cb", 160, 0, 150, 200, WControlComboBox::DROP_DOWN_LIST);
  exerciseList(box);
  exerciseList(combo);
  EXPECT_TRUE(GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
}

TEST(WControlLists, ListView) {
  Host host;
  WControlListView view(&host, "lv", 0, 0, 300, 200, WControlListView::REPORT);
  // The mask drops the general window styles in the high word and keeps those specific to the list
  // view. The sortable view at the end differs only in the bit 0x8000.
  EXPECT_EQ(GetWindowLongA(view, GWL_STYLE) & 0xFFFF, 0x800D);
  EXPECT_TRUE(SendMessageA(view, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT);
  EXPECT_FALSE(view.isSelected());

  view.insertColumn(0, 100, "Name", false);
  EXPECT_EQ(view.getColumnCount(), 1u);
  // Removing a column that does not exist is expected to do nothing.
  view.removeColumn(5);
  EXPECT_EQ(view.getColumnCount(), 1u);

  // Only the addresses of p and q matter: they serve as distinct item data to search for.
  int p = 0;
  EXPECT_EQ(view.addItem(0, "x", &p), 0u);
  EXPECT_EQ(view.getItemData(0), &p);
  WString s;
  ASSERT_TRUE(view.getItemText(0, 0, s));
  EXPECT_STREQ(s, "x");
  EXPECT_EQ(s.length(), 1u);

  int q = 0;
  view.addItem(1, "Yes", &q);
  EXPECT_EQ(view.getItemIdx(&q, static_cast<unsigned long>(-1)), 1u);
  EXPECT_EQ(view.getItemIdx("yes", static_cast<unsigned long>(-1)), 1u);
  view.selectItem(1);
  EXPECT_TRUE(view.isSelected(1));
  EXPECT_FALSE(view.isSelected(0));
  EXPECT_TRUE(view.isSelected());
  EXPECT_EQ(view.getItemIdx(), 1u);
  // Without an index the selected item is removed, here "Yes", which leaves one of the two.
  view.removeItem();
  EXPECT_EQ(view.getItemCount(), 1u);
  view.removeAll();
  EXPECT_EQ(view.getItemCount(), 0u);

  WControlListView sortable(&host, "s", 0, 0, 100, 100, WControlListView::REPORT_SORTABLE);
  EXPECT_EQ(GetWindowLongA(sortable, GWL_STYLE) & 0xFFFF, 0x000D);
}

}  // namespace
