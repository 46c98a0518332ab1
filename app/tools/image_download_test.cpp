/*
 * Downloads from a local fake web service into temporary folders and inspects the files that
 * result. The service's origin is set as a configured service for the length of each test, since
 * downloads otherwise reach public addresses only. One test covers naming, error statuses and a
 * broken transfer; the other covers a folder that is a link out of the workspace.
 */
#include "app/tools/image_download.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/tools/fake_web_service.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using testing::FakeWebService;
using testing::reply;

TEST(DownloadImageAsset, NamesFilesFromTheURLAndTheContentType) {
  FakeWebService web([](http::ResponseWriter& w, http::Request& r) {
    if (r.url.path == "/img/logo.png") return reply(w, 200, "image/png", "PNGDATA");
    // The odd capitals check that the Content-Type is matched without regard to case.
    if (r.url.path == "/img/hero") return reply(w, 200, "Image/WEBP", "WEBP");
    if (r.url.path == "/img/broken.png") {
      // Promises more than it sends, then drops the connection.
      w.header().set("Content-Length", "100");
      w.writeHeader(200);
      (void)w.write("0123456789");
      (void)w.flush();
      // Only 10 of the 100 promised bytes arrive, so the client can tell that the body is cut
      // short.
      return w.abort();
    }
    reply(w, 404, "text/html", "<h1>no</h1>");
  });
  platform::ScopedEnv configured{testing::kConfiguredServiceSetting, web.origin()};
  platform::TempDir root;
  FileAccessPolicy policy{root.path(), false};
  // Neither part of this path exists yet, so the first download has to make both folders.
  std::string folder = root.file("assets/new");
  auto ctx = base::Context::background();

  // The query must not end up in the file name: the result is logo.png.
  auto png = downloadImageAsset(ctx, policy, web.origin() + "/img/logo.png?size=2", folder);
  ASSERT_TRUE(png) << png.error().message();
  EXPECT_EQ(*png, folder + "/logo.png");
  EXPECT_EQ(platform::readFile(*png).value_or(""), "PNGDATA");
  EXPECT_EQ(web.find("/img/logo.png")->header.get("User-Agent"), "Velunor-AI-Desktop/1.0");

  auto webp = downloadImageAsset(ctx, policy, web.origin() + "/img/hero", folder);
  ASSERT_TRUE(webp) << webp.error().message();
  EXPECT_EQ(*webp, folder + "/hero.webp");

  auto missing = downloadImageAsset(ctx, policy, web.origin() + "/img/gone.png", folder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "download failed with status 404 Not Found");
  EXPECT_FALSE(fs::exists(folder + "/gone.png"));

  auto broken = downloadImageAsset(ctx, policy, web.origin() + "/img/broken.png", folder);
  EXPECT_FALSE(broken);
  EXPECT_FALSE(fs::exists(folder + "/broken.png"));
  // Only logo.png and hero.webp may remain; a temporary file under another name would raise the
  // count.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2) << "no partial file is left";
}

TEST(DownloadImageAsset, StaysInsideTheScope) {
  platform::TempDir root, outside;
  FakeWebService web([](http::ResponseWriter& w, http::Request&) { reply(w, 200, "image/png", "x"); });
  platform::ScopedEnv configured{testing::kConfiguredServiceSetting, web.origin()};
  // A folder link planted in the workspace cannot carry the file out of it.
  fs::create_directory_symlink(outside.path(), root.file("out"));
  auto saved = downloadImageAsset(base::Context::background(), {root.path(), false}, web.origin() + "/a.png",
                                  root.file("out"));
  EXPECT_FALSE(saved);
  // The refusal alone is not enough: nothing may have been written through the link before it.
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
}  // namespace velunor::tools
