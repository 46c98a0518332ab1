// Bitmaps through GDI+ and GDI palettes. Start-up (GDI+ and its encoders) runs in
// startup_win32_test.cpp's environment.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sorbel.h"

namespace {

namespace stdfs = std::filesystem;

// The negative height makes the rows run top-down. The handle is the caller's to delete.
HBITMAP makeDib(int w, int h) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
}

// Cuts the result to what was read, so a file shorter than n, or missing, gives a shorter string
// instead of padding zeros.
std::string head(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  return bytes.substr(0, static_cast<size_t>(in.gcount()));
}

// Each test gets a 20 by 10 DIB and a scratch directory. Bitmaps made from dib do not own it, so
// TearDown deletes it; by then the test's own bitmaps are gone and hold no files open in the
// directory.
class Bitmaps : public ::testing::Test {
protected:
  void SetUp() override {
    dir = stdfs::temp_directory_path() / "sorbel-bitmaps";
    stdfs::create_directories(dir);
    dib = makeDib(20, 10);
  }
  void TearDown() override {
    DeleteObject(dib);
    stdfs::remove_all(dir);
  }
  std::string path(const char* name) const { return (dir / name).string(); }

  stdfs::path dir;
  HBITMAP dib = nullptr;
};

TEST_F(Bitmaps, PixelsFramesAndSize) {
  WBitmap b(dib, nullptr);
  EXPECT_EQ(b.getWidth(), 20u);
  EXPECT_EQ(b.getHeight(), 10u);
  EXPECT_EQ(b.getBPP(), 32u);
  b.setPixel(3, 4, 0x0000FF);  // red
  EXPECT_EQ(b.getPixel(3, 4), 0x0000FFu);
  // Three different bytes reveal a swap of red and blue, which equal ones would hide.
  b.setPixel(0, 0, 0x123456);
  EXPECT_EQ(b.getPixel(0, 0), 0x123456u);

  EXPECT_EQ(b.getFrameCount(), 1u);
  EXPECT_EQ(b.getFrameDelay(), 0u);
  // With one frame, index 1 is out of range and must change nothing.
  b.setFrame(1);
  EXPECT_EQ(b.getFrameIdx(), 0u);
  unsigned long key = 7;
  EXPECT_FALSE(b.getColorKey(key));
  EXPECT_EQ(key, 7u);
  EXPECT_NE(b.getBitmapHandle(), nullptr);
  EXPECT_EQ(static_cast<HBITMAP>(b), b.getBitmapHandle());

  b.resample(40, 30);
  EXPECT_EQ(b.getWidth(), 40u);
  EXPECT_EQ(b.getHeight(), 30u);

  WBitmap closed;
  EXPECT_EQ(closed.getWidth(), 0u);
  EXPECT_EQ(closed.getPixel(0, 0), 0u);
  EXPECT_EQ(closed.getBitmapHandle(), nullptr);
}

TEST_F(Bitmaps, SavingChoosesTheEncoderByExtension) {
  WBitmap b(dib, nullptr);
  b.setPixel(1, 1, 0x0000FF);
  const std::string jpg = path("out.JPG");
  b.save(jpg.c_str(), 90);
  EXPECT_EQ(head(jpg, 2), "\xFF\xD8");
  const std::string gif = path("out.gif");
  b.save(gif.c_str(), 0);
  EXPECT_EQ(head(gif, 3), "GIF");

  // "jpeg" is not accepted for "jpg", and a name with no extension matches neither format.
  for (const char* name : {"out.jpeg", "out.png", "noextension"}) {
    try {
      b.save(path(name).c_str(), 90);
      ADD_FAILURE() << name << " saved";
    } catch (const WBitmapException& e) {
      EXPECT_STREQ(e.getMessage(), "Bitmap format is not supported for saving!") << name;
      EXPECT_EQ(e.getId(), -1);
      EXPECT_EQ(e.getSysErrCode(), 0u);
    }
  }

  WBitmap back(jpg.c_str());
  EXPECT_EQ(back.getWidth(), 20u);
  EXPECT_EQ(back.getHeight(), 10u);
  EXPECT_STREQ(back.getFilename(), jpg.c_str());

  // A path beginning with "$" is read through a file of that very name.
  WString before;
  // The '$' has to be the first character, so the test uses a relative name and moves into dir.
  WSystem::getCurrentDirectory(before);
  ASSERT_TRUE(WSystem::setCurrentDirectory(dir.string().c_str()));
  stdfs::copy_file(jpg, dir / "$pic.jpg");
  {
    // The block ends the bitmap, and with it the open file, before the directory is cleaned up.
    WBitmap dollar("$pic.jpg");
    EXPECT_EQ(dollar.getWidth(), 20u);
  }
  EXPECT_THROW(WBitmap("$missing.jpg"), WBitmapException);
  // Windows does not remove a process's current directory, so TearDown needs the old one back.
  WSystem::setCurrentDirectory(before);

  try {
    WBitmap missing(path("missing.jpg").c_str());
    FAIL() << "loaded";
  } catch (const WBitmapException& e) {
    EXPECT_EQ(std::string(e.getMessage()), "Cannot load bitmap: " + path("missing.jpg"));
  }
}

// The count goes 1, 2, 3 for the three objects, then back to 2 with delete and 1 with
// copy.close(); assigned alone keeps the image alive.
TEST_F(Bitmaps, CopiesShareTheImageUntilTheLastLetsGo) {
  WBitmap* first = new WBitmap(dib, nullptr);
  first->setPixel(2, 2, 0x00FF00);
  WBitmap copy(*first);
  WBitmap assigned;
  assigned = *first;
  EXPECT_EQ(copy.getGDIPlusObject(), first->getGDIPlusObject());
  delete first;
  EXPECT_EQ(copy.getPixel(2, 2), 0x00FF00u);
  copy.close();
  EXPECT_EQ(assigned.getPixel(2, 2), 0x00FF00u);
  EXPECT_EQ(assigned.getWidth(), 20u);
}

TEST(WPalette, LimitsAndEntries) {
  // 300 colours at 16 bits breaks both limits and shows that depth is tested first.
  struct Case {
    unsigned long count, depth;
    const char* message;
  } cases[] = {{300, 8, "To many colors."}, {10, 16, "Invalid color deept."},
               {300, 16, "Invalid color deept."}};
  for (const Case& c : cases) {
    WPalette p;
    try {
      p.create(c.count, c.depth);
      ADD_FAILURE() << c.count << " " << c.depth;
    } catch (const WPaletteException& e) {
      EXPECT_STREQ(e.getMessage(), c.message);
      EXPECT_EQ(e.getId(), -1);
    }
  }

  // RGBQUAD starts with blue, so {4, 5, 6} has red 6.
  RGBQUAD colours[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
  WPalette p;
  p.create(colours, 3, 8);
  EXPECT_EQ(p.getColorCount(), 3u);
  EXPECT_NE(static_cast<HPALETTE>(p), nullptr);
  RGBQUAD c{0, 0, 0, 0x55};
  p.getColor(1, c);
  EXPECT_EQ(c.rgbRed, 6);
  EXPECT_EQ(c.rgbGreen, 5);
  EXPECT_EQ(c.rgbBlue, 4);
  EXPECT_EQ(c.rgbReserved, 0x55);
  p.setColor(2, RGBQUAD{30, 20, 10, 0});
  // A copy is built from the stored entries, so this shows that setColor() changed them as well as
  // the GDI palette.
  WPalette copy(p);
  copy.getColor(2, c);
  EXPECT_EQ(c.rgbRed, 10);
  EXPECT_THROW(p.getColor(3, c), WPaletteException);
  EXPECT_THROW(p.setColor(3, c), WPaletteException);
  p.close();
  EXPECT_EQ(p.getColorCount(), 0u);
  EXPECT_THROW(p.getColor(0, c), WPaletteException);
}

}  // namespace
