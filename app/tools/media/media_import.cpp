// "import_media_assets": copies the named files into a project's assets folder, sorted by kind into
// audio, video, images, documents and misc unless asked not to. It copies and never moves.
#include <fmt/format.h>

#include <cerrno>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/file_copy.hpp"
#include "app/tools/media/asset_library.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/file_info.hpp"

namespace velunor::tools {

namespace {

// Keeps no state between calls besides the policy, which decides how paths are resolved and where
// files may be written.
class importMediaAssetsTool : public Tool {
 public:
  explicit importMediaAssetsTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "import_media_assets"; }
  std::string Description() const override {
    return fmt::format(
        "Import music, video, image, and supporting media files into {} so Velunor can organize project assets into "
        "predictable folders before editing or composition.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"sourcePaths", "array", "Files to import.", "string"},
            {"outputDir", "string", "Destination project assets folder."},
            {"organizeByType", "boolean",
             "Whether to sort imports into audio, video, images, and documents subfolders. Defaults to true."},
        },
        {"sourcePaths", "outputDir"});
  }

  // Works through the sources in order and returns at the first one that fails. Copies made before
  // that point stay in place, and the error does not list them.
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::vector<std::string> sources = stringSliceValue(argValue(args, "sourcePaths"));
    std::string outputRaw = base::trim(textArg(args, "outputDir"));
    // The folder is trimmed before this test, so a value of blanks counts as missing.
    if (sources.empty() || outputRaw.empty()) {
      return base::fail("sourcePaths and outputDir are required", base::ErrorKind::InvalidArgument);
    }
    auto output = resolvePath(policy, outputRaw);
    if (!output) return base::fail(output.error());
    // Opened once and used for the folders and the copies alike, so they go through the same
    // scope.
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error());
    if (auto made = files->makeDirs(*output); !made) return base::fail(made.error().wrap("create output directory"));
    // Sorting is on unless the key is present and reads as false. The order of the tests matters:
    // a const JSON object may not be indexed with a key it lacks, so contains() has to come first.
    bool organize = !args.is_object() || !args.contains("organizeByType") || boolValue(args["organizeByType"]);

    OJson imported = OJson::array();
    for (const auto& raw : sources) {
      auto source = resolvePath(policy, raw);
      if (!source) return base::fail(source.error());
      // Looked up before the subfolder is made, so a missing source does not leave an empty folder
      // behind. The size read here is the one reported as "bytes".
      auto sb = platform::fileInfo(*source);
      if (!sb) return base::fail(sb.error());
      std::string folder = *output;
      std::string type;
      if (organize) {
        // The kind is judged from the file name alone; the content is not opened. With sorting
        // off, type stays empty and the file goes straight into the output folder.
        type = classifyMediaSubfolder(base::path::base(*source));
        folder = base::path::join(*output, type);
        if (auto made = files->makeDirs(folder); !made) return base::fail(made.error().wrap("create media subfolder"));
      }
      std::string destination = base::path::join(folder, base::path::base(*source));
      // The destination is checked like any path of the tool: a link in the folder cannot lead out.
      auto checked = resolvePath(policy, destination);
      if (!checked) return base::fail(checked.error());
      // Read and written beneath the workspace, so a folder swapped for a link meanwhile leads nowhere else.
      if (auto copied = files->copyFile(*source, destination); !copied) {
        return base::fail(copied.error().wrap("import media asset"));
      }
      // Added after the copy has succeeded, so the list holds finished imports in the order they
      // were given.
      imported.push_back(OJson{{"sourcePath", *source}, {"outputPath", destination}, {"type", type},
                               {"bytes", sb->size}});
    }
    // Counted before the array is moved into the result, since a moved-from array no longer holds
    // its entries.
    size_t n = imported.size();
    OJson result = {{"ok", true}, {"outputDir", *output}, {"imported", std::move(imported)}};
    return ToolResult{std::move(result), fmt::format("Imported {} media asset(s) into {}.", n, *output)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

// The tool receives its own copy of the policy, so it does not depend on the lifetime of the
// caller's.
std::shared_ptr<Tool> NewImportMediaAssetsTool(const FileAccessPolicy& policy) {
  return std::make_shared<importMediaAssetsTool>(policy);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The policy is taken from the supplies when the tool is created, not when this entry is
  // registered.
  catalogue.add({"import_media_assets", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewImportMediaAssetsTool(s.Policy); }});
}

}  // namespace velunor::tools
