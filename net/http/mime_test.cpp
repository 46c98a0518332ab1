/*
 * Pins the MIME lookups in both directions, extension to type and type to extensions, and the
 * guess of a type from a body's first bytes. Expectations that rest on the system's own table
 * depend on the machine that runs the test.
 */
#include "net/http/mime.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velunor::http {
namespace {

TEST(Mime, TypesByExtensionAndContent) {
  EXPECT_EQ(typeByExtension(".CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(typeByExtension(".woff2"), "font/woff2");
  EXPECT_EQ(typeByExtension(".unknown"), "");
  // Beyond the built-in table, the system's types (the media-types package).
  EXPECT_EQ(typeByExtension(".FLAC"), "audio/flac");
  EXPECT_EQ(typeByExtension(".mov"), "video/quicktime");
  EXPECT_EQ(typeByExtension(".c"), "text/x-csrc; charset=utf-8");
  EXPECT_EQ(typeByExtension("."), "");
  // The dot belongs to a directory name here, so it starts no extension.
  EXPECT_EQ(extensionOf("a.b/c"), "");
  EXPECT_EQ(extensionOf("assets/x.min.js"), ".js");
  EXPECT_EQ(detectContentType("  <!DOCTYPE html><p>"), "text/html; charset=utf-8");
  EXPECT_EQ(detectContentType("<?xml version=\"1.0\"?>"), "text/xml; charset=utf-8");
  EXPECT_EQ(detectContentType("%PDF-1.7"), "application/pdf");
  EXPECT_EQ(detectContentType(std::string("\x89PNG\r\n\x1a\n", 8)), "image/png");
  EXPECT_EQ(detectContentType(""), "text/plain; charset=utf-8");
  // Control bytes mark the content as binary, while the empty body above counts as text.
  EXPECT_EQ(detectContentType(std::string("\x01\x02\x03", 3)), "application/octet-stream");
}

TEST(Mime, ExtensionsByType) {
  using List = std::vector<std::string>;
  EXPECT_EQ(extensionsByType("image/webp"), List{".webp"});
  // Spaces, case and parameters don't matter, and the list comes back sorted.
  EXPECT_EQ(extensionsByType(" Image/JPEG; q=1"), (List{".jpeg", ".jpg"}));
  EXPECT_EQ(extensionsByType("text/html; charset=utf-8"), (List{".htm", ".html"}));
  // A type the built-in table lacks comes from the system's table.
  EXPECT_EQ(extensionsByType("audio/flac"), List{".flac"});
  // A well-formed but unknown type gives an empty list; a malformed one gives a failure.
  EXPECT_EQ(extensionsByType("application/x-velunor-none"), List{});
  EXPECT_FALSE(extensionsByType("not a type"));
  EXPECT_FALSE(extensionsByType("image/"));
  EXPECT_FALSE(extensionsByType(""));
}

}  // namespace
}  // namespace velunor::http
