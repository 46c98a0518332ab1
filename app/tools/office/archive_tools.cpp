// "create_zip_archive" and "extract_zip_archive": packing files and folders into a ZIP archive and
// unpacking one into a folder.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/office/office_tools.hpp"
#include "app/tools/zip_packing.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "internal/document/zip.hpp"
#include "platform/beneath.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

namespace {

// The extension of the last path element, from its last ".", or "".
std::string extensionOf(const std::string& path) {
  // Only the last element is searched, so a dot in a folder name does not count: "/a.b/pack" gives
  // "", while "/a.b/pack.zip" gives ".zip".
  std::string name = base::path::base(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

// Execute checks the arguments, opens the workspace, makes the destination's folder, then feeds
// each source to one writer and closes it. An error at any step returns at once, so close() is
// reached only when each source went in. Links left out are no error: they are collected and told
// in the result.
class createZipArchiveTool : public Tool {
 public:
  explicit createZipArchiveTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "create_zip_archive"; }
  std::string Description() const override {
    return fmt::format("Compress local files and folders from {} into a .zip archive.", scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"source_paths", "array", "Files or folders to add to the zip archive.", "string"},
                         {"destination_path", "string", "The output .zip file path."},
                         {"overwrite", "boolean", "Set true to replace an existing zip file."}},
                        {"source_paths", "destination_path"});
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    const OJson& sources = argValue(args, "source_paths");
    if (!sources.is_array() || sources.empty()) {
      return base::fail("source_paths must include at least one file or folder", base::ErrorKind::InvalidArgument);
    }
    // Trimmed before the check, so a destination of blanks is refused as missing.
    std::string destRaw = base::trim(textArg(args, "destination_path"));
    if (destRaw.empty()) return base::fail("destination_path is required", base::ErrorKind::InvalidArgument);
    bool overwrite = boolValue(argValue(args, "overwrite"));
    auto dest = resolvePath(policy, destRaw);
    if (!dest) return base::fail(dest.error());
    std::string archive = *dest;
    // The case is ignored, so "Self.ZIP" stays as it is, while "out/pack" becomes "out/pack.zip"
    // and "pack.tar" becomes "pack.tar.zip". This comes before the existence check, which must
    // look for the final name.
    if (base::toLowerAscii(extensionOf(archive)) != ".zip") archive += ".zip";
    // Everything is opened beneath the workspace: a folder swapped for a link meanwhile leads nowhere else.
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("create archive directory"));
    if (auto made = files->makeDirs(base::path::dir(archive)); !made) return base::fail(made.error().wrap("create archive directory"));
    auto parent = files->openParent(archive);
    if (!parent) return base::fail(parent.error().wrap("create archive"));
    // The name is looked up in the parent folder already opened, not through the whole path again.
    // The folder therefore has to be made first, and it stays behind when the archive is refused
    // here.
    if (!overwrite && platform::fileStatusAt(parent->first.get(), parent->second)) {
      return base::fail(fmt::format("destination archive already exists: {}", archive), base::ErrorKind::AlreadyExists);
    }
    // The archive is written beside its place and renamed there when finished, so a failure
    // leaves an existing one as it was.
    auto writer = createScopedZip(*files, archive, true);
    if (!writer) return base::fail(writer.error().wrap("create archive"));

    int64_t count = 0;
    uint64_t bytes = 0;
    OJson added = OJson::array();
    std::vector<document::ZipSkipped> skipped;
    const document::ZipAddOptions options = zipAddOptions(policy);
    for (const auto& item : sources) {
      // Items that are no text or are blank are passed over without an error: "docs", " ", 7,
      // "report.pdf" packs two sources.
      if (!item.is_string() || base::isBlank(item.get<std::string>())) continue;
      auto source = resolvePath(policy, item.get<std::string>());
      if (!source) return base::fail(source.error());
      // The second path is the name inside the archive. With the source's last element there,
      // "/w/docs" holding a.txt gives "docs/a.txt", without the folders above it.
      auto got = addScopedPathToZip(*writer, *files, *source, base::path::base(*source), options);
      if (!got) return base::fail(got.error().wrap(fmt::format("zip {}", *source)));
      count += got->files;
      bytes += got->bytes;
      skipped.insert(skipped.end(), got->skipped.begin(), got->skipped.end());
      // The resolved path is noted only once its source is packed, so passed-over items do not
      // show up in "sourcePaths".
      added.push_back(*source);
    }
    // Closing finishes the archive and can fail itself, so its error has to be returned before
    // success is reported.
    if (auto closed = writer->close(); !closed) return base::fail(closed.error().wrap("finalize zip archive"));
    // "bytes" is the sum the sources reported, not the size of the archive: files of 5 and 4 bytes
    // give 9.
    OJson result = {{"bytes", bytes}, {"files", count}, {"path", archive}, {"sourcePaths", std::move(added)}};
    // The key is there only when something was left out, so callers must not count on it.
    if (!skipped.empty()) result["skipped"] = skippedJson(skipped);
    return ToolResult{std::move(result),
                      fmt::format("Created zip archive {} with {} file(s).{}", archive, count, skippedSentence(skipped))};
  }

 private:
  FileAccessPolicy policy;
};

// Execute settles both paths under the policy, opens the archive and hands the open descriptor,
// the workspace root and the destination relative to it to document::extractZip, which does the
// unpacking. The destination folder itself is not made here.
class extractZipArchiveTool : public Tool {
 public:
  explicit extractZipArchiveTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "extract_zip_archive"; }
  std::string Description() const override {
    return fmt::format("Extract a .zip archive into {}.", scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {{"archive_path", "string", "The .zip file to extract."},
         {"destination_dir", "string", "Optional destination folder. Defaults to a folder next to the zip file."},
         {"overwrite", "boolean", "Set true to overwrite files that already exist."}},
        {"archive_path"});
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    auto archive = resolvePath(policy, textArg(args, "archive_path"));
    if (!archive) return base::fail(archive.error());
    std::string destRaw = textArg(args, "destination_dir");
    // Cutting the extension gives the default folder: "/w/pack.zip" unpacks into "/w/pack". An
    // archive without an extension yields its own path, which the folder check below then refuses,
    // since a file stands there.
    if (base::isBlank(destRaw)) destRaw = archive->substr(0, archive->size() - extensionOf(*archive).size());
    auto dest = resolvePath(policy, destRaw);
    if (!dest) return base::fail(dest.error());
    bool overwrite = boolValue(argValue(args, "overwrite"));

    // The archive and the destination are opened beneath the workspace.
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("create destination directory"));
    // O_PATH is enough to ask what stands there, without opening it for reading. A destination
    // that cannot be opened, such as one not there yet, passes on to the extraction. If the status
    // cannot be had, it counts as a folder, so only a known non-folder is refused here.
    if (auto there = files->openFile(*dest, O_PATH); there && !platform::fdStatus(there->get()).value_or(platform::FileStatus{.isDir = true}).isDir) {
      // A file stands where the folder goes: told before the archive is read.
      return base::fail(base::errnoError("mkdir", *dest, ENOTDIR).wrap("create destination directory"));
    }
    // extractZip works from the root descriptor, so it needs the destination relative to that root
    // and not the absolute path.
    auto destRel = files->relative(*dest);
    if (!destRel) return base::fail(destRel.error());
    auto archiveFd = files->openFile(*archive, O_RDONLY);
    if (!archiveFd) return base::fail(archiveFd.error().wrap("open zip archive"));
    // The name given stands for the open descriptor, so what is read is the file opened above,
    // even if its path now leads elsewhere. archiveFd must stay open until the call returns.
    auto extracted = document::extractZip(platform::descriptorName(archiveFd->get()), files->root(), *destRel,
                                          {.overwrite = overwrite});
    if (!extracted) return base::fail(files->mapped(extracted.error(), *dest));

    OJson list = OJson::array();
    // The names come back relative to the destination; joined, "run" in "/w/m" is listed as
    // "/w/m/run".
    for (const auto& name : *extracted) list.push_back(base::path::join(*dest, name));
    // Taken now, because the list is moved into the result on the next line.
    size_t n = list.size();
    OJson result = {{"archivePath", *archive}, {"destinationPath", *dest}, {"files", std::move(list)}};
    return ToolResult{std::move(result), fmt::format("Extracted {} file(s) to {}.", n, *dest)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewCreateZipArchiveTool(const FileAccessPolicy& policy) {
  return std::make_shared<createZipArchiveTool>(policy);
}
std::shared_ptr<Tool> NewExtractZipArchiveTool(const FileAccessPolicy& policy) {
  return std::make_shared<extractZipArchiveTool>(policy);
}

// The policy is read from the supplies when a tool is made, not when it is registered, and each
// tool keeps its own copy.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"create_zip_archive", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewCreateZipArchiveTool(s.Policy); }, "", {.Priority = 17}});
  catalogue.add({"extract_zip_archive", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewExtractZipArchiveTool(s.Policy); }, "", {.Priority = 18}});
}

}  // namespace velunor::tools
