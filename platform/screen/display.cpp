/*
 * Reads the screen, the pointer and the clipboard's owner from the X display, binds missing
 * characters to keys, and writes captures as PNG files. Key binding and the clipboard query each
 * open a connection and close it on return, while the source made by openXDisplay keeps one for
 * its lifetime. A capture to a file goes through that source in order: metrics, pixels, then the
 * PNG. The windows to blank and the keycodes bound here are process-wide state, each behind its
 * own mutex.
 */
#include "platform/screen/display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "base/text.hpp"
#include "base/uuid.hpp"
#include "platform/private_temp.hpp"

namespace velunor::platform {

namespace {

std::mutex excludedMu;
std::set<unsigned long> excludedWindows;

// Blacks out the windows left out of captures where they are shown.
void blankExcluded(Display* d, Window root, ScreenImage& out) {
  // Working on a copy keeps the lock free during the X round trips below, so excludeFromCapture
  // does not wait for the X server.
  std::set<unsigned long> ids;
  {
    std::lock_guard lk(excludedMu);
    ids = excludedWindows;
  }
  for (unsigned long id : ids) {
    XWindowAttributes a{};
    // An id can outlive its window; with quietErrors installed the query then returns 0 and the id
    // is skipped, as an unmapped window is.
    if (!XGetWindowAttributes(d, id, &a) || a.map_state != IsViewable) continue;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, id, root, 0, 0, &x, &y, &child)) continue;
    // Clips the window to the image: at x = -20 with width 100, columns 0 to 79 are blacked out. A
    // window wholly outside gives an empty range and no writes.
    int x0 = std::max(0, x), y0 = std::max(0, y);
    int x1 = std::min(out.width, x + a.width), y1 = std::min(out.height, y + a.height);
    for (int row = y0; row < y1; ++row)
      for (int col = x0; col < x1; ++col) {
        uint8_t* p = out.rgb.data() + (static_cast<size_t>(row) * out.width + col) * 3;
        p[0] = p[1] = p[2] = 0;
      }
  }
}

// Xlib's default error handler ends the process; ours records the error instead.
int quietErrors(Display*, XErrorEvent*) { return 0; }

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

base::Result<DisplayPtr> openNamedDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return base::fail("open X display: DISPLAY is not set", base::ErrorKind::Unavailable);
  // The handler is process-wide and drops the error, so a failing request shows up as a zero or
  // null return that the caller has to test.
  XSetErrorHandler(quietErrors);
  DisplayPtr d(XOpenDisplay(name));
  if (!d) return base::fail(std::string("open X display ") + name + ": cannot connect", base::ErrorKind::Unavailable);
  return d;
}

// The primary output's rectangle on the root window; the root itself without RandR or a primary.
void primaryRect(Display* d, Window root, int& px, int& py, int& pw, int& ph) {
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(d, &eventBase, &errorBase)) return;
  RROutput primary = XRRGetOutputPrimary(d, root);
  if (primary == None) return;
  // This variant returns the configuration the server already holds instead of probing the outputs
  // again, which can be slow.
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  if (!res) return;
  if (XRROutputInfo* out = XRRGetOutputInfo(d, res, primary)) {
    if (out->crtc != None) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, out->crtc)) {
        if (crtc->width > 0 && crtc->height > 0) {
          px = crtc->x;
          py = crtc->y;
          pw = static_cast<int>(crtc->width);
          ph = static_cast<int>(crtc->height);
        }
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(out);
  }
  XRRFreeScreenResources(res);
}

// Shift that brings a channel mask's top bit to bit 7.
int channelShift(unsigned long mask) {
  // Mask 0xff0000 has top bit 23 and gives 16; a 5-bit blue mask 0x1f has top bit 4 and gives -3,
  // a shift to the left. An empty mask ends at top = -1 and gives -8, which still yields 0 because
  // the masked value is 0.
  int top = 63;
  while (top >= 0 && !(mask & (1UL << top))) --top;
  return top - 7;
}

class XDisplaySource : public DisplaySource {
 public:
  explicit XDisplaySource(DisplayPtr d) : d_(std::move(d)) {}

  base::Result<DisplayMetrics> metrics() override {
    Display* d = d_.get();
    Window root = DefaultRootWindow(d);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, root, &attrs)) return base::fail("read X root window", base::ErrorKind::Unavailable);
    int px = 0, py = 0, pw = attrs.width, ph = attrs.height;
    primaryRect(d, root, px, py, pw, ph);
    Window rootRet = 0, child = 0;
    int cx = 0, cy = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, root, &rootRet, &child, &cx, &cy, &wx, &wy, &mask);
    return metricsFromRoot(attrs.width, attrs.height, px, py, pw, ph, cx, cy);
  }

  base::Result<ScreenImage> capture() override {
    Display* d = d_.get();
    Window root = DefaultRootWindow(d);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, root, &attrs)) return base::fail("read X root window", base::ErrorKind::Unavailable);
    XImage* img = XGetImage(d, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!img) return base::fail("capture X root window", base::ErrorKind::Unavailable);
    ScreenImage out;
    out.width = img->width;
    out.height = img->height;
    out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
    int rs = channelShift(img->red_mask), gs = channelShift(img->green_mask), bs = channelShift(img->blue_mask);
    auto take = [](unsigned long px, unsigned long mask, int shift) {
      unsigned long v = px & mask;
      // A negative shift moves a narrow channel up: 31 under mask 0x1f becomes 31 << 3 = 248, so
      // full intensity stays a little below 255.
      return static_cast<uint8_t>(shift >= 0 ? v >> shift : v << -shift);
    };
    uint8_t* p = out.rgb.data();
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        unsigned long px = XGetPixel(img, x, y);
        *p++ = take(px, img->red_mask, rs);
        *p++ = take(px, img->green_mask, gs);
        *p++ = take(px, img->blue_mask, bs);
      }
    }
    XDestroyImage(img);
    // Blanking edits the RGB copy, so it has to follow the loop that fills it.
    blankExcluded(d, root, out);
    return out;
  }

 private:
  DisplayPtr d_;
};

}  // namespace

void excludeFromCapture(unsigned long xid, bool excluded) {
  std::lock_guard lk(excludedMu);
  if (excluded) {
    excludedWindows.insert(xid);
  } else {
    excludedWindows.erase(xid);
  }
}

namespace {

// The keysym of a character: Latin-1 as itself, the rest as Unicode keysyms.
KeySym keysymOf(char32_t c) { return c < 0x100 ? KeySym(c) : KeySym(0x01000000 | c); }

// Whether some key of the map yields the keysym at its first two levels, as xdotool looks.
bool produced(const KeySym* map, int codes, int perCode, KeySym sym) {
  for (int i = 0; i < codes; ++i)
    for (int l = 0; l < std::min(perCode, 2); ++l)
      if (map[i * perCode + l] == sym) return true;
  return false;
}

// Held while bindCharactersOf reads the map, chooses keys and rebinds them, so two threads cannot
// pick the same spare key.
std::mutex boundMu;
std::vector<int> boundOrder;  // our bound keycodes, oldest first

}  // namespace

base::Result<> bindCharactersOf(std::string_view utf8) {
  std::vector<KeySym> wanted;
  for (size_t i = 0; i < utf8.size();) {
    auto [r, n] = base::decodeRune(utf8, i);
    i += n ? n : 1;
    // ASCII is left out. The others become keysyms: ë (U+00EB) stays 0xeb, while ’ (U+2019)
    // becomes 0x1002019.
    if (r > 0x7e && r != 0x7f) wanted.push_back(keysymOf(r));
  }
  if (wanted.empty()) return {};
  auto d = openNamedDisplay();
  if (!d) return std::unexpected(d.error());
  std::lock_guard lk(boundMu);
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(d->get(), &minCode, &maxCode);
  // The map starts at minCode, not at keycode 0: codes 8 to 255 make 248 rows of perCode keysyms,
  // and row i belongs to keycode minCode + i.
  int codes = maxCode - minCode + 1, perCode = 0;
  KeySym* map = XGetKeyboardMapping(d->get(), KeyCode(minCode), codes, &perCode);
  if (!map) return base::fail("read the key map: no answer", base::ErrorKind::Unavailable);
  std::unique_ptr<KeySym, int (*)(void*)> owned(map, XFree);
  std::vector<int> spare;
  for (int i = 0; i < codes; ++i) {
    bool empty = true;
    for (int l = 0; l < perCode; ++l) empty = empty && map[i * perCode + l] == NoSymbol;
    if (empty) spare.push_back(minCode + i);
  }
  bool changed = false;
  for (KeySym sym : wanted) {
    if (produced(map, codes, perCode, sym)) continue;
    int code = 0;
    if (!spare.empty()) {
      code = spare.back();
      spare.pop_back();
    } else if (!boundOrder.empty()) {
      code = boundOrder.front();
      boundOrder.erase(boundOrder.begin());
    } else {
      return base::fail("no free key to type this character with", base::ErrorKind::Unavailable);
    }
    // A key of ours that another client has cleared counts as spare while still being listed;
    // erasing it first keeps each keycode in the list once.
    std::erase(boundOrder, code);
    boundOrder.push_back(code);
    // The same keysym at both levels, so Shift or Caps Lock cannot turn it into its other case.
    KeySym pair[2] = {sym, sym};
    XChangeKeyboardMapping(d->get(), code, 2, pair, 1);
    // The local copy follows the server's map, so a character repeated in the text is found by
    // produced() and takes no second key.
    for (int l = 0; l < perCode; ++l) map[(code - minCode) * perCode + l] = l < 2 ? sym : NoSymbol;
    changed = true;
  }
  if (changed) XSync(d->get(), False);
  return {};
}

base::Result<std::unique_ptr<DisplaySource>> openXDisplay() {
  auto d = openNamedDisplay();
  if (!d) return std::unexpected(d.error());
  return std::unique_ptr<DisplaySource>(new XDisplaySource(std::move(*d)));
}

DisplayMetrics metricsFromRoot(int64_t w, int64_t h, int64_t px, int64_t py, int64_t pw, int64_t ph, int64_t cx,
                               int64_t cy) {
  DisplayMetrics m;
  m.screenWidth = pw;
  m.screenHeight = ph;
  m.virtualLeft = -px;
  m.virtualTop = -py;
  m.virtualWidth = w;
  m.virtualHeight = h;
  m.cursorX = cx - px;
  m.cursorY = cy - py;
  m.screenshotWidth = w;
  m.screenshotHeight = h;
  return m;
}

base::Result<> writePng(const std::string& path, const ScreenImage& image) {
  std::string tmp = path + ".tmp-" + std::to_string(getpid());
  // O_EXCL fails on an existing name instead of writing through it, and the process id in the name
  // keeps two processes with the same target apart.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(base::errnoError("create", tmp, errno));
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return base::fail("open " + tmp);
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = png && info;  // read again after a longjmp from libpng
  // libpng reports a failure by jumping back here, where setjmp then returns nonzero; the cleanup
  // below runs for both outcomes.
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  else if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
      png_write_row(png, const_cast<png_bytep>(image.rgb.data() + static_cast<size_t>(y) * image.width * 3));
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // The data is pushed to disk before the rename, so the final name does not come to stand for a
  // half-written file.
  bool flushed = fflush(f) == 0 && fsync(fileno(f)) == 0;
  bool closed = fclose(f) == 0;
  if (!ok || !flushed || !closed) {
    ::unlink(tmp.c_str());
    return base::fail("write PNG " + path, base::ErrorKind::Io);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(base::errnoError("rename", path, err));
  }
  return {};
}

base::Result<ScreenCapture> captureScreenToPrivateTemp(DisplaySource& source) {
  auto metrics = source.metrics();
  if (!metrics) return std::unexpected(metrics.error());
  auto image = source.capture();
  if (!image) return std::unexpected(image.error());
  auto dir = privateTempDir();
  if (!dir) return std::unexpected(dir.error());
  auto id = base::uuid::v4();
  if (!id) return std::unexpected(id.error());
  std::string path = *dir + "/velunor-screen-ocr-" + *id + ".png";
  if (auto w = writePng(path, *image); !w) return std::unexpected(w.error());
  return ScreenCapture{path, *metrics};
}

base::Result<unsigned long> clipboardOwner() {
  auto d = openNamedDisplay();
  if (!d) return std::unexpected(d.error());
  Atom clipboard = XInternAtom(d->get(), "CLIPBOARD", False);
  // Window ids are server-wide, so the result can still be compared with a later query after this
  // connection has closed.
  return XGetSelectionOwner(d->get(), clipboard);
}

base::Result<bool> clipboardHasOwner() {
  auto owner = clipboardOwner();
  if (!owner) return std::unexpected(owner.error());
  return *owner != None;
}

}  // namespace velunor::platform
