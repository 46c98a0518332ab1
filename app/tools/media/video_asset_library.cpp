// "prepare_video_asset_library": the folder tree of a video project, local copies, downloaded
// images, starter sets from the asset library and the project's manifest. A copy, download or
// starter set that fails is left out of its list and reported under "failures".
#include <fmt/format.h>

#include <algorithm>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/image_download.hpp"
#include "app/tools/media/asset_library.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "app/tools/tables.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace velunor::tools {

namespace {

// Pairs of a key and a path relative to the project. The keys reach callers through "folders" in
// the result and the manifest. Execute also looks up "images" and "audio" and the folder of each
// starter set by key, so a renamed key has to change there too.
const std::vector<std::pair<std::string, std::string>>& folderTree() {
  static const std::vector<std::pair<std::string, std::string>> tree = {
      {"images", "assets/images"}, {"audio", "assets/audio"},         {"voice", "assets/voice"},
      {"overlays", "assets/overlays"}, {"icons", "assets/icons"},     {"subtitles", "assets/subtitles"},
      {"exports", "exports"}};
  return tree;
}

// One optional group of library files, described as data so that Execute can treat the groups in a
// single loop.
struct starterSet {
  // The names of the arguments that switch the set on and give its size. Both have to match the
  // names in Schema.
  const char* flag;
  const char* countKey;
  // def is used when no usable count is given, and max caps what a caller may ask for.
  int64_t def, max;
  const char* category;
  // A key of folderTree, not a path. A key missing there would read back as null, and taking a
  // string from it would throw.
  const char* folder;
  // The key under which the written paths are collected. The manifest and the result spell the
  // same names out again, and a mismatch would give an empty list without an error.
  const char* list;
};

// A request for 500 icons gives at most 96, and a request for 0 gives 1, because the count is held
// between 1 and the maximum.
const starterSet kStarterSets[] = {
    {"includeBundledSampleImages", "bundledSampleCount", 12, 64, "sample-images", "images", "bundledSampleImages"},
    {"includeBundledIcons", "bundledIconCount", 24, 96, "icons", "icons", "bundledIcons"},
    {"includeBundledSampleMusic", "bundledMusicCount", 4, 24, "sample-music", "audio", "bundledSampleMusic"},
};

// Holds the policy and the way to find the asset library. The lookup is passed in, so the tool can
// be pointed at another library.
class videoAssetLibraryTool : public Tool {
 public:
  videoAssetLibraryTool(FileAccessPolicy policy, assetLibraryFinder find)
      : policy(std::move(policy)), find(std::move(find)) {}
  std::string Name() const override { return "prepare_video_asset_library"; }
  std::string Description() const override {
    return fmt::format(
        "Create a reusable video project asset library in {} with ready folders for images, music, voice-over, "
        "overlays, subtitles, and exports, and optionally import source assets.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"projectDir", "string", "Project folder where the asset library should be prepared."},
            {"name", "string", "Optional project name used in the manifest file."},
            {"imageURLs", "array", "Optional remote image URLs to download into the image asset folder.", "string"},
            {"sourceImagePaths", "array", "Optional local image files to copy into the image asset folder.", "string"},
            {"sourceAudioPaths", "array", "Optional local audio files to copy into the audio asset folder.", "string"},
            {"includeBundledSampleImages", "boolean",
             "If true, copy a starter set of built-in sample images into the project asset library."},
            {"includeBundledIcons", "boolean", "If true, copy a starter set of built-in icons into the project asset library."},
            {"includeBundledSampleMusic", "boolean",
             "If true, copy a starter set of built-in Velunor premade music tracks into the project audio folder."},
            {"bundledSampleCount", "integer",
             "How many bundled sample images to copy when includeBundledSampleImages is true. Defaults to 12."},
            {"bundledIconCount", "integer", "How many bundled icons to copy when includeBundledIcons is true. Defaults to 24."},
            {"bundledMusicCount", "integer",
             "How many bundled Velunor premade music tracks to copy when includeBundledSampleMusic is true. Defaults "
             "to 4."},
        },
        {"projectDir"});
  }

  // Failures come in two kinds. A path that does not resolve, a folder that cannot be made or a
  // manifest that cannot be written ends the call. A single copy, download or starter set that
  // fails is noted, and the work goes on.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string projectRaw = base::trim(textArg(args, "projectDir"));
    if (projectRaw.empty()) return base::fail("projectDir is required", base::ErrorKind::InvalidArgument);
    auto project = resolvePath(policy, projectRaw);
    if (!project) return base::fail(project.error());
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error());
    // The project folder comes first, as the folders of the tree are joined onto it.
    if (auto made = files->makeDirs(*project); !made) return base::fail(made.error().wrap("create project directory"));
    base::json::Json folders = base::json::Json::object();
    // The whole tree is made whatever was asked for, so the copies and downloads below find their
    // folders in place.
    for (const auto& [key, rel] : folderTree()) {
      std::string dir = base::path::join(*project, rel);
      if (auto made = files->makeDirs(dir); !made) return base::fail(made.error().wrap("create asset directory"));
      folders[key] = dir;
    }
    // Taken out as plain strings because the JSON values cannot be passed on as paths directly.
    std::string images = folders["images"].get<std::string>(), audio = folders["audio"].get<std::string>();

    OJson failures = OJson::array();
    // Writes to failures by reference, so it must not be called once the list has been moved into
    // the result.
    auto failed = [&failures](const std::string& item, const base::Error& e) {
      failures.push_back(OJson{{"item", item}, {"error", e.message()}});
    };
    // Copies the files named under one argument and returns the paths written. The outer Result
    // fails just for a source that does not resolve; a copy that fails goes to failures, and the
    // loop continues.
    auto copyAll = [&](const char* key, const std::string& folder) -> base::Result<std::vector<std::string>> {
      std::vector<std::string> copied;
      for (const auto& raw : stringSliceValue(argValue(args, key))) {
        auto source = resolvePath(policy, raw);
        if (!source) return base::fail(source.error());
        if (auto dest = copyAssetIntoFolder(*source, folder, &*files)) {
          copied.push_back(*dest);
        } else {
          // Reports the path as the caller wrote it, not as resolved, so it can be matched with
          // the request.
          failed(raw, dest.error());
        }
      }
      return copied;
    };
    auto importedImages = copyAll("sourceImagePaths", images);
    if (!importedImages) return base::fail(importedImages.error());
    auto importedAudio = copyAll("sourceAudioPaths", audio);
    if (!importedAudio) return base::fail(importedAudio.error());

    std::vector<std::string> downloaded;
    // Downloads share the images folder with the local copies but are listed apart from them. They
    // follow the local imports, so a source path that ends the call does so before anything is
    // fetched.
    for (const auto& url : stringSliceValue(argValue(args, "imageURLs"))) {
      if (auto saved = downloadImageAsset(ctx, policy, url, images)) {
        downloaded.push_back(*saved);
      } else {
        failed(url, saved.error());
      }
    }

    std::map<std::string, std::vector<std::string>> starters;
    // The pointers refer to entries of the static table, so they stay valid for the whole call.
    std::vector<const starterSet*> wanted;
    for (const auto& set : kStarterSets) {
      // Gives each set an empty list up front, so sets that were not asked for or that fail show
      // up as empty instead of missing.
      starters[set.list] = {};
      if (boolValue(argValue(args, set.flag))) wanted.push_back(&set);
    }
    // The library is looked up once, and just when a set is wanted, so a project without starter
    // sets does not need one.
    if (!wanted.empty()) {
      auto root = find();
      for (const starterSet* set : wanted) {
        if (!root) {
          // A library that cannot be found is recorded under each wanted set's category, and the
          // project is still completed.
          failed(set->category, root.error());
          continue;
        }
        // The default applies first and the clamp after it, so bundledMusicCount 100 becomes 24,
        // while leaving it out gives 4.
        int64_t count = std::clamp<int64_t>(intValue(argValue(args, set->countKey), set->def), 1, set->max);
        libraryCopies copies = copyBundledLibraryAssets(*root, set->category, folders[set->folder].get<std::string>(),
                                                        count, &*files);
        if (copies.error) {
          // The set's list stays empty here, even if copies.written holds some paths.
          failed(set->category, *copies.error);
        } else {
          starters[set->list] = std::move(copies.written);
        }
      }
    }

    std::string name = base::trim(textArg(args, "name"));
    // Without a name the project takes the last part of its path, so a project in /w/promo is
    // called "promo".
    if (name.empty()) name = base::path::base(*project);
    // Records what was actually placed in the project. Failures are left out; they are returned in
    // the result.
    base::json::Json manifest = {
        {"bundledIcons", starters["bundledIcons"]},
        {"bundledSampleImages", starters["bundledSampleImages"]},
        {"bundledSampleMusic", starters["bundledSampleMusic"]},
        {"createdAt", base::formatRFC3339(nowFunc().local())},
        {"downloadedImages", downloaded},
        {"folders", folders},
        {"importedAudio", *importedAudio},
        {"importedImages", *importedImages},
        {"name", name},
        {"projectDir", *project},
    };
    std::string manifestPath = base::path::join(*project, "velunor-video-assets.json");
    // Written after the copies and downloads, because it lists their outcome. An early return
    // above therefore leaves any earlier manifest untouched. The mode is octal: the owner may
    // write, others may read.
    if (auto w = files->replaceFile(manifestPath, base::json::write(manifest, {.indent = "  "}), 0644); !w) {
      return base::fail(w.error().wrap("write manifest"));
    }
    // Repeats the manifest's lists so that a caller need not open the file, and adds its path and
    // the failures.
    OJson result = {
        {"projectDir", *project},
        {"folders", folders},
        {"manifestPath", manifestPath},
        {"downloadedImages", downloaded},
        {"importedImages", *importedImages},
        {"importedAudio", *importedAudio},
        {"bundledSampleImages", starters["bundledSampleImages"]},
        {"bundledIcons", starters["bundledIcons"]},
        {"bundledSampleMusic", starters["bundledSampleMusic"]},
        {"failures", std::move(failures)},
    };
    return ToolResult{std::move(result), fmt::format("Prepared a video asset library in {}.", *project)};
  }

 private:
  FileAccessPolicy policy;
  assetLibraryFinder find;
};

}  // namespace

std::shared_ptr<Tool> NewVideoAssetLibraryTool(const FileAccessPolicy& policy, assetLibraryFinder find) {
  // The finder goes through orDefault before it is stored, and Execute calls what comes out of
  // that.
  return std::make_shared<videoAssetLibraryTool>(policy, orDefault(std::move(find)));
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  // No finder is given here, so the parameter's declared default is used.
  catalogue.add({"prepare_video_asset_library", ToolGroup::Workspace, ToolCategory::Creative,
                 [](const ToolSupplies& s) { return NewVideoAssetLibraryTool(s.Policy); }});
}

}  // namespace velunor::tools
