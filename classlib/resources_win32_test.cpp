// Fonts, menus, image lists and the real display listing, under Wine.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>

#include "sorbel.h"

namespace {

std::string faceOf(HFONT font) {
  LOGFONTA lf{};
  if (GetObjectA(font, sizeof lf, &lf) == 0) return "<none>";
  return lf.lfFaceName;
}

TEST(WFont, FaceNameIsCutForTheSystemButKeptWhole) {
  const std::string longName(40, 'F');
  WFont font(longName.c_str(), 12, 1 | 4, 700, 0x0000ff);
  ASSERT_NE(static_cast<HFONT>(font), nullptr);
  EXPECT_EQ(std::string(font.getName()), longName);
  // lfFaceName has 32 characters including the terminating null, so of the 40 letters GDI can hold
  // 31. WFont itself must still return all 40.
  EXPECT_EQ(faceOf(font), longName.substr(0, 31));
  EXPECT_EQ(font.getHeight(), 12u);
  EXPECT_EQ(font.getStyle(), 5u);
  EXPECT_EQ(font.getWeight(), 700u);
  EXPECT_EQ(font.getColor(), 0x0000ffu);

  LOGFONTA lf{};
  GetObjectA(font, sizeof lf, &lf);
  // Style 1 | 4 has to turn on italic and strike-out together and leave underline off.
  EXPECT_TRUE(lf.lfItalic);
  EXPECT_FALSE(lf.lfUnderline);
  EXPECT_TRUE(lf.lfStrikeOut);
  HDC screen = GetDC(nullptr);
  // A point is 1/72 inch, so at 96 pixels per inch 12 points become 12 * 96 / 72 = 16 pixels. The
  // negative lfHeight below asks GDI for character height, without the internal leading that a
  // positive cell height includes.
  const int expected = MulDiv(12, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(lf.lfHeight, -expected);
  EXPECT_EQ(font.getTrueHeight(), static_cast<unsigned long>(expected));
}

TEST(WFont, CopiesMakeTheirOwnFontAndAnEmptySourceClosesTheTarget) {
  WFont a("MS Sans Serif", 8, 0, 400, 0);
  WFont b(a);
  ASSERT_NE(static_cast<HFONT>(b), nullptr);
  // Each object needs a handle of its own, or deleting one font would take it from the other.
  EXPECT_NE(static_cast<HFONT>(b), static_cast<HFONT>(a));
  EXPECT_STREQ(b.getName(), "MS Sans Serif");

  WFont none;
  // The source was never created, so the assignment must drop the handle and height of b.
  b = none;
  EXPECT_EQ(static_cast<HFONT>(b), nullptr);
  EXPECT_EQ(b.getHeight(), 0u);
  EXPECT_EQ(b.getWeight(), 400u);
  EXPECT_STREQ(b.getName(), "MS Sans Serif");  // the name stays

  // The argument points into the object being changed, so create must not lose the old name before
  // it has read the new one.
  a.create(a.getName(), 10, 2, 400, 0);  // its own name as the face
  EXPECT_STREQ(a.getName(), "MS Sans Serif");
  EXPECT_EQ(faceOf(a), "MS Sans Serif");
}

TEST(WMenu, CreateOnceAndCopiesShareTheMenu) {
  WMenu menu;
  menu.create();
  HMENU first = menu;
  ASSERT_NE(first, nullptr);
  // A second create must keep the existing menu; a new handle would lose the items and strand the
  // other holders.
  menu.create();
  EXPECT_EQ(menu.getMenuHandle(), first);

  menu.addItem(10, "Open");
  menu.addSeparator();
  menu.addItem(11, "Save");
  EXPECT_EQ(GetMenuItemCount(menu), 3);

  menu.setItemActive(11, false);
  EXPECT_TRUE(GetMenuState(menu, 11, MF_BYCOMMAND) & MF_GRAYED);
  menu.setItemActive(11, true);
  EXPECT_FALSE(GetMenuState(menu, 11, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED));
  // Nothing is checked afterwards: the call only has to return quietly for an unknown id.
  menu.setItemActive(99, false);  // no such item
  menu.setItemChecked(10, true);
  EXPECT_TRUE(GetMenuState(menu, 10, MF_BYCOMMAND) & MF_CHECKED);
  menu.removeItem(10);
  // The separator counts as an item, so 3 less the removed one leaves 2.
  EXPECT_EQ(GetMenuItemCount(menu), 2);

  {
    WMenu copy(menu);
    EXPECT_EQ(copy.getMenuHandle(), first);
  }
  EXPECT_TRUE(IsMenu(first));  // the copy let go without destroying it
  WMenu other;
  other = menu;
  // Destroying one holder clears its own handle only. The system menu lives until other, the last
  // holder, lets go.
  menu.destroy();
  EXPECT_EQ(menu.getMenuHandle(), nullptr);
  EXPECT_TRUE(IsMenu(first));
  other.destroy();
  EXPECT_FALSE(IsMenu(first));
}

TEST(WMenu, SubMenusGoWithTheirMenu) {
  WMenu bar;
  bar.create();
  HMENU popup = CreatePopupMenu();
  AppendMenuA(popup, MF_STRING, 1, "Item");
  // From here the popup belongs to bar: destroying a menu also destroys the submenus attached to
  // it, so the test does not free it.
  bar.addSubMenu(popup, "File");
  EXPECT_EQ(GetSubMenu(bar, 0), popup);
  bar.destroy();
  EXPECT_FALSE(IsMenu(popup));
}

// The bitmap is made against the screen DC to get the screen's colour format. The caller owns it
// and must call DeleteObject.
HBITMAP makeBitmap(int w, int h) {
  HDC screen = GetDC(nullptr);
  HBITMAP b = CreateCompatibleBitmap(screen, w, h);
  ReleaseDC(nullptr, screen);
  return b;
}

TEST(WImageList, ImagesAndTheirFailures) {
  HBITMAP bitmap = makeBitmap(16, 16);
  // The lambdas capture nothing, so they convert to plain function pointers. Both add calls share
  // id -2, and only the message tells them apart.
  struct Case {
    const char* name;
    void (*call)(WImageList&, HBITMAP);
    const char* message;
    int id;
  } uncreated[] = {
      {"add", [](WImageList& l, HBITMAP b) { l.addImage(b); }, "Cannot add image.", -2},
      {"masked", [](WImageList& l, HBITMAP b) { l.addImage(b, 0xffffff); },
       "Cannot add masked image.", -2},
      {"set", [](WImageList& l, HBITMAP b) { l.setImage(0, b); }, "Cannot set image.", -3},
      {"resize", [](WImageList& l, HBITMAP) { l.resize(8, 8, 1); }, "Cannot resize image list.",
       -4},
  };
  for (const Case& c : uncreated) {
    // A new list each round, never created, so each call meets the missing handle and no earlier
    // case affects it.
    WImageList list;
    try {
      c.call(list, bitmap);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const WImageListException& e) {
      EXPECT_STREQ(e.getMessage(), c.message) << c.name;
      EXPECT_EQ(e.getId(), c.id) << c.name;
      EXPECT_STREQ(e.getName(), "WImageListException");
    }
  }

  WImageList list;
  list.create(16, 16, 4);
  HIMAGELIST first = list;
  // As with menus, a second create is ignored, even with another image size.
  list.create(32, 32, 4);
  EXPECT_EQ(list.getImageListHandle(), first);
  EXPECT_EQ(ImageList_GetBkColor(list), CLR_NONE);
  list.addImage(bitmap);
  list.addImage(bitmap, 0xff00ff);
  EXPECT_EQ(list.size(), 2u);
  list.setImage(1, bitmap);
  // Two images give the valid indexes 0 and 1, so 7 must be refused.
  EXPECT_THROW(list.setImage(7, bitmap), WImageListException);

  WImageList copy;
  // The target already has a list of another size, so copyTo has to replace it.
  copy.create(8, 8, 1);
  list.copyTo(copy);
  EXPECT_NE(copy.getImageListHandle(), first);
  EXPECT_EQ(copy.size(), 2u);
  WImageList assigned;
  assigned = list;
  EXPECT_EQ(assigned.size(), 2u);

  list.resize(24, 24, 5);
  int w = 0, h = 0;
  ImageList_GetIconSize(list, &w, &h);
  EXPECT_EQ(w, 24);
  // The third argument of resize sets the image count: 5 now, though only 2 images were added.
  EXPECT_EQ(list.size(), 5u);
  DeleteObject(bitmap);  // the lists keep their copies
  EXPECT_EQ(copy.size(), 2u);
}

TEST(WSystemDisplay, ListsTheRealDevices) {
  WDisplayDevice device;
  EXPECT_TRUE(WSystem::getDisplayDevice("", device));
  EXPECT_STREQ(device.getDeviceName(), "display");

  WDisplayDeviceTable table;
  WSystem::getDisplayDevices(table);
  bool primary = false;
  while (table.hasMoreElements()) primary |= table.nextValue().isPrimary();
  // A system that lists no devices passes; as soon as there is one, some entry must be the
  // primary.
  if (table.size() > 0) {
    EXPECT_TRUE(primary);
  }

  WDisplayModeList modes;
  // The number of modes depends on the machine, so the call only has to return.
  WSystem::getDisplayModes(modes, SORBEL_DISPLAY_DEVICE_PRIMARY, 0, 0, 0, 0);
  WDisplayMode current;
  WSystem::getCurrentDisplayMode(current, SORBEL_DISPLAY_DEVICE_PRIMARY);
  EXPECT_GT(current.getXRes(), 0u);
}

}  // namespace
