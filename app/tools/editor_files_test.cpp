// The session file routines: file URLs, session slugs and copies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/tools/editor_files.hpp"
#include "base/path.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

TEST(EditorFiles, FileURLsAndSlugs) {
  // These paths cover the characters that would end a URL's path or start an escape ("#", "?",
  // "%"), the punctuation that stays as it is, and a two-byte letter escaped byte by byte.
  struct {
    const char* path;
    const char* url;
  } urls[] = {
      {"/w/a b/index.html", "file:///w/a%20b/index.html"},
      {"/w/a\\b#c?d%e", "file:///w/a%5Cb%23c%3Fd%25e"},
      {"/w/x-_.~$&+,:;=@/\"q\"[1]", "file:///w/x-_.~$&+,:;=@/%22q%22%5B1%5D"},
      {"/w/caf\xC3\xA9", "file:///w/caf%C3%A9"},
  };
  for (const auto& c : urls) EXPECT_EQ(fileURL(c.path), c.url) << c.path;
  // A relative path is resolved against the current folder.
  EXPECT_EQ(fileURL("rel/x"), "file://" + base::path::currentDir().value() + "/rel/x");

  // Accented letters are not transliterated but act as separators, so a name made only of them
  // gives an empty slug.
  struct {
    const char* name;
    const char* slug;
  } slugs[] = {{"My Poster, Final!", "my-poster-final"}, {"  --Hello__World--  ", "hello-world"},
               {"Caf\xC3\xA9 2", "caf-2"},                {"!!!", ""},
               {"\xC3\xA9\xC3\xA9", ""},                  {"", ""},
               {"A1b2", "a1b2"}};
  for (const auto& c : slugs) EXPECT_EQ(slugifyEditorSessionName(c.name), c.slug) << c.name;
}

TEST(EditorFiles, CopiesKeepModesAndNeverTruncateTheirSource) {
  platform::TempDir dir;
  std::string src = dir.path() + "/scan.ply";
  // The read-only mode 0444 differs from usual defaults, so finding it on the copy shows that the
  // mode came from the source.
  ASSERT_TRUE(platform::writeFileAtomic(src, "ply data", 0444));
  std::string dst = dir.path() + "/deep/er/source.ply";
  ASSERT_TRUE(copyEditorFile(src, dst));
  EXPECT_EQ(platform::readFile(dst).value_or(""), "ply data");
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);

  // The same file under another spelling is left whole.
  std::string copy = dir.path() + "/own.ply";
  ASSERT_TRUE(platform::writeFileAtomic(copy, "keep me", 0644));
  // This spelling resolves only because the first copy created the "deep" folder.
  ASSERT_TRUE(copyEditorFile(copy, dir.path() + "/./deep/../own.ply"));
  EXPECT_EQ(platform::readFile(copy).value_or(""), "keep me");

  // The source is missing here, so the error must carry the system's reason.
  auto missing = copyEditorFile(dir.path() + "/none.ply", dir.path() + "/x.ply");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("no such file or directory"), std::string::npos) << missing.error().message();
}

}  // namespace
}  // namespace velunor::tools
