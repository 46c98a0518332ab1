#pragma once
// Screen captures: the X root window as a PNG image. Windows of ours flagged as excluded (the
// automation panel) are blanked in every capture, as if they were not there.
#include <string>

#include "base/error.hpp"

namespace velunor::platform {

struct ScreenImage {
  std::string png;  // the PNG file's bytes
  int width = 0;
  int height = 0;
};

// The whole screen (all monitors) as the X server holds it. Needs the display open (openDisplay).
base::Result<ScreenImage> captureScreen();

// Marks a top-level window of ours as left out of captures, or includes it again.
void excludeFromCapture(unsigned long xid, bool excluded);

}  // namespace velunor::platform
