// Links, folders and previews, handed to a recording `xdg-open` first on the search path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/cmd/app/links.hpp"
#include "app/cmd/app/test_support.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/private_temp.hpp"

namespace velunor::app {
namespace {

// Fixture that puts a recording opener ahead of any real one, so a test calls a function and then
// reads with opener_.next() the argument the opener was given, followed by a newline. dir_ must
// stay declared before opener_, which is built from it; members are constructed in declaration
// order and destroyed in reverse.
class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stub's folder goes first so that its program is found before a real one; the old search
    // path stays behind it for everything else.
    env_.set("PATH", opener_.binDir() + ":" + platform::getEnv("PATH"));
    ASSERT_TRUE(platform::makeDirs(work_.path() + "/docs"));
    access_.WorkingDir = work_.path();
    access_.AccessMode = "full";  // a preview stays inside the working folder all the same
  }

  platform::TempDir dir_{"velunor-links-"};
  platform::TempDir work_{"velunor-work-"};
  testing::BrowserStub opener_{dir_};
  platform::ScopedEnv env_;
  ui::LocalAccessConfig access_;
};

TEST_F(Links, OnlyWebAndMailLinksOpenOutside) {
  ASSERT_TRUE(openExternalURL("  https://example.com/a?b=c  "));
  EXPECT_EQ(opener_.next(), "https://example.com/a?b=c\n");
  ASSERT_TRUE(openExternalURL("mailto:someone@example.com"));
  EXPECT_EQ(opener_.next(), "mailto:someone@example.com\n");
  EXPECT_EQ(openExternalURL("   ").error().message(), "empty target");
  // Each of these must fail on its scheme, or for having none: a local path and an option-like
  // word are refused along with foreign schemes.
  for (const char* refused : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "vscode://x", "--help"})
    EXPECT_FALSE(openExternalURL(refused).has_value()) << refused;
}

TEST_F(Links, AFolderOpensAndAFileOpensTheFolderHoldingIt) {
  ASSERT_TRUE(platform::writeFileAtomic(work_.path() + "/docs/a.txt", "x"));
  // The path is trimmed and normalised first: docs/./../docs/a.txt becomes docs/a.txt, and as that
  // is a file, its parent docs is opened.
  ASSERT_TRUE(openFolderPath(" " + work_.path() + "/docs/./../docs/a.txt "));
  EXPECT_EQ(opener_.next(), work_.path() + "/docs\n");
  ASSERT_TRUE(openFolderPath(work_.path() + "//docs/"));
  EXPECT_EQ(opener_.next(), work_.path() + "/docs\n");
  EXPECT_FALSE(openFolderPath(work_.path() + "/missing").has_value());
  EXPECT_EQ(openFolderPath("").error().message(), "empty folder path");
}

// The rows show the order of choice: an allowed extension wins over the type (.md with text/html
// stays .md), a refused one falls back to the type (sh with text/plain gives .txt), then a data
// URL's own type counts, and .html is the last resort. SVG also maps to .html.
TEST(PreviewText, ExtensionsComeFromTheAllowedListTheTypeOrTheDataURL) {
  struct Case {
    std::string ext, mime, content, want;
  } cases[] = {
      {"PNG", "", "", ".png"},
      {".md", "text/html", "", ".md"},
      {"", " Image/JPEG ", "", ".jpg"},
      {"", "image/svg+xml", "", ".html"},
      {"", "", "hello", ".html"},
      {"", "", "data:image/webp;base64,AAAA", ".webp"},
      {"sh", "text/plain", "", ".txt"},
      {".desktop", "", "", ".html"},
      {"py", "", "", ".html"},
      {"AppImage", "", "", ".html"},
      {"../x.png", "", "", ".html"},
      {"glb", "", "", ".glb"},
  };
  for (const auto& c : cases) EXPECT_EQ(previewFileExtension(c.ext, c.mime, c.content), c.want) << c.ext << c.mime;

  // The scheme and the base64 marker are matched without regard to case.
  auto png = decodePreviewDataURL("DATA:image/png;BASE64," + base::base64::encode("\x89PNG"));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->first, "\x89PNG");
  EXPECT_EQ(png->second, ".png");
  // Without the base64 marker the payload comes back as it stands; the %20 is not decoded.
  auto plain = decodePreviewDataURL("data:text/plain,a%20b");
  EXPECT_EQ(plain->first, "a%20b");
  EXPECT_EQ(plain->second, ".txt");
  EXPECT_EQ(decodePreviewDataURL("data:image/svg+xml;base64,PHN2Zz4=")->second, ".html");
  EXPECT_EQ(decodePreviewDataURL("data:image/png;base64").error().message(), "invalid data url");
  EXPECT_EQ(decodePreviewDataURL("image/png;base64,AAAA").error().message(), "invalid data url");
  // A missing type is no error in itself: the URL gets as far as decoding, which fails on the @
  // characters.
  EXPECT_TRUE(base::startsWith(decodePreviewDataURL("data:;base64,@@").error().message(), "decode data url: "));
}

TEST_F(Links, APreviewIsWrittenToThePrivateFolderAndOpened) {
  previewWindowPayload p;
  p.Content = "data:image/png;base64," + base::base64::encode("png bytes");
  // The data URL's image type must win over this extension, so the file ends in .png and not .txt.
  p.Extension = "txt";
  ASSERT_TRUE(openPreviewWindow(p, access_));
  std::string opened = base::trim(opener_.next());
  auto dir = platform::privateTempDir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(base::startsWith(opened, *dir + "/velunor-preview-")) << opened;
  EXPECT_TRUE(base::endsWith(opened, ".png")) << opened;
  EXPECT_EQ(platform::readFile(opened).value_or(""), "png bytes");
  ::unlink(opened.c_str());

  // The reset also clears the txt extension, which would otherwise decide the ending; with nothing
  // but markup left, .html is chosen.
  p = {};
  p.Content = "  <p>hi</p>  ";
  ASSERT_TRUE(openPreviewWindow(p, access_));
  opened = base::trim(opener_.next());
  EXPECT_TRUE(base::endsWith(opened, ".html"));
  EXPECT_EQ(platform::readFile(opened).value_or(""), "<p>hi</p>");
  ::unlink(opened.c_str());

  // A source address wins over content.
  p.SourceURL = " https://example.com/v.mp4 ";
  // p still holds the markup, so this shows the precedence; the trimmed address itself goes to the
  // opener.
  ASSERT_TRUE(openPreviewWindow(p, access_));
  EXPECT_EQ(opener_.next(), "https://example.com/v.mp4\n");
  EXPECT_EQ(openPreviewWindow({}, access_).error().message(), "empty preview content");
}

TEST_F(Links, APreviewTargetIsALinkOurFileOrAFileOfTheWorkingFolder) {
  std::string inside = work_.path() + "/docs/clip.mp4";
  ASSERT_TRUE(platform::writeFileAtomic(inside, "x"));
  platform::TempDir outside("velunor-outside-");
  ASSERT_TRUE(platform::writeFileAtomic(outside.file("secret.txt"), "x"));
  // The link's own path lies inside the working folder but its target does not, so a check of the
  // path text alone would let it through.
  ASSERT_EQ(::symlink(outside.file("secret.txt").c_str(), (work_.path() + "/docs/link.txt").c_str()), 0);

  // An unknown or missing viewer opens with the default program; "photos" always does.
  for (const char* viewer : {" VLC ", "photos", "", "system"}) {
    // The relative target is resolved against WorkingDir, not the test's current directory, and
    // reaches the opener as an absolute path.
    ASSERT_TRUE(openPreviewTargetWithApp("docs/clip.mp4", viewer, access_)) << viewer;
    EXPECT_EQ(opener_.next(), inside + "\n") << viewer;
  }
  EXPECT_FALSE(openPreviewTargetWithApp(outside.file("secret.txt"), "", access_).has_value());
  EXPECT_FALSE(openPreviewTargetWithApp("docs/link.txt", "", access_).has_value());
  // A folder inside the working folder is still refused, since only regular files qualify.
  EXPECT_FALSE(openPreviewTargetWithApp(work_.path() + "/docs", "", access_).has_value());
  EXPECT_FALSE(openPreviewTargetWithApp("file:///etc/passwd", "", access_).has_value());
  EXPECT_FALSE(openPreviewTargetWithApp("ftp://example.com/x", "", access_).has_value());
  EXPECT_EQ(openPreviewTargetWithApp(" ", "", access_).error().message(), "empty preview target");

  auto apps = listInstalledPreviewApps();
  ASSERT_FALSE(apps.empty());
  // Only the first entry is pinned down, the desktop default. The comparison is between parsed
  // JSON values, so key order and spacing do not matter.
  EXPECT_EQ(nlohmann::json(apps.front()),
            nlohmann::json::parse(R"({"id":"system","name":"System Default","target":"",
              "kinds":["image","video","audio","pdf","model","document"],"installed":true})"));
}

}  // namespace
}  // namespace velunor::app
