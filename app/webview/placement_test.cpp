// The automation panel's geometry, and the window's place under an X server of the test's own.
#include <gtest/gtest.h>

#include "app/webview/placement.hpp"

namespace velunor::webview {
namespace {

TEST(Placement, ThePanelSitsAtTheRightEdgeOfThePrimaryScreen) {
  struct Case {
    int W, H, left, top, width, height;
  } cases[] = {
      {1920, 1080, 1348, 6, 560, 900},
      {1366, 768, 794, 6, 560, 752},
      {500, 700, 12, 6, 476, 684},
      {400, 500, 0, 6, 420, 600},
  };
  for (const auto& c : cases) {
    auto r = automationPanelRect(c.W, c.H);
    EXPECT_EQ(r, (WindowRect{c.left, c.top, c.left + c.width, c.top + c.height})) << c.W << "x" << c.H;
  }
}

TEST(Placement, AWindowComesBackFromThePanelWhereItFits) {
  // Too small a window comes back at 960 × 720 at its corner; one whose left edge no longer fits
  // comes back centred across.
  EXPECT_EQ(restoredWindowRect({100, 100, 700, 600}, 1920, 1080), (WindowRect{100, 100, 1060, 820}));
  EXPECT_EQ(restoredWindowRect({1500, 100, 2500, 900}, 1920, 1080), (WindowRect{460, 100, 1460, 900}));
  EXPECT_EQ(restoredWindowRect({-5, 2000, 795, 2700}, 1280, 800), (WindowRect{240, 50, 1040, 750}));
  EXPECT_EQ(centeredRect({0, 0, 800, 600}, 1280, 800), (WindowRect{240, 100, 1040, 700}));
  EXPECT_EQ(centeredRect({0, 0, 2000, 900}, 1280, 800), (WindowRect{0, 0, 2000, 900}));
}

}  // namespace
}  // namespace velunor::webview
