// The package reader, the payload decoder, the placeholders and the uninstaller writer, natively
// and under Wine (where the placeholders read the Win32 environment).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "package.h"
#include "placeholders.h"
#include "test_packages.h"

namespace setup {
namespace {

using test::Bytes;
using test::PackageBytes;
using test::operator+;
using test::operator+=;

// Runs each input through expandPlaceholders and checks both the text and the returned length.
// Unknown names vanish, while an unclosed "$(" or a single "%" stays as text.
TEST(Placeholders, Table) {
  setProcessVariable("VELUNOR_SETUP_TEST_VAR", "value");
  // Set but empty: this has to expand to nothing, unlike an unset variable, which makes the call
  // fail.
  setProcessVariable("VELUNOR_SETUP_TEST_EMPTY", "");
  ProcessEnvironment env("C:\\sys");
  // Filled by position, in the order program, vendor, vendorFolder, programFolder, version,
  // installFolder.
  PlaceholderValues v{"Prog", "Vend", "VendDir", "ProgDir", "1.2", "C:\\Install"};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"$(PROGRAM)|$(VENDOR)|$(VENDORPATH)|$(PROGRAMPATH)|$(VERSION)",
       "Prog|Vend|VendDir|ProgDir|1.2"},
      {"$(INSTALLPATH)\\$(UNINSTALLER)", "C:\\Install\\remove.exe"},
      {"a$(NOSUCH)b", "ab"},
      {"$()", ""},
      {"cost $5 $x", "cost $5 $x"},
      {"end$", "end$"},
      {"open $(PROGRAM", "open $(PROGRAM"},
      {"%VELUNOR_SETUP_TEST_VAR%\\x", "value\\x"},
      {"[%VELUNOR_SETUP_TEST_EMPTY%]", "[]"},
      {"100% sure", "100% sure"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(expandPlaceholders(c.in, out, v, env), static_cast<int>(std::strlen(c.out))) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }

  std::string out;
  // Must be above 0: -1 would mean a missing variable, and 0 an empty folder.
  ASSERT_GT(expandPlaceholders("$(SYSTEMPATH)", out, v, env), 0);
#ifdef _WIN32
  // The system's own folder, whatever the given text.
  EXPECT_NE(out, "C:\\sys");
  EXPECT_NE(out.find("system32"), std::string::npos) << out;
#else
  EXPECT_EQ(out, "C:\\sys");
#endif
}

// The two ways an expansion falls short: an unset variable stops it with -1, while text that is
// too long is cut and still counts as success.
TEST(Placeholders, MissingVariableAndCut) {
  setProcessVariable("VELUNOR_SETUP_TEST_UNSET", nullptr);
  ProcessEnvironment env;
  PlaceholderValues v;
  v.program = std::string(200, 'p');
  std::string out, missing;
  EXPECT_EQ(expandPlaceholders("a%VELUNOR_SETUP_TEST_UNSET%b", out, v, env, &missing), -1);
  // The name is reported without its percent signs, ready for the error message.
  EXPECT_EQ(missing, "VELUNOR_SETUP_TEST_UNSET");

  // A value that would carry the text past 260 characters is cut inside it.
  EXPECT_EQ(expandPlaceholders(std::string(100, 'x') + "$(PROGRAM)tail", out, v, env), 260);
  EXPECT_EQ(out, std::string(100, 'x') + std::string(160, 'p'));
}

TEST(PackageHeader, FieldsAndUninstallerHeader) {
  Header::Fields f;
  f.program = "Ostravin with PHP 8.0.3";
  f.programFolder = "Ostravin with PHP 8.0.3";
  f.version = "1.0";
  f.vendor = std::string(80, 'v');  // longer than its field: cut, still terminated
  f.count = 150;
  const Header h = Header::make(f);
  EXPECT_TRUE(h.magicOk());
  EXPECT_FALSE(h.uninstaller());
  EXPECT_EQ(h.program(), "Ostravin with PHP 8.0.3");
  // The field is 64 bytes wide: 63 characters and the zero.
  EXPECT_EQ(h.vendor(), std::string(63, 'v'));
  EXPECT_EQ(h.count(), 150);
  EXPECT_FALSE(h.showSuccess());

  // The setup header had showSuccess off, so the check below proves that forUninstaller turns it
  // on.
  const Header u = h.forUninstaller();
  EXPECT_TRUE(u.uninstaller());
  EXPECT_TRUE(u.showSuccess());
  // Everything else is the setup's.
  for (size_t i = 0; i < kHeaderSize; ++i)
    if (i != 10 && i != 275) {
      ASSERT_EQ(u.raw[i], h.raw[i]) << i;
    }

  Header bad = h;
  // Byte 7 is the zero that ends "PACKAGE". Changing it leaves the seven letters intact, so this
  // fails only if the terminator is compared as well.
  bad.raw[7] = 'X';
  EXPECT_FALSE(bad.magicOk());
}

// The list ends at the end of the file, not at the count, and the size fields follow only the
// entries that carry data.
TEST(PackageEntries, ReadInStepWithoutTheCount) {
  // The count says 1 although four entries follow; a reader that trusted it would stop after the
  // first.
  PackageBytes p(Header::Fields{.program = "P", .count = 1});
  p.entry(NO_PAYLOAD | START_MENU_ENTRY, "Uninstall", "$(UNINSTALLER)");
  p.entry(SHELL_LINK, "C:\\target.exe", "link.lnk");
  p.entry(0, "*", "a.txt").stored("hello");
  // An empty file still has its two size fields, and readPayload must answer success for it. The
  // high flag bits don't affect whether data follows.
  p.entry(0xD2000100, "*", "b.txt").stored("");
  MemoryFile f(p.bytes);
  Header h;
  ASSERT_TRUE(readHeader(f, h));
  ASSERT_TRUE(f.seek(kEntriesOffset));
  std::vector<std::string> seen;
  for (;;) {
    EntryHead e;
    const ReadStatus st = readEntryHead(f, e);
    // The one regular way out of the loop. If a payload were skipped or read where there is none,
    // the next head would start at the wrong byte and the checks here would fail.
    if (st == ReadStatus::End) break;
    ASSERT_EQ(st, ReadStatus::Ok);
    seen.push_back(e.name() + "|" + e.path());
    // The second argument is false because this is a setup package; in an uninstaller package no
    // entry carries data.
    if (carriesData(e.flags, false)) {
      Payload pl;
      ASSERT_EQ(readPayload(f, pl), nullptr);
      // The entry was already added to seen, so a size of 3 means a.txt, the one with content.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(pl.data.get()), pl.size),
                seen.size() == 3 ? "hello" : "");
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Uninstall|$(UNINSTALLER)", "C:\\target.exe|link.lnk",
                                            "*|a.txt", "*|b.txt"}));
}

// Each tail begins with four valid flag bytes, so the failure has to come from the name or path
// behind them. The name of 261 bytes is there in full, which leaves the limit of 260 as the reason
// for its refusal.
TEST(PackageEntries, CorruptHeads) {
  struct Case {
    const char* what;
    Bytes tail;
  } cases[] = {
      {"name length 0", test::le32(0) + test::le32(0)},
      {"name length 261", test::le32(0) + test::le32(261) + Bytes(261, 'a')},
      {"name without its zero", test::le32(0) + test::le32(3) + Bytes{'a', 'b', 'c'}},
      {"file ends inside the name", test::le32(0) + test::le32(10) + Bytes{'a', 'b'}},
      {"path missing", test::le32(0) + test::le32(2) + Bytes{'a', 0}},
  };
  for (const auto& c : cases) {
    PackageBytes p(Header::Fields{.program = "P"});
    p.bytes += c.tail;
    MemoryFile f(p.bytes);
    // readHeader isn't called here, so the file has to be moved to the first entry by hand.
    f.seek(kEntriesOffset);
    EntryHead e;
    EXPECT_EQ(readEntryHead(f, e), ReadStatus::Corrupt) << c.what;
  }
  // Up to three stray bytes after the last entry end the list.
  PackageBytes p(Header::Fields{.program = "P"});
  // One byte short of a flags field, which readEntryHead takes as the end and not as corruption.
  p.bytes += Bytes{1, 2, 3};
  MemoryFile f(p.bytes);
  f.seek(kEntriesOffset);
  EntryHead e;
  EXPECT_EQ(readEntryHead(f, e), ReadStatus::End);
}

// Payloads as the encoder writes them (with and without an end marker), and every way a payload
// can be bad.
TEST(PackagePayload, DecodeAndFailures) {
  const std::string text = test::kLzmaText;
  struct Case {
    const char* what;
    Bytes data;
    const char* error;
  } cases[] = {
      {"lzma with end mark", test::payload(test::kLzmaEndMark, text.size()), nullptr},
      {"lzma without end mark", test::payload(test::kLzmaNoEndMark, text.size()), nullptr},
      {"stored", test::le32(0) + test::le32(text.size()) + Bytes(text.begin(), text.end()),
       nullptr},
      {"size fields cut off", test::le32(10) + Bytes{1, 2}, kCorruptRead},
      {"stored data cut off", test::le32(0) + test::le32(100) + Bytes(99, 'a'), kCorruptRead},
      {"packed data cut off", test::le32(test::kLzmaEndMark.size() + 1) + test::le32(text.size()) +
                                  test::kLzmaEndMark,
       kCorruptRead},
      {"packed size below 5", test::le32(4) + test::le32(1) + Bytes{0x5d, 0, 0, 1}, kCorruptDecode},
      {"stream that needs more input",
       test::payload(Bytes(test::kLzmaNoEndMark.begin(), test::kLzmaNoEndMark.end() - 6),
                     text.size()),
       kCorruptDecode},
      {"size beyond what the stream holds", test::payload(test::kLzmaEndMark, text.size() + 5),
       kCorruptDecode},
      {"bad properties", test::payload(Bytes{0xff, 0, 0, 1, 0} +
                                           Bytes(test::kLzmaEndMark.begin() + 5,
                                                 test::kLzmaEndMark.end()),
                                       text.size()),
       kCorruptDecode},
  };
  for (const auto& c : cases) {
    // The file holds the payload alone, so reading starts directly at the size fields.
    MemoryFile f(c.data);
    Payload p;
    const char* err = readPayload(f, p);
    if (!c.error) {
      ASSERT_EQ(err, nullptr) << c.what;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(p.data.get()), p.size), text) << c.what;
    } else {
      // Compares the text and not the pointer; "(none)" stands in for nullptr so that an
      // unexpected success prints clearly.
      EXPECT_STREQ(err ? err : "(none)", c.error) << c.what;
    }
  }
}

// Compares the writer's output with bytes put together by hand, so an error shared by writer and
// reader can't hide.
TEST(UninstallerWriter, ImageHeaderAndEntriesAsRead) {
  const Header h = Header::make({.program = "P", .version = "2", .count = 7});
  const Bytes image(kImageSize, 0xAB);
  MemoryFile out;
  UninstallerWriter w(out);
  ASSERT_TRUE(w.begin(image.data(), kImageSize, h));
  EntryHead e;
  // Bits outside the EntryFlag values must be passed on too.
  e.flags = RUN_HIDDEN | 0xD2000000;
  // The explicit length is needed because construction from the literal alone would stop at the
  // inner zero. name() gives just "svc", so writing that instead of rawName would lose the last 5
  // bytes.
  e.rawName = std::string("svc\0junk", 8);  // kept byte for byte, the length too
  // 14 characters and the terminating zero, which the stored length includes.
  e.rawPath = std::string("firststart.bat\0", 15);
  ASSERT_TRUE(w.addEntry(e));

  const Header u = h.forUninstaller();
  const Bytes expected = image + Bytes(u.raw, u.raw + kHeaderSize) +
                         test::le32(RUN_HIDDEN | 0xD2000000) + test::le32(8) +
                         Bytes{'s', 'v', 'c', 0, 'j', 'u', 'n', 'k'} + test::le32(15) +
                         test::text("firststart.bat");
  EXPECT_EQ(out.bytes(), expected);
}

}  // namespace
}  // namespace setup
