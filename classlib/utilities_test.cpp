/*
 * Checks the portable WSystem helpers against fixed tables and known results, then the DialogArray
 * that is refreshed from a DialogSet. The helper tests start their outputs from stale or nonzero
 * values where an untouched output could pass for a right one. The dialog tests use small integers
 * as window handles and compare the whole offered list through offered(), so both order and length
 * count.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <string>
#include <vector>

#include "dialog_array.h"
#include "sorbel.h"

namespace {

TEST(WSystemUtilities, PathTexts) {
  struct Case {
    const char* path;
    const char* extension;
    const char* folder;
    const char* name;
  } cases[] = {
      {"archive.tar.gz", "gz", "", "archive.tar.gz"},
      {"README", "", "", "README"},
      {"C:\\dir\\file.txt", "txt", "C:\\dir", "file.txt"},
      {"/usr/lib/x.so", "so", "/usr/lib", "x.so"},
      {"/file", "", "", "/file"},  // the first character is never the separator
      {"dir.d/name", "d/name", "dir.d", "name"},
      {"dir\\", "", "dir", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Not empty at the start, so an expected empty result must really have been written.
    WString out("stale");
    WSystem::extractFileExtension(c.path, out);
    EXPECT_STREQ(out, c.extension);
    WSystem::extractPath(c.path, out, false);
    EXPECT_STREQ(out, c.folder);
    WSystem::extractPath(c.path, out, true);
    EXPECT_STREQ(out, c.name);
  }
  // The two modes differ for an empty path: asking for the name keeps the old text, asking for the
  // folder clears it.
  WString untouched("kept");
  WSystem::extractPath("", untouched, true);
  EXPECT_STREQ(untouched, "kept");
  WSystem::extractPath("", untouched, false);
  EXPECT_STREQ(untouched, "");
}

TEST(WSystemUtilities, TimeConversions) {
  uint64_t ft = 0, s = 1;
  WSystem::cTime2WindowsTime(0, ft);
  EXPECT_EQ(ft, 116444736000000000ull);
  WSystem::windowsTime2CTime(ft, s);
  EXPECT_EQ(s, 0u);
  WSystem::cTime2WindowsTime(1700000000, ft);
  // 9999999 ticks is one short of a full second, so the result must not move on.
  WSystem::windowsTime2CTime(ft + 9999999, s);  // the quotient is cut
  EXPECT_EQ(s, 1700000000u);
}

TEST(WSystemUtilities, Crc32InPieces) {
  // The caller starts from all ones and inverts at the end; feeding "ab" and then "c" must match
  // "abc" in one call.
  uint32_t v = 0xFFFFFFFF;
  WSystem::calcCRC32("abc", 3, v);
  EXPECT_EQ(~v, 0x352441C2u);
  v = 0xFFFFFFFF;
  WSystem::calcCRC32("ab", 2, v);
  WSystem::calcCRC32("c", 1, v);
  EXPECT_EQ(~v, 0x352441C2u);
  v = 0xFFFFFFFF;
  WSystem::calcCRC32("123456789", 9, v);
  EXPECT_EQ(~v, 0xCBF43926u);
  // No bytes leave the state as it was, whatever it is.
  v = 7;
  WSystem::calcCRC32("", 0, v);
  EXPECT_EQ(v, 7u);
}

TEST(WSystemUtilities, RoundingHalvesAwayFromZero) {
  struct Case {
    double value;
    int digits;
    double want;
  } cases[] = {{2.345, 2, 2.35}, {-2.345, 2, -2.35}, {2.5, 0, 3.0},  {-2.5, 0, -3.0},
               {2.344, 2, 2.34}, {0.0, 3, 0.0},      {1234.5, -1, 1230.0}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(WSystem::round(c.value, c.digits), c.want) << c.value << " " << c.digits;
    // The same cases go through the float overload, compared at float precision.
    const float f = static_cast<float>(c.value);
    EXPECT_FLOAT_EQ(WSystem::round(f, c.digits), static_cast<float>(c.want)) << c.value;
  }
  // float2Int follows the processor's mode: ties to even by default.
  EXPECT_EQ(WSystem::float2Int(2.5f), 2);
  EXPECT_EQ(WSystem::float2Int(3.5f), 4);
  EXPECT_EQ(WSystem::float2Int(-2.5f), -2);
  EXPECT_EQ(WSystem::float2Int(2.6f), 3);
  // The mode belongs to the whole thread, so it is set back below before other tests run.
  std::fesetround(FE_DOWNWARD);
  EXPECT_EQ(WSystem::float2Int(2.9f), 2);
  std::fesetround(FE_TONEAREST);
}

std::vector<uintptr_t> offered(const sorbel::DialogArray& a) {
  std::vector<uintptr_t> out;
  for (uint32_t i = 0; i < a.size(); ++i) out.push_back(a[i]);
  return out;
}

// Puts a window in only if it is not there yet, so a repeated add leaves the set unchanged.
void addDialog(sorbel::DialogSet& set, uint32_t w) {
  if (set.get(w) == nullptr) set.put(w, w, false);
}

TEST(DialogArray, MainWindowFirstThenTheDialogsInOrderUpToSixteen) {
  sorbel::DialogSet set;
  sorbel::DialogArray array(1);
  EXPECT_FALSE(array.refresh(set));  // an empty set counts as seen
  EXPECT_EQ(offered(array), std::vector<uintptr_t>{1});

  for (uint32_t w = 100; w < 120; ++w) addDialog(set, w);
  addDialog(set, 100);  // twice: one entry
  EXPECT_EQ(set.size(), 20u);
  EXPECT_TRUE(array.refresh(set));
  std::vector<uintptr_t> want{1};
  // The main window takes one of the sixteen places, which leaves fifteen for dialogs: 100 to 114
  // of the twenty.
  for (uint32_t w = 100; w < 115; ++w) want.push_back(w);
  EXPECT_EQ(offered(array), want);
  EXPECT_FALSE(array.refresh(set));

  // A close and an open between two messages keep the old array, stale handle and all.
  set.remove(100);
  addDialog(set, 200);
  EXPECT_FALSE(array.refresh(set));
  EXPECT_EQ(offered(array), want);

  // Now the set shrinks from 20 to 19, and the refresh picks up both removals: the first fifteen
  // left are 102 to 116, so 200 is not reached.
  set.remove(101);
  EXPECT_TRUE(array.refresh(set));
  want = {1};
  for (uint32_t w = 102; w < 117; ++w) want.push_back(w);
  EXPECT_EQ(offered(array), want);
}

TEST(DialogArray, WithoutAMainWindowAllSixteenAreDialogs) {
  sorbel::DialogSet set;
  for (uint32_t w = 1; w <= 3; ++w) addDialog(set, w);
  // Zero means no main window, so the array starts empty and the first place goes to a dialog.
  sorbel::DialogArray array(0);
  EXPECT_EQ(array.size(), 0u);
  EXPECT_TRUE(array.refresh(set));
  EXPECT_EQ(offered(array), (std::vector<uintptr_t>{1, 2, 3}));
  // Emptying the set after it held dialogs is a change, unlike the empty set at the start of the
  // test above.
  set.removeAll();
  EXPECT_TRUE(array.refresh(set));
  EXPECT_EQ(array.size(), 0u);
}

}  // namespace
