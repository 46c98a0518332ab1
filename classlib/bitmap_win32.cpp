// Bitmaps over GDI+'s flat interface, and GDI palettes.
#include "gdiplus_win32.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "sorbel.h"
#include "stream_win32.h"

namespace gp = Gdiplus::DllExports;
using Gdiplus::GpBitmap;
using Gdiplus::GpImage;

namespace {

// {6AEDBD6D-3FB5-418A-83A6-7F45229DC872}
const GUID kTimeDimension = {0x6aedbd6d, 0x3fb5, 0x418a, {0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72}};
// {1D5BE4B5-FA4A-452D-9CDD-5DB35105E7EB}
const GUID kQuality = {0x1d5be4b5, 0xfa4a, 0x452d, {0x9c, 0xdd, 0x5d, 0xb3, 0x51, 0x05, 0xe7, 0xeb}};
constexpr PROPID kFrameDelay = 0x5100;

GpImage* img(void* p) { return static_cast<GpImage*>(p); }
GpBitmap* bmp(void* p) { return static_cast<GpBitmap*>(p); }

// GDI+ packs a colour as 0xAARRGGBB and GDI as 0x00BBGGRR, so red and blue change places and alpha
// is dropped: 0xFF123456 becomes 0x00563412.
unsigned long toGdi(Gdiplus::ARGB c) {
  return ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16);
}
Gdiplus::ARGB toArgb(unsigned long c) {
  return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// WBitmap

WBitmap::WBitmap() { initialize(); }
WBitmap::WBitmap(const char* path) {
  initialize();
  open(path);
}
WBitmap::WBitmap(HBITMAP bitmap, HPALETTE palette) {
  initialize();
  create(bitmap, palette);
}

// The copy is one more holder of the same Shared block, so pixels, frame delays and the cached
// HBITMAP are common to both; filename, frame position and colour key are copied per object.
WBitmap::WBitmap(const WBitmap& other)
    : shared(other.shared),
      filename(other.filename),
      currentFrame(other.currentFrame),
      frameCount(other.frameCount),
      colorKey(other.colorKey),
      hasColorKey(other.hasColorKey) {
  if (shared != nullptr) ++shared->holders;
}

WBitmap& WBitmap::operator=(const WBitmap& other) {
  // Without this check close() would clear the very object being copied from, and the image would
  // be lost with one hold never given back.
  if (&other == this) return *this;
  // Takes the new hold before close() gives up the old one; when both objects already use one
  // block with 2 holders, the count runs 2, 3, 2.
  if (other.shared != nullptr) ++other.shared->holders;
  close();
  shared = other.shared;
  filename.assign(other.filename);
  currentFrame = other.currentFrame;
  frameCount = other.frameCount;
  colorKey = other.colorKey;
  hasColorKey = other.hasColorKey;
  return *this;
}

WBitmap::~WBitmap() { close(); }

void WBitmap::initialize() {
  shared = nullptr;
  currentFrame = 0;
  frameCount = 0;
  colorKey = 0;
  hasColorKey = false;
}

void WBitmap::release() {
  if (shared == nullptr) return;
  if (--shared->holders == 0) {
    // The image goes before its stream, because GDI+ may still read from the stream for as long as
    // the image exists.
    if (shared->image != nullptr) gp::GdipDisposeImage(img(shared->image));
    if (shared->stream != nullptr) delete static_cast<IStreamFile*>(shared->stream);
    std::free(shared->frameDelays);
    if (shared->bitmapHandle != nullptr) DeleteObject(shared->bitmapHandle);
    WMemory::freeMemory(shared);
  }
  shared = nullptr;
}

void WBitmap::close() {
  release();
  initialize();
}

// Takes over image and stream and starts the block with one holder. It overwrites shared without
// releasing it, so callers run close() first. stream is null for an image that was not loaded
// through one.
void WBitmap::adopt(void* image, void* stream) {
  shared = static_cast<Shared*>(WMemory::allocMemory(sizeof(Shared)));
  *shared = Shared{1, image, nullptr, nullptr, stream};
}

// Closing first means a failed load leaves the object empty, with filename already set to the path
// that failed.
void WBitmap::open(const char* path) {
  close();
  filename.assign(path);
  GpImage* loaded = nullptr;
  IStreamFile* stream = nullptr;
  Gdiplus::GpStatus status = Gdiplus::GenericError;
  if (path[0] == '$') {
    try {
      WFile file(path);
      stream = new IStreamFile(file);
      file.setClosable(false);  // the stream's copy owns it now
      status = gp::GdipLoadImageFromStream(stream, &loaded);
    } catch (const WException&) {
      status = Gdiplus::GenericError;
    }
  } else {
    wchar_t wide[MAX_PATH];
    // mbstowcs answers -1 for bytes the C locale cannot convert, and MAX_PATH when the buffer
    // filled up with no room for the terminator. Both leave status at GenericError, so GDI+ never
    // sees an unterminated name; with MAX_PATH at 260, the longest usable path is 259 characters.
    size_t n = std::mbstowcs(wide, path, MAX_PATH);
    if (n != static_cast<size_t>(-1) && n < MAX_PATH)
      status = gp::GdipLoadImageFromFile(wide, &loaded);
  }
  if (status != Gdiplus::Ok || loaded == nullptr) {
    if (loaded != nullptr) gp::GdipDisposeImage(loaded);
    delete stream;
    throw WBitmapException(WFormattedString("Cannot load bitmap: %s", path));
  }
  adopt(loaded, stream);
  loadProperties();
}

// The new GDI+ bitmap is a separate object and the handles are not stored, so the caller goes on
// owning bitmap and palette. A failure leaves this object closed.
void WBitmap::create(HBITMAP bitmap, HPALETTE palette) {
  close();
  GpBitmap* made = nullptr;
  if (gp::GdipCreateBitmapFromHBITMAP(bitmap, palette, &made) != Gdiplus::Ok || made == nullptr)
    throw WBitmapException("Cannot create bitmap.");
  adopt(made, nullptr);
  loadProperties();
}

// Runs once after adopt() and fills frameCount, the frame delays and the colour key. Each query is
// optional: one that fails leaves its default, which is a single frame, no delays and no key.
void WBitmap::loadProperties() {
  frameCount = 1;
  GpImage* i = img(shared->image);
  UINT dimensions = 0;
  if (gp::GdipImageGetFrameDimensionsCount(i, &dimensions) == Gdiplus::Ok && dimensions > 0) {
    GUID* ids = static_cast<GUID*>(WMemory::allocMemory(dimensions * sizeof(GUID)));
    UINT frames = 0;
    if (gp::GdipImageGetFrameDimensionsList(i, ids, dimensions) == Gdiplus::Ok &&
        gp::GdipImageGetFrameCount(i, &ids[0], &frames) == Gdiplus::Ok && frames > 0)
      frameCount = frames;
    WMemory::freeMemory(ids);
    UINT size = 0;
    if (gp::GdipGetPropertyItemSize(i, kFrameDelay, &size) == Gdiplus::Ok && size > 0) {
      void* item = std::malloc(size);
      if (item != nullptr &&
          gp::GdipGetPropertyItem(i, kFrameDelay, size,
                                  static_cast<Gdiplus::PropertyItem*>(item)) == Gdiplus::Ok)
        shared->frameDelays = item;
      else
        std::free(item);
    }
  }
  UINT flags = 0;
  INT paletteSize = 0;
  if (gp::GdipGetImageFlags(i, &flags) == Gdiplus::Ok && (flags & 0x2) &&
      gp::GdipGetImagePaletteSize(i, &paletteSize) == Gdiplus::Ok &&
      paletteSize > static_cast<INT>(sizeof(Gdiplus::ColorPalette))) {
    auto* palette = static_cast<Gdiplus::ColorPalette*>(WMemory::allocMemory(paletteSize));
    if (gp::GdipGetImagePalette(i, palette, paletteSize) == Gdiplus::Ok) {
      for (UINT k = 0; k < palette->Count; ++k) {
        // An entry with alpha 0 is fully transparent and its colour becomes the key. The loop runs
        // on, so with several such entries the last one wins.
        if ((palette->Entries[k] >> 24) == 0) {
          colorKey = toGdi(palette->Entries[k]);
          hasColorKey = true;
        }
      }
    }
    WMemory::freeMemory(palette);
  }
}

// Picks the encoder from the extension, compared in lower case, so "out.JPG" is written as JPEG
// while "out.jpeg" is refused. The checks come before the file is created, so a refused call
// leaves the disk alone.
void WBitmap::save(const char* path, unsigned long quality) {
  WString extension;
  WSystem::extractFileExtension(path, extension);
  extension.toLowerCase();
  const bool jpeg = extension.equals("jpg"), gif = extension.equals("gif");
  if ((!jpeg && !gif) || (jpeg && !sorbel::hasJpegEncoder()) || (gif && !sorbel::hasGifEncoder()))
    throw WBitmapException("Bitmap format is not supported for saving!");
  if (shared == nullptr) throw WBitmapException("Error while saving image!");

  WFile file;
  file.create(path, false);
  IStreamFile* stream = new IStreamFile(file);
  file.setClosable(false);
  Gdiplus::EncoderParameters parameters;
  ULONG q = static_cast<ULONG>(quality);
  parameters.Count = 1;
  parameters.Parameter[0].Guid = kQuality;
  parameters.Parameter[0].NumberOfValues = 1;
  parameters.Parameter[0].Type = Gdiplus::EncoderParameterValueTypeLong;
  // Value holds the address of q, so q has to live until the save call returns. The block is
  // passed for JPEG; GIF gets null and ignores quality.
  parameters.Parameter[0].Value = &q;
  CLSID encoder = jpeg ? sorbel::jpegEncoder : sorbel::gifEncoder;
  Gdiplus::GpStatus status =
      gp::GdipSaveImageToStream(img(shared->image), stream, &encoder, jpeg ? &parameters : nullptr);
  stream->Release();  // closes the file
  if (status != Gdiplus::Ok) throw WBitmapException("Error while saving image!");
}

unsigned long WBitmap::getWidth() const {
  UINT w = 0;
  if (shared != nullptr) gp::GdipGetImageWidth(img(shared->image), &w);
  return w;
}

unsigned long WBitmap::getHeight() const {
  UINT h = 0;
  if (shared != nullptr) gp::GdipGetImageHeight(img(shared->image), &h);
  return h;
}

unsigned long WBitmap::getBPP() const {
  Gdiplus::PixelFormat f = 0;
  if (shared == nullptr || gp::GdipGetImagePixelFormat(img(shared->image), &f) != Gdiplus::Ok)
    return 0;
  switch (f) {
    case PixelFormat1bppIndexed: return 1;
    case PixelFormat4bppIndexed: return 4;
    case PixelFormat8bppIndexed: return 8;
    case PixelFormat16bppGrayScale:
    case PixelFormat16bppRGB555:
    case PixelFormat16bppRGB565:
    case PixelFormat16bppARGB1555: return 16;
    case PixelFormat24bppRGB: return 24;
    case PixelFormat32bppRGB:
    case PixelFormat32bppARGB:
    case PixelFormat32bppPARGB: return 32;
    case PixelFormat48bppRGB: return 48;
    case PixelFormat64bppARGB:
    case PixelFormat64bppPARGB: return 64;
    default: return 0;
  }
}

// 0 is returned for an empty bitmap or a refused coordinate, and is also the value of a black
// pixel, so callers cannot tell these apart from the result.
unsigned long WBitmap::getPixel(int x, int y) const {
  Gdiplus::ARGB c = 0;
  if (shared == nullptr || gp::GdipBitmapGetPixel(bmp(shared->image), x, y, &c) != Gdiplus::Ok)
    return 0;
  return toGdi(c);
}

void WBitmap::setPixel(int x, int y, unsigned long colour) {
  if (shared != nullptr) gp::GdipBitmapSetPixel(bmp(shared->image), x, y, toArgb(colour));
}

void WBitmap::setFrame(unsigned long index) {
  if (shared == nullptr || index >= frameCount) return;
  currentFrame = static_cast<uint32_t>(index);
  gp::GdipImageSelectActiveFrame(img(shared->image), &kTimeDimension, static_cast<UINT>(index));
}

unsigned long WBitmap::getFrameDelay() const {
  if (shared == nullptr || shared->frameDelays == nullptr) return 0;
  auto* item = static_cast<const Gdiplus::PropertyItem*>(shared->frameDelays);
  // The delays are an array of 32-bit values, one per frame: frame 2 needs (2 + 1) * 4 = 12 bytes.
  // A shorter array gives 0 instead of a read past its end.
  if (item->length < (currentFrame + 1) * sizeof(uint32_t)) return 0;
  // GDI+ stores hundredths of a second; times 10 gives milliseconds, so 7 becomes 70.
  return static_cast<const uint32_t*>(item->value)[currentFrame] * 10;
}

bool WBitmap::getColorKey(unsigned long& key) const {
  if (!hasColorKey) return false;
  key = colorKey;
  return true;
}

// Builds the GDI copy on first use and caches it in Shared, which is why a const method can do it.
// Shared owns the handle: callers must not delete it, and it ends with the last holder or with
// resample().
HBITMAP WBitmap::getBitmapHandle() const {
  if (shared == nullptr) return nullptr;
  if (shared->bitmapHandle == nullptr) {
    Gdiplus::ARGB background = hasColorKey ? toArgb(colorKey) : 0xFF000000u;
    HBITMAP h = nullptr;
    if (gp::GdipCreateHBITMAPFromBitmap(bmp(shared->image), &h, background) == Gdiplus::Ok)
      shared->bitmapHandle = h;
  }
  return shared->bitmapHandle;
}

void WBitmap::getPalette(WPalette& palette) const {
  if (shared == nullptr) return;
  INT size = 0;
  if (gp::GdipGetImagePaletteSize(img(shared->image), &size) != Gdiplus::Ok ||
      size <= static_cast<INT>(sizeof(Gdiplus::ColorPalette)))
    return;
  Gdiplus::ColorPalette* colours = nullptr;
  RGBQUAD* quads = nullptr;
  try {
    colours = static_cast<Gdiplus::ColorPalette*>(WMemory::allocMemory(size));
    if (gp::GdipGetImagePalette(img(shared->image), colours, size) != Gdiplus::Ok ||
        colours->Count == 0) {
      WMemory::freeMemory(colours);
      return;
    }
    quads = static_cast<RGBQUAD*>(WMemory::allocMemory(colours->Count * sizeof(RGBQUAD)));
    for (UINT k = 0; k < colours->Count; ++k) {
      Gdiplus::ARGB c = colours->Entries[k];
      // RGBQUAD lists blue, green, red, which is ARGB read from its lowest byte: 0xFF102030 gives
      // blue 0x30, green 0x20 and red 0x10.
      quads[k] = RGBQUAD{static_cast<BYTE>(c), static_cast<BYTE>(c >> 8),
                         static_cast<BYTE>(c >> 16), 0};
    }
    palette.create(quads, colours->Count, getBPP());
  } catch (const WException&) {
    WMemory::freeMemory(quads);
    WMemory::freeMemory(colours);
    throw WBitmapException("Cannot load palette from bitmap.");
  }
  WMemory::freeMemory(quads);
  WMemory::freeMemory(colours);
}

// Draws the image scaled into a new bitmap of the same pixel format and swaps it into the Shared
// block, so every copy changes size with it. If the new bitmap cannot be made, the old image
// stays.
void WBitmap::resample(unsigned long width, unsigned long height) {
  if (shared == nullptr) return;
  Gdiplus::PixelFormat format = 0;
  gp::GdipGetImagePixelFormat(img(shared->image), &format);
  GpBitmap* fresh = nullptr;
  if (gp::GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0, format,
                                    nullptr, &fresh) != Gdiplus::Ok ||
      fresh == nullptr)
    return;
  Gdiplus::GpGraphics* g = nullptr;
  if (gp::GdipGetImageGraphicsContext(fresh, &g) == Gdiplus::Ok) {
    gp::GdipDrawImageRectI(g, img(shared->image), 0, 0, static_cast<INT>(width),
                           static_cast<INT>(height));
    gp::GdipDeleteGraphics(g);
  }
  // The cached HBITMAP shows the old size, so it is dropped and getBitmapHandle() builds a new one
  // when asked. Handles handed out earlier are invalid from here on.
  if (shared->bitmapHandle != nullptr) DeleteObject(shared->bitmapHandle);
  shared->bitmapHandle = nullptr;
  gp::GdipDisposeImage(img(shared->image));
  shared->image = fresh;
}

void WBitmap::toDevice(HDC dc, const RECT& source, const RECT& target) const {
  if (shared == nullptr) return;
  Gdiplus::GpGraphics* g = nullptr;
  if (gp::GdipCreateFromHDC(dc, &g) != Gdiplus::Ok) return;
  gp::GdipSetInterpolationMode(g, Gdiplus::InterpolationModeHighQuality);
  gp::GdipDrawImageRectRectI(g, img(shared->image), target.left, target.top,
                             target.right - target.left, target.bottom - target.top, source.left,
                             source.top, source.right - source.left, source.bottom - source.top,
                             Gdiplus::UnitPixel, nullptr, nullptr, nullptr);
  gp::GdipDeleteGraphics(g);
}

void WBitmap::toDevice(HDC dc, int x, int y) const {
  if (shared == nullptr) return;
  Gdiplus::GpGraphics* g = nullptr;
  if (gp::GdipCreateFromHDC(dc, &g) != Gdiplus::Ok) return;
  gp::GdipDrawImageI(g, img(shared->image), x, y);
  gp::GdipDeleteGraphics(g);
}

// GDI+ maps an image onto a parallelogram given by its upper-left, upper-right and lower-left
// corners and works out the fourth corner itself, so of four points the last is not used.
void WBitmap::toDevice(HDC dc, const POINT* points, unsigned long count, bool smooth) const {
  if (shared == nullptr || (count != 3 && count != 4)) return;
  Gdiplus::GpGraphics* g = nullptr;
  if (gp::GdipCreateFromHDC(dc, &g) != Gdiplus::Ok) return;
  gp::GdipSetInterpolationMode(g, smooth ? Gdiplus::InterpolationModeHighQuality
                                         : Gdiplus::InterpolationModeNearestNeighbor);
  Gdiplus::Point p[3] = {{points[0].x, points[0].y}, {points[1].x, points[1].y},
                         {points[2].x, points[2].y}};
  gp::GdipDrawImagePointsI(g, img(shared->image), p, 3);
  gp::GdipDeleteGraphics(g);
}

// ---------------------------------------------------------------------------------------------
// WPalette

WPalette::WPalette() { initialize(); }
WPalette::WPalette(const WPalette& other) {
  initialize();
  duplicate(other);
}
WPalette& WPalette::operator=(const WPalette& other) {
  // duplicate() begins with close(), which would free the entries it is about to copy if both were
  // one object.
  if (&other != this) duplicate(other);
  return *this;
}
WPalette::~WPalette() { close(); }

void WPalette::initialize() {
  depth = 0;
  record = nullptr;
  palette = nullptr;
}

void WPalette::close() {
  if (palette != nullptr) DeleteObject(palette);
  WMemory::freeMemory(record);
  initialize();
}

// Depth is tested before count, so 300 colours at 16 bits is reported as a bad depth. Expects
// close() to have run, because record is overwritten. Entries start as zero, which is black.
void WPalette::alloc(unsigned long count, unsigned long bits) {
  depth = static_cast<uint32_t>(bits);
  if (bits > 8) throw WPaletteException("Invalid color deept.");
  if (count > 256) throw WPaletteException("To many colors.");
  // LOGPALETTE already contains one entry: 3 colours need 8 + 2 * 4 = 16 bytes. The test for 0
  // keeps count - 1 from wrapping to a huge value.
  size_t bytes = sizeof(LOGPALETTE) + (count > 0 ? count - 1 : 0) * sizeof(PALETTEENTRY);
  record = static_cast<LOGPALETTE*>(WMemory::allocMemory(static_cast<uint32_t>(bytes)));
  std::memset(record, 0, bytes);
  record->palVersion = 0x300;
  record->palNumEntries = static_cast<WORD>(count);
}

void WPalette::make() {
  palette = CreatePalette(record);
  if (palette == nullptr) throw WPaletteException("Cannot create palette.");
}

void WPalette::create(unsigned long count, unsigned long bits) {
  close();
  alloc(count, bits);
  make();
}

void WPalette::create(const RGBQUAD* colours, unsigned long count, unsigned long bits) {
  close();
  alloc(count, bits);
  for (unsigned long i = 0; i < count; ++i)
    record->palPalEntry[i] = PALETTEENTRY{colours[i].rgbRed, colours[i].rgbGreen,
                                          colours[i].rgbBlue, 0};
  make();
}

// Makes an independent palette from the other's record, not from its handle, which works because
// setColor() keeps the two in step. An empty source leaves this one empty.
void WPalette::duplicate(const WPalette& other) {
  close();
  if (other.record == nullptr) return;
  alloc(other.record->palNumEntries, other.depth);
  std::memcpy(record->palPalEntry, other.record->palPalEntry,
              other.record->palNumEntries * sizeof(PALETTEENTRY));
  make();
}

unsigned long WPalette::getColorCount() const {
  return record != nullptr ? record->palNumEntries : 0;
}

WPalette::operator const PALETTEENTRY*() const {
  return record != nullptr ? record->palPalEntry : nullptr;
}

void WPalette::getColor(unsigned long index, RGBQUAD& colour) const {
  if (record == nullptr || index >= record->palNumEntries)
    throw WPaletteException("Invalid palette index.");
  PALETTEENTRY e;
  if (GetPaletteEntries(palette, static_cast<UINT>(index), 1, &e) == 1) {
    colour.rgbRed = e.peRed;
    colour.rgbGreen = e.peGreen;
    colour.rgbBlue = e.peBlue;
  }
}

void WPalette::setColor(unsigned long index, const RGBQUAD& colour) {
  if (record == nullptr || index >= record->palNumEntries)
    throw WPaletteException("Invalid palette index.");
  PALETTEENTRY e{colour.rgbRed, colour.rgbGreen, colour.rgbBlue, 0};
  // record follows only after GDI has accepted the change, so handle and record hold the same
  // colours.
  if (SetPaletteEntries(palette, static_cast<UINT>(index), 1, &e) == 1)
    record->palPalEntry[index] = e;
}
