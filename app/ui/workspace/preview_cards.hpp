#pragma once
// Self-contained HTML pages for files a browser cannot show by itself: plain text, files without a
// viewer, and the visible text of Word, PowerPoint and Excel documents.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velunor::ui {

// A complete page: the title, the embedded style sheet, the body inside "shell" and "card".
std::string previewHTMLShell(std::string_view title, std::string_view body);
// A page with a header of title and caption, then the content markup.
std::string buildPreviewCard(std::string_view title, std::string_view caption, std::string_view content);
std::string buildTextFilePreviewHTML(std::string_view path, std::string_view text);
std::string binaryPreviewCard(std::string_view path);

// The entries of the ZIP archive at `path` that `wanted` accepts, by their stored names; only
// those are read, so the pictures and media of a large document cost nothing.
base::Result<std::map<std::string, std::string>> readZipEntries(const std::string& path,
                                                                const std::function<bool(std::string_view)>& wanted);
// The trimmed, non-empty texts of the "t" elements (any prefix), in document order; broken XML
// gives what came before the break.
std::vector<std::string> xmlTextRuns(std::string_view xml);
// The text of each "p" paragraph, with "br" as a line feed and "tab" as a tab.
std::vector<std::string> extractDocxParagraphs(std::string_view xml);

struct previewSlide {
  std::string title;
  std::vector<std::string> body;
};
// Slides with text, in the byte order of their entry names (slide10 before slide2).
base::Result<std::vector<previewSlide>> extractPPTXSlides(const std::string& path);

struct previewSheet {
  std::string Name;  // the entry's base name, such as "sheet1.xml"
  std::vector<std::vector<std::string>> Rows;
};
// At most 4 sheets of at most 40 rows, cells in the order the file has them.
base::Result<std::vector<previewSheet>> extractXLSXSheets(const std::string& path);

// `path` is shown in the card; the archive is read from `source` (a path to the same file, such
// as one of an open descriptor), or from `path` when it is empty.
base::Result<std::string> buildDOCXPreviewHTML(const std::string& path, const std::string& source = {});
base::Result<std::string> buildPPTXPreviewHTML(const std::string& path, const std::string& source = {});
base::Result<std::string> buildXLSXPreviewHTML(const std::string& path, const std::string& source = {});

}  // namespace velunor::ui
