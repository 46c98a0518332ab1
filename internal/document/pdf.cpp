#include "internal/document/pdf.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

namespace velunor::document {

namespace {

// The library prints its complaints about damaged files on standard error; the errors we return
// say enough.
void quietLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

base::Result<std::unique_ptr<poppler::document>> load(std::string_view data) {
  quietLibrary();
  if (data.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return base::fail("read PDF: the file is too large", base::ErrorKind::InvalidArgument);
  }
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!doc) return base::fail("read PDF: not a readable PDF file", base::ErrorKind::Parse);
  if (doc->is_locked()) return base::fail("read PDF: the file needs a password", base::ErrorKind::PermissionDenied);
  return doc;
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
    if (!page) {
      pages.emplace_back();
      continue;
    }
    auto utf8 = page->text().to_utf8();
    pages.emplace_back(utf8.begin(), utf8.end());
  }
  return pages;
}

base::Result<int> pdfPageCount(std::string_view data) {
  auto doc = load(data);
  if (!doc) return std::unexpected(doc.error());
  return (*doc)->pages();
}

}  // namespace velunor::document
