#pragma once
// The screen as the desktop tools see it. Desktop coordinates have their origin at the primary
// screen's top-left corner; the virtual screen is the whole root window, so its left and top are
// negative when an output lies left of or above the primary one. One pixel of a screenshot is one
// pixel of the virtual screen.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace velunor::platform {

struct DisplayMetrics {
  int64_t screenWidth = 0, screenHeight = 0;  // the primary screen
  int64_t virtualLeft = 0, virtualTop = 0, virtualWidth = 0, virtualHeight = 0;
  int64_t cursorX = 0, cursorY = 0;
  int64_t screenshotWidth = 0, screenshotHeight = 0;  // equal to the virtual size
  bool operator==(const DisplayMetrics&) const = default;
};

// 8-bit RGB rows, top to bottom.
struct ScreenImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Where the screen comes from: the X display, or a double in tests.
class DisplaySource {
 public:
  virtual ~DisplaySource() = default;
  virtual base::Result<DisplayMetrics> metrics() = 0;
  // The whole virtual screen.
  virtual base::Result<ScreenImage> capture() = 0;
};

// Marks a top-level window of this process as left out of captures (blanked, as if it were not
// there), or includes it again: the automation panel.
void excludeFromCapture(unsigned long xid, bool excluded);

// Binds every character of the text that no key produces to a key of its own, and keeps it bound.
// xdotool binds such characters one at a time and unbinds each right after its key press, so a
// client that reads the new key map only when the press arrives (GTK does) may find it gone and
// drop the character; with the binding made beforehand and kept, there is nothing to miss. Keys
// that no keyboard uses are taken, the oldest of ours reused once they run out.
base::Result<> bindCharactersOf(std::string_view utf8);

// The display named by DISPLAY. Opening fails without one ("open X display ...").
base::Result<std::unique_ptr<DisplaySource>> openXDisplay();

// The metrics of a virtual screen of root size (w, h) whose primary output is the rectangle
// (px, py, pw, ph) of it, with the pointer at root point (cx, cy).
DisplayMetrics metricsFromRoot(int64_t w, int64_t h, int64_t px, int64_t py, int64_t pw, int64_t ph, int64_t cx,
                               int64_t cy);

// The root-window point of a desktop point.
inline int64_t rootX(const DisplayMetrics& m, int64_t x) { return x - m.virtualLeft; }
inline int64_t rootY(const DisplayMetrics& m, int64_t y) { return y - m.virtualTop; }

// Writes the image as PNG: a temporary name beside the file, then renamed onto it (mode 0600).
base::Result<> writePng(const std::string& path, const ScreenImage& image);

// Captures the screen into a new "velunor-screen-ocr-<UUID>.png" in the private temporary folder
// (the file stays) and returns its path with the metrics read at the same time.
struct ScreenCapture {
  std::string path;
  DisplayMetrics metrics;
};
base::Result<ScreenCapture> captureScreenToPrivateTemp(DisplaySource& source);

// Whether anyone owns the CLIPBOARD selection of the display named by DISPLAY.
base::Result<bool> clipboardHasOwner();
// The window that owns it (0 for none).
base::Result<unsigned long> clipboardOwner();

}  // namespace velunor::platform
