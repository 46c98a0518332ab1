/*
 * Tests how exceptions render, capture the system's error and chain, and how the memory calls
 * fail. The exception tests set the current error first and then construct, so the code to expect
 * is known. The memory tests ask for more than the heap gives, then check the message and that the
 * earlier content survives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform.h"
#include "sorbel.h"

#if defined(__SANITIZE_ADDRESS__)
// A refused allocation comes back as null, and the heap is as large as a 32-bit process's
// (under Wine, scripts/wine-run limits the address space the same way).
extern "C" const char* __asan_default_options() {
  // The limit of 2048 MB is 2147483648 bytes, below the 3000000000 the tests request. Without the
  // first option the sanitizer would end the process instead of returning null.
  return "allocator_may_return_null=1:max_allocation_size_mb=2048";
}
#endif

namespace {

std::string str(const WString& s) { return std::string(s, s.length()); }

// More than a 32-bit process's heap can give.
constexpr uint32_t kRefused = 3000000000u;

// These constructors capture no system error, so the code is 0 in each line.
TEST(WException, RendersNameMessageIdAndCode) {
  EXPECT_EQ(str(WException("x", 5).toString()), "WException: x (id=5, syserr=00000000h)");
  WException plain;
  EXPECT_EQ(plain.getId(), 0);
  EXPECT_STREQ(plain.getName(), "WException");
  EXPECT_EQ(plain.getMessage().length(), 0u);
  EXPECT_EQ(str(WException("only").toString()), "WException: only (id=0, syserr=00000000h)");
}

// Constructs the subclasses with a current error of 5. Constructors without an id parameter give
// -1, and WBitmapException records 0 instead of the error.
TEST(WException, SubclassesNameThemselvesAndCaptureTheError) {
  struct Case {
    const char* name;
    // Returns the base by value, which cuts the subclass off; name, id and code survive because
    // they are base members.
    std::function<WException()> make;
    int32_t id;
    // Chooses which of the two error sources is set before the exception is made.
    bool socket;
    bool captures;
  };
  const Case cases[] = {
      {"WMemoryException", [] { return WMemoryException("m"); }, -1, false, true},
      {"WMemoryException", [] { return WMemoryException("m", 3); }, 3, false, true},
      {"WSystemException", [] { return WSystemException("m"); }, -1, false, true},
      {"WSystemException", [] { return WSystemException("m", 3); }, 3, false, true},
      {"WThreadException", [] { return WThreadException("m", 3); }, 3, false, true},
      {"WDialogException", [] { return WDialogException("m", 3); }, 3, false, true},
      {"WFileException", [] { return WFileException("m", 3); }, 3, false, true},
      {"WFileNotFoundException", [] { return WFileNotFoundException("m"); }, -1, false, true},
      {"WEOFException", [] { return WEOFException("m"); }, -1, false, true},
      {"WDateException", [] { return WDateException("m", 3); }, 3, false, true},
      {"WFontException", [] { return WFontException("m"); }, -1, false, true},
      {"WPaletteException", [] { return WPaletteException("m"); }, -1, false, true},
      {"WBitmapException", [] { return WBitmapException("m"); }, -1, false, false},
      {"WControlException", [] { return WControlException("m", 3); }, 3, false, true},
      {"WImageListException", [] { return WImageListException("m", 3); }, 3, false, true},
      {"WMenuException", [] { return WMenuException("m", 3); }, 3, false, true},
      {"WSocketException", [] { return WSocketException("m", 3); }, 3, true, true},
      {"WUnknownHostException", [] { return WUnknownHostException("m", 3); }, 3, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.socket)
      sorbel::setLastSocketError(5);
    else
      sorbel::setLastError(5);
    WException e = c.make();
    EXPECT_STREQ(e.getName(), c.name);
    EXPECT_EQ(e.getId(), c.id);
    EXPECT_EQ(e.getSysErrCode(), c.captures ? 5u : 0u);
    EXPECT_EQ(str(e.toString()), std::string(c.name) + ": m (id=" + std::to_string(c.id) +
                                     ", syserr=0000000" + (c.captures ? "5" : "0") + "h)");
  }
}

TEST(WException, ChainPrintsInnermostFirstAndKeepsTheCode) {
  sorbel::setLastError(2);
  WFileException inner("inner", -3);
  // Cleared so that the 2 found at the end can only come from inner, passed on from cause to
  // cause.
  sorbel::setLastError(0);
  WException middle(inner, "middle", -4);
  WException outer(middle, "outer", -5);

  EXPECT_EQ(str(middle.getMessage()),
            "WFileException: inner (id=-3, syserr=00000002h)\r\n   ->middle");
  // outer renders middle's full line, which already contains inner's, so two prefixes stand before
  // inner's own name.
  EXPECT_EQ(str(outer.toString()),
            "WException: WException: WFileException: inner (id=-3, syserr=00000002h)\r\n"
            "   ->middle (id=-4, syserr=00000002h)\r\n"
            "   ->outer (id=-5, syserr=00000002h)");
  EXPECT_STREQ(outer.getName(), "WException");
  EXPECT_EQ(outer.getId(), -5);
  EXPECT_EQ(outer.getSysErrCode(), 2u);
}

// toString() and getUserMessage() share one text, and the room the description leaves there limits
// the line rendered after it.
TEST(WException, ToStringAfterUserMessageIsCutToTheRoomLeft) {
  sorbel::setLastError(2);
  WFileException e("a message much longer than the description", -1);
  const WString& description = e.getUserMessage();
  uint32_t n = description.length();
  ASSERT_GT(n, 0u);
  const std::string full = "WFileException: a message much longer than the description "
                           "(id=-1, syserr=00000002h)";
  // Makes the cut visible: with a description as long as the line, nothing would be lost.
  ASSERT_LT(n, full.size());

  // A copy starts with a fresh text, an assigned exception takes the current one with its room.
  WFileException copy(e);
  WException assigned;
  assigned = e;
  EXPECT_EQ(str(copy.toString()), full);
  EXPECT_EQ(str(assigned.toString()), full.substr(0, n));
  EXPECT_EQ(assigned.getSysErrCode(), 2u);
  EXPECT_EQ(copy.getSysErrCode(), 2u);

  const WString& line = e.toString();
  // Both calls return the same object, so description now shows the rendered line.
  EXPECT_EQ(&line, &description);
  EXPECT_EQ(str(line), full.substr(0, n));
}

TEST(WException, UserMessageIsEmptyWithoutASystemText) {
  // Two codes that have no system text: no error at all, and a number the system doesn't know.
  for (uint32_t code : {0u, 0x20001234u}) {
    SCOPED_TRACE(code);
    sorbel::setLastError(code);
    WSystemException e("m");
    const WString& text = e.getUserMessage();
    EXPECT_EQ(text.length(), 0u);
    // The same text then holds the rendered line, with the full room.
    const WString& line = e.toString();
    EXPECT_EQ(&line, &text);
    EXPECT_EQ(str(text), "WSystemException: m (id=-1, syserr=" +
                             std::string(code ? "20001234" : "00000000") + "h)");
  }
}

TEST(WMemory, RefusedSizesThrowWithTheSizeInDecimal) {
  try {
    WMemory::allocMemory(kRefused);
    FAIL() << "allocated";
  } catch (const WMemoryException& e) {
    EXPECT_EQ(e.getId(), -2);
    EXPECT_EQ(str(e.getMessage()), "Out of memory. Cannot alloc 3000000000 bytes.");
  }

  auto* block = static_cast<char*>(WMemory::allocMemory(16));
  // Five bytes: the four letters and the terminator.
  std::memcpy(block, "kept", 5);
  try {
    // When the call throws, the assignment doesn't happen and block still points to the old
    // memory, which is then checked, grown and freed.
    block = static_cast<char*>(WMemory::reallocMemory(block, kRefused));
    FAIL() << "reallocated";
  } catch (const WMemoryException& e) {
    EXPECT_EQ(e.getId(), -2);
    EXPECT_EQ(str(e.getMessage()), "Out of memory. Cannot realloc 3000000000 bytes.");
  }
  EXPECT_STREQ(block, "kept");
  block = static_cast<char*>(WMemory::reallocMemory(block, 4096));
  EXPECT_STREQ(block, "kept");
  WMemory::freeMemory(block);
}

TEST(WMemory, StringGrowthThatFailsLeavesTheStringAsItWas) {
  WString s("keep");
  // With its terminator the second size needs 4294967296 bytes, one more than 32 bits can hold.
  for (uint32_t n : {kRefused, 0xffffffffu}) {
    SCOPED_TRACE(n);
    try {
      s.resize(n);
      FAIL() << "resized";
    } catch (const WMemoryException& e) {
      EXPECT_EQ(e.getId(), -2);
    }
    EXPECT_EQ(str(s), "keep");
    // Four characters and the terminator, so the recorded buffer size hasn't changed either.
    EXPECT_EQ(s.getBufLength(), 5u);
  }
  // The terminator's byte does not fit in 32 bits: the size is told as it is.
  try {
    WString().resize(0xffffffffu);
    FAIL() << "resized";
  } catch (const WMemoryException& e) {
    EXPECT_EQ(str(e.getMessage()), "Out of memory. Cannot alloc 4294967296 bytes.");
  }
}

}  // namespace
