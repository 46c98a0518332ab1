#pragma once
// The bundled asset library beside the program: finding it, listing and searching its files with
// their catalogue metadata, the path guard, and the copies other tools make from it.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

// How a tool finds the library; the catalogue's tools use findBundledAssetLibraryRoot, tests a
// fixture library of their own.
using assetLibraryFinder = std::function<base::Result<std::string>()>;

std::shared_ptr<Tool> NewAssetLibrarySearchTool(const FileAccessPolicy& policy, assetLibraryFinder find = {});
std::shared_ptr<Tool> NewAssetLibraryCopyTool(const FileAccessPolicy& policy, assetLibraryFinder find = {});
std::shared_ptr<Tool> NewVideoAssetLibraryTool(const FileAccessPolicy& policy, assetLibraryFinder find = {});
std::shared_ptr<Tool> NewImportMediaAssetsTool(const FileAccessPolicy& policy);

// The four category folders, in scanning order.
const std::vector<std::string>& assetLibraryCategories();

// The first of the candidate roots that is a folder: assets/library in the program's folder and in
// its parent, app/assets/library two levels up, then app/assets/library and assets/library in the
// current folder. A folder given empty leaves its candidates out.
base::Result<std::string> findBundledAssetLibraryRoot(const std::string& programDir, const std::string& currentDir);
// The same from the running program's folder (of /proc/self/exe) and the current folder.
base::Result<std::string> findBundledAssetLibraryRoot();

std::string normalizeAssetLibraryCategory(std::string_view category);
std::string normalizeAssetLibraryExtension(std::string_view extension);

// One catalogue object's texts, by key ("title", "artist", "style", "mood", "bestFor").
using assetCatalogEntry = std::map<std::string, std::string>;
using assetCatalog = std::map<std::string, assetCatalogEntry>;  // by exact file name
// Empty for a missing, unreadable or malformed catalogue.
assetCatalog loadBundledAssetCatalog(const std::string& path);
assetCatalog loadBundledMusicCatalog(const std::string& root);
assetCatalog loadBundledPSDTemplateCatalog(const std::string& root);

// Entries in walk order up to `limit`, then sorted by lower-cased asset path. `query` and
// `extension` are normalised already.
base::Result<OJson> collectAssetLibraryEntries(const std::string& root, const std::string& category,
                                               const std::string& query, const std::string& extension, size_t limit);

// The absolute path of one library file, or the guard's error.
base::Result<std::string> resolveAssetLibraryPath(const std::string& root, std::string_view assetPath);

// Copies a library file; the destination is opened through `scope` when one is given. A
// destination that is the source itself is left untouched and counts as copied.
base::Result<> copyAssetLibraryFile(const std::string& source, const std::string& destination,
                                    const ScopedFiles* scope = nullptr);
// Up to `count` (at least 1) files of a category copied flat into `folder`; the paths written so
// far come with an error too.
struct libraryCopies {
  std::vector<std::string> written;
  std::optional<base::Error> error;
};
libraryCopies copyBundledLibraryAssets(const std::string& root, const std::string& category, const std::string& folder,
                                       int64_t count, const ScopedFiles* scope = nullptr);

// Copies `source` into `folder` under its own name; the destination path. The same rules as
// copyAssetLibraryFile, without its error contexts.
base::Result<std::string> copyAssetIntoFolder(const std::string& source, const std::string& folder,
                                              const ScopedFiles* scope = nullptr);

// `find`, or findBundledAssetLibraryRoot when it is empty.
assetLibraryFinder orDefault(assetLibraryFinder find);

// The subfolder of an imported file by its extension: images, audio, video, documents or misc.
std::string classifyMediaSubfolder(std::string_view fileName);

}  // namespace velunor::tools
