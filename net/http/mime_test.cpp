#include "net/http/mime.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velunor::http {
namespace {

TEST(Mime, TypesByExtensionAndContent) {
  EXPECT_EQ(typeByExtension(".CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(typeByExtension(".woff2"), "font/woff2");
  EXPECT_EQ(typeByExtension(".unknown"), "");
  EXPECT_EQ(extensionOf("a.b/c"), "");
  EXPECT_EQ(extensionOf("assets/x.min.js"), ".js");
  EXPECT_EQ(detectContentType("  <!DOCTYPE html><p>"), "text/html; charset=utf-8");
  EXPECT_EQ(detectContentType("<?xml version=\"1.0\"?>"), "text/xml; charset=utf-8");
  EXPECT_EQ(detectContentType("%PDF-1.7"), "application/pdf");
  EXPECT_EQ(detectContentType(std::string("\x89PNG\r\n\x1a\n", 8)), "image/png");
  EXPECT_EQ(detectContentType(""), "text/plain; charset=utf-8");
  EXPECT_EQ(detectContentType(std::string("\x01\x02\x03", 3)), "application/octet-stream");
}

}  // namespace
}  // namespace velunor::http
