#pragma once
// PDF text through poppler-cpp. The library's own complaints about damaged files go to our log.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace poppler {
class document;
}

namespace velunor::document {

// The text of each page of a PDF held in memory, in UTF-8, as the library lays it out. A file
// that is not a readable PDF, or that needs a password, is an error.
base::Result<std::vector<std::string>> pdfPageTexts(std::string_view data);
base::Result<int> pdfPageCount(std::string_view data);

// One PDF opened from a file and kept open while the object lives.
class PdfDocument {
 public:
  // Fails with the reason: missing or unreadable file, not a PDF, or locked by a password.
  static base::Result<PdfDocument> open(const std::string& path);
  PdfDocument(PdfDocument&&) noexcept;
  PdfDocument& operator=(PdfDocument&&) noexcept;
  ~PdfDocument();

  int pageCount() const;
  // Whether the page tree holds page `number` (1-based) so that it can be read.
  bool hasPage(int number) const;
  // The text of page `number` (1-based) as laid out, untrimmed.
  base::Result<std::string> pageText(int number) const;
  // Every page's text in order, joined by a line feed.
  base::Result<std::string> text() const;

 private:
  explicit PdfDocument(std::unique_ptr<poppler::document> doc);
  std::unique_ptr<poppler::document> doc_;
};

}  // namespace velunor::document
