/*
 * Parses XML held in memory into a pugixml tree, leaving the encoding for pugixml to detect;
 * failures become errors of kind Parse.
 */
#include "internal/document/xml.hpp"

#include <fmt/format.h>

namespace velunor::document {

base::Result<> loadXml(pugi::xml_document& doc, std::string_view text) {
  pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (!r) return base::fail(fmt::format("parse XML: {} at offset {}", r.description(), r.offset), base::ErrorKind::Parse);
  return {};
}

}  // namespace velunor::document
