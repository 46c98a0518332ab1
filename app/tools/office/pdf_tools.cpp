// "pdf_extract_text" and "pdf_page_count": the text and the page count of a PDF file.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/office/office_tools.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "app/tools/scoped_pdf.hpp"

namespace velunor::tools {

namespace {


// Reads the PDF in this process through openScopedPdf, with no Python helper and no staged files,
// as nothing is written. The result holds the text both as a JSON field and as the summary.
class pdfExtractTextTool : public Tool {
 public:
  explicit pdfExtractTextTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "pdf_extract_text"; }
  std::string Description() const override {
    return fmt::format(
        "Extract readable text from a PDF file in {} so you can summarize, search, or reuse document contents.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"path", "string", "Path to the PDF file."},
                         {"page", "integer", "Optional 1-based page number. Omit to extract the full PDF."}},
                        {"path"});
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    auto path = resolvePath(policy, textArg(args, "path"));
    if (!path) return base::fail(path.error());
    auto doc = openScopedPdf(policy, *path);
    if (!doc) return base::fail(doc.error());
    int count = doc->pageCount();
    // A document without pages is a success with empty text, not an error. This comes before the
    // page check, so a page number sent with such a file is not judged.
    if (count <= 0) {
      return ToolResult{{{"pageCount", 0}, {"path", *path}, {"text", ""}}, "The PDF has no readable pages."};
    }
    // Tests whether there is a value, not whether it is nonzero: page 0 enters the branch and is
    // refused, while no value at all leads to the full text below.
    if (auto page = truncatedInt(argValue(args, "page"))) {
      // With three pages, 1 to 3 pass and 0 and 4 fail. The check also makes the cast to int below
      // lossless, since count is an int.
      if (*page < 1 || *page > count) {
        return base::fail(fmt::format("page must be between 1 and {}", count), base::ErrorKind::InvalidArgument);
      }
      int n = static_cast<int>(*page);
      // A page can lie within the count and still not be readable; that is an error here, so it is
      // not mistaken for an empty page.
      if (!doc->hasPage(n)) return base::fail(fmt::format("page {} is not readable", n));
      auto text = doc->pageText(n);
      if (!text) return base::fail(text.error().wrap("extract pdf page text"));
      OJson result = {{"page", n}, {"pageCount", count}, {"path", *path}, {"text", *text}};
      return ToolResult{std::move(result), *text};
    }
    auto text = doc->text();
    if (!text) return base::fail(text.error().wrap("extract pdf text"));
    // The full text is trimmed at both ends, whereas the text of a single page is returned as
    // pageText gave it.
    std::string trimmed = base::trim(*text);
    OJson result = {{"pageCount", count}, {"path", *path}, {"text", trimmed}};
    return ToolResult{std::move(result), trimmed};
  }

 private:
  FileAccessPolicy policy;
};

// Opens the file the same way as the text tool but reads no text from it.
class pdfPageCountTool : public Tool {
 public:
  explicit pdfPageCountTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "pdf_page_count"; }
  std::string Description() const override {
    return fmt::format("Inspect a PDF file in {} and return its page count.", scopeDescription(policy));
  }
  OJson Schema() const override { return objectSchema({{"path", "string", "Path to the PDF file."}}, {"path"}); }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    auto path = resolvePath(policy, textArg(args, "path"));
    if (!path) return base::fail(path.error());
    auto doc = openScopedPdf(policy, *path);
    if (!doc) return base::fail(doc.error());
    int count = doc->pageCount();
    // The message shows just the file name, while the result keeps the resolved path. The count is
    // passed on as reported, zero included.
    return ToolResult{{{"pageCount", count}, {"path", *path}},
                      fmt::format("PDF {} has {} pages.", base::path::base(*path), count)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewPdfExtractTextTool(const FileAccessPolicy& policy) {
  return std::make_shared<pdfExtractTextTool>(policy);
}
std::shared_ptr<Tool> NewPdfPageCountTool(const FileAccessPolicy& policy) { return std::make_shared<pdfPageCountTool>(policy); }

// Each lambda builds its tool from the supplies' policy when called, and the tool then keeps a
// copy of its own.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"pdf_extract_text", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewPdfExtractTextTool(s.Policy); }, "", {.Priority = 13}});
  catalogue.add({"pdf_page_count", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewPdfPageCountTool(s.Policy); }});
}

}  // namespace velunor::tools
