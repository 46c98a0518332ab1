/*
 * Runs tables of inputs and expected names through the URL and content-type functions, printing
 * the failing input with each mismatch.
 */
#include "app/tools/download_names.hpp"

#include <gtest/gtest.h>

namespace velunor::tools {
namespace {

TEST(DownloadNames, FromTheUrlAndTheContentType) {
  // The edge cases are paths with no last element, encoded blanks that are trimmed after decoding,
  // and an encoded "?" that makes the name unusable, while a real query is simply not part of the
  // path.
  const std::pair<const char*, const char*> names[] = {
      {"https://x.test/files/report", "report"}, {"https://x.test/", "download"},
      {"https://x.test", "download"},            {"https://x.test/docs/", "docs"},
      {"https://x.test/get?id=7", "get"},        {"https://x.test/a/%20b%20", "b"},
      {"https://x.test/a/.", "download"},        {"https://x.test/a/..", "download"},
      {"https://x.test/a%3Fb", "download"},      {"https://x.test/a%5Cb.txt", "b.txt"},
      {"http://[::1", "download"},               {"https://x.test/photo.jpg", "photo.jpg"},
  };
  for (const auto& [url, want] : names) EXPECT_EQ(downloadFileName(url), want) << url;

  // A name with an extension keeps it even when the content type disagrees, and an unlisted type
  // adds nothing.
  const std::tuple<const char*, const char*, const char*> exts[] = {
      {"logo", "image/png", "logo.png"},
      {"photo.jpg", "image/png", "photo.jpg"},
      {"pic", "image/jpeg; q=1", "pic.jpg"},
      {"app", "application/x-javascript", "app.js"},
      {"page", "text/html; charset=utf-8", "page.html"},
      {"data", "application/octet-stream", "data"},
      {"dir.v2/file", "application/json", "dir.v2/file.json"},
      {"a\\b.c/d", "image/svg+xml", "a\\b.c/d.svg"},
  };
  for (const auto& [name, type, want] : exts) EXPECT_EQ(ensureFileExtension(name, type), want) << name;
}

}  // namespace
}  // namespace velunor::tools
