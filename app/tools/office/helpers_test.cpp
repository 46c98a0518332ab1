#include <gmock/gmock.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cstdlib>

#include "app/tools/office/office_test_util.hpp"
#include "app/tools/office/office_tools.hpp"
#include "internal/document/pdf.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The helper-script tools, run on Debian's python3 with pypdf, Pillow and reportlab.
class Helpers : public officetest::Workspace {
 protected:
  int pages(const std::string& name) {
    auto doc = document::PdfDocument::open(file(name));
    EXPECT_TRUE(doc) << name;
    return doc ? doc->pageCount() : -1;
  }
  // Runs Python with the workspace as its folder; returns what the script wrote to out.json.
  OJson python(const std::string& code) {
    std::string py = scripts.file("t.py"), out = scripts.file("out.json");
    EXPECT_TRUE(platform::writeFileAtomic(py, "import json, os, sys\nos.chdir(sys.argv[1])\n" + code + "\n"));
    int rc = std::system(("/usr/bin/python3 '" + py + "' '" + root.path() + "' > '" + out + "'").c_str());
    EXPECT_EQ(rc, 0) << code;
    return OJson::parse(platform::readFile(out).value_or("null"), nullptr, false);
  }
  void image(const std::string& name, int w, int h, const char* mode = "RGBA") {
    python(fmt::format("from PIL import Image\nImage.new('{}', ({}, {}), (10, 20, 30{})).save('{}')\nprint('null')", mode, w, h,
                       std::string(mode) == "RGBA" ? ", 128" : "", name));
  }
  OJson size(const std::string& name) {
    return python("from PIL import Image\nim = Image.open('" + name + "')\nprint(json.dumps([im.size[0], im.size[1], im.mode]))");
  }

  platform::TempDir scripts;
};

TEST_F(Helpers, SplitAndMergePages) {
  write("report.pdf", *platform::readFile(officetest::testdata("ten-pages.pdf")));
  write("two.pdf", *platform::readFile(officetest::testdata("two-pages.pdf")));
  auto split = run(NewPdfSplitTool, {{"inputPath", "report.pdf"}, {"ranges", {"12-15", "15-3", "2"}}});
  ASSERT_TRUE(split) << split.error().message();
  EXPECT_EQ(split->result["files"], OJson({file("report/report-range-02.pdf"), file("report/report-range-03.pdf")}));
  EXPECT_EQ(pages("report/report-range-02.pdf"), 8);
  EXPECT_EQ(pages("report/report-range-03.pdf"), 1);
  EXPECT_FALSE(exists("report/report-range-01.pdf"));
  EXPECT_EQ(split->summary, "Split PDF into 2 file(s).");

  auto edges = run(NewPdfSplitTool, {{"inputPath", "report.pdf"}, {"outputDir", "e"}, {"ranges", {"3-1", "5-0", "99", " "}}});
  ASSERT_TRUE(edges) << edges.error().message();
  EXPECT_EQ(edges->result["files"].size(), 2u);
  EXPECT_EQ(pages("e/report-range-01.pdf"), 3);
  EXPECT_EQ(pages("e/report-range-02.pdf"), 5);
  auto chunks = run(NewPdfSplitTool, {{"inputPath", "report.pdf"}, {"outputDir", "c"}, {"pagesPerFile", 4.5}});
  EXPECT_EQ(chunks->result["files"].back(), file("c/report-pages-009-010.pdf"));
  auto bad = run(NewPdfSplitTool, {{"inputPath", "report.pdf"}, {"outputDir", "b"}, {"ranges", {"1", "x-2"}}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(fs::is_empty(file("b")));

  auto merged = run(NewPdfMergeTool, {{"sourcePaths", {"report.pdf", "two.pdf"}}, {"outputPath", "merged"}});
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(merged->result["outputPath"], file("merged.pdf"));
  EXPECT_EQ(merged->result["pageCount"], 12);
  EXPECT_EQ(pages("merged.pdf"), 12);
  auto onto = run(NewPdfMergeTool, {{"sourcePaths", {"report.pdf", "two.pdf"}}, {"outputPath", "report.pdf"}});
  ASSERT_TRUE(onto) << onto.error().message();
  EXPECT_EQ(pages("report.pdf"), 12);
  EXPECT_EQ(run(NewPdfMergeTool, {{"sourcePaths", "report.pdf"}, {"outputPath", "m"}}).error().message(),
            "sourcePaths must include at least one PDF file");
}

TEST_F(Helpers, ImagesKeepTheirInputsAndFitTheBox) {
  image("a.jpg", 40, 20, "RGB");
  image("wide.png", 400, 200);
  image("small.png", 40, 20);
  std::string before = read("a.jpg");
  auto over = run(NewImageConvertFormatTool, {{"inputPaths", {"a.jpg"}}, {"outputFormat", "jpeg"}});
  ASSERT_FALSE(over);
  EXPECT_THAT(over.error().message(), HasSubstr("output \"" + file("a.jpg") + "\" would overwrite an input image"));
  EXPECT_EQ(read("a.jpg"), before);

  auto jpg = run(NewImageConvertFormatTool, {{"inputPaths", {"wide.png"}}, {"outputFormat", " JPG "}, {"outputDir", "out"}});
  ASSERT_TRUE(jpg) << jpg.error().message();
  EXPECT_EQ(jpg->result["files"], OJson({file("out/wide.jpg")}));
  EXPECT_EQ(size("out/wide.jpg"), OJson({400, 200, "RGB"}));

  // Two sources with one stem: two outputs, each its own file.
  image("pic.png", 30, 10);
  image("pic.jpg", 20, 40, "RGB");
  auto same = run(NewImageConvertFormatTool, {{"inputPaths", {"pic.png", "pic.jpg"}}, {"outputFormat", "webp"}, {"outputDir", "w"}});
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->result["files"], OJson({file("w/pic.webp"), file("w/pic-2.webp")}));
  EXPECT_EQ(size("w/pic.webp"), OJson({30, 10, "RGBA"}));
  EXPECT_EQ(size("w/pic-2.webp"), OJson({20, 40, "RGB"}));

  const std::tuple<const char*, const char*, OJson> fits[] = {
      {"wide.png", "COVER", {100, 100, "RGBA"}},
      {"wide.png", "contain", {100, 50, "RGBA"}},
      {"small.png", "whatever", {100, 50, "RGBA"}},
      {"small.png", "stretch", {100, 100, "RGBA"}},
  };
  for (const auto& [input, mode, want] : fits) {
    auto r = run(NewBatchImageResizeTool, {{"inputPaths", {input}}, {"outputDir", "r"}, {"width", 100}, {"height", 100}, {"fitMode", mode}});
    ASSERT_TRUE(r) << mode << ": " << r.error().message();
    EXPECT_EQ(size("r/" + std::string(input)), want) << mode;
  }
  auto inPlace = run(NewBatchImageResizeTool, {{"inputPaths", {"small.png"}}, {"outputDir", "."}, {"width", 10}, {"height", 10}});
  ASSERT_FALSE(inPlace);
  EXPECT_THAT(inPlace.error().message(), HasSubstr("would overwrite an input image"));
  auto zero = run(NewBatchImageResizeTool, {{"inputPaths", {"small.png"}}, {"outputDir", "z"}, {"width", 0}, {"height", 10}});
  ASSERT_FALSE(zero);
  EXPECT_THAT(zero.error().message(), HasSubstr("width and height must be greater than zero"));
}

TEST_F(Helpers, InvoicesRoundMoneyHalfUpAndKeepEveryNoteLine) {
  std::string notes;
  for (int i = 1; i <= 60; ++i) notes += fmt::format("Note line {:02}\n", i);
  auto res = run(NewInvoiceGenerationTool,
                 {{"outputPath", "inv/invoice-42"},
                  {"taxRate", 17.5},
                  {"notes", notes},
                  {"lineItems", OJson::parse(R"([{"description":"Work","quantity":2,"unitPrice":10.005},{"price":1.5}])")}});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->result["outputPath"], file("inv/invoice-42.pdf"));
  EXPECT_EQ(res->result["subtotal"], 21.52);
  EXPECT_EQ(res->result["taxAmount"], 3.77);
  EXPECT_EQ(res->result["total"], 25.29);
  auto doc = document::PdfDocument::open(file("inv/invoice-42.pdf"));
  ASSERT_TRUE(doc);
  EXPECT_GE(doc->pageCount(), 2);
  std::string text = *doc->text();
  for (int i = 1; i <= 60; ++i) EXPECT_THAT(text, HasSubstr(fmt::format("Note line {:02}", i)));
  EXPECT_THAT(text, HasSubstr("Tax (17.5%)"));
  EXPECT_THAT(text, HasSubstr("GBP 20.02"));
  EXPECT_THAT(text, HasSubstr("Velunor User"));

  auto txt = run(NewInvoiceGenerationTool, {{"outputPath", "invoice-42.txt"}, {"lineItems", {OJson::object()}}});
  ASSERT_TRUE(txt) << txt.error().message();
  EXPECT_EQ(read("invoice-42.txt").substr(0, 5), "%PDF-");
  EXPECT_EQ(run(NewInvoiceGenerationTool, {{"outputPath", "x"}, {"lineItems", OJson::array()}}).error().message(),
            "lineItems must include at least one item");
}

}  // namespace
}  // namespace velunor::tools
