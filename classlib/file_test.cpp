// Files, directory listings and settings files, natively and under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sorbel.h"

namespace {

namespace stdfs = std::filesystem;

// Gives each test its own directory, named after the test, so that tests do not see each other's
// files. It is cleared before the test too, in case an earlier run stopped before TearDown.
class Files : public ::testing::Test {
protected:
  void SetUp() override {
    dir = stdfs::temp_directory_path() /
          ("sorbel-files-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
  }
  void TearDown() override { stdfs::remove_all(dir); }

  std::string path(const char* name) const { return (dir / name).string(); }
  std::string put(const char* name, const std::string& bytes) const {
    // The temporary stream is destroyed at the end of this statement, so the bytes are written and
    // the file is closed before the path is returned. Binary mode keeps "\r\n" and "\n" as given
    // on Windows.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return path(name);
  }
  std::string contents(const char* name) const {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  stdfs::path dir;
};

// The last line has no line feed but still counts as a line. After it readln must go on returning
// false, which is why it is called twice at the end.
TEST_F(Files, LinesWithAndWithoutStrippingTheCarriageReturn) {
  const std::string p = put("ab.txt", "a\r\nb");
  for (bool strip : {true, false}) {
    WFile f(p.c_str());
    WString line;
    ASSERT_TRUE(f.readln(line, strip));
    EXPECT_EQ(std::string(line), strip ? "a" : "a\r");
    ASSERT_TRUE(f.readln(line, strip));
    EXPECT_STREQ(line, "b");
    EXPECT_FALSE(f.readln(line, strip));
    EXPECT_FALSE(f.readln(line, strip));
  }
}

// A line of 300 characters checks that pieces are joined, and that the bytes read ahead after the
// line feed are given back.
TEST_F(Files, LongLinesComeWholeAndReadsContinueAfterALine) {
  const std::string longLine(300, 'x');
  const std::string p = put("long.txt", longLine + "\nrest");
  WFile f(p.c_str());
  WString line;
  ASSERT_TRUE(f.readln(line, true));
  EXPECT_EQ(std::string(line), longLine);
  // 300 characters and the line feed are used up, so the position is 301 even though the file was
  // read further.
  EXPECT_EQ(f.getPos(), 301u);
  f.mark();
  char buf[4];
  EXPECT_EQ(f.read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "rest");
  // After the four bytes of "rest" both position and size are 305.
  EXPECT_TRUE(f.isEOF());
  f.reset();
  EXPECT_EQ(f.getPos(), 301u);
  EXPECT_EQ(f.readByte(), 'r');
}

TEST_F(Files, AShortReadIsTheEndWithTheBytesThatCame) {
  const std::string p = put("four.bin", "1234");
  WFile f(p.c_str());
  char buf[10] = {};
  // Ten bytes are asked for and four exist: read throws, yet the four are in the buffer and
  // getEOFBytes tells how many.
  EXPECT_THROW(f.read(buf, 10), WEOFException);
  EXPECT_EQ(f.getEOFBytes(), 4u);
  EXPECT_EQ(std::string(buf, 4), "1234");
  // The end is remembered, so this read gets nothing and the count drops from 4 to 0.
  EXPECT_THROW(f.readByte(), WEOFException);
  EXPECT_EQ(f.getEOFBytes(), 0u);
  f.setPos(1);
  EXPECT_EQ(f.readByte(), '2');  // moving back reaches the data again
  EXPECT_EQ(f.getSize(), 4u);
}

TEST_F(Files, OpenFailures) {
  const std::string missing = path("missing.txt");
  try {
    WFile f(missing.c_str());
    FAIL() << "opened";
  } catch (const WFileException&) {
    FAIL() << "a missing file is not a WFileException";
  } catch (const WFileNotFoundException& e) {
    EXPECT_EQ(std::string(e.getMessage()), "File not found: " + missing);
    // The system's code must survive the building of the message.
    EXPECT_NE(e.getSysErrCode(), 0u);
  }
  // 260 characters need 261 UTF-16 units with the terminator: one too many.
  const std::string prefix = dir.string() + "/";
  const std::string tooLong = prefix + std::string(260 - prefix.size(), 'n');
  ASSERT_EQ(tooLong.size(), 260u);
  WFile f;
  try {
    f.open(tooLong.c_str(), WFile::MODE_READ);
    FAIL() << "opened";
  } catch (const WFileException& e) {
    EXPECT_EQ(e.getId(), -2);
    EXPECT_EQ(std::string(e.getMessage()), "Cannot open file: " + tooLong);
  }
  // The failed open must leave the object without a handle, and usable for the next attempt.
  EXPECT_FALSE(f.isOpen());
  // One unit fewer fits, and is simply not there.
  EXPECT_THROW(f.open(tooLong.substr(0, 259).c_str(), WFile::MODE_READ), WFileNotFoundException);
}

// The inner blocks matter: each WFile is closed by its destructor before contents reads the file
// back.
TEST_F(Files, CreateTruncatesOrAppends) {
  const std::string p = put("log.txt", "old\r\n");
  {
    WFile f;
    f.create(p.c_str(), true);
    // Appending starts after the five bytes of "old\r\n".
    EXPECT_EQ(f.getPos(), 5u);
    // Three characters and the two of the line ending.
    EXPECT_EQ(f.writeln("new"), 5u);
    EXPECT_STREQ(f.getFilename(), p.c_str());
  }
  EXPECT_EQ(contents("log.txt"), "old\r\nnew\r\n");
  {
    WFile f;
    f.create(p.c_str(), false);
    EXPECT_EQ(f.write("x"), 1u);
    WFileInfo info;
    f.getFileInfo(info);
    EXPECT_EQ(info.getFileSize(), 1);
    // getFileInfo reports this type whatever the file is.
    EXPECT_EQ(info.getFileType(), 128u);
    EXPECT_EQ(std::string(info.getFilename()), p);
    EXPECT_GT(info.getTimeLastModified(), 1600000000u);
    EXPECT_GE(info.getTimeCreation(), 1600000000u);
  }
  EXPECT_EQ(contents("log.txt"), "x");

  // The path constructor opens for reading, so the write has to be refused.
  WFile readOnly(p.c_str());
  EXPECT_THROW(readOnly.write("y"), WFileException);
}

// Two objects share one handle and so one file position; the wrapper may use the handle but must
// not close it, neither by close nor in its destructor.
TEST_F(Files, AWrappedHandleThatIsNotClosableStaysOpen) {
  const std::string p = put("w.txt", "one\ntwo\n");
  WFile owner(p.c_str());
  {
    WFile wrapped(owner.getFileHandle(), true, false);
    WString line;
    // This readln moves the shared handle back to offset 4, just after "one\n", which is where the
    // owner goes on below.
    ASSERT_TRUE(wrapped.readln(line, true));
    EXPECT_STREQ(line, "one");
    wrapped.close();
    EXPECT_TRUE(wrapped.isOpen());
  }
  EXPECT_TRUE(owner.isOpen());
  WString line;
  ASSERT_TRUE(owner.readln(line, true));  // the same file, still open, after the first line
  EXPECT_STREQ(line, "two");

  FILE* s = owner.getFileStream();
  ASSERT_NE(s, nullptr);
  // The stream is made once and then handed out again.
  EXPECT_EQ(owner.getFileStream(), s);
  owner.close();  // closes the stream and the handle with it
  EXPECT_FALSE(owner.isOpen());
}

// Matching ignores case, as "b.TXT" shows, and covers the whole name, so "sub.txt.d" does not
// match "*.txt".
TEST_F(Files, DirectoryEntriesMatchWildcards) {
  put("a.txt", "1");
  put("b.TXT", "22");
  put("c.log", "333");
  stdfs::create_directory(dir / "sub.txt.d");

  auto list = [](const std::string& folder, const char* pattern) {
    std::vector<std::string> names;
    WDirectoryEntries entries(folder.c_str(), pattern);
    WFileInfo info;
    while (entries.nextEntry(info)) names.emplace_back(info.getFilename());
    // Sorted so that the checks do not depend on the order in which the system lists entries.
    std::sort(names.begin(), names.end());
    return names;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(list(dir.string(), "*.txt"), (V{"a.txt", "b.TXT"}));
  EXPECT_EQ(list(dir.string(), "*.*"), (V{".", "..", "a.txt", "b.TXT", "c.log", "sub.txt.d"}));
  EXPECT_EQ(list(dir.string(), "?.log"), (V{"c.log"}));
  EXPECT_EQ(list(dir.string(), "*.none"), V{});
  // A folder that does not exist gives an empty list and no exception.
  EXPECT_EQ(list(path("missing"), "*.*"), V{});

  WDirectoryEntries one(dir.string().c_str(), "c.log");
  WFileInfo info;
  ASSERT_TRUE(one.nextEntry(info));
  EXPECT_EQ(info.getFileSize(), 3);
  EXPECT_EQ(info.getFileType() & 0x10, 0u);
  EXPECT_FALSE(one.nextEntry(info));
}

// Each text is read, checked key by key, then saved and compared as a whole, which also fixes the
// order of the keys. The table covers trimming, skipped lines, a separator inside a value, a
// repeated key, and an empty key or value.
TEST_F(Files, SettingsFileTable) {
  struct Case {
    const char* separator;
    const char* text;
    std::vector<std::pair<std::string, std::string>> pairs;
  } cases[] = {
      {"=", "  name = Demo  \n", {{"name", "Demo"}}},
      {" = ", "a = b\r\n", {{"a", "b"}}},
      {"=", "# comment\n\t\n no separator\nk=1\n", {{"k", "1"}}},
      {"=", "path=C:\\a=b\n", {{"path", "C:\\a=b"}}},
      {"=", "k=1\nj=3\nk=2", {{"k", "2"}, {"j", "3"}}},
      {"=", "=v\nx=\n", {{"", "v"}, {"x", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string in = put("in.ini", c.text);
    WInitFile ini;
    ini.open(in.c_str(), c.separator);
    std::string want;
    for (const auto& [k, v] : c.pairs) {
      EXPECT_TRUE(ini.isParam(k.c_str()));
      EXPECT_EQ(std::string(ini.getValue(k.c_str(), "?")), v);
      // Saved lines end in "\r\n" whatever the input used.
      want += k + c.separator + v + "\r\n";
    }
    ini.save(path("out.ini").c_str(), c.separator);
    EXPECT_EQ(contents("out.ini"), want);
  }
}

TEST_F(Files, SettingsValuesAndRoundTrip) {
  WInitFile ini;
  ini.putValue("flag1", "YES");
  ini.putValue("flag2", "1");
  ini.putValue("n1", "12abc");
  ini.putValue("n2", "abc");
  ini.putValue("n3", "-7");
  ini.putValue("real", 2.5, 2);
  ini.putValue("on", true);
  ini.putValue("i", -3);
  ini.putValue("u", 4000000000ul);
  ini.putValue("n1", "13");  // keeps its place
  EXPECT_TRUE(ini.getFlagValue("flag1", false));
  // Any stored text other than true, on or yes is false; the default of true applies only to a
  // missing key.
  EXPECT_FALSE(ini.getFlagValue("flag2", true));
  EXPECT_TRUE(ini.getFlagValue("missing", true));
  EXPECT_EQ(ini.getIntValue("n1", 0), 13);
  // A value without digits reads as 0, not as the default.
  EXPECT_EQ(ini.getIntValue("n2", 5), 0);
  EXPECT_EQ(ini.getIntValue("n3", 0), -7);
  EXPECT_EQ(ini.getIntValue("missing", 5), 5);
  WInitFile blanks;
  blanks.putValue("n", "  +8x");
  EXPECT_EQ(blanks.getIntValue("n", 0), 8);
  EXPECT_STREQ(ini.getValue("real", ""), "2.50");
  EXPECT_STREQ(ini.getValue("on", ""), "true");
  EXPECT_STREQ(ini.getValue("u", ""), "4000000000");
  EXPECT_STREQ(ini.getValue("missing", "dflt"), "dflt");

  const std::string p = path("round.ini");
  ini.save(p.c_str(), " = ");
  const std::string written = contents("round.ini");
  // The three lines have 13, 11 and 9 characters, 33 together; n1 stands in its first place with
  // its later value.
  EXPECT_EQ(written.substr(0, 33), "flag1 = YES\r\nflag2 = 1\r\nn1 = 13\r\n");
  EXPECT_TRUE(written.ends_with("u = 4000000000\r\n"));
  WInitFile back;
  back.open(p.c_str(), " = ");
  back.save(path("again.ini").c_str(), " = ");
  // Reading a saved file and saving it again must give the same bytes.
  EXPECT_EQ(contents("again.ini"), written);

  WInitFile copy(back);
  WInitFile assigned;
  assigned.putValue("gone", "1");
  assigned = back;
  EXPECT_FALSE(assigned.isParam("gone"));
  assigned.save(path("assigned.ini").c_str(), " = ");
  EXPECT_EQ(contents("assigned.ini"), written);

  // The file fails to open before the table is touched, so the old values are still there.
  EXPECT_THROW(back.open(path("missing.ini").c_str(), "="), WFileNotFoundException);
  EXPECT_EQ(back.getIntValue("n1", 0), 13);
  back.close();
  EXPECT_FALSE(back.isParam("n1"));
}

}  // namespace
