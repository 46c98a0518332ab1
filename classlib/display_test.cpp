// The mode filter and the choice of an optimal mode, over a fake list of modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display_layer.h"
#include "sorbel.h"

namespace {

// Answers from the lists below and records each mode set and each device addressed, so a test can
// check what was asked of the system.
struct FakeDisplay final : sorbel::DisplayEnumerator {
  std::vector<sorbel::DisplayDeviceRecord> devices;
  std::vector<WDisplayMode> modes;
  WDisplayMode current{640, 480, 32, 60};
  bool currentFails = false;
  // What setMode() returns; anything but 0 makes setDisplayMode() throw.
  long setAnswer = 0;
  std::vector<WDisplayMode> set;
  std::vector<std::string> addressed;  // "" for the primary display

  bool device(uint32_t n, sorbel::DisplayDeviceRecord& out) override {
    if (n >= devices.size()) return false;
    out = devices[n];
    return true;
  }
  bool mode(const char* d, uint32_t n, WDisplayMode& out) override {
    // Noted for mode 0 only, so that one walk through the list adds one entry.
    if (n == 0) addressed.push_back(d != nullptr ? d : "");
    if (n >= modes.size()) return false;
    out = modes[n];
    return true;
  }
  bool currentMode(const char*, WDisplayMode& out) override {
    if (currentFails) return false;
    out = current;
    return true;
  }
  long setMode(const char* d, const WDisplayMode& m) override {
    addressed.push_back(d != nullptr ? d : "");
    set.push_back(m);
    return setAnswer;
  }
};

sorbel::DisplayDeviceRecord record(const char* name, uint32_t flags) {
  sorbel::DisplayDeviceRecord r{};
  std::strcpy(r.name, name);
  std::strcpy(r.description, "Adapter");
  r.stateFlags = flags;
  return r;
}

// Installs the fake before each test. Its modes give two rates at 800x600x32, in rising order, and
// one mode with rate 0 to try the fallback.
class Display : public ::testing::Test {
protected:
  void SetUp() override {
    fake.modes = {{800, 600, 32, 60}, {800, 600, 32, 75}, {1024, 768, 32, 60},
                  {1024, 768, 16, 60}, {800, 600, 16, 0}};
    sorbel::setDisplayEnumerator(&fake);
  }
  // The fake dies with the fixture, so the global pointer must not keep it.
  void TearDown() override { sorbel::setDisplayEnumerator(nullptr); }

  FakeDisplay fake;
  WDisplayDevice primary{"\\\\.\\DISPLAY1", "Adapter", true, nullptr};
  WDisplayDevice second{"\\\\.\\DISPLAY2", "Adapter", false, nullptr};
};

// Renders a mode as in "800x600x32@75", so that whole lists compare in one check and their order
// counts. It walks the list's own enumeration to the end.
std::vector<std::string> describe(WDisplayModeList& list) {
  std::vector<std::string> out;
  while (list.hasMoreElements()) {
    const WDisplayMode& m = list.nextValue();
    out.push_back(std::to_string(m.getXRes()) + "x" + std::to_string(m.getYRes()) + "x" +
                  std::to_string(m.getBPP()) + "@" + std::to_string(m.getFrequency()));
  }
  return out;
}

// Each case gives four criteria and the modes expected, in the order of the fake's list. The last
// case combines values that each occur, but in no single mode.
TEST_F(Display, ModeFilterTreatsZeroAsAny) {
  using V = std::vector<std::string>;
  struct Case {
    unsigned long w, h, bpp, hz;
    V want;
  } cases[] = {
      {0, 0, 0, 0, {"800x600x32@60", "800x600x32@75", "1024x768x32@60", "1024x768x16@60",
                    "800x600x16@0"}},
      {800, 0, 0, 0, {"800x600x32@60", "800x600x32@75", "800x600x16@0"}},
      {800, 600, 32, 0, {"800x600x32@60", "800x600x32@75"}},
      {0, 0, 16, 0, {"1024x768x16@60", "800x600x16@0"}},
      {0, 0, 0, 60, {"800x600x32@60", "1024x768x32@60", "1024x768x16@60"}},
      {1024, 768, 32, 75, {}},
  };
  WDisplayModeList list;
  list.add(WDisplayMode(1, 1, 1, 1));  // emptied first
  for (const Case& c : cases) {
    WSystem::getDisplayModes(list, primary, c.w, c.h, c.bpp, c.hz);
    EXPECT_EQ(describe(list), c.want) << c.w << " " << c.h << " " << c.bpp << " " << c.hz;
  }
  // The primary device is asked for without a name, any other by its name.
  WSystem::getDisplayModes(list, second, 0, 0, 0, 0);
  // The front entry comes from the first case and the back one from the latest call, as each call
  // adds one.
  EXPECT_EQ(fake.addressed.front(), "");
  EXPECT_EQ(fake.addressed.back(), "\\\\.\\DISPLAY2");
}

// Covers the ways through setOptimalDisplayMode(): two early returns, no match, and three choices.
// With limit 100 the climb goes from 60 to 75; with 59 it takes 60, finds that above the limit and
// refuses 75. At 16 bits the only candidate has rate 0, so the fallback is set.
TEST_F(Display, OptimalModeChoices) {
  struct Case {
    const char* name;
    unsigned long currentWidth, width, height, bpp, limit;
    bool answer;
    const char* setTo;  // null: no change
  } cases[] = {
      {"already at the wanted width", 800, 800, 600, 32, 100, true, nullptr},
      {"current width equals the limit", 1280, 800, 600, 32, 1280, true, nullptr},
      {"no mode of that width", 640, 1280, 1024, 32, 100, false, nullptr},
      {"highest frequency", 640, 800, 600, 32, 100, true, "800x600x32@75"},
      {"best frequency above the limit stops the climb", 640, 800, 600, 32, 59, true,
       "800x600x32@60"},
      {"only a zero-frequency mode", 640, 800, 600, 16, 100, true, "800x600x16@0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.set.clear();
    fake.current = WDisplayMode(c.currentWidth, 480, 32, 60);
    WDisplayMode mode;
    EXPECT_EQ(WSystem::setOptimalDisplayMode(mode, primary, c.width, c.height, c.bpp, c.limit),
              c.answer);
    EXPECT_EQ(mode.getXRes(), c.currentWidth);  // the mode read first
    if (c.setTo == nullptr) {
      EXPECT_TRUE(fake.set.empty());
    } else {
      ASSERT_EQ(fake.set.size(), 1u);
      WDisplayModeList one;
      // Put in a list so that describe() can render it.
      one.add(fake.set[0]);
      EXPECT_EQ(describe(one), std::vector<std::string>{c.setTo});
    }
  }
}

// A primary device is reported without its name when setting fails, another one with it. The ids
// tell the operations apart: -3 for setting, -1 for reading.
TEST_F(Display, FailuresNameTheDevice) {
  fake.setAnswer = -1;
  struct Case {
    const WDisplayDevice* device;
    const char* message;
  } cases[] = {{&primary, "Cannot set display mode."},
               {&second, "Cannot set display mode for \\\\.\\DISPLAY2"}};
  for (const Case& c : cases) {
    try {
      WSystem::setDisplayMode(WDisplayMode(800, 600, 32, 60), *c.device);
      // Not fatal, so the next case still runs.
      ADD_FAILURE() << "no exception";
    } catch (const WSystemException& e) {
      EXPECT_EQ(e.getId(), -3);
      EXPECT_STREQ(e.getMessage(), c.message);
    }
  }
  fake.currentFails = true;
  WDisplayMode mode;
  try {
    WSystem::getCurrentDisplayMode(mode, second);
    ADD_FAILURE() << "no exception";
  } catch (const WSystemException& e) {
    EXPECT_EQ(e.getId(), -1);
    EXPECT_STREQ(e.getMessage(), "Cannot get current display mode for \\\\.\\DISPLAY2");
  }
}

TEST_F(Display, DevicesSkipMirrorsAndMatchNamesExactly) {
  // Flag 4 marks the primary device and 8 a mirroring driver; the devices are numbered 0, 1 and 2.
  fake.devices = {record("\\\\.\\DISPLAY1", 4 | 1), record("MIRROR", 8),
                  record("\\\\.\\DISPLAY2", 1)};
  WDisplayDeviceTable table;
  WSystem::getDisplayDevices(table);
  ASSERT_EQ(table.size(), 2u);
  ASSERT_NE(table.get(0), nullptr);
  EXPECT_TRUE(table.get(0)->isPrimary());
  // The mirror's number stays free; later devices don't move up.
  EXPECT_EQ(table.get(1), nullptr);
  ASSERT_NE(table.get(2), nullptr);
  EXPECT_FALSE(table.get(2)->isPrimary());
  EXPECT_STREQ(table.get(2)->getDescription(), "Adapter");

  WDisplayDevice found;
  EXPECT_TRUE(WSystem::getDisplayDevice("\\\\.\\DISPLAY2", found));
  EXPECT_STREQ(found, "\\\\.\\DISPLAY2");
  EXPECT_FALSE(WSystem::getDisplayDevice("\\\\.\\display2", found));
  EXPECT_FALSE(WSystem::getDisplayDevice("MIRROR", found));

  // An empty name gives the constant for the primary display, which is called "display" and has no
  // guid.
  EXPECT_TRUE(WSystem::getDisplayDevice("", found));
  EXPECT_STREQ(found.getDeviceName(), "display");
  EXPECT_TRUE(found.isPrimary());
  EXPECT_EQ(static_cast<const WGuid*>(found), nullptr);
}

TEST(WDisplayMode, ARecordOfTheSystemsSize) {
  // The Win32 calls use the record as it stands, so its size is checked on other platforms too.
  EXPECT_EQ(sizeof(WDisplayMode), 156u);
  WDisplayMode m(1920, 1080, 32, 144);
  EXPECT_EQ(m.size, 156u);
  EXPECT_EQ(m.fields, 0x5C0000u);
  EXPECT_EQ(m.getXRes(), 1920u);
  EXPECT_EQ(m.getYRes(), 1080u);
  EXPECT_EQ(m.getBPP(), 32u);
  EXPECT_EQ(m.getFrequency(), 144u);
  WGuid g{1, 2, 3, {4}};
  WDisplayDevice::MonitorInfo info{{7}};
  WDisplayDevice d("n", "d", false, info, &g);
  // The copy must carry the guid and the monitor information along with their flags.
  WDisplayDevice copy(d);
  EXPECT_TRUE(copy.isMonitorInfo());
  EXPECT_EQ(copy.getMonitorInfo().data[0], 7u);
  ASSERT_NE(static_cast<const WGuid*>(copy), nullptr);
  EXPECT_EQ(std::memcmp(static_cast<const WGuid*>(copy), &g, sizeof g), 0);
}

}  // namespace
