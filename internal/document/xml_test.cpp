/*
 * Checks loadXml on a namespaced document, on one that declares an external entity and on one with
 * broken nesting.
 */
#include "internal/document/xml.hpp"

#include <gtest/gtest.h>

namespace velunor::document {
namespace {

TEST(Xml, ParsesAndNeverFetchesEntities) {
  pugi::xml_document doc;
  ASSERT_TRUE(loadXml(doc, R"(<?xml version="1.0"?><w:document xmlns:w="x"><w:t>Grüße &amp; more</w:t></w:document>)"));
  EXPECT_STREQ(doc.child("w:document").child("w:t").text().get(), "Grüße & more");

  // An external entity stays unexpanded: nothing is read from the file system.
  pugi::xml_document xxe;
  ASSERT_TRUE(loadXml(xxe, R"(<!DOCTYPE r [<!ENTITY e SYSTEM "file:///etc/passwd">]><r>&e;</r>)"));
  EXPECT_EQ(std::string(xxe.child("r").text().get()).find("root:"), std::string::npos);

  pugi::xml_document bad;
  // Offset 8 is the "a" in "</a>", counting from zero: the parser stops at the name that does not
  // match the open "b".
  auto res = loadXml(bad, "<a><b></a>");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "parse XML: Start-end tags mismatch at offset 8");
}

}  // namespace
}  // namespace velunor::document
