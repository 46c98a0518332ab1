/*
 * Runs the PDF, image and invoice tools on real files and reads their output back by other means.
 * Inputs are copied from test data or drawn by Python, run calls a tool with JSON arguments, and
 * the results are then opened as PDFs or measured as images. The python helper changes into the
 * workspace first, so a relative name means the same file to a script and to a tool. The last test
 * also runs the invoice script directly, with its font lookup replaced.
 */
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
  // -1 matches no expected count, so a PDF that does not open fails the caller's comparison too,
  // without dereferencing an empty result.
  int pages(const std::string& name) {
    auto doc = document::PdfDocument::open(file(name));
    EXPECT_TRUE(doc) << name;
    return doc ? doc->pageCount() : -1;
  }
  // Runs Python with the workspace as its folder; returns what the script wrote to out.json.
  OJson python(const std::string& code) {
    // Both files sit outside the workspace and are overwritten by each call. Whatever the code
    // prints must be one JSON value, which is why scripts with nothing to report end in
    // print('null').
    std::string py = scripts.file("t.py"), out = scripts.file("out.json");
    EXPECT_TRUE(platform::writeFileAtomic(py, "import json, os, sys\nos.chdir(sys.argv[1])\n" + code + "\n"));
    int rc = std::system(("/usr/bin/python3 '" + py + "' '" + root.path() + "' > '" + out + "'").c_str());
    EXPECT_EQ(rc, 0) << code;
    // A file that cannot be read counts as null, and text that is not JSON gives a discarded value
    // instead of a parse exception.
    return OJson::parse(platform::readFile(out).value_or("null"), nullptr, false);
  }
  void image(const std::string& name, int w, int h, const char* mode = "RGBA") {
    python(fmt::format("from PIL import Image\nImage.new('{}', ({}, {}), (10, 20, 30{})).save('{}')\nprint('null')", mode, w, h,
                       std::string(mode) == "RGBA" ? ", 128" : "", name));
  }
  OJson size(const std::string& name) {
    return python("from PIL import Image\nim = Image.open('" + name + "')\nprint(json.dumps([im.size[0], im.size[1], im.mode]))");
  }

  // What a viewer shows of an image: its size, then the colour at the left, the right and a corner.
  OJson looks(const std::string& name) {
    // The EXIF turn is applied before measuring, so w and h are as displayed. Callers index the
    // array: 0 and 1 are the size, 2 to 4 the left, right and corner colours, each as red, green,
    // blue.
    return python("from PIL import Image, ImageOps\nim = ImageOps.exif_transpose(Image.open('" + name +
                  "')).convert('RGB')\nw, h = im.size\n"
                  "print(json.dumps([w, h] + [list(im.getpixel((int(w * x), int(h * y)))) for x, y in "
                  "((0.2, 0.5), (0.8, 0.5), (0.02, 0.02))]))");
  }

  platform::TempDir scripts;
};

TEST_F(Helpers, SplitAndMergePages) {
  write("report.pdf", *platform::readFile(officetest::testdata("ten-pages.pdf")));
  write("two.pdf", *platform::readFile(officetest::testdata("two-pages.pdf")));
  // With ten pages, 12-15 lies past the end and gives no file, 15-3 is turned round and cut to
  // 3-10, eight pages, and 2 is one page. File numbers follow the position in ranges, so they
  // start at 02. Without outputDir, a folder named after the input is used.
  auto split = run(NewPdfSplitTool, {{"inputPath", "report.pdf"}, {"ranges", {"12-15", "15-3", "2"}}});
  ASSERT_TRUE(split) << split.error().message();
  EXPECT_EQ(split->result["files"], OJson({file("report/report-range-02.pdf"), file("report/report-range-03.pdf")}));
  EXPECT_EQ(pages("report/report-range-02.pdf"), 8);
  EXPECT_EQ(pages("report/report-range-03.pdf"), 1);
  EXPECT_FALSE(exists("report/report-range-01.pdf"));
  EXPECT_EQ(split->summary, "Split PDF into 2 file(s).");

  // 3-1 becomes 1-3, and 5-0 becomes 1-5 since pages start at 1; 99 and the blank entry give
  // nothing.
  auto edges = run(NewPdfSplitTool, {{"inputPath", "report.pdf"}, {"outputDir", "e"}, {"ranges", {"3-1", "5-0", "99", " "}}});
  ASSERT_TRUE(edges) << edges.error().message();
  EXPECT_EQ(edges->result["files"].size(), 2u);
  EXPECT_EQ(pages("e/report-range-01.pdf"), 3);
  EXPECT_EQ(pages("e/report-range-02.pdf"), 5);
  // 4.5 is cut to 4 pages per file: 1-4, 5-8, then the remainder 9-10.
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
  // The output is also the first source, so its ten pages must be read before the file is
  // replaced; 10 + 2 gives 12.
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
  // The jpeg format takes the .jpg ending and, with no outputDir, the output lands beside its
  // input, here on the input itself. The tool must refuse and leave the bytes as they were.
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
  // The second output gets a -2 suffix; the differing sizes and modes below prove which source
  // went into which file.
  EXPECT_EQ(same->result["files"], OJson({file("w/pic.webp"), file("w/pic-2.webp")}));
  EXPECT_EQ(size("w/pic.webp"), OJson({30, 10, "RGBA"}));
  EXPECT_EQ(size("w/pic-2.webp"), OJson({20, 40, "RGB"}));

  // The box is 100 by 100. Cover and stretch fill it; contain scales 400 by 200 by a quarter to
  // 100 by 50. An unknown mode gives the same shape as contain and also enlarges: 40 by 20 times
  // 2.5 is 100 by 50.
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

TEST_F(Helpers, PortraitPhotosStayUpright) {
  // A phone's portrait photo: stored 60 by 40 with red above blue, EXIF orientation 6 (turn a
  // quarter clockwise to show), so it shows 40 by 60 with blue on the left and red on the right.
  python("from PIL import Image\nim = Image.new('RGB', (60, 40), (220, 0, 0))\n"
         "im.paste((0, 0, 220), (0, 20, 60, 40))\nexif = Image.Exif()\nexif[0x0112] = 6\n"
         "im.save('portrait.jpg', quality=95, exif=exif)\nprint('null')");
  // Element 2 is the left colour and 3 the right; within each, 0 is red and 2 is blue. The wide
  // thresholds allow for JPEG loss on 220 and 0.
  auto isBlueThenRed = [](const OJson& v) {
    return v[2][2].get<int>() > 150 && v[2][0].get<int>() < 80 && v[3][0].get<int>() > 150 && v[3][2].get<int>() < 80;
  };
  ASSERT_TRUE(isBlueThenRed(looks("portrait.jpg"))) << "the fixture as a viewer shows it";
  auto resized = run(NewBatchImageResizeTool, {{"inputPaths", {"portrait.jpg"}}, {"outputDir", "small"}, {"width", 100}, {"height", 100}});
  ASSERT_TRUE(resized) << resized.error().message();
  auto converted = run(NewImageConvertFormatTool, {{"inputPaths", {"portrait.jpg"}}, {"outputFormat", "png"}, {"outputDir", "png"}});
  ASSERT_TRUE(converted) << converted.error().message();
  for (const char* out : {"small/portrait.jpg", "png/portrait.png"}) {
    OJson v = looks(out);
    // Losing the orientation tag without turning the pixels would show the picture wider than
    // tall, with red over blue.
    EXPECT_LT(v[0].get<int>(), v[1].get<int>()) << out << " is upright: " << v;
    EXPECT_TRUE(isBlueThenRed(v)) << out << ": " << v;
  }
}

TEST_F(Helpers, TransparencyBecomesWhiteInJpeg) {
  // A red disc on a clear background, as RGBA and as a palette image with a transparent index.
  python("from PIL import Image, ImageDraw\nim = Image.new('RGBA', (80, 60), (0, 0, 0, 0))\n"
         "ImageDraw.Draw(im).ellipse((20, 10, 60, 50), fill=(200, 30, 30, 255))\nim.save('logo.png')\n"
         "im.convert('P', palette=Image.ADAPTIVE, colors=4).save('badge.png', transparency=0)\n"
         "Image.new('LA', (80, 60), (0, 0)).save('grey.png')\nprint('null')");
  auto jpg = run(NewImageConvertFormatTool, {{"inputPaths", {"logo.png", "badge.png", "grey.png"}}, {"outputFormat", "jpg"}, {"outputDir", "j"}});
  ASSERT_TRUE(jpg) << jpg.error().message();
  auto small = run(NewBatchImageResizeTool, {{"inputPaths", {"logo.png"}}, {"outputDir", "r"}, {"width", 40}, {"height", 30}, {"format", "jpg"}});
  ASSERT_TRUE(small) << small.error().message();
  for (const char* out : {"j/logo.jpg", "j/badge.jpg", "j/grey.jpg", "r/logo.jpg"}) {
    OJson v = looks(out);
    // In logo.png the clear pixels hold black beneath zero alpha, so merely dropping the alpha
    // would give a black corner. A limit of 245 rather than 255 leaves room for JPEG loss.
    for (int c = 0; c < 3; ++c) EXPECT_GT(v[4][c].get<int>(), 245) << out << "'s clear corner is white: " << v;
  }
  OJson centre = python("from PIL import Image\nprint(json.dumps(list(Image.open('j/logo.jpg').getpixel((40, 30)))))");
  EXPECT_GT(centre[0].get<int>(), 170) << "the disc keeps its red: " << centre;
  EXPECT_LT(centre[1].get<int>(), 70) << centre;
}

TEST_F(Helpers, InvoicesRoundMoneyHalfUpAndKeepEveryNoteLine) {
  std::string notes;
  for (int i = 1; i <= 60; ++i) notes += fmt::format("Note line {:02}\n", i);
  // The unit price is rounded before it is multiplied: 10.005 becomes 10.01, twice that is 20.02,
  // and 1.50 more makes 21.52. Tax is 3.766, rounded to 3.77, for a total of 25.29. The second
  // item shows that price can stand in for unitPrice and that quantity defaults to 1.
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

  // Another extension is kept as given, though the content is still a PDF, and an empty object
  // counts as an item.
  auto txt = run(NewInvoiceGenerationTool, {{"outputPath", "invoice-42.txt"}, {"lineItems", {OJson::object()}}});
  ASSERT_TRUE(txt) << txt.error().message();
  EXPECT_EQ(read("invoice-42.txt").substr(0, 5), "%PDF-");
  EXPECT_EQ(run(NewInvoiceGenerationTool, {{"outputPath", "x"}, {"lineItems", OJson::array()}}).error().message(),
            "lineItems must include at least one item");
}

TEST_F(Helpers, InvoicesReadRightInEveryLetter) {
  // The Python script below spells this text out again as its own description, because nothing is
  // inserted into that raw string; the two must change together.
  const std::string longDescription =
      "Projekt identyfikacji wizualnej: logo, paleta kolorów, typografia, wzornik marki i przygotowanie plików do druku";
  auto res = run(NewInvoiceGenerationTool,
                 {{"outputPath", "faktura.pdf"},
                  {"invoiceNumber", "FV/2026/12/07"},
                  {"issueDate", "18 grudnia 2026"},
                  {"dueDate", "1 stycznia 2027"},
                  {"fromName", "Łukasz Żółkiewski"},
                  {"fromDetails", "ul. Świętokrzyska 12\n00-916 Warszawa"},
                  {"toName", "Hélène Lefèvre SARL"},
                  {"currency", "EUR"},
                  {"taxRate", 23},
                  {"notes", "Płatność przelewem — merci, 1 250,00 €"},
                  {"lineItems", {{{"description", longDescription}, {"quantity", 1}, {"unitPrice", 4250}},
                                 {{"description", "Retusz zdjęć"}, {"quantity", 24}, {"unitPrice", 18.5}}}}});
  ASSERT_TRUE(res) << res.error().message();
  // 4250 + 24 * 18.50 is 4694; 23% of that is 1079.62, and the sum is 5773.62.
  EXPECT_EQ(res->result["total"], 5773.62);
  // Read back by others: pypdf for the fonts and the text, pdftotext for word boxes, pdftoppm for
  // the page as it looks (72 dpi, so a point is a pixel).
  OJson got = python(R"py(
import re, subprocess
from pypdf import PdfReader
from PIL import Image
page = PdfReader('faktura.pdf').pages[0]
fonts = page['/Resources']['/Font']
def embedded_font(font):
    font = font.get_object()
    if '/DescendantFonts' in font:
        font = font['/DescendantFonts'][0].get_object()
    descriptor = font.get('/FontDescriptor')
    return descriptor is not None and any(k in descriptor.get_object() for k in ('/FontFile', '/FontFile2', '/FontFile3'))
embedded = all(embedded_font(fonts[k]) for k in fonts)
html = subprocess.run(['pdftotext', '-bbox', '-f', '1', '-l', '1', 'faktura.pdf', '-'], capture_output=True,
                      text=True, check=True).stdout
words = [(float(a), float(b), float(c), float(d), t) for a, b, c, d, t in
         re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', html)]
def word(text):
    return next(w for w in words if w[4] == text)
def gap_after(text):
    # The totals sit below the table; a label run into its amount is no word of its own (-1).
    w = max((v for v in words if v[4] == text), key=lambda v: v[1], default=None)
    right = [v for v in words if w and abs(v[1] - w[1]) < 2 and v[0] > w[0]]
    return round(min(v[0] for v in right) - w[2], 1) if right else -1
subprocess.run(['pdftoppm', '-r', '72', '-f', '1', '-l', '1', '-png', 'faktura.pdf', 'page'], check=True)
image = Image.open('page-1.png').convert('L')
def readable(text):
    # The page behind the word is dark and the word's own strokes are light, or the other way round.
    x0, y0, x1, y1, _ = word(text)
    behind = image.getpixel((int(x0) - 3, int((y0 + y1) / 2)))
    inked = [image.getpixel((x, y)) for x in range(int(x0), int(x1)) for y in range(int(y0), int(y1))]
    return abs(behind - (min(inked) if behind > 128 else max(inked))) > 100
description = 'Projekt identyfikacji wizualnej: logo, paleta kolorów, typografia, wzornik marki i przygotowanie plików do druku'
qty = word('Qty')
column = [w for w in words if w[4] in description.split() and w[0] < qty[0]]
print(json.dumps({'embedded': embedded, 'names': [n in page.extract_text() for n in
                  ['Łukasz Żółkiewski', 'Hélène Lefèvre', 'ul. Świętokrzyska 12', '1 250,00 €']],
                  'dates': [readable('Issue'), readable('grudnia'), readable('Due'), readable('stycznia')],
                  'gaps': [gap_after('Subtotal'), gap_after('(23%)'), gap_after('Total')],
                  'description': ' '.join(w[4] for w in column), 'clearOfQty': all(w[2] < qty[0] for w in column)}))
)py");
  // A composite font keeps its descriptor in its descendant font, so the script looks there. One
  // standard font without a font file is enough to make this false.
  EXPECT_EQ(got["embedded"], true) << "every font on the page embedded";
  EXPECT_EQ(got["names"], OJson({true, true, true, true}));
  // The script takes the pixel three points left of the word as background and compares it with
  // the darkest or lightest pixel in the word's box; they must differ by more than 100 of 255.
  EXPECT_EQ(got["dates"], OJson({true, true, true, true})) << "issue and due dates stand out from the page behind them";
  // Each gap runs, in points, from the end of the label's lowest occurrence to the nearest word on
  // its right. The script's -1, for no such word, fails here as well.
  for (const auto& gap : got["gaps"]) EXPECT_GT(gap.get<double>(), 4) << "a label and its amount: " << got["gaps"];
  // Only words that occur in the description and start left of the Qty heading are collected, so a
  // word broken by wrapping drops out and the joined text no longer matches.
  EXPECT_EQ(got["description"], longDescription) << "wrapped, every word whole, in its column";
  EXPECT_EQ(got["clearOfQty"], true);

  // Without DejaVu: Western text still prints with the standard fonts, other letters are refused by name.
  const std::string script = officetest::testdata("../scripts/invoice.py");
  // The stub goes into sys.modules before runpy starts the script, so an import of velunor_helper
  // gets a font lookup that finds nothing. Output is captured for each name because the outer
  // script must print a single JSON value, and SystemExit is caught so that the loop reaches the
  // second name.
  OJson fallback = python(
      "import io, runpy, types, contextlib\n"
      "sys.modules['velunor_helper'] = types.SimpleNamespace(unicode_font_path=lambda style='sans': None)\n"
      "out = []\n"
      "for name in ['Hélène Lefèvre — 12 €', 'Łukasz Żółkiewski']:\n"
      "    json.dump({'outputPath': 'plain.pdf', 'fromName': name, 'lineItems': [{'price': 1}]}, open('p.json', 'w'))\n"
      "    sys.argv = ['invoice.py', 'p.json']\n"
      "    printed = io.StringIO()\n"
      "    with contextlib.redirect_stdout(printed):\n"
      "        try:\n"
      "            runpy.run_path('" + script + "', run_name='__main__')\n"
      "        except SystemExit:\n"
      "            pass\n"
      "    answer = json.loads(printed.getvalue())\n"
      "    out.append(answer['ok'] or answer['error'])\n"
      "print(json.dumps(out))");
  // The letters come in code point order, not as read. The ó is not among them, since the standard
  // fonts have it, as they have the dash and euro sign of the first name.
  EXPECT_EQ(fallback, OJson({true, "cannot print Ł ł Ż: no font with these letters (DejaVu Sans, from "
                                   "fonts-dejavu-core) was found"}));
}

}  // namespace
}  // namespace velunor::tools
