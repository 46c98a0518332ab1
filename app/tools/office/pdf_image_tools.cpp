// "pdf_merge", "pdf_split" and "image_convert_format": page and image work done by small Python
// helpers (pypdf, Pillow) on paths the tool has resolved.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/office/office_tools.hpp"
#include "app/tools/python.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

constexpr int kHelperTimeout = 240;

constexpr std::string_view kMergeScript = R"PY(
import json, os, sys
from pypdf import PdfReader, PdfWriter

payload = json.load(open(sys.argv[1], encoding="utf-8"))
sources = payload["sourcePaths"]
output = payload["outputPath"]
writer = PdfWriter()
# Each source is read whole when opened by its path, so the output may be one of them.
for source in sources:
    for page in PdfReader(source).pages:
        writer.add_page(page)
os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
with open(output, "wb") as fh:
    writer.write(fh)
print(json.dumps({"ok": True, "outputPath": output, "sourcePaths": sources, "pageCount": len(writer.pages),
                  "message": "Merged %d PDF files into %s." % (len(sources), output)}))
)PY";

constexpr std::string_view kSplitScript = R"PY(
import json, os, sys
from pypdf import PdfReader, PdfWriter

payload = json.load(open(sys.argv[1], encoding="utf-8"))
source = payload["inputPath"]
out_dir = payload["outputDir"]
ranges = payload.get("ranges") or []
per_file = int(payload.get("pagesPerFile") or 0)
reader = PdfReader(source)
total = len(reader.pages)
base = os.path.splitext(os.path.basename(source))[0]


def pages_of(item):
    text = str(item).strip()
    if not text:
        return []
    if "-" in text:
        first, second = text.split("-", 1)
        a, b = int(first.strip()), int(second.strip())
        # Ordered first, then held to the document: a range past the end keeps only its pages inside.
        if b < a:
            a, b = b, a
        a, b = max(a, 1), min(b, total)
        return list(range(a, b + 1)) if a <= b else []
    page = int(text)
    return [page] if 1 <= page <= total else []


groups = []
if ranges:
    for i, item in enumerate(ranges, start=1):
        pages = pages_of(item)
        if pages:
            groups.append(("%s-range-%02d.pdf" % (base, i), pages))
elif per_file > 0:
    for start in range(1, total + 1, per_file):
        end = min(start + per_file - 1, total)
        groups.append(("%s-pages-%03d-%03d.pdf" % (base, start, end), list(range(start, end + 1))))
else:
    for page in range(1, total + 1):
        groups.append(("%s-page-%03d.pdf" % (base, page), [page]))

os.makedirs(out_dir, exist_ok=True)
files = []
for name, pages in groups:
    writer = PdfWriter()
    for page in pages:
        writer.add_page(reader.pages[page - 1])
    path = os.path.join(out_dir, name)
    with open(path, "wb") as fh:
        writer.write(fh)
    files.append(path)
print(json.dumps({"ok": True, "inputPath": source, "outputDir": out_dir, "files": files, "pageCount": total,
                  "message": "Split PDF into %d file(s)." % len(files)}))
)PY";

constexpr std::string_view kConvertScript = R"PY(
import json, os, sys
from PIL import Image

payload = json.load(open(sys.argv[1], encoding="utf-8"))
inputs = payload["inputPaths"]
out_dir = payload["outputDir"]
fmt = payload["outputFormat"].upper()
if fmt == "JPG":
    fmt = "JPEG"
ext = ".jpg" if fmt == "JPEG" else "." + fmt.lower()

# Every output is named before anything is written, so none can replace an input of the call.
outputs = [os.path.join(out_dir, os.path.splitext(os.path.basename(p))[0] + ext) for p in inputs]
sources = {os.path.realpath(p) for p in inputs}
for out in outputs:
    if os.path.realpath(out) in sources:
        print(json.dumps({"ok": False, "error": 'output "%s" would overwrite an input image' % out}))
        sys.exit(0)

os.makedirs(out_dir, exist_ok=True)
files = []
for source, out in zip(inputs, outputs):
    with Image.open(source) as image:
        if fmt == "JPEG" and image.mode not in ("RGB", "L"):
            image = image.convert("RGB")
        image.save(out, fmt)
    files.append(out)
print(json.dumps({"ok": True, "outputFormat": fmt, "files": files,
                  "message": "Converted %d image file(s) to %s." % (len(files), fmt)}))
)PY";

bool hasExtension(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return path.find('.', cut == std::string::npos ? 0 : cut) != std::string::npos;
}

std::string withoutExtension(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (cut != std::string::npos && dot < cut)) return path;
  return path.substr(0, dot);
}

std::string summaryOf(const OJson& answer, std::string fallback) {
  auto it = answer.find("message");
  if (it != answer.end() && it->is_string() && !base::isBlank(it->get<std::string>())) return it->get<std::string>();
  return fallback;
}

base::Result<> makeFolder(const FileAccessPolicy& policy, const std::string& dir) {
  auto files = ScopedFiles::open(policy);
  if (!files) return base::fail(files.error().wrap("create output directory"));
  if (auto made = files->makeDirs(dir); !made) return base::fail(made.error().wrap("create output directory"));
  return {};
}

class pdfMergeTool : public Tool {
 public:
  explicit pdfMergeTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "pdf_merge"; }
  std::string Description() const override {
    return fmt::format("Merge multiple PDF files from {} into a single PDF document.", scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"sourcePaths", "array", "Ordered PDF files to merge together.", "string"},
                         {"outputPath", "string", "Output merged PDF path."}},
                        {"sourcePaths", "outputPath"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto sources = stringSliceValue(argValue(args, "sourcePaths"));
    if (sources.empty()) return base::fail("sourcePaths must include at least one PDF file", base::ErrorKind::InvalidArgument);
    std::string outRaw = base::trim(textArg(args, "outputPath"));
    if (outRaw.empty()) return base::fail("outputPath is required", base::ErrorKind::InvalidArgument);
    OJson resolved = OJson::array();
    for (const auto& s : sources) {
      auto p = resolvePath(policy, s);
      if (!p) return base::fail(p.error());
      resolved.push_back(*p);
    }
    auto out = resolvePath(policy, outRaw);
    if (!out) return base::fail(out.error());
    std::string output = hasExtension(*out) ? *out : *out + ".pdf";
    if (auto made = makeFolder(policy, base::path::dir(output)); !made) return base::fail(made.error());
    auto python = ensurePythonRequirements(ctx, {{"pypdf", "pypdf"}});
    if (!python) return base::fail(python.error());
    OJson payload = {{"outputPath", output}, {"sourcePaths", resolved}};
    auto answer = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_pdf_merge_tool.py", std::string(kMergeScript),
                                    payload, kHelperTimeout);
    if (!answer) return base::fail(answer.error());
    std::string summary = summaryOf(*answer, fmt::format("Merged {} PDF files into {}.", sources.size(), output));
    return ToolResult{std::move(*answer), summary};
  }

 private:
  FileAccessPolicy policy;
};

class pdfSplitTool : public Tool {
 public:
  explicit pdfSplitTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "pdf_split"; }
  std::string Description() const override {
    return fmt::format("Split a PDF file from {} into single pages or page ranges.", scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {{"inputPath", "string", "PDF file to split."},
         {"outputDir", "string", "Optional output folder for the split files. Defaults to a folder next to the PDF."},
         {"ranges", "array", "Optional page ranges like 1-3, 4, or 10-12. When omitted, each page is exported separately.", "string"},
         {"pagesPerFile", "integer", "Optional number of pages per output file when you want chunked splits."}},
        {"inputPath"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string inRaw = base::trim(textArg(args, "inputPath"));
    if (inRaw.empty()) return base::fail("inputPath is required", base::ErrorKind::InvalidArgument);
    auto input = resolvePath(policy, inRaw);
    if (!input) return base::fail(input.error());
    std::string dirRaw = base::trim(textArg(args, "outputDir"));
    auto dir = resolvePath(policy, dirRaw.empty() ? withoutExtension(*input) : dirRaw);
    if (!dir) return base::fail(dir.error());
    if (auto made = makeFolder(policy, *dir); !made) return base::fail(made.error());
    auto python = ensurePythonRequirements(ctx, {{"pypdf", "pypdf"}});
    if (!python) return base::fail(python.error());
    auto ranges = stringSliceValue(argValue(args, "ranges"));
    OJson payload = {{"inputPath", *input},
                     {"outputDir", *dir},
                     {"pagesPerFile", truncatedInt(argValue(args, "pagesPerFile")).value_or(0)},
                     {"ranges", ranges.empty() ? OJson(nullptr) : OJson(ranges)}};
    auto answer = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_pdf_split_tool.py", std::string(kSplitScript),
                                    payload, kHelperTimeout);
    if (!answer) return base::fail(answer.error());
    std::string summary = summaryOf(*answer, "Split the PDF successfully.");
    return ToolResult{std::move(*answer), summary};
  }

 private:
  FileAccessPolicy policy;
};

class imageConvertFormatTool : public Tool {
 public:
  explicit imageConvertFormatTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "image_convert_format"; }
  std::string Description() const override {
    return fmt::format("Convert one or more images in {} between formats like PNG, JPG, WEBP, BMP, TIFF, and GIF.",
                       scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"inputPaths", "array", "Input image files to convert.", "string"},
                         {"outputDir", "string", "Optional output directory. Defaults to the source folder."},
                         {"outputFormat", "string", "Target format such as png, jpg, jpeg, webp, bmp, gif, or tiff."}},
                        {"inputPaths", "outputFormat"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto inputs = stringSliceValue(argValue(args, "inputPaths"));
    if (inputs.empty()) return base::fail("inputPaths must include at least one image", base::ErrorKind::InvalidArgument);
    std::string format = base::toLowerAscii(base::trim(textArg(args, "outputFormat")));
    if (format.empty()) return base::fail("outputFormat is required", base::ErrorKind::InvalidArgument);
    OJson resolved = OJson::array();
    for (const auto& s : inputs) {
      auto p = resolvePath(policy, s);
      if (!p) return base::fail(p.error());
      resolved.push_back(*p);
    }
    std::string dirRaw = base::trim(textArg(args, "outputDir"));
    auto dir = resolvePath(policy, dirRaw.empty() ? base::path::dir(resolved[0].get<std::string>()) : dirRaw);
    if (!dir) return base::fail(dir.error());
    if (auto made = makeFolder(policy, *dir); !made) return base::fail(made.error());
    auto python = ensurePythonRequirements(ctx, {{"pillow", "PIL"}});
    if (!python) return base::fail(python.error());
    OJson payload = {{"inputPaths", resolved}, {"outputDir", *dir}, {"outputFormat", format}};
    auto answer = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_image_convert_tool.py",
                                    std::string(kConvertScript), payload, kHelperTimeout);
    if (!answer) return base::fail(answer.error());
    std::string summary = summaryOf(*answer, "Converted the image files successfully.");
    return ToolResult{std::move(*answer), summary};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewPdfMergeTool(const FileAccessPolicy& policy) { return std::make_shared<pdfMergeTool>(policy); }
std::shared_ptr<Tool> NewPdfSplitTool(const FileAccessPolicy& policy) { return std::make_shared<pdfSplitTool>(policy); }
std::shared_ptr<Tool> NewImageConvertFormatTool(const FileAccessPolicy& policy) {
  return std::make_shared<imageConvertFormatTool>(policy);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"pdf_merge", ToolGroup::Workspace, [](const ToolSupplies& s) { return NewPdfMergeTool(s.Policy); }});
  catalogue.add({"pdf_split", ToolGroup::Workspace, [](const ToolSupplies& s) { return NewPdfSplitTool(s.Policy); }});
  catalogue.add({"image_convert_format", ToolGroup::Workspace, [](const ToolSupplies& s) { return NewImageConvertFormatTool(s.Policy); }});
}

}  // namespace velunor::tools
