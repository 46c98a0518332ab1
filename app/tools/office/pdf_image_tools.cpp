// "pdf_merge", "pdf_split" and "image_convert_format": page and image work done by small Python
// helpers (pypdf, Pillow) on paths the tool has resolved, read and written through a private folder
// (StagedFiles).
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/helper_protocol.hpp"
#include "app/tools/office/embedded_text.hpp"
#include "app/tools/office/office_tools.hpp"
#include "app/tools/python.hpp"
#include "app/tools/staged_files.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

constexpr int kHelperTimeout = 240;

// Looks for a dot from the last separator on, so dots in folder names do not count:
// "/out/v1.2/all" has no extension, "/out/all.v2" has one. A dot anywhere in the name is enough, a
// leading one included.
bool hasExtension(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return path.find('.', cut == std::string::npos ? 0 : cut) != std::string::npos;
}

// Cuts at the last dot, but only if it lies after the last separator. "/docs/report.pdf" gives
// "/docs/report" and "a.tar.gz" gives "a.tar". In "/docs/v1.2/report" the last dot is at 8 and the
// last separator at 10, so the path comes back whole instead of being cut inside the folder name.
std::string withoutExtension(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (cut != std::string::npos && dot < cut)) return path;
  return path.substr(0, dot);
}

// Prefers the helper's "message" and falls back when it is missing, not a string or blank. Call it
// after reveal, since it copies the message as it stands at that moment.
std::string summaryOf(const OJson& answer, std::string fallback) {
  auto it = answer.find("message");
  if (it != answer.end() && it->is_string() && !base::isBlank(it->get<std::string>())) return it->get<std::string>();
  return fallback;
}

// Makes the folder through ScopedFiles, under the policy, and not straight on the file system.
// Both failures get the same prefix here, so callers pass the error on without wrapping it again.
base::Result<> makeFolder(const FileAccessPolicy& policy, const std::string& dir) {
  auto files = ScopedFiles::open(policy);
  if (!files) return base::fail(files.error().wrap("create output directory"));
  if (auto made = files->makeDirs(dir); !made) return base::fail(made.error().wrap("create output directory"));
  return {};
}

// Merges PDFs by handing staged names of the sources and of the output to a pypdf helper. The
// order of steps matters: paths are resolved first, the output folder is made, Python is readied,
// files are staged, the helper runs, and commit then moves the result to its real place. A failure
// at one step returns before the later ones start.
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
    // Keeps the caller's order, which the schema says is the order of the merge. The first refused
    // path ends the call before a folder is made or Python is readied.
    for (const auto& s : sources) {
      auto p = resolvePath(policy, s);
      if (!p) return base::fail(p.error());
      resolved.push_back(*p);
    }
    auto out = resolvePath(policy, outRaw);
    if (!out) return base::fail(out.error());
    // A name without a dot gets ".pdf": "/out/all" becomes "/out/all.pdf", while "/out/all.bin"
    // stays as it is. From here on output is the target, not *out, so the folder, the staged name
    // and the summary agree.
    std::string output = hasExtension(*out) ? *out : *out + ".pdf";
    if (auto made = makeFolder(policy, base::path::dir(output)); !made) return base::fail(made.error());
    auto python = ensurePythonRequirements(ctx, {{"pypdf", "pypdf"}});
    if (!python) return base::fail(python.error());
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto sourceNames = staged->inputs(resolved.get<std::vector<std::string>>());
    if (!sourceNames) return base::fail(sourceNames.error());
    auto outName = staged->output(output);
    if (!outName) return base::fail(outName.error());
    // Both values are staged names; the real paths stay on this side and are not put in the
    // payload.
    OJson payload = {{"outputPath", *outName}, {"sourcePaths", *sourceNames}};
    auto answer = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_pdf_merge_tool.py",
                                    std::string(embedded::office::pdf_merge_py()),
                                    payload, kHelperTimeout);
    // Returns before commit, so nothing is moved to the output path. reveal is applied because the
    // helper knew the files by their staged names.
    if (!answer) return base::fail(staged->reveal(answer.error()));
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error().wrap("save merged PDF"));
    // Works on the answer in place and must precede the next two uses of it, the summary and the
    // returned result.
    staged->reveal(*answer);
    // The count is the number of paths in the request, so a file listed twice is counted for each
    // time it appears in sources.
    std::string summary = summaryOf(*answer, fmt::format("Merged {} PDF files into {}.", sources.size(), output));
    // Result maps are written with their keys in byte order, as every tool's are.
    return ToolResult{OJson(base::json::Json(*answer)), summary};
  }

 private:
  FileAccessPolicy policy;
};

// Splits one PDF into a folder. Unlike the merge tool it stages a whole output folder and not a
// single name, because how many files come out, and what they are called, is settled in the
// helper.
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
    // Without outputDir the folder is the input path less its extension: "/docs/report.pdf" is
    // split into "/docs/report". That default also goes through resolvePath, so it meets the same
    // policy as a folder the caller names.
    auto dir = resolvePath(policy, dirRaw.empty() ? withoutExtension(*input) : dirRaw);
    if (!dir) return base::fail(dir.error());
    if (auto made = makeFolder(policy, *dir); !made) return base::fail(made.error());
    auto python = ensurePythonRequirements(ctx, {{"pypdf", "pypdf"}});
    if (!python) return base::fail(python.error());
    auto ranges = stringSliceValue(argValue(args, "ranges"));
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto inName = staged->input(*input);
    if (!inName) return base::fail(inName.error());
    auto dirName = staged->outputFolder(*dir);
    if (!dirName) return base::fail(dirName.error());
    // The helper sees the staged folder as its outputDir, with no mention of the real one. Ranges
    // are sent as unparsed strings such as "1-3", or as null when there are none, and pagesPerFile
    // is 0 when truncatedInt finds no integer; the choice between the ways of splitting is left to
    // the helper.
    OJson payload = {{"inputPath", *inName},
                     {"outputDir", *dirName},
                     {"pagesPerFile", truncatedInt(argValue(args, "pagesPerFile")).value_or(0)},
                     {"ranges", ranges.empty() ? OJson(nullptr) : OJson(ranges)}};
    auto answer = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_pdf_split_tool.py",
                                    std::string(embedded::office::pdf_split_py()),
                                    payload, kHelperTimeout);
    if (!answer) return base::fail(staged->reveal(answer.error()));
    // One commit covers all the files of the split, and the call reports success only after it.
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error().wrap("save split PDF files"));
    staged->reveal(*answer);
    std::string summary = summaryOf(*answer, "Split the PDF successfully.");
    // Result maps are written with their keys in byte order, as every tool's are.
    return ToolResult{OJson(base::json::Json(*answer)), summary};
  }

 private:
  FileAccessPolicy policy;
};

// Converts a batch of images to one format in one folder through a Pillow helper. It keeps the
// course of the PDF tools, but the payload carries the real output folder beside the staged one.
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
    // Trimmed and lower-cased, so " PNG " reaches the helper as "png". The word is not compared
    // with a list of formats here; only an empty one is refused.
    std::string format = base::toLowerAscii(base::trim(textArg(args, "outputFormat")));
    if (format.empty()) return base::fail("outputFormat is required", base::ErrorKind::InvalidArgument);
    OJson resolved = OJson::array();
    for (const auto& s : inputs) {
      auto p = resolvePath(policy, s);
      if (!p) return base::fail(p.error());
      resolved.push_back(*p);
    }
    std::string dirRaw = base::trim(textArg(args, "outputDir"));
    // The default is the folder of the first input, for the whole batch: "/a/x.png" and "/b/y.png"
    // both go to "/a". Element 0 exists because an empty list was refused above and the loop adds
    // one entry for each input.
    auto dir = resolvePath(policy, dirRaw.empty() ? base::path::dir(resolved[0].get<std::string>()) : dirRaw);
    if (!dir) return base::fail(dir.error());
    if (auto made = makeFolder(policy, *dir); !made) return base::fail(made.error());
    // First the name Pillow is installed under, then the name Python imports it by.
    auto python = ensurePythonRequirements(ctx, {{"pillow", "PIL"}});
    if (!python) return base::fail(python.error());
    // The helper names the outputs in the output folder, reads and writes through a private one;
    // the images are moved in beneath the workspace after.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto names = staged->inputs(resolved.get<std::vector<std::string>>());
    if (!names) return base::fail(names.error());
    auto writeDir = staged->outputFolder(*dir);
    if (!writeDir) return base::fail(writeDir.error());
    // outputDir is the real folder and writeDir the staged one. Swapping them would have the
    // helper write outside the staged folder that commit works from.
    OJson payload = {{"inputPaths", *names}, {"outputDir", *dir}, {"outputFormat", format}, {"writeDir", *writeDir}};
    auto answer = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_image_convert_tool.py",
                                    helperProgram(embedded::office::image_convert_py()), payload, kHelperTimeout);
    if (!answer) return base::fail(staged->reveal(answer.error()));
    // Whatever the answer holds, a helper run that did not fail is committed; "ok" is not
    // consulted here.
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error().wrap("save converted images"));
    staged->reveal(*answer);
    std::string summary = summaryOf(*answer, "Converted the image files successfully.");
    // Result maps are written with their keys in byte order, as every tool's are.
    return ToolResult{OJson(base::json::Json(*answer)), summary};
  }

 private:
  // The tool's own copy. Resolving, folder making and staging must share it, or a path accepted by
  // one step could be judged by other rules in the next.
  FileAccessPolicy policy;
};

}  // namespace

// The tool classes are local to this file, so these functions hand them out as plain Tool
// pointers.
std::shared_ptr<Tool> NewPdfMergeTool(const FileAccessPolicy& policy) { return std::make_shared<pdfMergeTool>(policy); }
std::shared_ptr<Tool> NewPdfSplitTool(const FileAccessPolicy& policy) { return std::make_shared<pdfSplitTool>(policy); }
std::shared_ptr<Tool> NewImageConvertFormatTool(const FileAccessPolicy& policy) {
  return std::make_shared<imageConvertFormatTool>(policy);
}

// Names here match what Name() returns. Only image_convert_format sets a Priority; the other two
// entries keep the defaults of the catalogue.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"pdf_merge", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewPdfMergeTool(s.Policy); }});
  catalogue.add({"pdf_split", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewPdfSplitTool(s.Policy); }});
  catalogue.add({"image_convert_format", ToolGroup::Workspace, ToolCategory::Forms, [](const ToolSupplies& s) { return NewImageConvertFormatTool(s.Policy); }, "", {.Priority = 22}});
}

}  // namespace velunor::tools
