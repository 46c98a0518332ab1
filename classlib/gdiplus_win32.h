// GDI+ through its flat interface, and the encoders that start-up finds.
#pragma once

#include "sorbel.h"

#include <ole2.h>  // the lean Windows headers leave out what GDI+ needs

#include <gdiplus.h>

namespace sorbel {

// Set by start-up; an encoder that was not found stays all zero.
extern CLSID jpegEncoder;
extern CLSID gifEncoder;
// Whether start-up found each one.
SORBEL_API bool hasJpegEncoder();
SORBEL_API bool hasGifEncoder();

}  // namespace sorbel
