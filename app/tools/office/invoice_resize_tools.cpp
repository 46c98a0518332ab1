// "invoice_generation" and "batch_image_resize": an A4 invoice drawn with reportlab, and a batch
// of images resized with Pillow, each by a small Python helper.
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

// Passed to both helper runs below as their limit. The step that readies the Python packages comes
// first and is not given this value.
constexpr int kHelperTimeout = 240;

// The helper's own "message" wins when it is a string with something other than blanks in it; a
// missing key, another JSON type or a message of spaces gives the fallback. The message is
// returned untrimmed. Callers run this after reveal, so the summary comes from the answer as
// reveal has left it.
std::string answerSummary(const OJson& answer, std::string fallback) {
  auto it = answer.find("message");
  if (it != answer.end() && it->is_string() && !base::isBlank(it->get<std::string>())) return it->get<std::string>();
  return fallback;
}

// Checks the arguments, makes the output folder, readies Python, then sends the helper one JSON
// payload and turns its JSON answer into the tool result. The helper is given a staged name in
// place of the real path, and the PDF reaches the real path at commit, so a run that fails earlier
// returns without having placed a file there.
class invoiceGenerationTool : public Tool {
 public:
  // Inside the parentheses the parameter hides the member of the same name, so it is the by-value
  // copy that is moved into the field.
  explicit invoiceGenerationTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "invoice_generation"; }
  std::string Description() const override {
    return fmt::format(
        "Generate polished invoice PDFs in {} for client work, freelance billing, project charges, and payment handoff.",
        scopeDescription(policy));
  }
  // Just outputPath and lineItems are required, and Execute checks both again itself. The GBP
  // default is not applied in this class: currency is passed on as textArg returns it.
  OJson Schema() const override {
    return objectSchema({{"outputPath", "string", "Output invoice PDF path."},
                         {"invoiceNumber", "string", "Invoice identifier."},
                         {"issueDate", "string", "Invoice issue date."},
                         {"dueDate", "string", "Invoice due date."},
                         {"fromName", "string", "Sender or business name."},
                         {"fromDetails", "string", "Sender address or details."},
                         {"toName", "string", "Recipient or client name."},
                         {"toDetails", "string", "Recipient address or details."},
                         {"currency", "string", "Currency symbol or code. Defaults to GBP."},
                         {"taxRate", "number", "Optional tax rate percentage."},
                         {"notes", "string", "Optional invoice notes."},
                         {"lineItems", "array", "Array of line items with description, quantity, and unitPrice.", "object"}},
                        {"outputPath", "lineItems"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string raw = base::trim(textArg(args, "outputPath"));
    if (raw.empty()) return base::fail("outputPath is required", base::ErrorKind::InvalidArgument);
    auto resolved = resolvePath(policy, raw);
    if (!resolved) return base::fail(resolved.error());
    std::string path = *resolved;
    size_t cut = path.find_last_of("/\\");
    // The search for a dot starts at the last separator, so a dot in a folder name does not count
    // as an extension. For "/work/v1.2/bill" the cut is 10 and no dot follows, which gives
    // "/work/v1.2/bill.pdf"; "/work/bill.txt" keeps its name.
    if (path.find('.', cut == std::string::npos ? 0 : cut) == std::string::npos) path += ".pdf";
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("create output directory"));
    if (auto made = files->makeDirs(base::path::dir(path)); !made) return base::fail(made.error().wrap("create output directory"));
    const OJson& items = argValue(args, "lineItems");
    // A value that is not an array is refused along with an empty one. The entries themselves are
    // not looked at here and go to the helper as they came.
    if (!items.is_array() || items.empty()) return base::fail("lineItems must include at least one item", base::ErrorKind::InvalidArgument);
    auto python = ensurePythonRequirements(ctx, {{"reportlab", "reportlab"}});
    if (!python) return base::fail(python.error());
    OJson payload = OJson::object();
    // These nine keys are set whether or not the caller gave them, so the payload has the same
    // shape on each call. lineItems and taxRate are added below as raw JSON, which keeps numbers
    // as numbers.
    for (const char* key : {"currency", "dueDate", "fromDetails", "fromName", "invoiceNumber", "issueDate", "notes", "toDetails", "toName"}) {
      payload[key] = textArg(args, key);
    }
    // Drawn into a private folder and moved in beneath the workspace.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto outName = staged->output(path);
    if (!outName) return base::fail(outName.error());
    payload["lineItems"] = items;
    // The staged name, not the path the caller asked for: what the helper writes under it is what
    // commit moves to the real path.
    payload["outputPath"] = *outName;
    payload["taxRate"] = argValue(args, "taxRate");
    auto answer = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_invoice_generation_tool.py",
                                    helperProgram(embedded::office::invoice_py()), payload, kHelperTimeout);
    // The failure goes through reveal as well, because the helper worked with staged names and not
    // with the caller's path.
    if (!answer) return base::fail(staged->reveal(answer.error()));
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error().wrap("save invoice"));
    // Changes the answer in place, so it has to come before the summary and the returned result
    // are taken from it.
    staged->reveal(*answer);
    std::string summary = answerSummary(*answer, fmt::format("Generated the invoice PDF at {}.", path));
    // Result maps are written with their keys in byte order, as every tool's are.
    return ToolResult{OJson(base::json::Json(*answer)), summary};
  }

 private:
  FileAccessPolicy policy;
};

// Resizes a list of images into one folder, on the same course as the invoice tool but with two
// differences: the inputs are staged as well as the outputs, and the commit depends on the "ok" in
// the helper's answer.
class batchImageResizingTool : public Tool {
 public:
  explicit batchImageResizingTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "batch_image_resize"; }
  std::string Description() const override {
    return fmt::format("Resize many images in {} at once for websites, product packs, listings, posters, slides, and video assets.",
                       scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"inputPaths", "array", "Image files to resize.", "string"},
                         {"outputDir", "string", "Folder for resized images."},
                         {"width", "integer", "Target width in pixels."},
                         {"height", "integer", "Target height in pixels."},
                         {"fitMode", "string", "contain, cover, or stretch. Defaults to contain."},
                         {"format", "string", "Optional output format such as png, jpg, or webp."}},
                        {"inputPaths", "outputDir", "width", "height"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto inputs = stringSliceValue(argValue(args, "inputPaths"));
    if (inputs.empty()) return base::fail("inputPaths must include at least one image", base::ErrorKind::InvalidArgument);
    std::string dirRaw = base::trim(textArg(args, "outputDir"));
    if (dirRaw.empty()) return base::fail("outputDir is required", base::ErrorKind::InvalidArgument);
    auto dir = resolvePath(policy, dirRaw);
    if (!dir) return base::fail(dir.error());
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("create output directory"));
    if (auto made = files->makeDirs(*dir); !made) return base::fail(made.error().wrap("create output directory"));
    OJson resolved = OJson::array();
    // Keeps the order given. The first path the policy refuses ends the whole batch, before Python
    // is readied or a file is staged.
    for (const auto& s : inputs) {
      auto p = resolvePath(policy, s);
      if (!p) return base::fail(p.error());
      resolved.push_back(*p);
    }
    // The two names differ because the Pillow package is installed as pillow but imported as PIL.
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
    // Width and height become 0 when truncatedInt finds no integer, and that 0 is sent on, not
    // refused here. inputPaths and writeDir hold staged names, while outputDir keeps the real
    // folder.
    OJson payload = {{"fitMode", base::trim(textArg(args, "fitMode"))},
                     {"format", base::trim(textArg(args, "format"))},
                     {"height", truncatedInt(argValue(args, "height")).value_or(0)},
                     {"inputPaths", *names},
                     {"outputDir", *dir},
                     {"width", truncatedInt(argValue(args, "width")).value_or(0)},
                     {"writeDir", *writeDir}};
    auto answer = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_batch_resize_tool.py",
                                    helperProgram(embedded::office::batch_resize_py()),
                                    payload, kHelperTimeout);
    if (!answer) return base::fail(staged->reveal(answer.error()));
    // An answer without "ok" counts as success. With "ok" false nothing is moved into the output
    // folder, yet the answer still goes back as a tool result and not as an error.
    if ((*answer).value("ok", true)) {
      if (auto placed = staged->commit(); !placed) return base::fail(placed.error().wrap("save resized images"));
    }
    staged->reveal(*answer);
    // The fallback counts the paths asked for, not the files written: three inputs give "Resized 3
    // image(s)."
    std::string summary = answerSummary(*answer, fmt::format("Resized {} image(s).", inputs.size()));
    // Result maps are written with their keys in byte order, as every tool's are.
    return ToolResult{OJson(base::json::Json(*answer)), summary};
  }

 private:
  // Used for each step that touches a path: resolving, making the folder, staging and the helper's
  // working directory.
  FileAccessPolicy policy;
};

}  // namespace

// The class cannot be named outside this file, so callers get it from here as a Tool. The tool
// stores its own copy of the policy.
std::shared_ptr<Tool> NewInvoiceGenerationTool(const FileAccessPolicy& policy) { return std::make_shared<invoiceGenerationTool>(policy); }
std::shared_ptr<Tool> NewBatchImageResizeTool(const FileAccessPolicy& policy) { return std::make_shared<batchImageResizingTool>(policy); }

// The string in each entry equals its tool's Name(), so change both together. The lambdas build a
// tool when called, from the policy in the supplies they are handed.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"invoice_generation", ToolGroup::Workspace, ToolCategory::Creative, [](const ToolSupplies& s) { return NewInvoiceGenerationTool(s.Policy); }});
  catalogue.add({"batch_image_resize", ToolGroup::Workspace, ToolCategory::Creative, [](const ToolSupplies& s) { return NewBatchImageResizeTool(s.Policy); }});
}

}  // namespace velunor::tools
