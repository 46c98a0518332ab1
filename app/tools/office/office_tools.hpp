#pragma once
// The office and file tools: CSV, spreadsheets, PDF text, ZIP archives, downloads.
#include <array>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "app/tools/file_access.hpp"
#include "app/tools/office/pptx_writer.hpp"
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
std::shared_ptr<Tool> NewPresentationDeckTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewDuplicateFinderTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewFileSearchTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewFileFinderTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewPdfMergeTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewPdfSplitTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewImageConvertFormatTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewBulkRenameFilesTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewDataCollectionTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewInvoiceGenerationTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewBatchImageResizeTool(const FileAccessPolicy& policy);

// Nothing for a workbook kind the spreadsheet tools read (.xlsx, .xlsm, .xltx, .xltm), else why not.
base::Result<> ensureExcelWorkbookSupported(std::string_view path);
// First column, first row, last column, last row (1-based, ordered) of "A1:C5", "c5:a1" or "B3".
base::Result<std::array<int, 4>> parseExcelRange(std::string_view raw);

// The text a JSON value takes in a table cell: strings as they are, numbers in their shortest form
// ("0.5", "1e+06"), "true"/"false", null empty, arrays and objects as compact JSON.
std::string cellText(const OJson& value);

// A slide value's text: strings as they are, null or absent empty, anything else its compact JSON
// with the double quotes at both ends removed.
std::string asString(const OJson& value);
// The usable slides of the "slides" argument, trimmed; an untitled slide with text is "Slide".
std::vector<presentationSlide> normalizeSlides(const OJson& value);
// "html" or "pptx", from the format word or else from the path's extension.
std::string presentationOutputFormat(std::string_view path, std::string_view format);
std::string buildPresentationDeckHTML(std::string_view title, std::string_view subtitle, std::string_view theme,
                                      const std::vector<presentationSlide>& slides);

// The files below `root` in walk order: depth first, each folder's names in byte order, links
// taken as files (never entered); `recursive` false stays in `root`. A file `root` is the one
// entry; what cannot be listed is left out.
std::vector<std::string> walkFiles(const std::string& root, bool recursive);
// The snippet around the first match of `needle` (lower-case ASCII) in the file open at `fd`, read
// in overlapping blocks: nullopt for no match, for a zero among the first 4096 bytes, or when the
// file cannot be read.
std::optional<std::string> searchText(int fd, std::string_view needle);

// The extension of a path or name: from its last "." on, unless a "/" or "\\" follows; else "".
std::string nameExtension(std::string_view path);

struct RenameRules {
  std::string pattern;  // {index}, {name}, {ext}; empty: search and replace
  std::string searchText;
  std::string replaceText;
  int64_t startIndex = 1;
};
struct RenameChange {
  std::string from, to;
};
// The changes for `files` in byte order of their paths, numbered from the start index; a target
// the scope refuses fails the plan, and a target equal to its file plans nothing.
base::Result<std::vector<RenameChange>> planRenames(const FileAccessPolicy& policy, const std::vector<std::string>& files,
                                                    const RenameRules& rules);
// Refuses a plan that would replace a file: a target that exists and is not the file itself, or
// a target two changes share.
base::Result<> checkRenamePlan(const std::vector<RenameChange>& plan);

}  // namespace velunor::tools
