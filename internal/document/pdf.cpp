/*
 * Reads page text and page counts from PDFs, either from bytes in memory or from a file that a
 * PdfDocument keeps open. Both routes install the message handler before loading, then pass the
 * raw pointer through one check that takes ownership and turns a null or locked document into an
 * error. Callers of the class count pages from 1, the library from 0.
 */
#include "internal/document/pdf.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::document {

namespace {

// The library reports damage it works around on standard error; our log is where it belongs.
void routeLibraryMessages() {
  static std::once_flag once;
  std::call_once(once, [] {
    poppler::set_debug_error_function(
        [](const std::string& message, void*) { base::log::debug("pdf reader", {{"message", base::trim(message)}}); },
        nullptr);
  });
}

// Ownership is taken before the tests, so a locked document is freed on the error return.
base::Result<std::unique_ptr<poppler::document>> checked(poppler::document* loaded) {
  std::unique_ptr<poppler::document> doc(loaded);
  if (!doc) return base::fail("read PDF: not a readable PDF file", base::ErrorKind::Parse);
  if (doc->is_locked()) return base::fail("read PDF: the file needs a password", base::ErrorKind::PermissionDenied);
  return doc;
}

// The loaded document reads from `data` without owning it, so the bytes must outlive it; both
// callers drop the document before they return.
base::Result<std::unique_ptr<poppler::document>> load(std::string_view data) {
  routeLibraryMessages();
  // The library takes the length as an int: above 2147483647 bytes the cast below would no longer
  // hold the size.
  if (data.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return base::fail("read PDF: the file is too large", base::ErrorKind::InvalidArgument);
  }
  return checked(poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
}

std::string pageTextOf(const poppler::page& page) {
  auto utf8 = page.text().to_utf8();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace

base::Result<std::vector<std::string>> pdfPageTexts(std::string_view data) {
  auto doc = load(data);
  if (!doc) return std::unexpected(doc.error());
  std::vector<std::string> pages;
  int n = (*doc)->pages();
  pages.reserve(static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<poppler::page> page((*doc)->create_page(i));
    // A page that cannot be created still gets an empty string, so entry i stays page i + 1.
    pages.push_back(page ? pageTextOf(*page) : std::string());
  }
  return pages;
}

base::Result<int> pdfPageCount(std::string_view data) {
  auto doc = load(data);
  if (!doc) return std::unexpected(doc.error());
  return (*doc)->pages();
}

PdfDocument::PdfDocument(std::unique_ptr<poppler::document> doc) : doc_(std::move(doc)) {}
// Defaulted here because the header only forward-declares poppler::document, and unique_ptr needs
// the complete type to delete it.
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

base::Result<PdfDocument> PdfDocument::open(const std::string& path) {
  routeLibraryMessages();
  // The library says nothing of why a file failed to load; a missing or unreadable one is told here.
  if (!platform::fileExists(path)) return base::fail(base::errnoError("open", path, ENOENT));
  if (platform::isDirectory(path)) return base::fail(base::errnoError("read", path, EISDIR));
  auto doc = checked(poppler::document::load_from_file(path));
  if (!doc) return std::unexpected(doc.error());
  return PdfDocument(std::move(*doc));
}

int PdfDocument::pageCount() const { return doc_->pages(); }

bool PdfDocument::hasPage(int number) const {
  // The range test also keeps `number - 1` from overflowing at the lowest int.
  if (number < 1 || number > doc_->pages()) return false;
  return std::unique_ptr<poppler::page>(doc_->create_page(number - 1)) != nullptr;
}

base::Result<std::string> PdfDocument::pageText(int number) const {
  // Numbers below 1 never reach the library; one past the last page comes back as null and ends in
  // the same error.
  std::unique_ptr<poppler::page> page(number >= 1 ? doc_->create_page(number - 1) : nullptr);
  if (!page) return base::fail("the document has no page " + std::to_string(number), base::ErrorKind::NotFound);
  return pageTextOf(*page);
}

base::Result<std::string> PdfDocument::text() const {
  std::string out;
  int n = doc_->pages();
  for (int i = 0; i < n; ++i) {
    // The separator goes in even when a page cannot be read: three pages with the middle one
    // unreadable give "a\n\nc".
    if (i) out.push_back('\n');
    std::unique_ptr<poppler::page> page(doc_->create_page(i));
    if (page) out += pageTextOf(*page);
  }
  return out;
}

}  // namespace velunor::document
