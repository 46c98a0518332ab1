// "qr_code_generator": a QR code of a text drawn by the qrcode package over Pillow and saved as
// PNG, whatever the path's extension.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/helper_protocol.hpp"
#include "app/tools/office/embedded_text.hpp"
#include "app/tools/office/productivity_tools.hpp"
#include "app/tools/python.hpp"
#include "app/tools/staged_files.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Falls back to def when the argument is absent, is not a JSON number (a string such as "12"
// counts as none), or cannot be turned into an integer by truncatedInt.
int64_t wholeNumber(const OJson& value, int64_t def) {
  if (!value.is_number()) return def;
  return truncatedInt(value).value_or(def);
}

// Drawing is left to a Python helper. This class checks the arguments, picks a staging path for
// the helper to write to, and moves the finished image to the requested place.
class qrCodeGeneratorTool : public Tool {
 public:
  explicit qrCodeGeneratorTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "qr_code_generator"; }
  std::string Description() const override {
    return fmt::format(
        "Generate a QR code image in {} for links, Wi-Fi details, contact cards, events, products, or project assets.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"text", "string", "The text or URL to encode."},
                         {"outputPath", "string", "PNG output path for the QR code."},
                         {"boxSize", "integer", "QR pixel box size. Defaults to 10."},
                         {"border", "integer", "QR border size. Defaults to 4."},
                         {"fillColor", "string", "Optional QR foreground color."},
                         {"backColor", "string", "Optional QR background color."}},
                        {"text", "outputPath"});
  }

  // The cheap checks come first: blank arguments, a refused path or a staging folder that cannot
  // be opened all end the call before any Python package is looked for.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string text = base::trim(textArg(args, "text"));
    std::string rawPath = base::trim(textArg(args, "outputPath"));
    if (text.empty() || rawPath.empty()) {
      return base::fail("text and outputPath are required", base::ErrorKind::InvalidArgument);
    }
    auto path = resolvePath(policy, rawPath);
    if (!path) return base::fail(path.error());
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error().wrap("create output directory"));
    // The helper draws into a private folder; the code is moved in beneath the workspace after.
    auto drawn = staged->output(*path);
    if (!drawn) return base::fail(drawn.error().wrap("create output directory"));
    // Each pair is a requirement as pip knows it and the module name it is imported by. The two
    // differ for Pillow, which is imported as PIL.
    auto python = ensurePythonRequirements(ctx, {{"qrcode[pil]", "qrcode"}, {"pillow", "PIL"}});
    if (!python) return base::fail(python.error());
    // The helper is given the staging path, not the requested one. All six keys are sent on every
    // call, with 10 and 4 standing in for sizes that were not given as numbers.
    OJson payload = {{"text", text},
                     {"outputPath", *drawn},
                     {"boxSize", wholeNumber(argValue(args, "boxSize"), 10)},
                     {"border", wholeNumber(argValue(args, "border"), 4)},
                     {"fillColor", base::trim(textArg(args, "fillColor"))},
                     {"backColor", base::trim(textArg(args, "backColor"))}};
    // A failure here returns before commit, so a drawing that went wrong is not moved to the
    // requested path.
    auto result = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_qr_code_tool.py",
                                    helperProgram(embedded::office::qr_code_py()),
                                    payload, 180);
    if (!result) return base::fail(result.error());
    // Must follow the helper's success, since this step moves the staged image to its destination.
    // Afterwards the result's outputPath is overwritten with the real path, because the helper was
    // told about the staging path alone.
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error().wrap("save QR code"));
    (*result)["outputPath"] = *path;
    // The message uses path and not the result, which is moved from in the same expression.
    return ToolResult{std::move(*result), fmt::format("Generated the QR code at {}.", *path)};
  }

 private:
  // Used three times in a call: to resolve the path, to open the staging area and to give the
  // helper its working directory.
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewQrCodeGeneratorTool(const FileAccessPolicy& policy) {
  return std::make_shared<qrCodeGeneratorTool>(policy);
}

// The policy is read from the supplies when the lambda runs, so registering the entry builds no
// tool.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"qr_code_generator", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewQrCodeGeneratorTool(s.Policy); }});
}

}  // namespace velunor::tools
