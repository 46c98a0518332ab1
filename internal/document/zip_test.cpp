/*
 * Tests the ZIP reader, writer, extractor and packing walk by running them against each other on
 * real files. Most cases build an archive with ZipWriter in a temporary folder, then read it back
 * with ZipReader or unpack it with extractZip, and compare names, contents, modes and exact error
 * messages. The fixture supplies the folder, an extraction target that does not exist yet and a
 * helper that writes archives; a listing of the target then shows what a refused or failed run
 * left behind. The last test works on an environment variable and puts it back afterwards.
 */
#include "internal/document/zip.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::document {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An even number of seconds, because the DOS time in a ZIP header counts in steps of two; an odd
// one could come back changed where the round trip compares times.
const base::Time kWhen = base::Time::fromUnix(1700000000);

using Entries = std::vector<std::pair<std::string, std::string>>;

// Everything below a folder, as "/"-separated names; folders end in "/".
std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> out;
  // A missing folder gives an empty list, since the iterator below would throw on it.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = e.path().lexically_relative(dir).string();
    // is_directory() follows links, so a link to a folder needs the second check to be listed
    // without "/". The iterator does not descend into such links either, so what they lead to is
    // not listed twice.
    out.push_back(e.is_directory() && !e.is_symlink() ? rel + "/" : rel);
  }
  // Directory iteration has no defined order; sorting makes the lists comparable. The order is by
  // bytes, so "B" comes before "a".
  std::sort(out.begin(), out.end());
  return out;
}

// Shared ground for the tests below: a temporary folder per test and helpers that make archives in
// it.
class Zip : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  // Declared after `tmp` because its initialiser uses it. The folder is only named here, not made,
  // so a test can tell from its absence that an extraction wrote nothing.
  std::string dest = tmp.file("out");

  // Writes the entries in the given order and returns the archive's path. It overwrites, so a loop
  // may reuse one name.
  std::string archive(const std::string& name, const Entries& entries) {
    std::string path = tmp.file(name);
    auto w = ZipWriter::create(path, true);
    EXPECT_TRUE(w) << w.error().message();
    for (const auto& [n, data] : entries) {
      // A name ending in "/" becomes a folder entry and its data is ignored.
      auto added = base::endsWith(n, "/") ? w->addFolder(n, kWhen) : w->addBytes(n, data, kWhen);
      EXPECT_TRUE(added) << n << ": " << added.error().message();
    }
    auto closed = w->close();
    EXPECT_TRUE(closed) << closed.error().message();
    return path;
  }

  // The archive's bytes with every stored uncompressed size of its entries replaced.
  std::string withDeclaredSize(const std::string& path, uint32_t size) {
    std::string b = *platform::readFile(path);
    // Stores the size as four little-endian bytes: 100 becomes 64 00 00 00 in hex.
    auto put = [&](size_t at) {
      for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    };
    // Local file headers carry the uncompressed size at offset 22, central directory headers at
    // offset 24. Both must change, or the two would disagree. This is a plain byte search, so the
    // packed data must not happen to contain either signature.
    for (size_t at = b.find("PK\x03\x04"); at != std::string::npos; at = b.find("PK\x03\x04", at + 4)) put(at + 22);
    for (size_t at = b.find("PK\x01\x02"); at != std::string::npos; at = b.find("PK\x01\x02", at + 4)) put(at + 24);
    return b;
  }
};

TEST_F(Zip, ThousandEntriesWithUtf8NamesRoundTrip) {
  // The folder goes in first, so that the checks on order and on the returned files cover a folder
  // entry too.
  Entries entries = {{"leer/", ""}};
  for (int i = 0; i < 1000; ++i) {
    entries.emplace_back(fmt::format("Ordner-ü/日本語-{:04}.txt", i), fmt::format("Inhalt {} – ✓\n", i));
  }
  std::string path = archive("many.zip", entries);

  auto r = ZipReader::open(path);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->entries().size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(r->entries()[i].name, entries[i].first);
  const ZipEntry* e = r->find("Ordner-ü/日本語-0999.txt");
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->isDir);
  // 0644 is the default mode of addBytes(), which the helper does not override.
  EXPECT_EQ(e->mode, 0644u);
  EXPECT_EQ(e->modified.sec, kWhen.sec);
  EXPECT_EQ(*r->readAll(*e), "Inhalt 999 – ✓\n");
  EXPECT_TRUE(r->find("leer/")->isDir);

  auto files = extractZip(path, dest);
  ASSERT_TRUE(files) << files.error().message();
  // 1000 and not 1001: the folder entry is extracted but not reported, which is also why front()
  // is a file although "leer/" comes first in the archive.
  ASSERT_EQ(files->size(), 1000u);
  EXPECT_EQ(files->front(), "Ordner-ü/日本語-0000.txt");
  EXPECT_EQ(*platform::readFile(dest + "/Ordner-ü/日本語-0500.txt"), "Inhalt 500 – ✓\n");
  EXPECT_TRUE(fs::is_directory(dest + "/leer"));
  EXPECT_EQ(tree(dest).size(), 1002u);  // the files, their folder and the empty one: no temporary names left
}

TEST_F(Zip, WriterPutsTheArchiveInPlaceOnlyWhenClosed) {
  std::string src = tmp.file("script.sh");
  ASSERT_TRUE(platform::writeFileAtomic(src, "#!/bin/sh\n", 0750));
  std::string path = tmp.file("a.zip");
  {
    auto w = ZipWriter::create(path);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->addFile("bin\\script.sh", src));
    // Both failed adds must leave the writer usable: the close() below still succeeds, with the
    // script as entry 0.
    EXPECT_FALSE(w->addFile("x", tmp.file("missing")));
    EXPECT_FALSE(w->addFile("x", tmp.path()));  // a folder is not a file
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(w->close());
  }
  auto r = ZipReader::open(path);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entries().at(0).name, "bin/script.sh");
  EXPECT_EQ(r->entries().at(0).mode, 0750u);
  EXPECT_EQ(*r->readAll(r->entries().at(0)), "#!/bin/sh\n");

  auto again = ZipWriter::create(path);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(base::ErrorKind::AlreadyExists));
  {
    // The inner block matters: the writer is destroyed at its end without close(), before the
    // check that no file appeared.
    auto abandoned = ZipWriter::create(tmp.file("never.zip"));
    ASSERT_TRUE(abandoned);
    ASSERT_TRUE(abandoned->addBytes("a", "a", kWhen));
  }
  EXPECT_FALSE(fs::exists(tmp.file("never.zip")));

  // No entries: still a valid, empty archive.
  auto none = ZipWriter::create(tmp.file("empty.zip"));
  ASSERT_TRUE(none && none->close());
  auto empty = ZipReader::open(tmp.file("empty.zip"));
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->entries().empty());

  EXPECT_FALSE(ZipReader::open(src));
  EXPECT_TRUE(ZipReader::open(tmp.file("missing.zip")).error().is(base::ErrorKind::NotFound));
}

TEST_F(Zip, BombsAreRefusedOnTheBytesActuallyInflated) {
  // 1 MiB per entry, 1.5 MiB over one reader, 10 entries.
  const ZipLimits tight{1024 * 1024, 1536 * 1024, 10};
  std::string big = archive("big.zip", {{"first.txt", "fine"}, {"big.bin", std::string(2 * 1024 * 1024, '\0')}});
  std::string liar = tmp.file("liar.zip");
  // Every header now declares 100 bytes, far below the limits, so a check of declared sizes alone
  // would let the 2 MiB of big.bin through.
  ASSERT_TRUE(platform::writeFileAtomic(liar, withDeclaredSize(big, 100)));

  // The lying header is caught while reading, not trusted.
  auto r = ZipReader::openBytes(*platform::readFile(liar), tight);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->find("big.bin")->size, 100u);
  auto read = r->readAll(*r->find("big.bin"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "zip entry \"big.bin\" is larger than the limit of 1048576 bytes");
  // 800 KiB is 819200 bytes, below the entry limit of 1048576, but two of them make 1638400, above
  // the total of 1572864. So the first read passes and the second fails, provided both go through
  // the same reader.
  std::string many = archive("many.zip", {{"a", std::string(800 * 1024, 'a')}, {"b", std::string(800 * 1024, 'b')}});
  auto total = ZipReader::open(many, tight);
  ASSERT_TRUE(total);
  EXPECT_TRUE(total->readAll(total->entries()[0]));
  EXPECT_EQ(total->readAll(total->entries()[1]).error().message(),
            "zip archive inflates to more than the limit of 1572864 bytes");

  // Extraction counts what it inflates over the whole archive; the entry it was writing goes.
  for (const std::string& path : {big, liar}) {
    std::string out = tmp.file("bomb");
    auto res = extractZip(path, out, {.maxBytes = 1024 * 1024});
    ASSERT_FALSE(res) << path;
    EXPECT_EQ(res.error().message(), "zip archive exceeds the extraction limit of 1 MiB") << path;
    // first.txt was complete before the limit was hit and stays; big.bin was still being written
    // and leaves nothing.
    EXPECT_THAT(tree(out), ElementsAre("first.txt")) << path;
    // Both archives extract to the same folder; a first.txt left over would stop the second run
    // with "already exists" before it reached the limit.
    fs::remove_all(out);
  }
  Entries eleven;
  for (int i = 0; i < 11; ++i) eleven.emplace_back(fmt::format("f{}", i), "x");
  auto crowded = extractZip(archive("crowded.zip", eleven), dest, {.maxEntries = 10});
  ASSERT_FALSE(crowded);
  EXPECT_EQ(crowded.error().message(), "zip archive exceeds the extraction limit of 10 entries");
  // The count is checked before the destination is made, so not even an empty folder appears.
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_EQ(limitText(uint64_t{8} << 30), "8 GiB");
  // 1000 is no whole number of a larger unit, so it stays in bytes.
  EXPECT_EQ(limitText(1000), "1000 bytes");
}

TEST_F(Zip, NamesThatLeaveTheDestinationWriteNothing) {
  for (const char* bad : {"../x", "a/../../x", "dir/../../x", ".."}) {
    // The harmless entry comes first on purpose: if names were checked one by one while
    // extracting, good.txt would already be on disk when the bad name is met.
    std::string path = archive("slip.zip", {{"good.txt", "g"}, {bad, "evil"}});
    auto res = extractZip(path, dest);
    ASSERT_FALSE(res) << bad;
    EXPECT_EQ(res.error().message(), fmt::format("zip entry {} would extract outside the destination", base::quote(bad)));
    EXPECT_FALSE(fs::exists(dest)) << bad;
  }
  // The destination is "out" in the temporary folder, so "../x" would have landed here.
  EXPECT_FALSE(fs::exists(tmp.file("x")));

  // Names that stay inside are cleaned; a name of the folder itself is skipped; a leading "/" is
  // dropped rather than taken as the root.
  std::string ok = archive("ok.zip", {{"./", ""}, {"a/../b.txt", "b"}, {"c//./d.txt", "d"}, {"/etc/x", "x"}});
  auto files = extractZip(ok, dest);
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_THAT(*files, ElementsAre("b.txt", "c/d.txt", "etc/x"));
  EXPECT_THAT(tree(dest), ElementsAre("b.txt", "c/", "c/d.txt", "etc/", "etc/x"));
}

TEST_F(Zip, LinksLeadingOutAreNeverFollowed) {
  std::string outside = tmp.file("outside");
  fs::create_directories(outside);
  fs::create_directories(dest + "/inner");
  // One link leads out of the destination, the next stays inside it; the archive writes through
  // both, the good one first.
  fs::create_directory_symlink(outside, dest + "/link");
  fs::create_directory_symlink("inner", dest + "/near");
  std::string path = archive("link.zip", {{"first.txt", "1"}, {"near/ok.txt", "ok"}, {"link/x", "evil"}});
  auto res = extractZip(path, dest);
  ASSERT_FALSE(res);
  // The names themselves are clean, so this refusal comes only when the link on disk is met. The
  // two entries before it have been written by then, unlike with a ".." name.
  EXPECT_EQ(res.error().message(), "zip entry \"link/x\" would extract outside the destination");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(*platform::readFile(dest + "/inner/ok.txt"), "ok");  // a link that stays inside is fine
  EXPECT_THAT(tree(dest), ElementsAre("first.txt", "inner/", "inner/ok.txt", "link", "near"));

  // A link standing where a file goes is replaced by the file only with overwrite.
  fs::create_symlink(outside + "/target", dest + "/file.txt");
  std::string plain = archive("plain.zip", {{"file.txt", "new"}});
  // The link's target does not exist, so a check that followed the link would find nothing there.
  // The link itself has to count as the existing file.
  EXPECT_EQ(extractZip(plain, dest).error().message(), "destination file already exists: " + dest + "/file.txt");
  ASSERT_TRUE(extractZip(plain, dest, {.overwrite = true}));
  // The rename replaces the link and does not write through it, so `outside` stays empty.
  EXPECT_FALSE(fs::is_symlink(dest + "/file.txt"));
  EXPECT_EQ(*platform::readFile(dest + "/file.txt"), "new");
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(Zip, ModesAreMaskedAndTheUmaskApplies) {
  std::string path = tmp.file("modes.zip");
  {
    auto w = ZipWriter::create(path, true);
    ASSERT_TRUE(w);
    // 04777 is the set-user-ID bit plus all permissions.
    ASSERT_TRUE(w->addBytes("suid", "x", kWhen, 04777));
    ASSERT_TRUE(w->addBytes("plain", "y", kWhen, 0600));
    ASSERT_TRUE(w->close());
  }
  // With umask 022, 0777 becomes 0755 while 0600 keeps its value. The old mask is put back before
  // the first assertion, since a failed ASSERT returns at once and would leave it changed for
  // later tests.
  mode_t old = ::umask(022);
  auto files = extractZip(path, dest);
  ::umask(old);
  ASSERT_TRUE(files) << files.error().message();
  struct stat st {};
  ASSERT_EQ(::stat((dest + "/suid").c_str(), &st), 0);
  // Masking with 07777 rather than 0777 keeps the set-user-ID bit visible, so the comparison fails
  // if it survived.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((dest + "/plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Zip, ExistingFilesNeedOverwriteAndAFailedEntryLeavesTheOldFile) {
  // sub/a.txt comes before b.txt, so it is written before the existing b.txt stops the run.
  std::string path = archive("two.zip", {{"sub/a.txt", "new a"}, {"b.txt", "new b"}});
  fs::create_directories(dest);
  ASSERT_TRUE(platform::writeFileAtomic(dest + "/b.txt", "old b"));

  auto res = extractZip(path, dest);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "destination file already exists: " + dest + "/b.txt");
  EXPECT_THAT(tree(dest), ElementsAre("b.txt", "sub/", "sub/a.txt"));  // the entries before it stay
  EXPECT_EQ(*platform::readFile(dest + "/b.txt"), "old b");

  // Overwrite is needed for sub/a.txt as well by now, as the stopped run left it there.
  auto replaced = extractZip(path, dest, {.overwrite = true});
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(*platform::readFile(dest + "/b.txt"), "new b");

  // Damaged data: the entry fails, the file it would replace is untouched, no temporary name stays.
  std::string bytes = *platform::readFile(archive("damaged.zip", {{"b.txt", std::string(5000, 'z')}}));
  // A local header has 30 fixed bytes, then the name, here the 5 of "b.txt"; 10 more reach beyond
  // both. Inverting that byte damages the entry but leaves the header and the central directory
  // intact, so the fault shows when the entry is read and not when the archive is opened.
  size_t data = bytes.find("PK\x03\x04") + 30 + 5 + 10;
  bytes[data] = static_cast<char>(bytes[data] ^ 0xff);
  std::string damaged = tmp.file("damaged2.zip");
  ASSERT_TRUE(platform::writeFileAtomic(damaged, bytes));
  auto broken = extractZip(damaged, dest, {.overwrite = true});
  ASSERT_FALSE(broken);
  // Just the start of the message is compared; the cause that follows is left open.
  EXPECT_THAT(broken.error().message(), HasSubstr("write extracted file \"" + dest + "/b.txt\": "));
  EXPECT_EQ(*platform::readFile(dest + "/b.txt"), "new b");
  EXPECT_THAT(tree(dest), ElementsAre("b.txt", "sub/", "sub/a.txt"));
}

TEST_F(Zip, PackingWalksFoldersInByteOrderAndSkipsLoops) {
  std::string src = tmp.file("docs");
  fs::create_directories(src + "/sub");
  fs::create_directories(src + "/B");
  ASSERT_TRUE(platform::writeFileAtomic(src + "/a.txt", "aaa", 0640));
  ASSERT_TRUE(platform::writeFileAtomic(src + "/B/z.txt", "zz"));
  fs::create_directory_symlink(src, src + "/B/loop");  // back up the walk's own path
  std::string path = src + "/pack.zip";
  // The writer's target lies inside the folder being packed and already exists, so the walk does
  // meet it. It must appear neither among the entries nor in `skipped`.
  ASSERT_TRUE(platform::writeFileAtomic(path, "old archive"));
  auto w = ZipWriter::create(path, true);
  ASSERT_TRUE(w);
  auto added = addPathToZip(*w, src, "docs\\");
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(added->files, 2);
  // Three bytes of a.txt and two of z.txt; the old archive's content is not counted.
  EXPECT_EQ(added->bytes, 5u);
  ASSERT_EQ(added->skipped.size(), 1u);
  EXPECT_EQ(added->skipped[0].path, src + "/B/loop");
  EXPECT_EQ(added->skipped[0].reason, "link loop");
  // A failed add must not spoil the writer: close() below still delivers what the first call
  // added.
  auto missing = addPathToZip(*w, tmp.file("nope"), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "stat " + tmp.file("nope") + ": no such file or directory");
  ASSERT_TRUE(w->close());

  auto r = ZipReader::open(path);
  ASSERT_TRUE(r);
  std::vector<std::string> names;
  for (const auto& e : r->entries()) names.push_back(e.name);
  // "B" (0x42) sorts before "a" (0x61). sub has no items, so it is kept as a folder entry, while B
  // is implied by its file.
  EXPECT_THAT(names, ElementsAre("docs/B/z.txt", "docs/a.txt", "docs/sub/"));
  EXPECT_EQ(r->find("docs/a.txt")->mode, 0640u);
}

// Links that lead nowhere, to themselves, or where the caller's filter refuses to go are left out
// and listed; the walk goes on past them.
TEST_F(Zip, PackingSkipsBrokenAndRefusedLinks) {
  std::string src = tmp.file("src"), far = tmp.file("far");
  fs::create_directories(src + "/deep");
  fs::create_directories(far + "/dir");
  ASSERT_TRUE(platform::writeFileAtomic(src + "/a.txt", "a"));
  ASSERT_TRUE(platform::writeFileAtomic(far + "/dir/secret", "s1"));
  ASSERT_TRUE(platform::writeFileAtomic(far + "/file", "s22"));
  fs::create_directory_symlink(far + "/dir", src + "/deep/dirlink");
  fs::create_symlink(far + "/file", src + "/filelink");
  fs::create_symlink("a.txt", src + "/near");  // stays inside: packed with its target's content
  fs::create_symlink(tmp.file("gone"), src + "/deep/dangling");
  // A relative link to its own name, so resolving it never ends.
  fs::create_symlink("self", src + "/self");

  // One run of the walk: the options, the entry names expected in archive order, and the links
  // expected in `skipped` with their reasons, as paths below the temporary folder.
  struct Case {
    const char* label;
    ZipAddOptions options;
    std::vector<std::string> entries;
    std::vector<std::pair<std::string, std::string>> skipped;
  };
  // canonical() throws on a link that is dangling or loops, so this filter relies on being asked
  // only about links that resolve. Both sides are resolved because the temporary folder may itself
  // be reached through a link.
  auto refuseFar = [&](const std::string& link) {
    return fs::canonical(link).string().starts_with(fs::canonical(far).string()) ? std::string("refused") : std::string();
  };
  const Case cases[] = {
      {"filter",
       {refuseFar},
       {"src/a.txt", "src/near"},
       {{"src/deep/dangling", "dangling link"}, {"src/deep/dirlink", "refused"}, {"src/filelink", "refused"}, {"src/self", "link loop"}}},
      {"no filter",
       {},
       {"src/a.txt", "src/deep/dirlink/secret", "src/filelink", "src/near"},
       {{"src/deep/dangling", "dangling link"}, {"src/self", "link loop"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto w = ZipWriter::createInMemory();
    ASSERT_TRUE(w);
    auto added = addPathToZip(*w, src, "src", c.options);
    ASSERT_TRUE(added) << added.error().message();
    // Holds because all expected entries are files. With the filter, src/deep has items but all
    // are skipped, and it gets no folder entry, unlike a folder that is really empty.
    EXPECT_EQ(added->files, static_cast<int64_t>(c.entries.size()));
    std::vector<std::pair<std::string, std::string>> skipped;
    // Cuts off the temporary folder and the "/" after it, leaving for example "src/self".
    for (const auto& s : added->skipped) skipped.emplace_back(s.path.substr(tmp.path().size() + 1), s.reason);
    EXPECT_EQ(skipped, c.skipped);
    auto bytes = w->closeToBytes();
    ASSERT_TRUE(bytes);
    auto r = ZipReader::openBytes(*bytes);
    ASSERT_TRUE(r);
    std::vector<std::string> names;
    for (const auto& e : r->entries()) names.push_back(e.name);
    EXPECT_EQ(names, c.entries);
  }

  // A dangling link given as the path itself is skipped too; a path that is not there stays an error.
  auto w = ZipWriter::createInMemory();
  ASSERT_TRUE(w);
  // The link is the starting path here, not something met on the walk, and is still reported as
  // skipped instead of failing.
  auto top = addPathToZip(*w, src + "/deep/dangling", "dangling");
  ASSERT_TRUE(top) << top.error().message();
  EXPECT_EQ(top->files, 0);
  ASSERT_EQ(top->skipped.size(), 1u);
  EXPECT_EQ(top->skipped[0].reason, "dangling link");
}

TEST(ZipLimitsSetting, MebibytesFromTheEnvironment) {
  std::optional<std::string> saved;
  // Copied at once, because changing the environment may invalidate the pointer from getenv(). An
  // empty optional means unset, which differs from set to "".
  if (const char* v = std::getenv(std::string(kArchiveLimitVariable).c_str())) saved = v;
  // Spaces around a number are ignored; empty, zero, negative and non-numeric values fall back to
  // 512. For "64" both limits are 64 * 1024 * 1024 = 67108864 bytes.
  const std::pair<const char*, uint64_t> cases[] = {{"", 512}, {"64", 64}, {" 8 ", 8}, {"0", 512}, {"-3", 512}, {"x", 512}};
  for (const auto& [value, mib] : cases) {
    platform::setEnv(kArchiveLimitVariable, value);
    ZipLimits l = defaultZipLimits();
    EXPECT_EQ(l.maxEntryBytes, mib * 1024 * 1024) << value;
    EXPECT_EQ(l.maxTotalBytes, mib * 1024 * 1024) << value;
    EXPECT_EQ(l.maxEntries, 100000u);
  }
  // The loop uses EXPECT and not ASSERT, so a failed check still reaches this step and the setting
  // does not leak into other tests.
  if (saved) {
    platform::setEnv(kArchiveLimitVariable, *saved);
  } else {
    platform::unsetEnv(kArchiveLimitVariable);
  }
}

}  // namespace
}  // namespace velunor::document
