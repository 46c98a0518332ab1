/*
 * Checks wing names, path resolution, the choice of notes file, every wording of the system
 * message, and the cut of long notes. The fixture gives each test its own temporary home and
 * palace paths and points HOME at that home. Only the home folder is created in advance, so a test
 * can begin with a missing palace and fill it with put. Within the longer tests the steps depend
 * on each other, because files written earlier stay in place.
 */
#include "app/ui/chat/mempalace.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "app/store/settings.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::ui {
namespace {

// The home and palace paths are built from tmp, and members are initialized in declaration order,
// so tmp must stay declared before them.
class MemPalace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::makeDirs(home));
    env.set("HOME", home);
  }
  // Creates the parent folders first, so a name such as "proj/notes.md" also creates the wing's
  // folder, and the first call creates the palace.
  void put(const std::string& rel, const std::string& text) {
    auto path = base::path::join(palace, rel);
    ASSERT_TRUE(platform::makeDirs(base::path::dir(path)));
    ASSERT_TRUE(platform::writeFileAtomic(path, text));
  }
  // Settings that lead to the fixture's palace; tests change single fields from here.
  store::Settings settings(std::string wing = "proj") {
    store::Settings s;
    s.MemPalaceEnabled = true;
    s.MemPalacePalacePath = palace;
    s.MemPalaceWing = std::move(wing);
    return s;
  }

  platform::TempDir tmp;
  std::string home = tmp.file("home");
  std::string palace = tmp.file("palace");
  platform::ScopedEnv env;
};

TEST_F(MemPalace, WingNames) {
  // In "  --a  b--  " the outer spaces are trimmed, each run of separators becomes one hyphen to
  // give "-a-b-", and the end hyphens go, which leaves "a-b". The accented letters are two bytes
  // each, and both bytes are dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"My Project_2.0", "my-project-2-0"}, {"  --a  b--  ", "a-b"}, {"caf\xC3\xA9 bar", "caf-bar"},
      {"\xC3\xA9\xC3\xA8 _.", ""},          {"a\\b", "a-b"},          {"x/y:z", "xyz"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(normalizeMemPalaceWing(in), want) << in;

  store::Settings s;
  // This wing has no usable character, so the working folder decides; its trailing slash must not
  // produce an empty name.
  s.MemPalaceWing = "\xC3\xA9\xC3\xA8";
  s.WorkingDir = "/work/Client Site/";
  EXPECT_EQ(resolveMemPalaceWing(s), "client-site");
  s.WorkingDir = "  ";
  EXPECT_EQ(resolveMemPalaceWing(s), "general");
}

TEST_F(MemPalace, Paths) {
  EXPECT_EQ(expandHomePath("  ~/notes "), home + "/notes");
  EXPECT_EQ(expandHomePath("~notes"), home + "/notes");
  EXPECT_EQ(expandHomePath("/abs/x"), "/abs/x");
  EXPECT_EQ(defaultMemPalacePath(), home + "/.mempalace/palace");
  store::Settings s;
  // No palace path is set here, so the default is expected.
  EXPECT_EQ(resolveMemPalacePath(s), home + "/.mempalace/palace");
  // An empty HOME counts as no home, so the default must move away from the fixture's home folder.
  env.set("HOME", "");
  EXPECT_TRUE(base::endsWith(defaultMemPalacePath(), "/.mempalace/palace"));
  EXPECT_FALSE(base::startsWith(defaultMemPalacePath(), home));
}

// Files are added from the lowest rank to the highest and none is removed, so each step shows that
// the new file beats all those already there. The first, "zeta.json", is no fixed candidate and is
// found only by the folder scan.
TEST_F(MemPalace, CandidateFilesInOrder) {
  // Each step adds a file that ranks higher than those before it.
  const char* order[] = {"zeta.json", "index.md", "context.md", "notes.md", "wake-up.md", "memory.md",
                         "proj/context.md", "proj/notes.md", "proj/wake-up.md", "proj/memory.md",
                         "proj.json", "proj.txt", "proj.md"};
  ASSERT_TRUE(platform::makeDirs(palace));
  auto none = findMemPalaceContextFile(palace, "proj");
  // An existing but empty folder is a success with an empty path, not an error.
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, "");
  for (const char* rel : order) {
    put(rel, "notes of " + std::string(rel));
    auto got = findMemPalaceContextFile(palace, "proj");
    ASSERT_TRUE(got.has_value()) << rel;
    EXPECT_EQ(*got, base::path::join(palace, rel));
  }
  // A folder named like a candidate is passed over.
  platform::TempDir other;
  ASSERT_TRUE(platform::makeDirs(other.file("memory.md")));
  ASSERT_TRUE(platform::writeFileAtomic(other.file("b.TXT"), "b"));
  ASSERT_TRUE(platform::writeFileAtomic(other.file("a.json"), "a"));
  ASSERT_TRUE(platform::writeFileAtomic(other.file("0.png"), "p"));
  // The scan goes by sorted name: "0.png" comes first but has the wrong extension, so "a.json" is
  // taken ahead of "b.TXT".
  EXPECT_EQ(findMemPalaceContextFile(other.path(), "w").value(), other.file("a.json"));
  // A palace path that is a file is that file; a missing one is no file.
  EXPECT_EQ(findMemPalaceContextFile(other.file("b.TXT"), "w").value(), other.file("b.TXT"));
  // A missing folder and a blank path both give a value, so value() also checks that no error was
  // returned.
  EXPECT_EQ(findMemPalaceContextFile(other.file("missing"), "w").value(), "");
  EXPECT_EQ(findMemPalaceContextFile("  ", "w").value(), "");
}

// Walks through the outcomes in the order the palace allows: off, folder missing, blank file, real
// notes, unreadable file, and a path that cannot be inspected.
TEST_F(MemPalace, MessageVariants) {
  store::Settings off = settings();
  off.MemPalaceEnabled = false;
  EXPECT_EQ(memPalaceSystemMessage(off), "");

  const std::string head = "Velunor MemPalace memory is enabled for this chat.\nResolved MemPalace path: " + palace +
                           "\nResolved MemPalace wing: proj";
  EXPECT_EQ(memPalaceSystemMessage(settings()),
            head + "\nNo MemPalace wake-up notes were found at the resolved path yet. Continue normally without "
                   "inventing hidden memory.");

  // The file holds only white space, so it is found but its trimmed text is empty.
  put("proj.md", "  \n ");
  EXPECT_EQ(memPalaceSystemMessage(settings()),
            head + "\nMemPalace note file " + palace + "/proj.md is empty. Continue normally.");

  put("proj.md", "\nLikes tea.\n");
  EXPECT_EQ(memPalaceSystemMessage(settings()),
            "Velunor MemPalace memory is enabled for this chat.\n\nResolved MemPalace path: " + palace +
                "\n\nResolved MemPalace wing: proj\n\nLoaded MemPalace wake-up notes from: " + palace +
                "/proj.md\n\nUse these notes as long-term user/project context when they fit, but still prefer the "
                "latest user instructions if they conflict.\n\nLikes tea.");

  // A notes "file" that cannot be read: a socket.
  platform::TempDir other;
  const std::string sock = other.file("proj.md");
  // A socket has a status and is not a folder, so the search accepts it, but it cannot be opened
  // for reading like a file. Unlike removed permissions, this also holds when the tests run as
  // root.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a small fixed array. The strict comparison leaves room for the ending zero byte,
  // which the zeroed addr supplies, and a failure stops the test before the copy.
  ASSERT_LT(sock.size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, sock.c_str(), sock.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  auto s = settings();
  s.MemPalacePalacePath = other.path();
  EXPECT_EQ(memPalaceSystemMessage(s), "Velunor MemPalace memory is enabled for this chat.\nResolved MemPalace path: " +
                                           other.path() + "\nResolved MemPalace wing: proj\nMemPalace notes were found at " +
                                           sock + " but could not be read. Continue without inventing hidden memory.");
  ::close(fd);

  // A palace path that cannot be inspected (a link to itself) is not the same as a missing one.
  const std::string loop = other.file("loop");
  // Following this link never ends, so the status call fails with an error other than "does not
  // exist", and the search reports it.
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  s.MemPalacePalacePath = loop;
  EXPECT_TRUE(base::endsWith(memPalaceSystemMessage(s),
                             "\nMemPalace notes could not be loaded cleanly, so continue without them rather than "
                             "inventing memory."));
}

TEST_F(MemPalace, LongNotesAreCutOnACharacterBoundary) {
  std::string text;
  while (text.size() < 20000) text += "\xE2\x82\xAC";  // three bytes each: 12,000 falls on a boundary
  text += "x";
  put("proj.md", "a" + text);  // shifted by one byte: 12,000 falls inside a character
  auto got = readMemPalaceTextFile(base::path::join(palace, "proj.md"));
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(base::endsWith(*got, "\n\n[MemPalace context trimmed]"));
  auto body = got->substr(0, got->size() - std::string("\n\n[MemPalace context trimmed]").size());
  // One byte for "a" and 3,999 characters of three bytes make 11,998. The next character would end
  // at 12,001, past the limit, so it is left out whole.
  EXPECT_EQ(body.size(), 11998u);
  EXPECT_TRUE(base::validUtf8(body));

  put("plain.txt", std::string(20000, 'n'));
  auto plain = readMemPalaceTextFile(base::path::join(palace, "plain.txt"));
  EXPECT_EQ(plain->size(), 12000 + std::string("\n\n[MemPalace context trimmed]").size());
  // A text of exactly the limit stays whole and gets no marker.
  put("exact.txt", std::string(12000, 'n'));
  EXPECT_EQ(readMemPalaceTextFile(base::path::join(palace, "exact.txt"))->size(), 12000u);
}

}  // namespace
}  // namespace velunor::ui
