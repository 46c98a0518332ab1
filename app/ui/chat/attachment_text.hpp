#pragma once
// Plain text from the bytes of an attached or imported file, by its extension: PDF pages, EPUB
// chapters, the XML parts of Word, PowerPoint and Excel packages, UTF-8 text, and a one-line
// bracketed note for binary files and for files whose text cannot be read. Never fails.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "internal/document/zip.hpp"

namespace velunor::ui {

// What one package may inflate while its text is read: an entry over the cap fails the document.
document::ZipLimits attachmentZipLimits();

std::string convertBytesToText(std::string_view data, std::string_view filename);

// The lower-cased extension from the last "." (when no path separator follows it), or "".
std::string attachmentExtension(std::string_view filename);
base::Result<std::string> extractPDFText(std::string_view data);
base::Result<std::string> extractEPUBText(std::string_view data);
base::Result<std::string> extractOpenXMLText(std::string_view data, std::string_view extension);
std::string extractXMLText(std::string_view data);
std::string stripMarkupText(std::string_view html);

}  // namespace velunor::ui
