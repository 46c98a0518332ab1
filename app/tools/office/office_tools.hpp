#pragma once
// The office and file tools: CSV, spreadsheets, PDF text, ZIP archives, downloads.
#include <array>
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
std::shared_ptr<Tool> NewExcelReadRangeTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewExcelWriteRangeTool(const FileAccessPolicy& policy);

// Nothing for a workbook kind the spreadsheet tools read (.xlsx, .xlsm, .xltx, .xltm), else why not.
base::Result<> ensureExcelWorkbookSupported(std::string_view path);
// First column, first row, last column, last row (1-based, ordered) of "A1:C5", "c5:a1" or "B3".
base::Result<std::array<int, 4>> parseExcelRange(std::string_view raw);

// The text a JSON value takes in a table cell: strings as they are, numbers in their shortest form
// ("0.5", "1e+06"), "true"/"false", null empty, arrays and objects as compact JSON.
std::string cellText(const OJson& value);

}  // namespace velunor::tools
