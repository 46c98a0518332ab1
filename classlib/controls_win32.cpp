// Buttons, labels, edits, rich text, list boxes, combo boxes and list views.
#include <windows.h>

#include <commctrl.h>
#include <richedit.h>

#include <cstring>

#include "sorbel.h"

#if defined(__i386__)
// setFont passes the structure's size to the control, which tells the versions of the structure
// apart by it, so a different packing must stop the build.
static_assert(sizeof(CHARFORMAT2A) == 84);
#endif

namespace {

// WS_VISIBLE shows a control as soon as it is created, with no separate show call; WS_CHILD makes
// a parent window necessary.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// A height of 0 fits the default font: its point size plus 16.
unsigned long fitHeight(unsigned long height) {
  // With a default font of height 8, a height of 0 becomes 24; other heights pass unchanged.
  return height != 0 ? height : g_systemInfo.defaultFont.getHeight() + 16;
}

DWORD edge(bool clientEdge) { return clientEdge ? WS_EX_CLIENTEDGE : 0; }

// The text an item message copied, as the string's content.
void takeText(WString& out, LRESULT copied) {
  // The buffer length counts the terminator. A negative result, such as the -1 of LB_ERR, is taken
  // as no text.
  uint32_t room = out.getBufLength();
  uint32_t n = copied < 0 ? 0 : static_cast<uint32_t>(copied);
  if (room <= 1) {
    out.assign("", 0);  // (an empty string's buffer is shared: never written)
    return;
  }
  // Keeps the terminator inside the buffer: with room for 6 and 9 reported, n becomes 5 and buf[5]
  // is the last byte written.
  if (n > room - 1) n = room - 1;
  auto* buf = reinterpret_cast<char*>(out.getBuf());
  buf[n] = 0;
  // The message wrote to the raw buffer, so a new string of exactly n characters is built from it
  // and swapped in to give out the right length.
  WString text(buf, n);
  swap(out, text);
}

// Room for n characters and the terminator in a buffer of the string's own (an empty string's
// buffer is shared and must never be written).
void makeRoom(WString& out, uint32_t n) {
  // The second test matters when n is 0: a buffer of length 1 would pass the first test, yet it
  // may be the shared one. Resizing to 1 then gives the string a buffer that the message can write
  // its terminator to.
  if (out.getBufLength() < n + 1 || out.getBufLength() < 2) out.resize(n > 0 ? n : 1);
}

}  // namespace

// For classes that copy nothing beyond the WControl part. As there, the copy shares the window
// without owning it, and assignment first gives up the window held so far.
#define SORBEL_CONTROL_COPIES(cls)                          \
  cls::cls(const cls& other) : WControl(other) {}           \
  cls& cls::operator=(const cls& other) {                   \
    WControl::operator=(other);                             \
    return *this;                                           \
  }

// ---------------------------------------------------------------------------------------------
// WControlButton

WControlButton::WControlButton() = default;
WControlButton::WControlButton(WWindowContext* p, const char* n, const char* text, int x, int y,
                               unsigned long w, unsigned long h, Style s) {
  create(p, n, text, x, y, w, h, s);
}
// Attaches to an existing dialog item. The create of this class does not run, so the item keeps
// the style, font and text the dialog gave it. The id constructors of the other controls work the
// same way.
WControlButton::WControlButton(WWindowContext* p, const char* n, unsigned long id)
    : WControl(p, n, id) {}
SORBEL_CONTROL_COPIES(WControlButton)

void WControlButton::create(WWindowContext* p, const char* n, const char* text, int x, int y,
                            unsigned long w, unsigned long h, Style s) {
  // WControl::create would return early as well, but without this test a second call would still
  // reset the font and text of the existing window.
  if (windowHandle != nullptr) return;
  // BS_RADIOBUTTON and BS_CHECKBOX are the kinds that do not change their mark on a click; the
  // program has to call setChecked itself. Other values of s leave 0, a plain push button.
  DWORD style = s == RADIO ? BS_RADIOBUTTON : s == CHECK ? BS_CHECKBOX : 0;
  WControl::create(p, n, WWindowStyle("BUTTON", kChild | style, 0), x, y, w, h);
  setDefaultFont();
  sendText(text);
}

void WControlButton::setText(const char* text) { sendText(text); }
void WControlButton::setFont(const WFont& font) { sendFont(font); }
bool WControlButton::isChecked() const {
  // An indeterminate three-state box answers BST_INDETERMINATE and so counts as not checked.
  return SendMessageA(windowHandle, BM_GETCHECK, 0, 0) == BST_CHECKED;
}
void WControlButton::setChecked(bool on) { SendMessageA(windowHandle, BM_SETCHECK, on ? 1 : 0, 0); }
bool WControlButton::isPushed() const {
  // BM_GETSTATE returns the check mark, the focus and the pushed state in one value, so the pushed
  // bit has to be masked out.
  return (SendMessageA(windowHandle, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
}
// Changes just the pressed look; the parent gets no click notification from it.
void WControlButton::setPushed(bool on) { SendMessageA(windowHandle, BM_SETSTATE, on ? 1 : 0, 0); }

// ---------------------------------------------------------------------------------------------
// WControlStatic

WControlStatic::WControlStatic() = default;
WControlStatic::WControlStatic(WWindowContext* p, const char* n, int x, int y, unsigned long w,
                               unsigned long h, Style s) {
  create(p, n, x, y, w, h, s);
}
WControlStatic::WControlStatic(WWindowContext* p, const char* n, unsigned long id)
    : WControl(p, n, id) {}
SORBEL_CONTROL_COPIES(WControlStatic)

void WControlStatic::create(WWindowContext* p, const char* n, int x, int y, unsigned long w,
                            unsigned long h, Style s) {
  if (windowHandle != nullptr) return;
  // Here the style value goes into the extended window style, the third argument, whereas the
  // button turns its value into ordinary style bits.
  WControl::create(p, n, WWindowStyle("STATIC", kChild, static_cast<unsigned long>(s)), x, y, w,
                   fitHeight(h));
  setDefaultFont();
}

void WControlStatic::setText(const char* text) { sendText(text); }
void WControlStatic::setFont(const WFont& font) { sendFont(font); }

// ---------------------------------------------------------------------------------------------
// WControlEdit

WControlEdit::WControlEdit() { initialize(); }
WControlEdit::WControlEdit(WWindowContext* p, const char* n, int x, int y, unsigned long w,
                           unsigned long h, Style s, bool clientEdge) {
  initialize();
  // When a constructor throws, the destructor of its own class does not run, so the brush and the
  // window are released here before the exception goes on.
  try {
    create(p, n, x, y, w, h, s, clientEdge);
  } catch (...) {
    destroy();
    throw;
  }
}
WControlEdit::WControlEdit(WWindowContext* p, const char* n, unsigned long id)
    : WControl(p, n, id) {
  // Resets just the brush and colour fields of this class; the window WControl has attached by now
  // stays.
  initialize();
}

// The copy uses the original's brush without owning it, so the brush is valid only until the
// original releases it, be it by setColor, assignment or destruction.
WControlEdit::WControlEdit(const WControlEdit& other)
    : WControl(other),
      brush(other.brush),
      textColour(other.textColour),
      backColour(other.backColour),
      ownsBrush(false) {}

WControlEdit& WControlEdit::operator=(const WControlEdit& other) {
  if (&other == this) return *this;
  // Must come before brush and ownsBrush are overwritten, since they tell whether there is a brush
  // to delete. The base assignment calls WControl::destroy, which knows nothing of the brush.
  releaseBrush();
  WControl::operator=(other);
  brush = other.brush;
  textColour = other.textColour;
  backColour = other.backColour;
  ownsBrush = false;
  return *this;
}

WControlEdit::~WControlEdit() { WControlEdit::destroy(); }

// Starts with black text on white and no brush; a brush exists only after setColor or after
// copying from a control that has one.
void WControlEdit::initialize() {
  brush = nullptr;
  textColour = 0;
  backColour = 0xFFFFFF;
  ownsBrush = false;
}

// Deletes the brush only if this object owns it, and forgets it either way, so a second call does
// nothing. ownsBrush is left as it is: the callers set it right afterwards or through initialize.
void WControlEdit::releaseBrush() {
  if (brush != nullptr && ownsBrush) DeleteObject(brush);
  brush = nullptr;
}

// May be called repeatedly: the second time there is neither brush nor window. The base
// destructor, which runs after this one, relies on that too and finds a null handle.
void WControlEdit::destroy() {
  releaseBrush();
  WControl::destroy();
  initialize();
}

void WControlEdit::create(WWindowContext* p, const char* n, int x, int y, unsigned long w,
                          unsigned long h, Style s, bool clientEdge) {
  if (windowHandle != nullptr) return;
  // ES_AUTOHSCROLL lets a line grow beyond the visible width; the multi-line kind lacks it and
  // wraps its lines instead. ES_WANTRETURN makes Enter start a new line in a dialog rather than
  // press the default button. Any other value of s gives a single line that does not scroll.
  DWORD style = s == SINGLE_LINE ? ES_AUTOHSCROLL
                : s == PASSWORD  ? ES_AUTOHSCROLL | ES_PASSWORD
                : s == MULTI_LINE
                    ? WS_VSCROLL | ES_WANTRETURN | ES_AUTOVSCROLL | ES_MULTILINE
                    : 0;
  WControl::create(p, n, WWindowStyle("EDIT", kChild | WS_TABSTOP | style, edge(clientEdge)), x,
                   y, w, fitHeight(h));
  setDefaultFont();
}

// Makes controlProc call formatText and write the result back whenever the edit loses the focus.
bool WControlEdit::isTextControl() const { return true; }

// Returning true tells controlProc to put the trimmed text back into the window, even if trimming
// changed nothing.
bool WControlEdit::formatText(WString& text) const {
  readText(text);
  text.trim('\t');
  return true;
}

void WControlEdit::setText(const char* text) { sendText(text); }
void WControlEdit::getText(WString& out) const { readText(out); }
void WControlEdit::setFont(const WFont& font) { sendFont(font); }

void WControlEdit::setColor(unsigned long text, unsigned long back) {
  // Drops the previous brush first, or each change of colour would leak one. A brush shared with a
  // copied control is forgotten but not deleted, and the new one belongs to this object.
  releaseBrush();
  textColour = text;
  backColour = back;
  brush = CreateSolidBrush(back);
  ownsBrush = true;
}

void WControlEdit::setReadOnly(bool on) { SendMessageA(windowHandle, EM_SETREADONLY, on ? 1 : 0, 0); }

namespace {
// Reads the style and writes it back whole, because SetWindowLongPtrA replaces the value and would
// otherwise clear the other bits.
void styleBit(HWND w, LONG_PTR bit, bool on) {
  LONG_PTR s = GetWindowLongPtrA(w, GWL_STYLE);
  SetWindowLongPtrA(w, GWL_STYLE, on ? s | bit : s & ~bit);
}
}  // namespace

// Lowercase and uppercase are separate bits, and switching one on leaves the other as it was. They
// act on characters as they are typed, so text already present is not converted.
void WControlEdit::setLowercase(bool on) { styleBit(windowHandle, ES_LOWERCASE, on); }
void WControlEdit::setUppercase(bool on) { styleBit(windowHandle, ES_UPPERCASE, on); }

// ---------------------------------------------------------------------------------------------
// WControlRichText

WControlRichText::WControlRichText() = default;
WControlRichText::WControlRichText(WWindowContext* p, const char* n, int x, int y,
                                   unsigned long w, unsigned long h, Style s, bool clientEdge) {
  // The base part is complete by now, so its destructor still runs after the throw; it finds the
  // handle already null and does nothing.
  try {
    create(p, n, x, y, w, h, s, clientEdge);
  } catch (...) {
    destroy();
    throw;
  }
}
WControlRichText::WControlRichText(WWindowContext* p, const char* n, unsigned long id)
    : WControl(p, n, id) {}
SORBEL_CONTROL_COPIES(WControlRichText)
WControlRichText::~WControlRichText() { destroy(); }

void WControlRichText::create(WWindowContext* p, const char* n, int x, int y, unsigned long w,
                              unsigned long h, Style s, bool clientEdge) {
  if (windowHandle != nullptr) return;
  DWORD base = ES_SUNKEN | ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_MULTILINE;
  // A style that is neither EDITABLE nor READ_ONLY gets none of the base bits, not even
  // ES_MULTILINE, and so gives a single-line control.
  DWORD style = s == EDITABLE ? base : s == READ_ONLY ? base | ES_READONLY : 0;
  // The class RICHEDIT20A is registered by the system's rich edit library, which must be loaded
  // beforehand. Otherwise no window is created and registerControl throws.
  WControl::create(p, n, WWindowStyle("RICHEDIT20A", kChild | WS_TABSTOP | style, edge(clientEdge)),
                   x, y, w, h);
  // true formats the whole content, not just the selection.
  setFont(g_systemInfo.defaultFont, true);
}

// Keeps controlProc from rewriting the content on loss of focus. Sending the plain text back
// through WM_SETTEXT would drop the formatting of the rich text.
bool WControlRichText::isTextControl() const { return false; }

// Since isTextControl returns false, controlProc does not call this; it serves direct callers.
bool WControlRichText::formatText(WString& text) const {
  readText(text);
  text.trim('\t');
  return true;
}

void WControlRichText::setText(const char* text) { sendText(text); }
void WControlRichText::getText(WString& out) const { readText(out); }

unsigned long WControlRichText::getTextLength() const {
  return static_cast<unsigned long>(SendMessageA(windowHandle, WM_GETTEXTLENGTH, 0, 0));
}

// The results are character positions, with the end exclusive: the first three characters give 0
// and 3. Equal values mean an empty selection, that is, just the caret.
void WControlRichText::getSelection(unsigned long& start, unsigned long& end) const {
  CHARRANGE r{};
  SendMessageA(windowHandle, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&r));
  start = static_cast<unsigned long>(r.cpMin);
  end = static_cast<unsigned long>(r.cpMax);
}

void WControlRichText::setSelection(unsigned long start, unsigned long end) {
  // Positions become signed here, so a start of 0 with an end of 0xFFFFFFFF arrives as 0 and -1,
  // which selects everything.
  CHARRANGE r{static_cast<LONG>(start), static_cast<LONG>(end)};
  SendMessageA(windowHandle, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
}

// Hides or shows just the highlight; the selection itself stays and the other selection methods
// still work on it.
void WControlRichText::hideSelection(bool hide) {
  SendMessageA(windowHandle, EM_HIDESELECTION, hide ? 1 : 0, 0);
}

void WControlRichText::replaceSelection(const char* text) {
  // FALSE means that the user cannot undo the replacement. With an empty selection the text is
  // inserted at the caret.
  SendMessageA(windowHandle, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

void WControlRichText::getTextSelected(WString& out) const {
  unsigned long start = 0, end = 0;
  getSelection(start, end);
  // EM_GETSELTEXT takes no buffer size, so the room has to be made beforehand from the selection.
  // Positions 4 and 9 give 5 characters, and makeRoom sees to at least 6 bytes including the
  // terminator.
  makeRoom(out, static_cast<uint32_t>(end - start));
  LRESULT copied = SendMessageA(windowHandle, EM_GETSELTEXT, 0,
                                reinterpret_cast<LPARAM>(out.getBuf()));
  takeText(out, copied);
}

void WControlRichText::getTextRange(WString& out, unsigned long start, unsigned long end) const {
  // start must not be greater than end, as the unsigned difference would wrap to a huge length.
  // EM_GETTEXTRANGE is not told the buffer's size either, so this line alone decides how much it
  // may write.
  makeRoom(out, static_cast<uint32_t>(end - start));
  TEXTRANGEA r{{static_cast<LONG>(start), static_cast<LONG>(end)},
               reinterpret_cast<char*>(out.getBuf())};
  LRESULT copied = SendMessageA(windowHandle, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&r));
  takeText(out, copied);
}

void WControlRichText::setBackColor(unsigned long colour) {
  // The 0 in the first parameter selects the given colour; a nonzero value would switch to the
  // system's window background instead.
  SendMessageA(windowHandle, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(colour));
}

void WControlRichText::setFont(const WFont& font, bool all) {
  CHARFORMAT2A cf;
  // Zeroing matters beyond the unused members: the effects below are added with |=, and the face
  // name gets its terminator from here.
  std::memset(&cf, 0, sizeof cf);
  cf.cbSize = sizeof cf;
  cf.dwMask = 0xE000003F;
  unsigned long w = font.getWeight();
  // Exactly these four weights count as bold. 700 does, while 500 and also an in-between value
  // such as 650 do not.
  if (w == 600 || w == 700 || w == 800 || w == 900) cf.dwEffects |= CFE_BOLD;
  // The font style is a set of bits, so they combine: 5 is 1 plus 4 and gives italic and
  // struck-out text.
  if (font.getStyle() & 1) cf.dwEffects |= CFE_ITALIC;
  if (font.getStyle() & 2) cf.dwEffects |= CFE_UNDERLINE;
  if (font.getStyle() & 4) cf.dwEffects |= CFE_STRIKEOUT;
  // Text takes the window's background colour, so the zeroed background colour of the structure is
  // not used.
  cf.dwEffects |= CFE_AUTOBACKCOLOR;
  // The control measures in twentieths of a point, so a font height of 10 becomes 200.
  cf.yHeight = static_cast<LONG>(font.getHeight() * 20);
  cf.crTextColor = font.getColor();
  // Copies at most 31 characters of the name; a longer one is cut, and the last byte stays zero
  // from the memset.
  std::strncpy(cf.szFaceName, font.getName(), LF_FACESIZE - 1);
  // Without all, the format applies to the selection. If that is empty, it applies to what is
  // typed next at the caret.
  SendMessageA(windowHandle, EM_SETCHARFORMAT, all ? SCF_ALL : SCF_SELECTION,
               reinterpret_cast<LPARAM>(&cf));
}

// The text mode can be changed only while the control is empty; with text in it the message fails
// and the mode stays. The same holds for setRichTextMode.
void WControlRichText::setPlainTextMode() { SendMessageA(windowHandle, EM_SETTEXTMODE, TM_PLAINTEXT, 0); }
void WControlRichText::setRichTextMode() { SendMessageA(windowHandle, EM_SETTEXTMODE, TM_RICHTEXT, 0); }

// Replaces the whole mask, so notifications enabled earlier stop unless their bits are passed
// again.
void WControlRichText::setEventMask(unsigned long mask) {
  SendMessageA(windowHandle, EM_SETEVENTMASK, 0, static_cast<LPARAM>(mask));
}

void WControlRichText::setURLDetection(bool on) {
  // ENM_LINK lets the parent hear about mouse actions on links. It replaces any mask set before,
  // also when detection is switched off, so a caller needing other events has to call setEventMask
  // afterwards with ENM_LINK included.
  setEventMask(ENM_LINK);
  SendMessageA(windowHandle, EM_AUTOURLDETECT, on ? TRUE : FALSE, 0);
}

namespace {
// The control calls this again and again during EM_STREAMIN until it delivers 0 bytes or returns
// nonzero. The cookie is the WFile that loadFile opened.
DWORD CALLBACK streamIn(DWORD_PTR cookie, LPBYTE buffer, LONG count, LONG* got) {
  auto* file = reinterpret_cast<WFile*>(cookie);
  if (file == nullptr) return 1;
  // Exceptions derived from WException must not pass through the control's own code that calls
  // this, so they become a return value. The end of the file is not an error: the count from
  // getEOFBytes lets a short last block still reach the control.
  try {
    *got = static_cast<LONG>(file->read(buffer, static_cast<unsigned long>(count)));
  } catch (const WEOFException&) {
    *got = static_cast<LONG>(file->getEOFBytes());
  } catch (const WException&) {
    return 1;
  }
  return 0;
}
}  // namespace

void WControlRichText::loadFile(const char* path, bool rtf) {
  // SendMessageA returns only when streaming is over, so the file and the EDITSTREAM can live on
  // the stack while the callback uses them.
  WFile file(path);
  EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&file), 0, streamIn};
  // Without a selection flag, the stream replaces the entire content.
  SendMessageA(windowHandle, EM_STREAMIN, rtf ? SF_RTF : SF_TEXT, reinterpret_cast<LPARAM>(&es));
}

// ---------------------------------------------------------------------------------------------
// WControlListBox and WControlComboBox: one message each.

#define SORBEL_LIST_CONTROL(cls, kind, P, ADD, INSERT, SETDATA, GETDATA, TEXTLEN, GETTEXT, FIND,   \
                            GETSEL, SETSEL, DELETE, RESET, COUNT)                                  \
  cls::cls() = default;                                                                            \
  cls::cls(WWindowContext* p, const char* n, int x, int y, unsigned long w, unsigned long h,       \
           Style s) {                                                                              \
    create(p, n, x, y, w, h, s);                                                                   \
  }                                                                                                \
  cls::cls(WWindowContext* p, const char* n, unsigned long id) : WControl(p, n, id) {}             \
  SORBEL_CONTROL_COPIES(cls)                                                                       \
  void cls::create(WWindowContext* p, const char* n, int x, int y, unsigned long w,                \
                   unsigned long h, Style s) {                                                     \
    if (windowHandle != nullptr) return;                                                           \
    WControl::create(p, n,                                                                         \
                     WWindowStyle(kind, kChild | WS_VSCROLL | static_cast<DWORD>(s),               \
                                  WS_EX_CLIENTEDGE),                                               \
                     x, y, w, h);                                                                  \
    setDefaultFont();                                                                              \
  }                                                                                                \
  void cls::setFont(const WFont& font) { sendFont(font); }                                         \
  unsigned long cls::addItem(const char* text, void* data) {                                       \
    LRESULT i = SendMessageA(windowHandle, ADD, 0, reinterpret_cast<LPARAM>(text));                \
    if (i != P##_ERR && data != nullptr)                                                           \
      SendMessageA(windowHandle, SETDATA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(data)); \
    return static_cast<unsigned long>(i);                                                          \
  }                                                                                                \
  void cls::setItemText(unsigned long index, const char* text) {                                   \
    SendMessageA(windowHandle, INSERT, index, reinterpret_cast<LPARAM>(text));                     \
  }                                                                                                \
  void cls::setItemData(unsigned long index, void* data) {                                         \
    SendMessageA(windowHandle, SETDATA, index, reinterpret_cast<LPARAM>(data));                    \
  }                                                                                                \
  void* cls::getItemData(unsigned long index) const {                                              \
    return reinterpret_cast<void*>(SendMessageA(windowHandle, GETDATA, index, 0));                 \
  }                                                                                                \
  void* cls::getItemData() const {                                                                 \
    const WControlListInterface& self = *this;                                                     \
    return self.getItemData(self.getItemIdx());                                                    \
  }                                                                                                \
  bool cls::getItemText(unsigned long index, WString& out) const {                                 \
    LRESULT n = SendMessageA(windowHandle, TEXTLEN, index, 0);                                     \
    if (n == P##_ERR) return false;                                                                \
    makeRoom(out, static_cast<uint32_t>(n));                                                       \
    LRESULT copied = SendMessageA(windowHandle, GETTEXT, index,                                    \
                                  reinterpret_cast<LPARAM>(out.getBuf()));                         \
    takeText(out, copied);                                                                         \
    return true;                                                                                   \
  }                                                                                                \
  bool cls::getItemText(WString& out) const {                                                      \
    const WControlListInterface& self = *this;                                                     \
    return self.getItemText(self.getItemIdx(), out);                                               \
  }                                                                                                \
  unsigned long cls::getItemIdx(const char* text) const {                                          \
    return static_cast<unsigned long>(                                                             \
        SendMessageA(windowHandle, FIND, 0, reinterpret_cast<LPARAM>(text)));                      \
  }                                                                                                \
  unsigned long cls::getItemIdx() const {                                                          \
    return static_cast<unsigned long>(SendMessageA(windowHandle, GETSEL, 0, 0));                   \
  }                                                                                                \
  void cls::selectItem(unsigned long index) { SendMessageA(windowHandle, SETSEL, index, 0); }      \
  void cls::removeItem(unsigned long index) { SendMessageA(windowHandle, DELETE, index, 0); }      \
  void cls::removeAll() { SendMessageA(windowHandle, RESET, 0, 0); }                               \
  unsigned long cls::getItemCount() const {                                                        \
    return static_cast<unsigned long>(SendMessageA(windowHandle, COUNT, 0, 0));                    \
  }

// P is pasted into P##_ERR, so LB gives LB_ERR, which is -1. addItem stores the data at the index
// the control returned, because a sorted list may put the item anywhere; on failure or with null
// data nothing is stored. getItemIdx returns -1 converted to unsigned long, 0xFFFFFFFF, when
// nothing is selected or found, and getItemText answers false for such an index. The text search
// starts behind item 0 and wraps round: of equal texts at 0 and 3 it reports 3.
SORBEL_LIST_CONTROL(WControlListBox, "LISTBOX", LB, LB_ADDSTRING, LB_INSERTSTRING, LB_SETITEMDATA,
                    LB_GETITEMDATA, LB_GETTEXTLEN, LB_GETTEXT, LB_FINDSTRINGEXACT, LB_GETCURSEL,
                    LB_SETCURSEL, LB_DELETESTRING, LB_RESETCONTENT, LB_GETCOUNT)
SORBEL_LIST_CONTROL(WControlComboBox, "COMBOBOX", CB, CB_ADDSTRING, CB_INSERTSTRING,
                    CB_SETITEMDATA, CB_GETITEMDATA, CB_GETLBTEXTLEN, CB_GETLBTEXT,
                    CB_FINDSTRINGEXACT, CB_GETCURSEL, CB_SETCURSEL, CB_DELETESTRING,
                    CB_RESETCONTENT, CB_GETCOUNT)

// ---------------------------------------------------------------------------------------------
// WControlListView

WControlListView::WControlListView() : columnCount(0), defaultImage(0) {}
WControlListView::WControlListView(WWindowContext* p, const char* n, int x, int y,
                                   unsigned long w, unsigned long h, Style s)
    : columnCount(0), defaultImage(0) {
  create(p, n, x, y, w, h, s);
}
WControlListView::WControlListView(WWindowContext* p, const char* n, unsigned long id)
    : WControl(p, n, id), columnCount(0), defaultImage(0) {}
WControlListView::WControlListView(const WControlListView& other)
    : WControl(other), columnCount(other.columnCount), defaultImage(other.defaultImage) {}
WControlListView& WControlListView::operator=(const WControlListView& other) {
  // The base returns at once on self-assignment, and copying the two fields onto themselves
  // changes nothing, so no test is needed here.
  WControl::operator=(other);
  columnCount = other.columnCount;
  defaultImage = other.defaultImage;
  return *this;
}

void WControlListView::create(WWindowContext* p, const char* n, int x, int y, unsigned long w,
                              unsigned long h, Style s) {
  if (windowHandle != nullptr) return;
  // REPORT has a header that does not react to clicks; REPORT_SORTABLE leaves it clickable, but
  // the sorting itself has to be started through sortItems. Any other value leaves 0, the view
  // with large icons.
  DWORD style = s == REPORT ? LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER
                : s == REPORT_SORTABLE ? LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS
                                       : 0;
  // SysListView32 belongs to the common controls library. If the class is not registered by then,
  // creation fails and registerControl throws.
  WControl::create(p, n, WWindowStyle("SysListView32", kChild | style, WS_EX_CLIENTEDGE), x, y, w,
                   h);
  // Selecting the full row has an effect in report view only. The message needs the window, so it
  // follows the creation.
  if (s == REPORT || s == REPORT_SORTABLE) setExStyle(LVS_EX_FULLROWSELECT, true);
}

void WControlListView::setExStyle(unsigned long bits, bool on) {
  // LVM_SETEXTENDEDLISTVIEWSTYLE with a first parameter of 0 replaces the whole set, so the
  // current bits are read and merged first.
  auto ex = static_cast<DWORD>(SendMessageA(windowHandle, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
  ex = on ? ex | bits : ex & ~bits;
  SendMessageA(windowHandle, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, ex);
}

void WControlListView::insertColumn(unsigned long index, unsigned long width, const char* title,
                                    bool rightAligned) {
  LVCOLUMNA c{};
  c.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
  c.fmt = rightAligned ? LVCFMT_RIGHT : LVCFMT_LEFT;
  c.cx = static_cast<int>(width);
  // The structure wants a writable pointer because it also serves for reading columns; on
  // insertion the control just copies the title from it. The same holds for the item texts below.
  c.pszText = const_cast<char*>(title);
  c.iSubItem = static_cast<int>(index);
  // The result is the new column's index, or -1 on failure, so columnCount grows only with a
  // column that really exists.
  if (SendMessageA(windowHandle, LVM_INSERTCOLUMNA, index, reinterpret_cast<LPARAM>(&c)) != -1)
    ++columnCount;
}

void WControlListView::removeColumn(unsigned long index) {
  // LVM_DELETECOLUMN returns nonzero on success; a wrong index leaves columnCount as it was.
  if (SendMessageA(windowHandle, LVM_DELETECOLUMN, index, 0)) --columnCount;
}

// Inserts a row with the text of its first column; setItem fills the others. Use the returned
// index for that, as it can differ from the one asked for: the control appends the row if index is
// beyond the end. A failure returns -1 as unsigned long, 0xFFFFFFFF.
unsigned long WControlListView::addItem(unsigned long index, const char* text, void* data) {
  LVITEMA item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  item.iItem = static_cast<int>(index);
  item.pszText = const_cast<char*>(text);
  item.iImage = static_cast<int>(defaultImage);
  item.lParam = reinterpret_cast<LPARAM>(data);
  return static_cast<unsigned long>(
      SendMessageA(windowHandle, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
}

void WControlListView::setItem(unsigned long index, unsigned long subItem, const char* text) {
  // The row travels in the message's first parameter and just the column in the structure. Column
  // 0 is the text addItem set.
  LVITEMA item{};
  item.iSubItem = static_cast<int>(subItem);
  item.pszText = const_cast<char*>(text);
  SendMessageA(windowHandle, LVM_SETITEMTEXTA, index, reinterpret_cast<LPARAM>(&item));
}

void WControlListView::setItemData(unsigned long index, void* data) {
  LVITEMA item{};
  // The mask limits the change to the data, so the zeroed text and image members do not wipe what
  // the row shows.
  item.mask = LVIF_PARAM;
  item.iItem = static_cast<int>(index);
  item.lParam = reinterpret_cast<LPARAM>(data);
  SendMessageA(windowHandle, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

void WControlListView::setItemImage(unsigned long index, unsigned long image) {
  LVITEMA item{};
  // As in setItemData, the mask protects the other members. The image is an index into the lists
  // given to setImageListLarge and setImageListSmall.
  item.mask = LVIF_IMAGE;
  item.iItem = static_cast<int>(index);
  item.iImage = static_cast<int>(image);
  SendMessageA(windowHandle, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

void* WControlListView::getItemData(unsigned long index) const {
  LVITEMA item{};
  item.mask = LVIF_PARAM;
  item.iItem = static_cast<int>(index);
  // Null can mean a missing row as well as a row stored with null data; the caller cannot tell
  // them apart.
  if (!SendMessageA(windowHandle, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
  return reinterpret_cast<void*>(item.lParam);
}

bool WControlListView::getItemText(unsigned long index, unsigned long subItem, WString& out) const {
  // The text's length is not asked for, so the buffer sets the limit and longer text is cut. A
  // caller expecting more can pass a string that already has a larger buffer.
  if (out.getBufLength() < 128) out.resize(128);
  LVITEMA item{};
  item.iSubItem = static_cast<int>(subItem);
  item.pszText = reinterpret_cast<char*>(out.getBuf());
  item.cchTextMax = static_cast<int>(out.getBufLength());
  LRESULT copied =
      SendMessageA(windowHandle, LVM_GETITEMTEXTA, index, reinterpret_cast<LPARAM>(&item));
  takeText(out, copied);
  // Also reached when the row does not exist; out is then empty, as the message reports 0
  // characters.
  return true;
}

// Finds the row whose data equals the pointer. The search begins after start, and -1 includes the
// first row. The cast through int turns 0xFFFFFFFF back into -1, which a 64-bit WPARAM would
// otherwise hold as 4294967295. No match returns 0xFFFFFFFF.
unsigned long WControlListView::getItemIdx(void* data, unsigned long start) const {
  LVFINDINFOA find{};
  find.flags = LVFI_PARAM;
  find.lParam = reinterpret_cast<LPARAM>(data);
  return static_cast<unsigned long>(SendMessageA(windowHandle, LVM_FINDITEMA,
                                                 static_cast<WPARAM>(static_cast<int>(start)),
                                                 reinterpret_cast<LPARAM>(&find)));
}

unsigned long WControlListView::getItemIdx(const char* text, unsigned long start) const {
  LVFINDINFOA find{};
  // Compares the text of the first column, which has to match as a whole; start works as in the
  // search by data.
  find.flags = LVFI_STRING;
  find.psz = text;
  return static_cast<unsigned long>(SendMessageA(windowHandle, LVM_FINDITEMA,
                                                 static_cast<WPARAM>(static_cast<int>(start)),
                                                 reinterpret_cast<LPARAM>(&find)));
}

// Reads the selection mark, which selectItem sets along with the selection, and not the selected
// state itself; isSelected asks for that. Without a mark the result is 0xFFFFFFFF.
unsigned long WControlListView::getItemIdx() const {
  return static_cast<unsigned long>(SendMessageA(windowHandle, LVM_GETSELECTIONMARK, 0, 0));
}

// Looks for the row below the given one and does not wrap: after the last row the control's -1
// comes back as 0xFFFFFFFF. getPrevItemIdx does the same upwards.
unsigned long WControlListView::getNextItemIdx(unsigned long index) const {
  return static_cast<unsigned long>(SendMessageA(windowHandle, LVM_GETNEXTITEM,
                                                 static_cast<WPARAM>(static_cast<int>(index)),
                                                 LVNI_BELOW));
}

unsigned long WControlListView::getPrevItemIdx(unsigned long index) const {
  return static_cast<unsigned long>(SendMessageA(windowHandle, LVM_GETNEXTITEM,
                                                 static_cast<WPARAM>(static_cast<int>(index)),
                                                 LVNI_ABOVE));
}

bool WControlListView::isSelected(unsigned long index) const {
  return (SendMessageA(windowHandle, LVM_GETITEMSTATE, index, LVIS_SELECTED) & LVIS_SELECTED) != 0;
}

bool WControlListView::isSelected() const {
  // Counts the selected rows, so unlike the overload with an index it is true if any row is
  // selected.
  return SendMessageA(windowHandle, LVM_GETSELECTEDCOUNT, 0, 0) != 0;
}

void WControlListView::selectItem(unsigned long index) {
  LVITEMA item{};
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  // The mask names the state bits to change. Other rows keep their state if the control allows
  // several selected rows.
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(windowHandle, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&item));
  // Setting the state does not move the selection mark, and getItemIdx and removeItem without an
  // index go by the mark.
  SendMessageA(windowHandle, LVM_SETSELECTIONMARK, 0, static_cast<LPARAM>(index));
}

// The rows behind move up by one: after removing row 2, the former row 3 is row 2. To remove
// several rows by index, go from the last to the first.
void WControlListView::removeItem(unsigned long index) {
  SendMessageA(windowHandle, LVM_DELETEITEM, index, 0);
}
// Takes the row at the selection mark, which need not be the only selected one.
void WControlListView::removeItem() { removeItem(getItemIdx()); }
void WControlListView::removeAll() { SendMessageA(windowHandle, LVM_DELETEALLITEMS, 0, 0); }

unsigned long WControlListView::getItemCount() const {
  return static_cast<unsigned long>(SendMessageA(windowHandle, LVM_GETITEMCOUNT, 0, 0));
}

// A list view destroys its image lists along with itself unless it has the style
// LVS_SHAREIMAGELISTS, which create does not set. A list given to a control made by create must
// therefore not be destroyed by the caller or shared with a second such control.
void WControlListView::setImageListLarge(HIMAGELIST list) {
  SendMessageA(windowHandle, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(list));
}
void WControlListView::setImageListSmall(HIMAGELIST list) {
  SendMessageA(windowHandle, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(list));
}
void WControlListView::setBkColor(unsigned long c) {
  SendMessageA(windowHandle, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(c));
}
void WControlListView::setTextColor(unsigned long c) {
  SendMessageA(windowHandle, LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(c));
}
// Colours just the area behind the texts; the rest of the background comes from setBkColor.
void WControlListView::setTextBkColor(unsigned long c) {
  SendMessageA(windowHandle, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(c));
}

void WControlListView::setBkImage(const char* url, bool tile) {
  LVBKIMAGEA image{};
  image.ulFlags = tile ? 0x12 : 0x02;
  image.pszImage = const_cast<char*>(url);
  // The length includes the terminator, and strlen requires that url is not null. The control
  // loads the image through COM, so the thread must have initialised COM before.
  image.cchImageMax = static_cast<UINT>(std::strlen(url) + 1);
  SendMessageA(windowHandle, LVM_SETBKIMAGEA, 0, reinterpret_cast<LPARAM>(&image));
}

// compare gets the data pointers of two rows, not their indexes, followed by parameter. The rows
// therefore need data from addItem or setItemData that identifies them; rows with null data look
// alike to it. Indexes kept from before the sort may name other rows afterwards.
void WControlListView::sortItems(PFNLVCOMPARE compare, void* parameter) {
  SendMessageA(windowHandle, LVM_SORTITEMS, reinterpret_cast<WPARAM>(parameter),
               reinterpret_cast<LPARAM>(compare));
}
