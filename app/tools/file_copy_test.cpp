/*
 * Covers the copy and hash helpers on real temporary files, and the XML escaping helpers on short
 * strings.
 */
#include "app/tools/file_copy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tools/xml_escape.hpp"
#include "base/crypto.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

TEST(FileHelpers, CopyFileCopiesBytesAndLeavesItselfAlone) {
  platform::TempDir tmp;
  std::string src = tmp.file("a.bin"), dst = tmp.file("b.bin");
  // At 700 KiB the data spans two full 256 KiB hash blocks and a rest of 188 KiB, so the digest
  // check below covers more than one read.
  std::string data(700 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  ASSERT_TRUE(platform::writeFileAtomic(src, data, 0600));
  ASSERT_TRUE(platform::writeFileAtomic(dst, "longer old content that is replaced"));
  ASSERT_TRUE(copyFile(src, dst));
  EXPECT_EQ(*platform::readFile(dst), data);

  // Onto itself, directly or through a link: the content stays.
  ASSERT_TRUE(copyFile(src, src));
  std::filesystem::create_symlink(src, tmp.file("link"));
  // The link has another name but the same device and inode; without that comparison, opening it
  // with O_TRUNC would empty the source.
  ASSERT_TRUE(copyFile(src, tmp.file("link")));
  EXPECT_EQ(*platform::readFile(src), data);

  EXPECT_EQ(copyFile(tmp.file("none"), dst).error().message(), "open " + tmp.file("none") + ": no such file or directory");
  EXPECT_EQ(copyFile(src, tmp.file("no/dir/x")).error().message(),
            "open " + tmp.file("no/dir/x") + ": no such file or directory");
  // The failed copy must not have made the missing parent folders.
  EXPECT_FALSE(std::filesystem::exists(tmp.file("no")));

  EXPECT_EQ(*sha256File(src), base::crypto::sha256Hex(data));
  EXPECT_FALSE(sha256File(tmp.file("none")));
}

// Input counts as raw text, so an ampersand that already starts an entity is escaped again, while
// the entities just written are not. Trimming also removes the no-break space and the ideographic
// space.
TEST(FileHelpers, XmlEscapeTrimsThenEscapesOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Q3 <plan>  ", "Q3 &lt;plan&gt;"}, {"a & b", "a &amp; b"}, {"&amp;", "&amp;amp;"},
      {"it's \"x\"", "it&#39;s &#34;x&#34;"}, {"\u00a0nbsp\u3000", "nbsp"},  {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(xmlEscape(in), want) << in;
  EXPECT_EQ(xmlEscapeUntrimmed(" <b> "), " &lt;b&gt; ");
}

}  // namespace
}  // namespace velunor::tools
