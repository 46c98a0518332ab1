/*
 * Drives the form tool end to end: a test puts a form into a temporary workspace, calls the tool
 * through run(), and inspects the JSON result, the files written and, for PDF, DOCX and images,
 * what an independent Python process reads back from them. Most tests share the Forms fixture,
 * whose workspace is new for each test. Two of them also import the helper script directly to
 * reach cases that are awkward to produce through the tool. The Python snippets run inside the
 * workspace, so they can name its files without a folder.
 */
#include "app/tools/forms/forms.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/tools/command.hpp"
#include "app/tools/link_swap_test_util.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;

TEST(FormFields, StringMapValue) {
  using Map = std::map<std::string, std::string>;
  // One value of each JSON kind: 42 gets no decimal point, 1e21 is written "1e+21", and the object
  // keeps its own order (b before a) with "<" escaped. The entry named " " is dropped.
  EXPECT_EQ(stringMapValue(OJson::parse(R"({" Full Name ":" Jane ","Age":42,"Ratio":2.5,"Big":1e21,"Ok":true,)"
                                        R"("Gone":null,"List":[1,"a"],"Obj":{"b":1,"a":"<"}," ":"x"})")),
            (Map{{"Full Name", "Jane"},
                 {"Age", "42"},
                 {"Ratio", "2.5"},
                 {"Big", "1e+21"},
                 {"Ok", "true"},
                 {"Gone", ""},
                 {"List", "[1,\"a\"]"},
                 {"Obj", "{\"b\":1,\"a\":\"\\u003c\"}"}}));
  // Text, a list and null give an empty map instead of an error, and the tool then treats the call
  // as having no fields.
  EXPECT_TRUE(stringMapValue("Full Name=Jane").empty());
  EXPECT_TRUE(stringMapValue(OJson::array({"a"})).empty());
  EXPECT_TRUE(stringMapValue(nullptr).empty());
}

class Forms : public ::testing::Test {
 protected:
  // Every call builds a new tool, so one run cannot pass state to the next except through files.
  // The false flag keeps paths inside the workspace.
  base::Result<ToolResult> run(const OJson& args) {
    return NewFormManagerTool({root.path(), false})->Execute(base::Context::background(), args);
  }
  // Copies a fixture into the workspace under a new name and returns its full path. The fixture
  // itself stays unchanged, and copy_file throws if the target already exists.
  std::string place(const std::string& fixture, const std::string& as) {
    fs::copy_file(std::string(VELUNOR_TESTDATA) + "/" + fixture, root.file(as));
    return root.file(as);
  }
  // Returns the full path. EXPECT is used because ASSERT cannot return from a function that yields
  // a value.
  std::string write(const std::string& name, const std::string& text) {
    EXPECT_TRUE(platform::writeFileAtomic(root.file(name), text));
    return root.file(name);
  }
  // Runs Python on what the tool wrote (the system's interpreter, which has the packages).
  std::string python(const std::string& code) {
    // The interpreter has an absolute path, so this works even when a test has replaced PATH. The
    // working folder is the workspace root.
    auto r = runHiddenCommand(base::Context::background(), {"/usr/bin/python3", "-c", code}, root.path(),
                              std::chrono::seconds(60));
    EXPECT_FALSE(r.failed) << r.reason << "\n" << r.output;
    // Trimming removes the newline that print adds, so expected strings need none at their end.
    return base::trim(r.output);
  }
  static std::vector<std::string> texts(const OJson& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v.get<std::string>());
    return out;
  }

  platform::TempDir root;
  platform::ScopedEnv env;
};

TEST_F(Forms, PlaceholderGrammarAndStems) {
  // The script and the shared helper module, imported from their files.
  const std::string scripts = std::string(VELUNOR_TESTDATA) + "/../scripts";
  // "scripts" lies beside the testdata folder, and the shared helper module two levels above it.
  const std::string shared = std::string(VELUNOR_TESTDATA) + "/../../scripts";
  // 80 and 81 characters lie on either side of the longest placeholder name that is detected.
  std::string long80(80, 'n'), long81(81, 'n');
  // Three function results are printed as one JSON list, read below as v[0] to v[2]. Bytecode
  // writing is switched off so that importing from the source folders leaves no cache files there.
  std::string got = python(
      "import json, sys\nsys.dont_write_bytecode = True\nsys.path[:0] = ['" + scripts + "', '" + shared +
      "']\nimport form_manager as f\n"
      "text = '{{Full Name}} {{ Full Name }} [Full Name] {{Full Name}} {{  Full Name  }} << Full Name >> <<A>>'\n"
      "print(json.dumps([f.replace_placeholders(text, {'A': '[Full Name]', 'Full Name': 'Jane'}),"
      " f.detect_text_placeholders(text + ' {{" + long80 + "}} {{" + long81 + "}} {{ }} {{a{b}} [Only]'),"
      " [f.safe_stem(n) for n in ['Quarterly Report (final).docx', '!!!.txt', 'Résumé 2.pdf', 'a.b.c']]]))");
  auto v = OJson::parse(got);
  // A is replaced first and turns <<A>> into [Full Name], which the later Full Name step turns
  // into Jane. One inner space is accepted in braces but two are not, and the angle form accepts
  // none, so those two stay as they were.
  EXPECT_EQ(v[0][0], "Jane Jane Jane Jane {{  Full Name  }} << Full Name >> Jane");
  EXPECT_EQ(v[0][1], 4) << "<<A>>, then three forms of Full Name, the one A's value made included; repeats count once";
  // The list is sorted, not in text order. The 81-letter name, the blank one and "a{b" are left
  // out. "[Only]" is left out too, since a bracketed word is not reported without a value for it.
  EXPECT_EQ(v[1], OJson({"A", "Full Name", long80}));
  // The last suffix goes and other characters become "_", with none left at the ends: " (" gives
  // two and the closing ")" none. Accented letters stay, and a name with nothing left becomes
  // "form".
  EXPECT_EQ(v[2], OJson({"Quarterly_Report__final", "form", "Résumé_2", "a_b"}));
}

TEST_F(Forms, TextJSONAndCSVForms) {
  std::string form = write("Lease form.txt", "Tenant: {{Full Name}} / {{ Full Name }} / [Full Name]\nCity: <<City>>\n");
  // No mode is given, so the presence of fields selects "fill". The blanks around the note are
  // there to be trimmed.
  auto filled = run({{"inputPath", "Lease form.txt"}, {"fields", {{"Full Name", "Jane"}, {"City", "Oslo"}}}, {"notes", " check "}});
  ASSERT_TRUE(filled) << filled.error().message();
  const OJson& r = filled->result;
  std::string dir = root.file("velunor-filled-forms");
  EXPECT_EQ(r["outputPath"], dir + "/Lease_form-filled.txt");
  EXPECT_EQ(platform::readFile(dir + "/Lease_form-filled.txt").value_or(""), "Tenant: Jane / Jane / Jane\nCity: Oslo\n");
  // Three spellings of Full Name plus <<City>> make 4.
  EXPECT_EQ(r["changeCount"], 4);
  // Names come sorted for text forms: City is first although Full Name appears earlier in the
  // document.
  EXPECT_EQ(texts(r["detectedFields"]), (std::vector<std::string>{"City", "Full Name"}));
  EXPECT_EQ(texts(r["filledFieldNames"]), (std::vector<std::string>{"City", "Full Name"}));
  // A text form has no pages, so the count is null and not 0.
  EXPECT_TRUE(r["pageCount"].is_null());
  EXPECT_EQ(r["tool"], "form_manager");
  EXPECT_EQ(r["inputPath"], form);
  EXPECT_EQ(r["outputDir"], dir);
  // The links are the filled form, its field data and the preview. When the preview is left out
  // there are two links and three checks, as ValuesBeyondLatin1 shows.
  EXPECT_EQ(r["links"].size(), 3u);
  EXPECT_EQ(r["qualityChecks"].size(), 4u);
  EXPECT_EQ(filled->summary, "Filled the form, created a completed copy, and generated a screenshot-style preview for "
                             "review. Output: " + dir + "/Lease_form-filled.txt");
  // The helper writes this file in its private folder, yet the paths inside it must be the
  // workspace ones; the "shown" paths of the payload make that possible.
  auto data = OJson::parse(platform::readFile(dir + "/Lease_form-filled-fields.json").value_or("{}"));
  EXPECT_EQ(data["notes"], "check");
  EXPECT_EQ(data["source"], form);
  EXPECT_EQ(data["output"], dir + "/Lease_form-filled.txt");

  // No fields: an inspection and a byte copy.
  write("notes.markdown", "Dear {{Name}}\r\n");
  // Fields given as text count as no fields, so the mode becomes "inspect". The CRLF must survive,
  // because an inspection copies bytes and does not rewrite lines.
  auto inspected = run({{"inputPath", "notes.markdown"}, {"fields", "Name=Jane"}, {"outputDir", "out"}});
  ASSERT_TRUE(inspected) << inspected.error().message();
  EXPECT_EQ(inspected->result["mode"], "inspect");
  EXPECT_EQ(inspected->result["outputFormat"], "md");
  EXPECT_EQ(platform::readFile(root.file("out/notes-filled.md")).value_or(""), "Dear {{Name}}\r\n");
  // The summary takes the inspect wording, followed by the workspace path of the copy.
  EXPECT_EQ(inspected->summary, "Inspected the form and prepared the preview. Output: " + root.file("out/notes-filled.md"));

  // Nothing to replace: the values are appended.
  write("plain.txt", "Hello\n\n  ");
  // The mode is trimmed and lower-cased, so " Fill " is accepted. The fields are given as b, a and
  // come out as a, b.
  auto appended = run({{"inputPath", "plain.txt"}, {"fields", {{"b", "2"}, {"a", "1"}}}, {"mode", " Fill "}, {"outputDir", "out"}});
  ASSERT_TRUE(appended);
  // The blank lines and spaces at the end of the source are dropped before the block is added, so
  // the gap has a fixed size.
  EXPECT_EQ(platform::readFile(root.file("out/plain-filled.txt")).value_or(""),
            "Hello\n\n\nFilled form values\n==================\na: 1\nb: 2\n");
  EXPECT_EQ(texts(appended->result["warnings"]),
            std::vector<std::string>{"No placeholders matched, so Velunor appended the filled values to the document."});

  write("list.json", "[1, 2]");
  // A top-level list has no place for named members, so the source is wrapped under "sourceData"
  // with the values beside it.
  ASSERT_TRUE(run({{"inputPath", "list.json"}, {"fields", {{"k", "é"}}}, {"outputDir", "out"}}));
  EXPECT_EQ(OJson::parse(platform::readFile(root.file("out/list-filled.json")).value_or("null")),
            OJson({{"sourceData", {1, 2}}, {"velunorFilledFields", {{"k", "é"}}}}));

  write("rows.csv", "a,b\n1,2\n");
  // Mode "fill" without fields is allowed: the rows are copied as they are and the values file
  // holds an empty object.
  auto csv = run({{"inputPath", "rows.csv"}, {"mode", "fill"}, {"outputDir", "out"}});
  ASSERT_TRUE(csv) << csv.error().message();
  EXPECT_EQ(platform::readFile(root.file("out/rows-filled.csv")).value_or(""), "a,b\n1,2\n");
  EXPECT_EQ(OJson::parse(platform::readFile(root.file("out/rows-filled.csv.filled-values.json")).value_or("null")),
            OJson({{"filledFields", OJson::object()}}));
  EXPECT_EQ(csv->result["warnings"].size(), 1u);
  // The values file comes fourth, after the three usual links, and is labelled with its file name.
  EXPECT_EQ(csv->result["links"][3]["label"], "rows-filled.csv.filled-values.json");
}

TEST_F(Forms, ValuesBeyondLatin1) {
  write("Umowa.txt", "Najemca: {{Name}}\nKwota: {{Amount}}\nVille: {{City}}\n");
  // "Ł", "ż", "ć", the euro sign and the long dash lie outside Latin-1, so a step limited to that
  // set would lose or reject them.
  OJson fields = {{"Name", "Łukasz Żółć"}, {"Amount", "1 250,00 €"}, {"City", "Besançon — Zoë Lefèvre"}};
  auto got = run({{"inputPath", "Umowa.txt"}, {"fields", fields}, {"outputDir", "out"}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(platform::readFile(root.file("out/Umowa-filled.txt")).value_or(""),
            "Najemca: Łukasz Żółć\nKwota: 1 250,00 €\nVille: Besançon — Zoë Lefèvre\n");
  // No warning may appear, since a preview left out for lack of a font would be reported here.
  EXPECT_TRUE(got->result["warnings"].empty()) << got->result["warnings"].dump();
  // The preview is drawn with a Unicode font: the value lines carry ink well past the field name.
  EXPECT_EQ(python("from PIL import Image\nim = Image.open('" + got->result["previewPath"].get<std::string>() +
                   "').convert('L')\nprint(im.size, sum(1 for x in range(86, 700) for y in range(300, 460) "
                   "if im.getpixel((x, y)) < 128) > 500)"),
            "(1180, 820) True");

  // Without such a font the preview is left out with a warning; the filled file still counts.
  const std::string scripts = std::string(VELUNOR_TESTDATA) + "/../scripts";
  const std::string shared = std::string(VELUNOR_TESTDATA) + "/../../scripts";
  // The script's run() is called directly because the font lookup has to be replaced inside its
  // own process; None means that no font was found. The fields are pasted into a single-quoted
  // Python literal, so the values must hold no quotes or backslashes.
  auto fallback = OJson::parse(python(
      "import json, sys\nsys.dont_write_bytecode = True\nsys.path[:0] = ['" + scripts + "', '" + shared +
      "']\nimport velunor_helper, form_manager as f\nvelunor_helper.unicode_font_path = lambda style='sans': None\n"
      "r = f.run({'inputPath': 'Umowa.txt', 'outputDir': 'plain', 'fields': json.loads('" + fields.dump() + "')})\n"
      "print(json.dumps([r['ok'], r['previewPath'], r['warnings'], [l['label'] for l in r['links']], "
      "len(r['qualityChecks'])]))"));
  EXPECT_EQ(fallback, OJson::parse(R"([true, null, ["The preview image was left out: no font with every letter of )"
                                   R"(the values (DejaVu Sans, from fonts-dejavu-core) was found."],)"
                                   R"( ["Filled form", "Filled field data"], 3])"));
  EXPECT_TRUE(fs::exists(root.file("plain/Umowa-filled.txt")));
  // The image must be absent on disk, not merely missing from the links.
  EXPECT_FALSE(fs::exists(root.file("plain/Umowa-filled-preview.png")));
}

TEST_F(Forms, Refusals) {
  // The content does not matter here, as the refusal names the suffix.
  write("sheet.xlsx", "PK");
  auto xlsx = run({{"inputPath", "sheet.xlsx"}, {"outputDir", "xout"}});
  ASSERT_FALSE(xlsx);
  EXPECT_NE(xlsx.error().message().find("Unsupported form file type: .xlsx"), std::string::npos) << xlsx.error().message();
  // The folder exists because the tool makes it before the helper runs, but a failed run is not
  // committed, so it stays empty.
  EXPECT_TRUE(fs::is_empty(root.file("xout")));

  write("a.txt", "x");
  EXPECT_EQ(run({{"inputPath", "a.txt"}, {"mode", "preview"}}).error().message(), "mode must be inspect or fill");
  EXPECT_EQ(run({{"inputPath", " "}}).error().message(), "inputPath is required");
  fs::create_directories(root.file("folder"));
  EXPECT_EQ(run({{"inputPath", "folder"}}).error().message(), "inputPath must be a file, not a folder");
  // Only the prefix is compared, because the rest is the message from the failed opening.
  EXPECT_TRUE(base::startsWith(run({{"inputPath", "missing.txt"}}).error().message(), "read input form: "));
  EXPECT_NE(run({{"inputPath", "../x.txt"}}).error().message().find("outside the allowed workspace"), std::string::npos);
}

TEST_F(Forms, DocxFormsAndTheirConversion) {
  place("split_placeholder.docx", "Lease.docx");
  // PATH points at an empty folder, so no converter can be found until the test writes one there.
  // python() still works, having an absolute path.
  fs::create_directories(root.file("bin"));
  env.set("PATH", root.file("bin"));
  // The upper-case "PDF" is lower-cased by the tool before the helper sees it.
  auto got = run({{"inputPath", "Lease.docx"}, {"fields", {{"Full Name", "Jane"}, {"Ref", "R-7"}}}, {"outputFormat", "PDF"}});
  ASSERT_TRUE(got) << got.error().message();
  std::string docx = root.file("velunor-filled-forms/Lease-filled.docx");
  EXPECT_EQ(got->result["outputPath"], docx);
  // A missing converter is a warning and not an error: the filled DOCX is still delivered.
  EXPECT_EQ(texts(got->result["warnings"]),
            std::vector<std::string>{"PDF conversion was requested, but LibreOffice/soffice was not found. Velunor kept "
                                     "the editable DOCX output."});
  EXPECT_EQ(got->result["changeCount"], 2);
  // "[City]" stands in the document but has no value, so it is neither reported here nor replaced
  // below.
  EXPECT_EQ(texts(got->result["detectedFields"]), (std::vector<std::string>{"Full Name", "Ref"}));
  // One plain run holds the paragraph now; the table cell is filled too; [City] had no value.
  EXPECT_EQ(python("from docx import Document\nd = Document('" + docx +
                   "')\np = d.paragraphs[0]\nprint(len(p.runs), bool(p.runs[0].bold), repr(p.text), "
                   "repr(d.paragraphs[1].text), repr(d.tables[0].rows[0].cells[0].text))"),
            "1 False 'Name: Jane today.' 'Signed in [City].' 'Ref R-7'");

  // A converter that writes the PDF: the PDF is the output, the DOCX a link by its file name.
  write("bin/soffice", "#!/bin/sh\nfor a; do last=$a; done\nb=${last##*/}\nprintf '%%PDF-1.4\\n' > \"$5/${b%.*}.pdf\"\n");
  // The script needs the execute bit to be started. It reads its fifth argument as the output
  // folder and its last as the document, so it depends on the order in which the helper passes
  // them.
  fs::permissions(root.file("bin/soffice"), fs::perms::owner_all);
  auto converted = run({{"inputPath", "Lease.docx"}, {"fields", {{"Full Name", "Jane"}}}, {"outputFormat", "pdf"}});
  ASSERT_TRUE(converted) << converted.error().message();
  EXPECT_EQ(converted->result["outputPath"], root.file("velunor-filled-forms/Lease-filled.pdf"));
  EXPECT_EQ(converted->result["outputFormat"], "pdf");
  EXPECT_TRUE(converted->result["warnings"].empty());
  // Once the PDF is the main output, the DOCX moves to the fourth link, after the three usual
  // ones.
  EXPECT_EQ(converted->result["links"][3], OJson({{"label", "Lease-filled.docx"}, {"path", docx}}));

  write("bin/soffice", "#!/bin/sh\necho 'source file could not be loaded'\nexit 1\n");
  fs::permissions(root.file("bin/soffice"), fs::perms::owner_all);
  // A separate output folder keeps the PDF from the successful conversion away from this result.
  auto failed = run({{"inputPath", "Lease.docx"}, {"fields", {{"Full Name", "Jane"}}}, {"outputFormat", "pdf"}, {"outputDir", "f"}});
  ASSERT_TRUE(failed) << failed.error().message();
  EXPECT_EQ(failed->result["outputPath"], root.file("f/Lease-filled.docx"));
  // What the converter printed before failing becomes the end of the warning.
  EXPECT_EQ(texts(failed->result["warnings"]),
            std::vector<std::string>{"PDF conversion failed, so Velunor kept the editable output: source file could not "
                                     "be loaded"});
}

TEST_F(Forms, PdfButtonsAndChoicesReadBackAsTheirValues) {
  // A form as reportlab makes it: a text field, a check box, a combo box with a stale value, a radio group.
  python("import sys\nfrom reportlab.pdfgen import canvas\nc = canvas.Canvas('order.pdf')\nf = c.acroForm\n"
         "c.drawString(50, 750, 'Name'); c.drawString(50, 700, 'I agree'); c.drawString(50, 650, 'Country')\n"
         "f.textfield(name='name', x=120, y=740, width=200, height=20)\n"
         "f.checkbox(name='agree', x=120, y=695, size=16)\n"
         "f.choice(name='country', value='Spain', options=['Spain', 'France', 'Italy'], x=120, y=640, width=120, height=20)\n"
         "f.radio(name='plan', value='basic', selected=True, x=120, y=595, size=14)\n"
         "f.radio(name='plan', value='pro', selected=False, x=160, y=595, size=14)\n"
         "c.save()");
  // "france" must match the option "France" regardless of case. The combo box starts with a
  // drawing that shows Spain, which has to go: the check below expects that widget to have no
  // appearance left.
  auto got = run({{"inputPath", "order.pdf"},
                  {"fields", {{"name", "Zoë Müller"}, {"agree", "Yes"}, {"country", "france"}, {"plan", "pro"}}}});
  ASSERT_TRUE(got) << got.error().message();
  // For PDF forms the names follow the order of the fields in the document; they are not sorted as
  // for text.
  EXPECT_EQ(texts(got->result["filledFieldNames"]), (std::vector<std::string>{"name", "agree", "country", "plan"}));
  EXPECT_TRUE(got->result["warnings"].empty()) << got->result["warnings"];
  std::string out = root.file("velunor-filled-forms/order-filled.pdf");
  // pypdf reads the values back; each widget shows its state; viewers are asked to draw the fields anew.
  EXPECT_EQ(python("from pypdf import PdfReader\nr = PdfReader('" + out + "')\nf = r.get_fields()\n"
                   "print([f[k].get('/V') for k in ('name', 'agree', 'country', 'plan')])\n"
                   "w = {}\nfor a in r.pages[0]['/Annots']:\n a = a.get_object()\n"
                   " n = a.get('/T') or a['/Parent'].get('/T')\n w.setdefault(n, []).append((a.get('/AS'), '/AP' in a))\n"
                   "print(w['agree'], w['plan'], w['country'])\n"
                   "print(r.trailer['/Root']['/AcroForm'].get('/NeedAppearances'))"),
            "['Zoë Müller', '/Yes', 'France', '/pro']\n[('/Yes', True)] [('/Off', True), ('/pro', True)] [(None, False)]\nTrue");

  // Values a button or a list cannot take are refused by name, and the field keeps its value.
  auto bad = run({{"inputPath", "order.pdf"}, {"fields", {{"agree", "maybe"}, {"country", "Germany"}, {"plan", "off"}}},
                  {"outputDir", "bad"}});
  // Refused values become warnings, so the call itself succeeds and the acceptable fields are
  // still filled.
  ASSERT_TRUE(bad) << bad.error().message();
  // "off" is a valid choice for a radio group and counts as filled.
  EXPECT_EQ(texts(bad->result["filledFieldNames"]), std::vector<std::string>{"plan"});
  EXPECT_EQ(texts(bad->result["warnings"]),
            (std::vector<std::string>{"Field agree takes one of: Yes (or Off); \"maybe\" left it unchanged.",
                                      "Field country takes one of: Spain, France, Italy; \"Germany\" left it unchanged."}));
  // The plan began as "basic", so /Off is a real change there, while /Off for agree and Spain for
  // country are the values the form began with.
  EXPECT_EQ(python("from pypdf import PdfReader\nf = PdfReader('" + root.file("bad/order-filled.pdf") +
                   "').get_fields()\nprint([f[k].get('/V') for k in ('agree', 'country', 'plan')])"),
            "['/Off', 'Spain', '/Off']");
}

// A viewer that draws fields from their appearances alone (NeedAppearances off) shows the values:
// poppler's text of the page is read with that flag cleared.
TEST_F(Forms, FilledTextFieldsShowTheirValues) {
  place("acroform.pdf", "apply.pdf");
  // A field inside a parent ("person.city") and a multiline one, as reportlab cannot make them.
  python("from pypdf import PdfReader, PdfWriter\nfrom pypdf.generic import *\n"
         "w = PdfWriter()\nw.clone_document_from_reader(PdfReader('apply.pdf'))\n"
         "a = w.pages[0]['/Annots'][1].get_object()\n"
         "parent = DictionaryObject({NameObject('/T'): TextStringObject('person'), NameObject('/FT'): NameObject('/Tx'),"
         " NameObject('/Kids'): ArrayObject([w.pages[0]['/Annots'][1]])})\n"
         "ref = w._add_object(parent)\n"
         "del a['/FT']\na[NameObject('/Parent')] = ref\n"
         "fields = w._root_object['/AcroForm']['/Fields']\nfields[1] = ref\n"
         "w.write('nested.pdf')");
  // Clears the flag in a copy, "plain.pdf", and prints the words of its first page. Splitting on
  // whitespace makes the check independent of how the text is laid out.
  const std::string shown =
      "from pypdf import PdfReader, PdfWriter\nfrom pypdf.generic import NameObject, BooleanObject\n"
      "import subprocess, sys\nw = PdfWriter()\nw.clone_document_from_reader(PdfReader(sys.argv[1]))\n"
      "w._root_object['/AcroForm'][NameObject('/NeedAppearances')] = BooleanObject(False)\nw.write('plain.pdf')\n"
      "print(subprocess.run(['pdftotext', '-f', '1', '-l', '1', 'plain.pdf', '-'], capture_output=True, text=True)"
      ".stdout.split())";
  // Fills one form and returns the words a viewer would show. The output name comes from the
  // input's stem, "apply.pdf" giving "out/apply-filled.pdf". The arguments are set by hand because
  // the code is passed with -c and not as a script.
  auto run1 = [&](const std::string& in, const OJson& fields) {
    auto got = run({{"inputPath", in}, {"fields", fields}, {"outputDir", "out"}});
    EXPECT_TRUE(got) << (got ? "" : got.error().message());
    if (got) EXPECT_TRUE(got->result["warnings"].empty()) << got->result["warnings"];
    return python("import sys\nsys.argv = ['', '" + root.file("out/" + fs::path(in).stem().string() + "-filled.pdf") +
                  "']\n" + shown);
  };
  EXPECT_EQ(run1("apply.pdf", {{"full_name", "Zoé Dupont-Lefèvre"}, {"city", "Montréal"}}),
            "['Application', 'Zoé', 'Dupont-Lefèvre', 'Montréal']");
  // The nested field is addressed by its parent's and its own name joined with a dot. Its type is
  // stored on the parent, so the helper has to look there as well.
  EXPECT_EQ(run1("nested.pdf", {{"full_name", "Jean Müller"}, {"person.city", "Genève"}}),
            "['Application', 'Jean', 'Müller', 'Genève']");
  // Each filled widget's appearance is a form drawing of its own size with the field's frame kept.
  EXPECT_EQ(python("from pypdf import PdfReader\nr = PdfReader('" + root.file("out/apply-filled.pdf") +
                   "')\nap = r.pages[0]['/Annots'][0].get_object()['/AP']['/N'].get_object()\n"
                   "print(ap['/Subtype'], [float(v) for v in ap['/BBox']], b' re f' in ap.get_data())"),
            "/Form [0.0, 0.0, 300.0, 20.0] True");
}

TEST_F(Forms, DocxHeadersAndFootersAreFilled) {
  // One placeholder each goes into the body, the header and the footer, since the latter two are
  // stored apart from the body's paragraphs.
  python("from docx import Document\nd = Document()\nd.add_paragraph('Dear {{Full Name}},')\n"
         "s = d.sections[0]\ns.header.paragraphs[0].text = 'Case {{Ref}}'\n"
         "s.footer.paragraphs[0].text = 'Prepared for [Full Name]'\nd.save('letter.docx')");
  auto got = run({{"inputPath", "letter.docx"}, {"fields", {{"Full Name", "Zoë Müller"}, {"Ref", "R-42"}}}});
  ASSERT_TRUE(got) << got.error().message();
  // Body, header and footer give one replacement each, so 3; a header or footer passed over would
  // lower the count.
  EXPECT_EQ(got->result["changeCount"], 3);
  EXPECT_EQ(texts(got->result["detectedFields"]), (std::vector<std::string>{"Full Name", "Ref"}));
  EXPECT_EQ(python("from docx import Document\nd = Document('" + root.file("velunor-filled-forms/letter-filled.docx") +
                   "')\ns = d.sections[0]\nprint([d.paragraphs[0].text, s.header.paragraphs[0].text, "
                   "s.footer.paragraphs[0].text])"),
            "['Dear Zoë Müller,', 'Case R-42', 'Prepared for Zoë Müller']");
}

TEST_F(Forms, PdfForms) {
  place("acroform.pdf", "apply.pdf");
  // "Nickname" is no field of this PDF. It must end up in a warning and not among the filled
  // names.
  auto got = run({{"inputPath", "apply.pdf"}, {"fields", {{"full_name", "Jane Smith"}, {"Nickname", "JJ"}}}});
  ASSERT_TRUE(got) << got.error().message();
  const OJson& r = got->result;
  std::string out = root.file("velunor-filled-forms/apply-filled.pdf");
  EXPECT_EQ(texts(r["filledFieldNames"]), std::vector<std::string>{"full_name"});
  EXPECT_EQ(texts(r["detectedFields"]), (std::vector<std::string>{"full_name", "city"}));
  EXPECT_EQ(texts(r["warnings"]),
            std::vector<std::string>{"These supplied fields were not embedded PDF fields, so they were recorded in the "
                                     "review notes: Nickname"});
  EXPECT_EQ(r["pageCount"], 2);
  EXPECT_EQ(python("from pypdf import PdfReader\nr = PdfReader('" + out +
                   "')\nprint(r.get_fields()['full_name'].get('/V'), len(r.pages))"),
            "Jane Smith 2");

  // The preview is an RGB PNG of 1180 by 820.
  std::string png = platform::readFile(r["previewPath"].get<std::string>()).value_or("");
  // The check must stop the test, because bytes up to index 25 are read below.
  ASSERT_GT(png.size(), 26u);
  // Byte 0 of a PNG is not a letter, so the comparison starts at byte 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // Reads four bytes, highest first. The cast to uint8_t comes before widening because char may be
  // signed: 1180 is 00 00 04 9c, and a negative 9c would set the upper bits too.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  // Width and height are the first two fields of the PNG header block, after the 8-byte signature
  // and the block's own length and name.
  EXPECT_EQ(be32(16), 1180u);
  EXPECT_EQ(be32(20), 820u);
  EXPECT_EQ(png[25], 2) << "colour type RGB";

  place("no_fields.pdf", "letter.pdf");
  // A PDF without fields cannot be filled in place, so the values go on an extra page. The
  // reported count of 1 is that of the source; the output has 2 pages.
  auto summary = run({{"inputPath", "letter.pdf"}, {"fields", {{"Full Name", "Jane"}}}});
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->result["pageCount"], 1);
  EXPECT_EQ(python("from pypdf import PdfReader\nr = PdfReader('" + root.file("velunor-filled-forms/letter-filled.pdf") +
                   "')\nprint(len(r.pages), r.pages[1].extract_text().splitlines()[:2])"),
            "2 ['Filled form values', 'Full Name: Jane']");

  auto inspected = run({{"inputPath", "apply.pdf"}, {"outputDir", "i"}});
  ASSERT_TRUE(inspected);
  // An inspection copies the PDF byte for byte. The fallbacks "a" and "b" differ, so two failed
  // reads cannot pass as equal.
  EXPECT_EQ(platform::readFile(root.file("i/apply-filled.pdf")).value_or("a"), platform::readFile(root.file("apply.pdf")).value_or("b"));
}

// The form's folder swapped with a link to the outside while the helper runs: nothing is read from
// or written to the outside.
TEST_F(Forms, NeverGoesThroughASwappedFolder) {
  platform::TempDir outside;
  // The outer form carries the extra word "outside", so an output made from it would not match the
  // content expected below.
  ASSERT_TRUE(platform::writeFileAtomic(outside.path() + "/f.txt", "Name: {{Name}} outside\n"));
  fs::create_directories(root.file("d"));
  write("d/f.txt", "Name: {{Name}}\n");
  fs::create_directory_symlink(outside.path(), root.file("l"));
  std::vector<std::string> made;
  {
    // The inner braces end the swapper's life before the checks, which need both names to hold
    // still.
    testing::LinkSwapper swapper(root.file("d"), root.file("l"));
    // Each round starts Python, so a few rounds only.
    for (int i = 0; i < 12; ++i) {
      auto got = run({{"inputPath", "d/f.txt"}, {"fields", {{"Name", "Jane"}}}, {"outputDir", "d/o" + std::to_string(i)}});
      // A round may fail when the folder is the link at that moment; only the outputs of
      // successful rounds are collected.
      if (got) made.push_back(got->result["outputPath"].get<std::string>());
    }
  }
  // The outer folder must still hold just its form; an output folder such as "o3" created through
  // the link would appear here.
  EXPECT_EQ(testing::treeOf(outside.path()), std::vector<std::string>{"f.txt"});
  for (const auto& path : made) EXPECT_EQ(platform::readFile(path).value_or(""), "Name: Jane\n") << path;
  // The rounds above could all fail and still satisfy the checks, so one run without swapping
  // proves that the form can be filled.
  auto got = run({{"inputPath", "d/f.txt"}, {"fields", {{"Name", "Jane"}}}, {"outputDir", "d/o"}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(platform::readFile(root.file("d/o/f-filled.txt")).value_or(""), "Name: Jane\n");
}

}  // namespace
}  // namespace velunor::tools
