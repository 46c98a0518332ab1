/*
 * Reads the X root window into a pixel buffer, blackens the areas of visible windows marked as
 * excluded and encodes the result as PNG. The marked window ids sit in a set behind a mutex, and a
 * capture works from a copy of it, so the lock is not held during the drawing.
 */
#include "platform/desktop/screen_capture.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <mutex>
#include <set>

#include "platform/desktop/web_engine.hpp"

namespace velunor::platform {

namespace {

std::mutex excludedMu;
std::set<unsigned long> excluded;

}  // namespace

void excludeFromCapture(unsigned long xid, bool exclude) {
  std::lock_guard lk(excludedMu);
  if (exclude) {
    excluded.insert(xid);
  } else {
    excluded.erase(xid);
  }
}

base::Result<ScreenImage> captureScreen() {
  if (!openDisplay()) return base::fail("no display to capture");
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* root = gdk_get_default_root_window();
  int width = gdk_window_get_width(root), height = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  if (!shot) return base::fail("the screen cannot be read");

  std::set<unsigned long> blank;
  {
    std::lock_guard lk(excludedMu);
    blank = excluded;
  }
  for (unsigned long xid : blank) {
    GdkWindow* w = gdk_x11_window_lookup_for_display(display, xid);
    if (!w || !gdk_window_is_visible(w)) continue;
    GdkRectangle r;
    gdk_window_get_frame_extents(w, &r);
    // Clips the window to the screen: on one 1280 wide, a window at x 1200 and 200 wide gives 1200
    // to 1280. One wholly outside is skipped.
    int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    int x1 = std::min(width, r.x + r.width), y1 = std::min(height, r.y + r.height);
    if (x1 <= x0 || y1 <= y0) continue;
    // The sub-buffer shares its pixels with the capture, so filling it changes the capture itself;
    // the colour is opaque black as RGBA.
    GdkPixbuf* area = gdk_pixbuf_new_subpixbuf(shot, x0, y0, x1 - x0, y1 - y0);
    gdk_pixbuf_fill(area, 0x000000ff);
    g_object_unref(area);
  }

  gchar* buf = nullptr;
  gsize size = 0;
  GError* err = nullptr;
  bool saved = gdk_pixbuf_save_to_buffer(shot, &buf, &size, "png", &err, nullptr);
  g_object_unref(shot);
  if (!saved) {
    std::string why = err ? err->message : "unknown error";
    g_clear_error(&err);
    return base::fail("encode the screen as PNG: " + why);
  }
  // PNG data contains zero bytes, so the length has to be passed.
  ScreenImage img{std::string(buf, size), width, height};
  g_free(buf);
  return img;
}

}  // namespace velunor::platform
