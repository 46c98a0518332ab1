// The bundled asset library and its two tools, "search_asset_library" and "copy_asset_from_library".
// The library is read wherever it lies; only the destination of a copy goes through the policy.
#include "app/tools/media/asset_library.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "app/tools/staged_files.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/beneath.hpp"
#include "platform/file_info.hpp"
#include "platform/file_io.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::tools {

namespace {

constexpr const char* kNoLibrary = "Velunor asset library is not available on this machine";

// The buffer is padded with NULs, and returning buf.c_str() cuts the string at the first one. A
// path that does not fit in 4096 bytes makes getcwd fail and gives "", which the root search takes
// as having no current folder.
std::string currentFolder() {
  std::string buf(4096, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "";
  return buf.c_str();
}

// The query, category and extension arguments pass through here, so " Icon " becomes "icon" and
// can be compared directly with lower-cased names.
std::string lowerTrim(std::string_view s) { return base::toLowerUnicode(base::trim(s)); }

// Entry names of a folder in ascending byte order; nullopt when it cannot be read.
std::optional<std::vector<std::string>> sortedNames(const std::string& dir) {
  // O_DIRECTORY makes the open fail on anything but a folder, which ends in nullopt as well.
  auto fd = platform::openPath(dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::nullopt;
  auto names = platform::listFolder(fd->get(), dir);
  if (!names) return std::nullopt;
  // Sorting makes the walk order repeatable. Without it, the files that fit under the limit would
  // depend on the order in which the file system lists them.
  std::sort(names->begin(), names->end());
  return std::move(*names);
}

// The text after the last dot, without the dot: "Photo.JPG" gives "jpg" and "a.tar.gz" gives "gz".
// A name with no dot and a name ending in one both give "".
std::string extensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : base::toLowerAscii(name.substr(dot + 1));
}

// Carries what stays the same through one category's recursion. Most members are references, so
// the state must not outlive the locals of collectAssetLibraryEntries. `out` is the same array for
// each category, so the limit counts entries across categories and not per folder.
struct walkState {
  const std::string& root;
  const std::string& category;
  // Null for a category that has no catalogue.
  const assetCatalog* catalog;
  const std::string& query;
  const std::string& extension;
  size_t limit;
  OJson& out;
  bool full() const { return out.size() >= limit; }
};

// Gives "" when the file has no catalogue entry or the entry lacks the key, so each listed asset
// carries the same set of keys.
std::string catalogText(const assetCatalogEntry* meta, const char* key) {
  if (meta == nullptr) return "";
  auto it = meta->find(key);
  return it == meta->end() ? "" : it->second;
}

// Walks depth first and appends matches to st.out. `dir` is the path used to open the folder,
// while `rel` names the same place starting at the category and becomes the asset path. A folder
// that cannot be read is passed over without an error, so the rest of the library is still listed.
void walk(walkState& st, const std::string& dir, const std::string& rel) {
  auto names = sortedNames(dir);
  if (!names) return;
  for (const auto& name : *names) {
    // Tested before each name, so once a nested folder fills the limit, the loops of its parents
    // stop too.
    if (st.full()) return;
    std::string path = dir + "/" + name;
    std::string relPath = rel + "/" + name;
    auto sb = platform::fileInfo(path);
    if (!sb) continue;
    if (sb->directory()) {
      // A linked folder is not entered: the walk stays inside the library.
      if (auto lsb = platform::linkInfo(path); lsb && lsb->directory()) walk(st, path, relPath);
      continue;
    }
    if (!sb->regular()) continue;
    std::string ext = extensionOf(name);
    // Both sides are lower case and without a dot. An empty filter lets every extension through.
    if (!st.extension.empty() && ext != st.extension) continue;
    const assetCatalogEntry* meta = nullptr;
    if (st.catalog != nullptr) {
      // The lookup uses the bare file name with its exact case, whatever subfolder the file is in.
      // The pointer stays valid because the catalogue is not changed during the walk.
      if (auto it = st.catalog->find(name); it != st.catalog->end()) meta = &it->second;
    }
    std::string title = catalogText(meta, "title"), artist = catalogText(meta, "artist");
    std::string style = catalogText(meta, "style"), mood = catalogText(meta, "mood");
    std::string bestFor = catalogText(meta, "bestFor");
    if (!st.query.empty()) {
      // The path is compared in its backslash form and begins with the category, so the query
      // "icons" matches every file under that folder.
      std::string backslashed = base::toLowerUnicode(base::replaceAll(relPath, "/", "\\"));
      std::string metaText = base::toLowerUnicode(base::join({title, artist, style, mood, bestFor}, " "));
      // One hit among file name, path and catalogue text is enough. The catalogue texts are joined
      // with spaces, so a query may run from the end of the title into the artist.
      if (!base::contains(base::toLowerUnicode(name), st.query) && !base::contains(backslashed, st.query) &&
          !base::contains(metaText, st.query)) {
        continue;
      }
    }
    // Cuts at the last dot: "Barber Shop.psd" gives "Barber Shop". A name without a dot is kept
    // whole.
    std::string label = ext.empty() && name.find('.') == std::string::npos ? name : name.substr(0, name.rfind('.'));
    // Other code reads these keys by name: the final sort uses assetPath, and
    // copyBundledLibraryAssets uses libraryPath and name. Renaming one means changing those places
    // too.
    st.out.push_back(OJson{{"name", name},
                           {"assetPath", relPath},
                           {"category", st.category},
                           {"extension", ext},
                           {"sizeBytes", int64_t(sb->size)},
                           {"libraryPath", path},
                           {"previewLabel", label},
                           {"title", title},
                           {"artist", artist},
                           {"style", style},
                           {"mood", mood},
                           {"bestFor", bestFor}});
  }
}

// O_TRUNC empties an existing file as soon as it is opened, so callers must have the source open
// and compared before they get here. The mode 0666 is narrowed by the process umask.
base::Result<platform::Fd> openDestination(const std::string& destination, const ScopedFiles* scope) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (scope != nullptr) return scope->openFile(destination, kFlags, 0666);
  return platform::openPath(destination, kFlags, 0666);
}

// The shared copy: 0 = copied, else which step failed (1 open source, 2 create, 3 copy).
struct copyStep {
  // A default copyStep means success, which is what `return {}` in copyBytes relies on.
  int step = 0;
  base::Error error;
};
copyStep copyBytes(const std::string& source, const std::string& destination, const ScopedFiles* scope) {
  // The source is opened first, so one that is missing or unreadable fails before the destination
  // is created or emptied.
  auto in = platform::openPath(source, O_RDONLY);
  if (!in) return {1, in.error()};
  // Copying a file onto itself would truncate it first; it already holds the copy.
  auto from = platform::descriptorInfo(in->get(), source);
  // Compares the files themselves and not their paths, so another spelling of the same file is
  // recognised too. If the destination does not exist yet, `to` is empty and the copy goes ahead.
  if (auto to = platform::fileInfo(destination); from && to && from->sameFile(*to)) return {};
  auto out = openDestination(destination, scope);
  if (!out) return {2, out.error()};
  // By step 3 the destination has already been created or emptied, unlike a failure at step 1,
  // which leaves it as it was.
  if (auto c = platform::copyStream(in->get(), out->get(), source, destination); !c) return {3, c.error()};
  return {};
}

class assetLibrarySearchTool : public Tool {
 public:
  assetLibrarySearchTool(FileAccessPolicy policy, assetLibraryFinder find) : policy(std::move(policy)), find(std::move(find)) {}
  std::string Name() const override { return "search_asset_library"; }
  std::string Description() const override {
    return "Search Velunor's built-in placeholder image, music, icon, and PSD template library so you can quickly "
           "find sample visuals, premade tracks, UI icons, starter PSD layouts, and reusable project assets.";
  }
  OJson Schema() const override {
    return objectSchema({
        {"query", "string", "Optional filename or keyword to search for."},
        {"category", "string", "Optional asset category: icons, sample-images, sample-music, psd-templates, or all."},
        {"extension", "string", "Optional file extension filter such as png, jpg, svg, or webp."},
        {"maxResults", "integer", "Maximum number of assets to return. Defaults to 40."},
    });
  }
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    // The library is looked up on each call and not at construction, so its absence fails the call
    // and not the creation of the tool.
    auto root = find();
    if (!root) return base::fail(root.error());
    std::string query = lowerTrim(textArg(args, "query"));
    std::string category = normalizeAssetLibraryCategory(textArg(args, "category"));
    std::string extension = normalizeAssetLibraryExtension(textArg(args, "extension"));
    // Values outside 5 to 200 are pulled to the nearer bound: 1 becomes 5 and 1000 becomes 200.
    int64_t limit = std::clamp<int64_t>(intValue(argValue(args, "maxResults"), 40), 5, 200);
    auto assets = collectAssetLibraryEntries(*root, category, query, extension, size_t(limit));
    if (!assets) return base::fail(assets.error());
    // The count is taken here because the next statement moves the array into the result.
    size_t n = assets->size();
    // Reports the normalised arguments and not the raw ones, so the caller sees what was really
    // searched for.
    OJson result = {{"ok", true},           {"root", *root},           {"query", query},
                    {"category", category}, {"extension", extension}, {"assets", std::move(*assets)}};
    std::string summary = query.empty() ? fmt::format("Found {} built-in assets Velunor can use.", n)
                                        : fmt::format("Matched {} built-in assets for {}.", n, base::quote(query));
    return ToolResult{std::move(result), std::move(summary)};
  }

 private:
  FileAccessPolicy policy;
  assetLibraryFinder find;
};

// Turns one asset path from a search into a file within the policy's scope. The source is resolved
// against the library root and the destination against the policy; all of these checks come before
// any folder is made.
class assetLibraryCopyTool : public Tool {
 public:
  assetLibraryCopyTool(FileAccessPolicy policy, assetLibraryFinder find) : policy(std::move(policy)), find(std::move(find)) {}
  std::string Name() const override { return "copy_asset_from_library"; }
  std::string Description() const override {
    return fmt::format(
        "Copy a built-in sample image, premade music track, icon, or PSD template from Velunor's bundled asset "
        "library into {} so it can be used in a project, poster, app, website, video, or layered design workflow.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"assetPath", "string",
             "The relative asset path returned by search_asset_library, such as icons/AboutBox.svg, "
             "sample-images/image-1.jpg, sample-music/velunor-music-1.m4a, or psd-templates/Barber Shop.psd."},
            {"outputPath", "string", "Destination file path or folder inside the allowed scope."},
        },
        {"assetPath", "outputPath"});
  }
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    auto root = find();
    if (!root) return base::fail(root.error());
    std::string assetPath = base::trim(textArg(args, "assetPath"));
    std::string outputRaw = base::trim(textArg(args, "outputPath"));
    if (assetPath.empty() || outputRaw.empty()) {
      return base::fail("assetPath and outputPath are required", base::ErrorKind::InvalidArgument);
    }
    auto source = resolveAssetLibraryPath(*root, assetPath);
    if (!source) return base::fail(source.error());
    auto output = resolvePath(policy, outputRaw);
    if (!output) return base::fail(output.error());
    std::string destination = *output;
    // The raw text is tested as well, because a trailing separator means a folder even when none
    // exists there yet. For icons/AboutBox.svg, the output "art/" ends as art/AboutBox.svg.
    if (platform::isDirectory(*output) || base::endsWith(outputRaw, "/") || base::endsWith(outputRaw, "\\")) {
      destination = base::path::join(*output, base::path::base(*source));
    }
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error());
    // The parent folders are created through the policy's scope, before the copy is staged.
    if (auto made = files->makeDirs(base::path::dir(destination)); !made) {
      return base::fail(made.error().wrap("create output directory"));
    }
    // The copy is written privately and moved in beneath the workspace: a folder swapped for a link
    // is not written through, and what stood at the destination is replaced whole.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto out = staged->output(destination);
    if (!out) return base::fail(out.error());
    // The bytes go to the staged path, not to the destination, and no scope is passed, so that
    // path is opened directly.
    if (auto copied = copyAssetLibraryFile(*source, *out); !copied) return base::fail(staged->reveal(copied.error()));
    // Nothing stands at the destination until this succeeds, so success must not be reported
    // earlier.
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error());
    OJson result = {{"ok", true}, {"assetPath", assetPath}, {"sourcePath", *source}, {"outputPath", destination}};
    return ToolResult{std::move(result), fmt::format("Copied {} into {}.", assetPath, destination)};
  }

 private:
  FileAccessPolicy policy;
  assetLibraryFinder find;
};

}  // namespace

// Built once and returned by reference. The order matters beyond display: earlier categories use
// up the search limit first.
const std::vector<std::string>& assetLibraryCategories() {
  static const std::vector<std::string> c = {"icons", "sample-images", "sample-music", "psd-templates"};
  return c;
}

// Candidates are tried in the order they are added, so a library beside the program wins over one
// in the current folder.
base::Result<std::string> findBundledAssetLibraryRoot(const std::string& programDir, const std::string& currentDir) {
  std::vector<std::string> candidates;
  if (!programDir.empty()) {
    candidates.push_back(base::path::join(programDir, "assets/library"));
    candidates.push_back(base::path::join({programDir, "..", "assets/library"}));
    candidates.push_back(base::path::join({programDir, "..", "..", "app/assets/library"}));
  }
  if (!currentDir.empty()) {
    candidates.push_back(base::path::join(currentDir, "app/assets/library"));
    candidates.push_back(base::path::join(currentDir, "assets/library"));
  }
  std::vector<std::string> tried;
  for (auto& c : candidates) {
    // A relative candidate is anchored at the current folder; if that is unknown, the candidate is
    // dropped, not tested as it stands.
    if (!base::path::isAbs(c)) {
      std::string cwd = currentFolder();
      if (cwd.empty()) continue;
      c = base::path::join(cwd, c);
    }
    // Cleaning resolves the ".." parts, so /opt/v/bin/../assets/library becomes
    // /opt/v/assets/library. The duplicate check needs this, as it compares plain text.
    c = base::path::clean(c);
    if (std::find(tried.begin(), tried.end(), c) != tried.end()) continue;
    tried.push_back(c);
    if (platform::isDirectory(c)) return c;
  }
  return base::fail(kNoLibrary, base::ErrorKind::NotFound);
}

base::Result<std::string> findBundledAssetLibraryRoot() {
  std::string exe = platform::executablePath();
  // An unknown program path is passed as "", which leaves only the candidates of the current
  // folder.
  return findBundledAssetLibraryRoot(exe.empty() ? "" : base::path::dir(exe), currentFolder());
}

// Maps singular forms and synonyms to a folder name: "Track" gives "sample-music" and "psd" gives
// "psd-templates". An unknown word comes back trimmed and lower-cased, not as an error.
std::string normalizeAssetLibraryCategory(std::string_view category) {
  std::string c = lowerTrim(category);
  if (c.empty() || c == "all") return "all";
  if (c == "icon" || c == "icons") return "icons";
  for (const char* a : {"images", "sample", "samples", "sample-image", "sample-images"}) {
    if (c == a) return "sample-images";
  }
  for (const char* a : {"music", "track", "tracks", "audio", "sample-music", "sample-track", "sample-tracks"}) {
    if (c == a) return "sample-music";
  }
  for (const char* a : {"psd", "templates", "psd-template", "psd-templates", "design-template", "design-templates"}) {
    if (c == a) return "psd-templates";
  }
  return c;
}

std::string normalizeAssetLibraryExtension(std::string_view extension) {
  std::string e = lowerTrim(extension);
  // Removes one leading dot, after trimming, so " .PNG" becomes "png" and matches what extensionOf
  // returns.
  if (base::startsWith(e, ".")) e.erase(0, 1);
  return e;
}

assetCatalog loadBundledAssetCatalog(const std::string& path) {
  auto text = platform::readFile(path);
  if (!text) return {};
  auto parsed = base::json::parseOrdered(*text);
  if (!parsed || !parsed->is_array()) return {};
  assetCatalog out;
  for (const auto& item : *parsed) {
    // A null item is skipped, but any other item that is not an object discards the whole
    // catalogue, including entries already read.
    if (item.is_null()) continue;
    if (!item.is_object()) return {};
    std::string file = base::trim(textArg(item, "file"));
    if (file.empty()) continue;
    assetCatalogEntry entry;
    for (const char* key : {"title", "artist", "style", "mood", "bestFor"}) entry[key] = textArg(item, key);
    // When two items name the same file, the later one replaces the earlier.
    out[file] = std::move(entry);
  }
  return out;
}

assetCatalog loadBundledMusicCatalog(const std::string& root) {
  return loadBundledAssetCatalog(base::path::join(root, "sample-music/velunor-music-catalog.json"));
}

assetCatalog loadBundledPSDTemplateCatalog(const std::string& root) {
  return loadBundledAssetCatalog(base::path::join(root, "psd-templates/velunor-psd-catalog.json"));
}

// Walks the chosen categories into one shared array and then sorts what was kept. The limit
// applies before the sort: with a limit of 5 and ten matching icons, a search of everything
// returns five icons and never reaches the other folders.
base::Result<OJson> collectAssetLibraryEntries(const std::string& root, const std::string& category,
                                               const std::string& query, const std::string& extension, size_t limit) {
  const auto& all = assetLibraryCategories();
  std::vector<std::string> scan = all;
  // A category that is not one of the folder names, "all" included, leaves the full list in place.
  if (std::find(all.begin(), all.end(), category) != all.end()) scan = {category};
  // A catalogue is read only if its category is scanned. Both tests use `scan`, so the optional
  // dereferenced in the loop below is filled whenever that category comes up.
  std::optional<assetCatalog> music, psd;
  if (std::find(scan.begin(), scan.end(), "sample-music") != scan.end()) music = loadBundledMusicCatalog(root);
  if (std::find(scan.begin(), scan.end(), "psd-templates") != scan.end()) psd = loadBundledPSDTemplateCatalog(root);
  OJson out = OJson::array();
  for (const auto& c : scan) {
    std::string dir = base::path::join(root, c);
    // A library without one of the folders is still searched in the others.
    if (!platform::isDirectory(dir)) continue;
    const assetCatalog* catalog = c == "sample-music" ? &*music : c == "psd-templates" ? &*psd : nullptr;
    walkState st{root, c, catalog, query, extension, limit, out};
    walk(st, dir, c);
    if (st.full()) break;
  }
  std::vector<OJson> entries(out.begin(), out.end());
  // Reading a const object with [] needs the key to exist; walk sets assetPath on each entry. The
  // sort is stable, so paths that differ only in case keep their walk order.
  std::stable_sort(entries.begin(), entries.end(), [](const OJson& a, const OJson& b) {
    return base::toLowerUnicode(a["assetPath"].get<std::string>()) < base::toLowerUnicode(b["assetPath"].get<std::string>());
  });
  OJson sorted = OJson::array();
  for (auto& e : entries) sorted.push_back(std::move(e));
  return sorted;
}

base::Result<std::string> resolveAssetLibraryPath(const std::string& root, std::string_view assetPath) {
  // Both separators count, so a model that writes "icons\\x.svg" reaches the same file.
  std::string cleaned = base::path::clean(base::replaceAll(assetPath, "\\", "/"));
  if (cleaned.empty() || cleaned == ".") return base::fail("assetPath is required", base::ErrorKind::InvalidArgument);
  std::string absRoot = base::path::clean(root);
  // Joining before cleaning keeps a leading slash relative to the library: "/icons/x.svg" still
  // lands under the root. A path such as "../x" climbs out here and is caught by the prefix test.
  std::string joined = base::path::clean(absRoot + "/" + cleaned);
  // The slash added to the root stops a sibling from matching: with the root /lib, the path
  // /lib-old/x shares the letters but not the prefix "/lib/". A root of "/" already ends in its
  // slash and would otherwise be compared with "//".
  if (joined != absRoot && !base::startsWith(joined, absRoot == "/" ? "/" : absRoot + "/")) {
    return base::fail("assetPath must stay inside the Velunor asset library", base::ErrorKind::InvalidArgument);
  }
  // A folder is refused as not found, which also covers a path that resolves to the library root
  // itself.
  if (auto sb = platform::fileInfo(joined); !sb || sb->directory()) {
    return base::fail(fmt::format("asset {} was not found in the Velunor asset library",
                                  base::quote(base::trim(assetPath))),
                      base::ErrorKind::NotFound);
  }
  return joined;
}

base::Result<> copyAssetLibraryFile(const std::string& source, const std::string& destination,
                                    const ScopedFiles* scope) {
  copyStep r = copyBytes(source, destination, scope);
  // Only the wrapping text differs per step; the default branch is step 3, the copy itself.
  switch (r.step) {
    case 0:
      return {};
    case 1:
      return base::fail(r.error.wrap("open source file"));
    case 2:
      return base::fail(r.error.wrap("create output file"));
    default:
      return base::fail(r.error.wrap("copy file"));
  }
}

libraryCopies copyBundledLibraryAssets(const std::string& root, const std::string& category, const std::string& folder,
                                       int64_t count, const ScopedFiles* scope) {
  libraryCopies out;
  // Raising the count to 1 also keeps a negative number from turning into a huge size_t. The empty
  // query and extension switch both filters off.
  auto entries = collectAssetLibraryEntries(root, category, "", "", size_t(std::max<int64_t>(1, count)));
  if (!entries) {
    out.error = entries.error();
    return out;
  }
  for (const auto& e : *entries) {
    std::string source = e["libraryPath"];
    if (source.empty()) continue;
    std::string destination = base::path::join(folder, e["name"].get<std::string>());
    auto made = scope != nullptr ? scope->makeDirs(base::path::dir(destination))
                                 : platform::makeDirs(base::path::dir(destination));
    // The first failure ends the run, and the paths already in `written` go back with the error.
    if (!made) {
      out.error = made.error();
      return out;
    }
    if (auto copied = copyAssetLibraryFile(source, destination, scope); !copied) {
      out.error = copied.error();
      return out;
    }
    // Added only after the copy succeeded, so the list holds no failed destination.
    out.written.push_back(destination);
  }
  return out;
}

base::Result<std::string> copyAssetIntoFolder(const std::string& source, const std::string& folder,
                                              const ScopedFiles* scope) {
  // Tested before the folder is made, so an unreadable source leaves no new folder behind. errno
  // has to be read right here, before another call can overwrite it.
  if (!platform::canRead(source)) return base::fail(base::errnoError("open", source, errno));
  std::string destination = base::path::join(folder, base::path::base(source));
  auto made = scope != nullptr ? scope->makeDirs(folder) : platform::makeDirs(folder);
  if (!made) return base::fail(made.error());
  copyStep r = copyBytes(source, destination, scope);
  if (r.step != 0) return base::fail(r.error);
  return destination;
}

std::string classifyMediaSubfolder(std::string_view fileName) {
  size_t dot = fileName.rfind('.');
  // Unlike in extensionOf, the dot is kept, so the entries of the lists below need theirs.
  // "clip.MP4" gives ".mp4" and goes to "video".
  std::string ext = dot == std::string_view::npos ? "" : base::toLowerAscii(base::trim(fileName.substr(dot)));
  auto in = [&ext](std::initializer_list<const char*> list) {
    for (const char* e : list) {
      if (ext == e) return true;
    }
    return false;
  };
  if (in({".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".svg", ".avif"})) return "images";
  if (in({".mp3", ".wav", ".m4a", ".aac", ".flac", ".ogg", ".mid", ".midi"})) return "audio";
  if (in({".mp4", ".mov", ".mkv", ".webm", ".avi", ".m4v"})) return "video";
  if (in({".pdf", ".txt", ".md", ".docx"})) return "documents";
  // Also reached by a name without a dot, whose extension is "".
  return "misc";
}

assetLibraryFinder orDefault(assetLibraryFinder find) {
  if (find) return find;
  // The lambda picks the overload without arguments; the bare function name would be ambiguous, as
  // it has two.
  return [] { return findBundledAssetLibraryRoot(); };
}

std::shared_ptr<Tool> NewAssetLibrarySearchTool(const FileAccessPolicy& policy, assetLibraryFinder find) {
  // orDefault runs before construction, so the tool's `find` is callable even when the caller
  // passes none.
  return std::make_shared<assetLibrarySearchTool>(policy, orDefault(std::move(find)));
}
std::shared_ptr<Tool> NewAssetLibraryCopyTool(const FileAccessPolicy& policy, assetLibraryFinder find) {
  return std::make_shared<assetLibraryCopyTool>(policy, orDefault(std::move(find)));
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  // No finder is passed here or for the copy tool below, so both fall back to the bundled
  // library's root.
  catalogue.add({"search_asset_library", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewAssetLibrarySearchTool(s.Policy); }});
  catalogue.add({"copy_asset_from_library", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewAssetLibraryCopyTool(s.Policy); }});
}

}  // namespace velunor::tools
