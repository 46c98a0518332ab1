#pragma once

#include <string>

#include "app/tools/file_access.hpp"
#include "base/error.hpp"
#include "internal/document/pdf.hpp"

namespace velunor::tools {

// The PDF a path names, opened through the scope: the reader gets the descriptor that the confined
// open gave, so the file checked is the file read.
base::Result<document::PdfDocument> openScopedPdf(const FileAccessPolicy& policy, const std::string& path);

}  // namespace velunor::tools
