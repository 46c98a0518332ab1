// The form manager tool: argument checks, the output folder, then the helper does the work.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/forms/forms.hpp"
#include "app/tools/python.hpp"
#include "app/tools/staged_files.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/file_info.hpp"

namespace velunor::tools {

namespace {

// Execute settles paths and mode first, then prepares Python, and lastly lets the helper script
// work on staged paths. A failure at any stage returns at once, and commit() comes after a
// successful run, so a failed run places no files in the output folder.
class formManagerTool : public Tool {
 public:
  explicit formManagerTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "form_manager"; }
  std::string Description() const override {
    return fmt::format(
        "Inspect and fill uploaded PDF, DOCX, TXT, Markdown, HTML, JSON, or CSV form files in {}. It detects fillable "
        "PDF fields or document placeholders, writes a filled copy, creates a screenshot-style preview image, and "
        "returns links to the completed files.",
        scopeDescription(policy));
  }
  // Just inputPath is required. The accepted modes are described in words here and enforced in
  // Execute.
  OJson Schema() const override {
    OJson props = OJson::object();
    props["inputPath"] = {{"type", "string"},
                          {"description", "Path to the uploaded form file. Supported: PDF, DOCX, TXT, MD, HTML, JSON, CSV."}};
    props["fields"] = {{"type", "object"},
                       {"additionalProperties", {{"type", "string"}}},
                       {"description",
                        "Field values to fill, for example {\"Full Name\":\"Jane Smith\", \"Date\":\"2026-05-31\"}. For "
                        "DOCX/text files, placeholders like {{Full Name}} are replaced."}};
    props["mode"] = {{"type", "string"},
                     {"description", "inspect or fill. Defaults to fill when fields are provided, otherwise inspect."}};
    props["outputDir"] = {
        {"type", "string"},
        {"description", "Optional folder for the filled file, preview PNG, extracted-field JSON, and notes."}};
    props["outputFormat"] = {{"type", "string"},
                             {"description",
                              "original or pdf. Defaults to original. PDF conversion from DOCX needs LibreOffice; "
                              "otherwise Velunor keeps DOCX and reports the conversion note."}};
    props["notes"] = {{"type", "string"},
                      {"description", "Optional task notes such as user instructions, missing details, or validation rules."}};
    return {{"type", "object"}, {"properties", props}, {"required", {"inputPath"}}};
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string raw = base::trim(textArg(args, "inputPath"));
    if (raw.empty()) return base::fail("inputPath is required", base::ErrorKind::InvalidArgument);
    // From here on the resolved path is used, for opening the file and for the paths reported
    // back.
    auto input = resolvePath(policy, raw);
    if (!input) return base::fail(input.error());
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("read input form"));
    {
      // O_PATH gives a descriptor without opening the content for reading, which is enough to ask
      // for the file's type. The type is taken from the descriptor, so it belongs to the object
      // that was opened even if the name is changed meanwhile. The braces end the descriptor's
      // scope before the output folder is dealt with.
      auto fd = files->openFile(*input, O_PATH);
      if (!fd) return base::fail(fd.error().wrap("read input form"));
      auto st = platform::descriptorInfo(fd->get(), *input);
      if (!st) return base::fail(st.error().wrap("read input form"));
      if (st->directory()) {
        return base::fail("inputPath must be a file, not a folder", base::ErrorKind::InvalidArgument);
      }
    }

    std::string outRaw = base::trim(textArg(args, "outputDir"));
    // The default sits beside the form: "/w/forms/a.pdf" gives "/w/forms/velunor-filled-forms". It
    // passes through the same policy check as a folder named by the caller.
    if (outRaw.empty()) outRaw = base::path::join(base::path::dir(*input), "velunor-filled-forms");
    auto outputDir = resolvePath(policy, outRaw);
    if (!outputDir) return base::fail(outputDir.error());
    // The folder is made before the mode is checked and the helper runs, so it may remain, empty,
    // after a later refusal.
    if (auto made = files->makeDirs(*outputDir); !made) return base::fail(made.error().wrap("create output directory"));

    auto fields = stringMapValue(argValue(args, "fields"));
    std::string mode = base::toLowerUnicode(base::trim(textArg(args, "mode")));
    // The choice follows the cleaned map and not the raw argument. Text such as "Name=Jane" gives
    // no fields and so "inspect", while {"a": null} gives one field with an empty value and so
    // "fill".
    if (mode.empty()) mode = fields.empty() ? "inspect" : "fill";
    if (mode != "inspect" && mode != "fill") {
      return base::fail("mode must be inspect or fill", base::ErrorKind::InvalidArgument);
    }

    // Each pair is a package's name and the module name it is imported by; python-docx and docx,
    // or pillow and PIL, show why both are needed.
    auto python = ensurePythonRequirements(ctx, {{"pypdf", "pypdf"},
                                                 {"python-docx", "docx"},
                                                 {"pillow", "PIL"},
                                                 {"reportlab", "reportlab"}});
    if (!python) return base::fail(python.error());
    OJson fieldObject = OJson::object();
    // The map iterates by name, so the payload's fields are in byte order whatever order the
    // caller used.
    for (const auto& [k, v] : fields) fieldObject[k] = v;
    // The helper reads and writes through a private folder; its files are moved in beneath the workspace.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto in = staged->input(*input);
    if (!in) return base::fail(in.error());
    auto writeDir = staged->outputFolder(*outputDir);
    if (!writeDir) return base::fail(writeDir.error());
    // The helper gets two sets of paths: inputPath and outputDir are the staged ones it works on,
    // and the "shown" pair are the workspace paths meant for what the user reads.
    OJson payload = {{"fields", fieldObject},
                     {"inputPath", *in},
                     {"mode", mode},
                     {"notes", base::trim(textArg(args, "notes"))},
                     {"outputDir", *writeDir},
                     {"outputFormat", base::toLowerUnicode(base::trim(textArg(args, "outputFormat")))},
                     {"shownInputPath", *input},
                     {"shownOutputDir", *outputDir}};
    auto result = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_form_manager.py",
                                    std::string(formManagerScript()), payload, 300);
    // The helper worked on staged paths, so its error text goes through reveal() before it is
    // returned.
    if (!result) return base::fail(staged->reveal(result.error()));
    // This call changes the result in place. It has to come before the summary below, which quotes
    // outputPath.
    staged->reveal(*result);
    // The files are moved into the output folder here; if that fails, the whole call fails even
    // though the helper succeeded.
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error());
    (*result)["tool"] = "form_manager";
    (*result)["kind"] = "form_manager";
    (*result)["inputPath"] = *input;
    (*result)["outputDir"] = *outputDir;

    // A missing previewPath falls back to null, so missing and null both count as "no preview".
    const bool previewed = result->value("previewPath", OJson()).is_string();
    std::string summary = mode == "fill" ? (previewed ? "Filled the form, created a completed copy, and generated a "
                                                        "screenshot-style preview for review."
                                                      : "Filled the form and created a completed copy; the preview "
                                                        "was left out (see the warnings).")
                                         : (previewed ? "Inspected the form and prepared the preview."
                                                      : "Inspected the form; the preview was left out (see the warnings).");
    // The path is added just when it is non-blank text, giving for example "Inspected the form and
    // prepared the preview. Output: /w/out/notes-filled.md".
    if (auto it = result->find("outputPath"); it != result->end() && it->is_string() && !base::trim(it->get<std::string>()).empty()) {
      summary = fmt::format("{} Output: {}", summary, it->get<std::string>());
    }
    // The result is moved out last, because the summary is still built from it above.
    return ToolResult{std::move(*result), std::move(summary)};
  }

 private:
  // This is a copy, so the tool does not depend on the lifetime of the policy passed to the
  // factory.
  FileAccessPolicy policy;
};

}  // namespace

std::map<std::string, std::string> stringMapValue(const OJson& value) {
  std::map<std::string, std::string> out;
  if (!value.is_object()) return out;
  for (const auto& [key, v] : value.items()) {
    std::string name = base::trim(key);
    if (name.empty()) continue;
    std::string text;
    if (v.is_string()) {
      text = v.get<std::string>();
    } else if (v.is_boolean()) {
      text = v.get<bool>() ? "true" : "false";
    } else if (!v.is_null()) {
      // Null skips all three branches and leaves the text empty, so the field is kept with the
      // value "".
      text = base::json::write(v);
    }
    // Names that become equal once trimmed share one entry and the later one wins: {" a": "1",
    // "a": "2"} gives a = "2".
    out[name] = base::trim(text);
  }
  return out;
}

std::shared_ptr<Tool> NewFormManagerTool(const FileAccessPolicy& policy) { return std::make_shared<formManagerTool>(policy); }

// The entry stores a factory function, so the tool is built from the policy in the supplies
// whenever that function is called.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"form_manager", ToolGroup::Workspace, ToolCategory::Forms, [](const ToolSupplies& s) { return NewFormManagerTool(s.Policy); }});
}

}  // namespace velunor::tools
