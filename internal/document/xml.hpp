#pragma once
// XML through pugixml, which never reads a DTD or fetches an external entity.
#include <pugixml.hpp>
#include <string_view>

#include "base/error.hpp"

namespace velunor::document {

// Parses `text` into `doc`: "parse XML: <reason> at offset <n>" when it is not well-formed.
base::Result<> loadXml(pugi::xml_document& doc, std::string_view text);

}  // namespace velunor::document
