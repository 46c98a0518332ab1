#pragma once
// PDF text through poppler-cpp.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velunor::document {

// The text of each page of a PDF held in memory, in UTF-8, as the library lays it out. A file
// that is not a readable PDF, or that needs a password, is an error.
base::Result<std::vector<std::string>> pdfPageTexts(std::string_view data);
base::Result<int> pdfPageCount(std::string_view data);

}  // namespace velunor::document
