/*
 * Opens a PDF through the policy's scope, then has the reader reopen the held descriptor via
 * /proc/self/fd, so fd must stay open until PdfDocument::open returns.
 */
#include "app/tools/scoped_pdf.hpp"

namespace velunor::tools {

base::Result<document::PdfDocument> openScopedPdf(const FileAccessPolicy& policy, const std::string& path) {
  auto files = ScopedFiles::open(policy);
  if (!files) return base::fail(files.error().wrap("open pdf"));
  auto fd = files->openFile(path, O_RDONLY);
  if (!fd) return base::fail(fd.error().wrap("open pdf"));
  auto doc = document::PdfDocument::open("/proc/self/fd/" + std::to_string(fd->get()));
  if (!doc) return base::fail(doc.error().wrap("open pdf"));
  return doc;
}

}  // namespace velunor::tools
