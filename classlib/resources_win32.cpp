// Menus, image lists and fonts.
#include <windows.h>

#include <commctrl.h>

#include <cstring>

#include "sorbel.h"

// ---------------------------------------------------------------------------------------------
// WMenu

WMenu::WMenu() { initialize(); }

// The fields are emptied first, because the assignment releases whatever menu it finds here.
WMenu::WMenu(const WMenu& other) {
  initialize();
  *this = other;
}

// Copies share one menu handle, so an item added through one shows in all. The counter holds the
// holders beyond the first and is created on the source, despite its const, at the first copy.
// Assigning an empty menu just lets go of the current one.
WMenu& WMenu::operator=(const WMenu& other) {
  if (&other == this || (other.menu == menu && menu != nullptr)) return *this;
  release();
  if (other.menu == nullptr) return *this;
  auto& self = const_cast<WMenu&>(other);
  if (self.sharers == nullptr) {
    self.sharers = static_cast<uint32_t*>(WMemory::allocMemory(sizeof(uint32_t)));
    *self.sharers = 0;
  }
  ++*self.sharers;
  menu = other.menu;
  sharers = other.sharers;
  return *this;
}

WMenu::~WMenu() { release(); }

void WMenu::initialize() {
  menu = nullptr;
  sharers = nullptr;
}

// Lets go of the menu: the last holder destroys it.
void WMenu::release() {
  if (menu == nullptr) return;
  // With two holders the count is 1: the first to leave lowers it to 0, and the second then
  // destroys the menu and frees the counter.
  if (sharers != nullptr && *sharers > 0) {
    --*sharers;
  } else {
    DestroyMenu(menu);
    WMemory::freeMemory(sharers);
  }
  initialize();
}

// While copies remain, this only detaches this object; their menu lives on.
void WMenu::destroy() { release(); }

void WMenu::create() {
  // A second call keeps the existing menu and its items.
  if (menu != nullptr) return;
  menu = CreateMenu();
  if (menu == nullptr) throw WMenuException("Cannot create menu.", -1);
}

void WMenu::addItem(unsigned long id, const char* text) {
  AppendMenuA(menu, MF_STRING, id, text);
}

void WMenu::addItem(unsigned long id, const char* text, HBITMAP onImage, HBITMAP offImage) {
  addItem(id, text);
  // The system takes the unchecked image first, hence offImage before onImage. The menu does not
  // own the bitmaps, so they must stay alive while it uses them.
  SetMenuItemBitmaps(menu, id, MF_BYCOMMAND, offImage, onImage);
}

void WMenu::addSeparator() { AppendMenuA(menu, MF_SEPARATOR, 0, nullptr); }

// The popup then belongs to this menu: DestroyMenu on the parent destroys it too, so it must not
// be destroyed separately while attached.
void WMenu::addSubMenu(HMENU subMenu, const char* text) {
  AppendMenuA(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(subMenu), text);
}

void WMenu::removeItem(unsigned long id) { RemoveMenu(menu, id, MF_BYCOMMAND); }

void WMenu::setItemActive(unsigned long id, bool active) {
  EnableMenuItem(menu, id, MF_BYCOMMAND | (active ? MF_ENABLED : MF_GRAYED));
}

void WMenu::setItemChecked(unsigned long id, bool on) {
  CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

// ---------------------------------------------------------------------------------------------
// WImageList

WImageList::WImageList() { initialize(); }

WImageList::~WImageList() { destroy(); }

void WImageList::initialize() { list = nullptr; }

void WImageList::destroy() {
  if (list == nullptr) return;
  ImageList_Destroy(list);
  list = nullptr;
}

// Unlike menus, image lists are duplicated, so later changes to one do not show in the other.
WImageList& WImageList::operator=(const WImageList& other) {
  if (&other != this) other.copyTo(*this);
  return *this;
}

void WImageList::create(unsigned long width, unsigned long height, unsigned long count) {
  // An existing list is kept, whatever size is asked for; destroy comes first if a new one is
  // wanted.
  if (list != nullptr) return;
  list = ImageList_Create(static_cast<int>(width), static_cast<int>(height), ILC_MASK | ILC_COLOR32,
                          static_cast<int>(count), static_cast<int>(count));
  if (list == nullptr) throw WImageListException("Cannot create image list.", -1);
  // Without a background colour the images are drawn transparently through their masks.
  ImageList_SetBkColor(list, CLR_NONE);
}

void WImageList::addImage(HBITMAP bitmap) {
  if (ImageList_Add(list, bitmap, nullptr) == -1)
    throw WImageListException("Cannot add image.", -2);
}

// Pixels of maskColour become the transparent part of the image.
void WImageList::addImage(HBITMAP bitmap, unsigned long maskColour) {
  if (ImageList_AddMasked(list, bitmap, maskColour) == -1)
    throw WImageListException("Cannot add masked image.", -2);
}

void WImageList::setImage(unsigned long index, HBITMAP bitmap) {
  if (!ImageList_Replace(list, static_cast<int>(index), bitmap, nullptr))
    throw WImageListException("Cannot set image.", -3);
}

// Setting the icon size removes all images, so it has to come before the count. The new slots hold
// no defined pictures until setImage fills them.
void WImageList::resize(unsigned long width, unsigned long height, unsigned long count) {
  if (!ImageList_SetIconSize(list, static_cast<int>(width), static_cast<int>(height)) ||
      !ImageList_SetImageCount(list, static_cast<UINT>(count)))
    throw WImageListException("Cannot resize image list.", -4);
}

unsigned long WImageList::size() const {
  return list != nullptr ? static_cast<unsigned long>(ImageList_GetImageCount(list)) : 0;
}

void WImageList::copyTo(WImageList& target) const {
  if (&target == this) return;
  // The target's own list goes first, else it would be lost.
  target.destroy();
  // From an empty source the target simply ends up empty.
  if (list != nullptr) target.list = ImageList_Duplicate(list);
}

// ---------------------------------------------------------------------------------------------
// WFont

WFont::WFont() { initialize(); }

WFont::WFont(const char* name, unsigned long height, unsigned long style, unsigned long weight,
             unsigned long colour) {
  initialize();
  create(name, height, style, weight, colour);
}

WFont::WFont(const WFont& other) {
  initialize();
  duplicate(other);
}

WFont& WFont::operator=(const WFont& other) {
  if (&other != this) duplicate(other);
  return *this;
}

WFont::~WFont() { close(); }

void WFont::initialize() {
  colour = 0;
  height = 0;
  trueHeight = 0;
  style = 0;
  weight = 400;
  font = nullptr;
}

// Resets the description along with the handle, but leaves name as it is.
void WFont::close() {
  if (font == nullptr) return;
  DeleteObject(font);
  initialize();
}

// Builds a new font from the other's description instead of sharing its handle, so each object
// deletes its own. Since this font is closed first, other must be a different object.
void WFont::duplicate(const WFont& other) {
  close();
  if (other.font != nullptr)
    create(other.name, other.height, other.style, other.weight, other.colour);
}

// If the system refuses the font, the old one is already gone and the object stays empty, as the
// fields are set only after success.
void WFont::create(const char* faceName, unsigned long points, unsigned long styleBits,
                   unsigned long fontWeight, unsigned long fontColour) {
  WString whole(faceName);  // before close: the name may be this font's own
  close();
  LOGFONTA lf;
  std::memset(&lf, 0, sizeof lf);
  lf.lfQuality = ANTIALIASED_QUALITY;
  HDC screen = GetDC(nullptr);
  // Points become pixels, negative to ask for character height without internal leading: 12 points
  // at 96 dots per inch give 12 * 96 / 72 = 16, stored as -16, with trueHeight 16.
  lf.lfHeight = -MulDiv(static_cast<int>(points), GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfPitchAndFamily = 0;
  // The style is a set of bits: 5 = 1 + 4 gives italic and struck out.
  lf.lfItalic = (styleBits & 1) != 0;
  lf.lfUnderline = (styleBits & 2) != 0;
  lf.lfStrikeOut = (styleBits & 4) != 0;
  lf.lfWeight = static_cast<LONG>(fontWeight);
  // At most 31 characters are copied, and the zeroed structure supplies the terminator. The full
  // name is still kept in name.
  std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
  HFONT made = CreateFontIndirectA(&lf);
  if (made == nullptr)
    throw WFontException(WFormattedString("Cannot create font '%s' %lupt", faceName, points));
  font = made;
  colour = fontColour;
  swap(name, whole);
  style = static_cast<uint32_t>(styleBits);
  height = static_cast<uint32_t>(points);
  weight = static_cast<uint32_t>(fontWeight);
  trueHeight = static_cast<uint32_t>(lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight);
}
