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

const base::Time kWhen = base::Time::fromUnix(1700000000);

using Entries = std::vector<std::pair<std::string, std::string>>;

// Everything below a folder, as "/"-separated names; folders end in "/".
std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = e.path().lexically_relative(dir).string();
    out.push_back(e.is_directory() && !e.is_symlink() ? rel + "/" : rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Zip : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  std::string dest = tmp.file("out");

  std::string archive(const std::string& name, const Entries& entries) {
    std::string path = tmp.file(name);
    auto w = ZipWriter::create(path, true);
    EXPECT_TRUE(w) << w.error().message();
    for (const auto& [n, data] : entries) {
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
    auto put = [&](size_t at) {
      for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    };
    for (size_t at = b.find("PK\x03\x04"); at != std::string::npos; at = b.find("PK\x03\x04", at + 4)) put(at + 22);
    for (size_t at = b.find("PK\x01\x02"); at != std::string::npos; at = b.find("PK\x01\x02", at + 4)) put(at + 24);
    return b;
  }
};

TEST_F(Zip, ThousandEntriesWithUtf8NamesRoundTrip) {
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
  EXPECT_EQ(e->mode, 0644u);
  EXPECT_EQ(e->modified.sec, kWhen.sec);
  EXPECT_EQ(*r->readAll(*e), "Inhalt 999 – ✓\n");
  EXPECT_TRUE(r->find("leer/")->isDir);

  auto files = extractZip(path, dest);
  ASSERT_TRUE(files) << files.error().message();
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
  const ZipLimits tight{1024 * 1024, 1536 * 1024, 10};
  std::string big = archive("big.zip", {{"first.txt", "fine"}, {"big.bin", std::string(2 * 1024 * 1024, '\0')}});
  std::string liar = tmp.file("liar.zip");
  ASSERT_TRUE(platform::writeFileAtomic(liar, withDeclaredSize(big, 100)));
  std::string many = archive("many.zip", {{"a", std::string(800 * 1024, 'a')}, {"b", std::string(800 * 1024, 'b')}});
  Entries eleven;
  for (int i = 0; i < 11; ++i) eleven.emplace_back(fmt::format("f{}", i), "x");
  std::string crowded = archive("crowded.zip", eleven);

  const std::pair<std::string, std::string> cases[] = {
      {big, "zip entry \"big.bin\" is larger than the limit of 1048576 bytes"},
      {liar, "zip entry \"big.bin\" is larger than the limit of 1048576 bytes"},
      {many, "zip archive inflates to more than the limit of 1572864 bytes"},
      {crowded, "zip archive has 11 entries, more than the limit of 10"},
  };
  for (const auto& [path, want] : cases) {
    auto res = extractZip(path, dest, {.limits = tight});
    ASSERT_FALSE(res) << path;
    EXPECT_THAT(res.error().message(), HasSubstr(want)) << path;
    EXPECT_FALSE(fs::exists(dest)) << path << ": " << ::testing::PrintToString(tree(dest));
  }

  // The lying header is caught while reading, not trusted.
  auto r = ZipReader::openBytes(*platform::readFile(liar), tight);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->find("big.bin")->size, 100u);
  auto read = r->readAll(*r->find("big.bin"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "zip entry \"big.bin\" is larger than the limit of 1048576 bytes");
}

TEST_F(Zip, NamesThatLeaveTheDestinationWriteNothing) {
  for (const char* bad : {"../x", "/etc/x", "a/../../x", "dir/../../x", ".."}) {
    std::string path = archive("slip.zip", {{"good.txt", "g"}, {bad, "evil"}});
    auto res = extractZip(path, dest);
    ASSERT_FALSE(res) << bad;
    EXPECT_EQ(res.error().message(), fmt::format("zip entry {} would extract outside the destination", base::quote(bad)));
    EXPECT_FALSE(fs::exists(dest)) << bad;
  }
  EXPECT_FALSE(fs::exists(tmp.file("x")));

  // Names that stay inside are cleaned; a name of the folder itself is skipped.
  std::string ok = archive("ok.zip", {{"./", ""}, {"a/../b.txt", "b"}, {"c//./d.txt", "d"}});
  auto files = extractZip(ok, dest);
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_THAT(*files, ElementsAre("b.txt", "c/d.txt"));
  EXPECT_THAT(tree(dest), ElementsAre("b.txt", "c/", "c/d.txt"));
}

TEST_F(Zip, APlantedLinkIsNeverFollowed) {
  std::string outside = tmp.file("outside");
  fs::create_directories(outside);
  fs::create_directories(dest);
  fs::create_directory_symlink(outside, dest + "/link");
  std::string path = archive("link.zip", {{"first.txt", "1"}, {"link/x", "evil"}});
  auto res = extractZip(path, dest);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(),
            "zip entry \"link/x\" would extract outside the destination through the link " + dest + "/link");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_THAT(tree(dest), ElementsAre("link"));

  // A link standing where a file goes is replaced by the file only with overwrite.
  fs::create_symlink(outside + "/target", dest + "/file.txt");
  std::string plain = archive("plain.zip", {{"file.txt", "new"}});
  EXPECT_EQ(extractZip(plain, dest).error().message(), "destination file already exists: " + dest + "/file.txt");
  ASSERT_TRUE(extractZip(plain, dest, {.overwrite = true}));
  EXPECT_FALSE(fs::is_symlink(dest + "/file.txt"));
  EXPECT_EQ(*platform::readFile(dest + "/file.txt"), "new");
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(Zip, ExistingFilesNeedOverwriteAndFailuresLeaveNothingHalfWritten) {
  std::string path = archive("two.zip", {{"sub/a.txt", "new a"}, {"b.txt", "new b"}});
  fs::create_directories(dest);
  ASSERT_TRUE(platform::writeFileAtomic(dest + "/b.txt", "old b"));

  auto res = extractZip(path, dest);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "destination file already exists: " + dest + "/b.txt");
  EXPECT_THAT(tree(dest), ElementsAre("b.txt"));  // sub/a.txt and its folder are gone again
  EXPECT_EQ(*platform::readFile(dest + "/b.txt"), "old b");

  auto replaced = extractZip(path, dest, {.overwrite = true});
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(*platform::readFile(dest + "/b.txt"), "new b");
  EXPECT_THAT(tree(dest), ElementsAre("b.txt", "sub/", "sub/a.txt"));

  // Two entries of one name: the later one wins with overwrite, and is refused without it.
  std::string twice = archive("twice.zip", {{"t.txt", "one"}, {"./t.txt", "two"}});
  EXPECT_FALSE(extractZip(twice, tmp.file("t1")));
  EXPECT_FALSE(fs::exists(tmp.file("t1")));
  ASSERT_TRUE(extractZip(twice, tmp.file("t2"), {.overwrite = true}));
  EXPECT_EQ(*platform::readFile(tmp.file("t2/t.txt")), "two");
}

TEST(ZipLimitsSetting, MebibytesFromTheEnvironment) {
  std::optional<std::string> saved;
  if (const char* v = std::getenv(std::string(kArchiveLimitVariable).c_str())) saved = v;
  const std::pair<const char*, uint64_t> cases[] = {{"", 512}, {"64", 64}, {" 8 ", 8}, {"0", 512}, {"-3", 512}, {"x", 512}};
  for (const auto& [value, mib] : cases) {
    platform::setEnv(kArchiveLimitVariable, value);
    ZipLimits l = defaultZipLimits();
    EXPECT_EQ(l.maxEntryBytes, mib * 1024 * 1024) << value;
    EXPECT_EQ(l.maxTotalBytes, mib * 1024 * 1024) << value;
    EXPECT_EQ(l.maxEntries, 100000u);
  }
  if (saved) {
    platform::setEnv(kArchiveLimitVariable, *saved);
  } else {
    platform::unsetEnv(kArchiveLimitVariable);
  }
}

}  // namespace
}  // namespace velunor::document
