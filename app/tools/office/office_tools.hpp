#pragma once
// The office and file tools: CSV, PDF text, ZIP archives, downloads.
#include <memory>
#include <string>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

std::shared_ptr<Tool> NewCsvReadTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewCsvWriteTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewPdfExtractTextTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewPdfPageCountTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewCreateZipArchiveTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewExtractZipArchiveTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewDownloadFileTool(const FileAccessPolicy& policy);

// The text a JSON value takes in a table cell: strings as they are, numbers in their shortest form
// ("0.5", "1e+06"), "true"/"false", null empty, arrays and objects as compact JSON.
std::string cellText(const OJson& value);

}  // namespace velunor::tools
