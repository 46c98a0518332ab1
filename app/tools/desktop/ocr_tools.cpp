// The OCR tools: three that read image files in the tool's file scope, two that read the screen.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/desktop/desktop_tools.hpp"
#include "app/tools/desktop/ocr.hpp"
#include "app/tools/staged_files.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// The OCR helper reads the image through a staged name, so a folder swapped for a link after the
// check is not read through.
base::Result<ocrPayload> ocrFile(const base::Context& ctx, const FileAccessPolicy& policy, const std::string& path) {
  // The object is needed until after the helper has run, because it also translates the staged
  // name in an error back to the real one.
  auto staged = StagedFiles::open(policy);
  if (!staged) return base::fail(staged.error());
  auto in = staged->input(path);
  if (!in) return base::fail(in.error());
  auto payload = executeWindowsOCR(ctx, windowsOCRScriptForPath(*in));
  // The helper knows only the staged name, so its message would otherwise point the user to a path
  // they never gave.
  if (!payload) return base::fail(staged->reveal(payload.error()));
  // Replaces whatever path the script reported, so the staged name does not leave this function in
  // the payload.
  payload->ImagePath = path;
  return payload;
}

// Reads one image and returns its text and lines. Here a failed read is an error of the call
// itself, unlike in the tool for several images, which records it per entry.
class ocrExtractTextTool : public Tool {
 public:
  explicit ocrExtractTextTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "ocr_extract_text"; }
  std::string Description() const override {
    return fmt::format("Use Windows OCR to read text from an image file in {} without needing external OCR software.",
                       scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"path", "string", "Image path to inspect, such as a screenshot or scanned document."}},
                        {"path"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    // Resolving comes first, so a path that the policy refuses never reaches the helper. From here
    // on the resolved path is used, also in the result: "a.png" is reported with its workspace
    // folder in front.
    auto path = resolvePath(policy, textArg(args, "path"));
    if (!path) return base::fail(path.error());
    auto payload = ocrFile(ctx, policy, *path);
    if (!payload) return base::fail(payload.error());
    OJson result = OJson::object();
    result["path"] = *path;
    result["text"] = payload->Text;
    result["lines"] = ocrLinesJson(payload->Lines);
    // Trimming affects only the summary. Text made up of whitespace becomes the "No text detected"
    // sentence, while result["text"] still holds it unchanged.
    std::string summary = base::trim(payload->Text);
    if (summary.empty()) summary = fmt::format("No text detected in {}.", base::path::base(*path));
    return ToolResult{std::move(result), summary};
  }

 private:
  // The same policy resolves the path, opens the staged files and words the description, so what
  // the tool announces and what it enforces stay in step.
  FileAccessPolicy policy;
};

// Searches a single image for a text. Not finding it is a normal result with found set to false;
// errors are kept for a blank query, a refused path or a failed read.
class ocrFindTextTool : public Tool {
 public:
  explicit ocrFindTextTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "ocr_find_text"; }
  std::string Description() const override {
    return fmt::format("Use Windows OCR to find matching text and its coordinates inside an image file in {}.",
                       scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"path", "string", "Image path to search."},
                         {"query", "string", "Text to search for in the OCR output."}},
                        {"path", "query"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string query = textArg(args, "query");
    // Checked before the path is resolved and before the comparatively slow OCR run, so a call
    // with both arguments wrong reports the query.
    if (base::isBlank(query)) return base::fail("query is required", base::ErrorKind::InvalidArgument);
    auto path = resolvePath(policy, textArg(args, "path"));
    if (!path) return base::fail(path.error());
    auto payload = ocrFile(ctx, policy, *path);
    if (!payload) return base::fail(payload.error());
    auto match = findOCRMatch(query, *payload);
    OJson result = OJson::object();
    result["path"] = *path;
    // The query is echoed as it was given; the search trims its own copy.
    result["query"] = query;
    result["found"] = match.has_value();
    // The key is left out when there is no match, so readers should look at found first. A match
    // on a line without word boxes has text but no coordinates.
    if (match) result["match"] = *match;
    std::string name = base::path::base(*path);
    return ToolResult{std::move(result), match ? fmt::format("Found {} in {}.", base::quote(query), name)
                                               : fmt::format("Did not find {} in {}.", base::quote(query), name)};
  }

 private:
  FileAccessPolicy policy;
};

// Reads several images one after another and gives each its own entry, in the order of the input.
// A failed read is stored in its entry so that the remaining images are still processed.
class textExtractFromImagesTool : public Tool {
 public:
  explicit textExtractFromImagesTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "text_extract_from_images"; }
  std::string Description() const override {
    return fmt::format(
        "Read text from one or more image files in {} using Windows OCR so Velunor can process screenshots, posters, "
        "scans, labels, and photo text.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"inputPaths", "array", "Image files to OCR.", "string"}}, {"inputPaths"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    // Entries that are not strings are dropped here, so a list holding only numbers ends in the
    // same error as an empty one.
    auto paths = stringSliceValue(argValue(args, "inputPaths"));
    if (paths.empty()) {
      return base::fail("inputPaths must include at least one image", base::ErrorKind::InvalidArgument);
    }
    OJson results = OJson::array();
    for (auto& raw : paths) {
      auto path = resolvePath(policy, raw);
      // A path that the policy refuses ends the whole call and discards the entries gathered so
      // far. Images earlier in the list have been read by then, since paths are resolved one at a
      // time inside the loop.
      if (!path) return base::fail(path.error());
      auto payload = ocrFile(ctx, policy, *path);
      OJson entry = OJson::object();
      entry["path"] = *path;
      // The path is set in both cases, so a failed entry can still be matched to its image. The
      // entry then has error in place of text and lines.
      if (!payload) {
        entry["ok"] = false;
        entry["error"] = payload.error().message();
      } else {
        entry["ok"] = true;
        entry["text"] = base::trim(payload->Text);
        entry["lines"] = ocrLinesJson(payload->Lines);
      }
      results.push_back(std::move(entry));
    }
    OJson result = OJson::object();
    // This says that the batch was carried out, not that each image could be read; that is told by
    // the ok of each entry.
    result["ok"] = true;
    // The count is taken before the array is moved into the result, since its size could not be
    // relied on afterwards. Failed images are included in it.
    size_t n = results.size();
    result["results"] = std::move(results);
    return ToolResult{std::move(result), fmt::format("Processed OCR for {} image(s).", n)};
  }

 private:
  FileAccessPolicy policy;
};

// Captures the screen and returns all the text on it. A failure is reported as a normal result
// with ok set to false, so the caller gets a readable summary instead of a failed call.
class desktopOCRReadScreenTool : public Tool {
 public:
  std::string Name() const override { return "desktop_ocr_read_screen"; }
  std::string Description() const override {
    return "Capture the current Windows desktop and read visible text with the built-in Windows OCR engine.";
  }
  OJson Schema() const override { return objectSchema({}); }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson&) override {
    auto payload = executeWindowsOCR(ctx, windowsScreenCaptureOCRScript());
    OJson result = OJson::object();
    if (!payload) {
      result["ok"] = false;
      // Text and lines are present but empty on failure, so code that reads them needs no special
      // case; error holds the cause.
      result["text"] = "";
      result["lines"] = OJson::array();
      result["error"] = payload.error().message();
      return ToolResult{std::move(result), "Desktop OCR could not read the current screen just now."};
    }
    result["ok"] = true;
    // The path comes from the capture script and names the screenshot, which this tool does not
    // delete.
    result["imagePath"] = payload->ImagePath;
    result["text"] = payload->Text;
    result["lines"] = ocrLinesJson(payload->Lines);
    std::string summary = base::trim(payload->Text);
    if (summary.empty()) summary = "No text detected on the current screen.";
    return ToolResult{std::move(result), summary};
  }
};

// Captures the screen and looks for a text on it. Like the screen reader it answers failures as
// results, which includes a blank query, where the file search returns an error.
class desktopOCRFindTextTool : public Tool {
 public:
  std::string Name() const override { return "desktop_ocr_find_text"; }
  std::string Description() const override {
    return "Capture the current Windows desktop and locate matching text with coordinates using the built-in Windows "
           "OCR engine.";
  }
  OJson Schema() const override {
    return objectSchema({{"query", "string", "Text to search for on the current desktop screenshot."}}, {"query"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string query = textArg(args, "query");
    OJson result = OJson::object();
    // Stops before the capture, so no screenshot is taken for a search that cannot succeed. This
    // result has neither query nor found.
    if (base::isBlank(query)) {
      result["ok"] = false;
      result["error"] = "query is required";
      return ToolResult{std::move(result), "Desktop OCR search needs text to look for."};
    }
    auto payload = executeWindowsOCR(ctx, windowsScreenCaptureOCRScript());
    if (!payload) {
      result["ok"] = false;
      result["query"] = query;
      // Set to false here too, so found can be read on its own; ok then tells a failed capture
      // from a text that is not on the screen.
      result["found"] = false;
      result["error"] = payload.error().message();
      return ToolResult{std::move(result), "Desktop OCR could not capture the current screen just now."};
    }
    // The script has already shifted the word boxes by the origin of the virtual desktop, so the
    // coordinates of the match are screen positions. A word at x 50 with width 28 has its centerX
    // at 64.
    auto match = findOCRMatch(query, *payload);
    result["ok"] = true;
    result["imagePath"] = payload->ImagePath;
    result["query"] = query;
    result["found"] = match.has_value();
    if (match) result["match"] = *match;
    return ToolResult{std::move(result), match
                                             ? fmt::format("Found {} on the current screen.", base::quote(query))
                                             : fmt::format("Did not find {} on the current screen.", base::quote(query))};
  }
};

}  // namespace

// The tool stores its own copy of the policy, so the caller's object need not outlive it. The same
// holds for the other two file tools.
std::shared_ptr<Tool> NewOCRExtractTextTool(const FileAccessPolicy& policy) {
  return std::make_shared<ocrExtractTextTool>(policy);
}
std::shared_ptr<Tool> NewOCRFindTextTool(const FileAccessPolicy& policy) {
  return std::make_shared<ocrFindTextTool>(policy);
}
std::shared_ptr<Tool> NewTextExtractFromImagesTool(const FileAccessPolicy& policy) {
  return std::make_shared<textExtractFromImagesTool>(policy);
}
// The two screen tools take no policy because they accept no path from the caller.
std::shared_ptr<Tool> NewDesktopOCRReadScreenTool() { return std::make_shared<desktopOCRReadScreenTool>(); }
std::shared_ptr<Tool> NewDesktopOCRFindTextTool() { return std::make_shared<desktopOCRFindTextTool>(); }

// Registers the five tools under the same names that their Name methods return, and the two have
// to be changed together. The lambdas capture nothing and build a tool from the supplies they are
// handed, so the file tools take up the policy of that moment. File tools belong to the workspace
// group and screen tools to the desktop reading group.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"ocr_extract_text", ToolGroup::Workspace, ToolCategory::Desktop, [](const ToolSupplies& s) { return NewOCRExtractTextTool(s.Policy); }});
  catalogue.add({"ocr_find_text", ToolGroup::Workspace, ToolCategory::Desktop, [](const ToolSupplies& s) { return NewOCRFindTextTool(s.Policy); }});
  catalogue.add({"text_extract_from_images", ToolGroup::Workspace, ToolCategory::Creative,
                 [](const ToolSupplies& s) { return NewTextExtractFromImagesTool(s.Policy); }});
  catalogue.add({"desktop_ocr_read_screen", ToolGroup::DesktopReading, ToolCategory::Desktop,
                 [](const ToolSupplies&) { return NewDesktopOCRReadScreenTool(); }, "", {.Priority = 16}});
  catalogue.add({"desktop_ocr_find_text", ToolGroup::DesktopReading, ToolCategory::Desktop,
                 [](const ToolSupplies&) { return NewDesktopOCRFindTextTool(); }});
}

}  // namespace velunor::tools
