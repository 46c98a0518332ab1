// "duplicate_finder", "file_search" and "file_finder": walks of a folder tree in the scope.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/file_copy.hpp"
#include "app/tools/office/office_tools.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "platform/beneath.hpp"
#include "platform/file_info.hpp"
#include "platform/file_io.hpp"

namespace velunor::tools {

namespace {

// Appends the files below dir depth first, in name order, with the content of a subfolder standing
// where its name sorts. A folder that cannot be opened or listed is skipped without an error, so
// one unreadable branch does not end the walk.
void walkInto(const std::string& dir, bool recursive, std::vector<std::string>& out) {
  auto fd = platform::openPath(dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return;
  auto names = platform::listFolder(fd->get(), dir);
  if (!names) return;
  // Sorting makes the order repeatable. The duplicate groups are ordered by it, and it decides
  // which hits a capped search returns.
  std::sort(names->begin(), names->end());
  for (const auto& name : *names) {
    std::string path = base::path::join(dir, name);
    // The entry is looked up relative to the folder descriptor already open, so it belongs to the
    // folder that was listed even if the path has changed meanwhile.
    auto st = platform::entryInfo(fd->get(), name);
    if (!st) continue;
    // Links do not count as folders here, so the walk never descends through one and cannot run in
    // a circle.
    if (st->directory()) {
      if (recursive) walkInto(path, recursive, out);
      continue;
    }
    out.push_back(std::move(path));  // a link, to a folder or not, is a file entry
  }
}

std::string lowerAscii(std::string_view s) { return base::toLowerAscii(s); }

// A missing argument means true; only a value that is present is read as a boolean.
bool recursiveArg(const OJson& args) {
  if (!args.is_object() || !args.contains("recursive")) return true;
  return boolValue(argValue(args, "recursive"));
}

// The text is trimmed before the test, so a path of blanks gets the same "path is required" as a
// missing one. Whether the path lies in the scope is left to resolvePath.
base::Result<std::string> folderArg(const FileAccessPolicy& policy, const OJson& args) {
  std::string raw = base::trim(textArg(args, "path"));
  if (raw.empty()) return base::fail("path is required", base::ErrorKind::InvalidArgument);
  return resolvePath(policy, raw);
}

std::string localRfc3339(const platform::FileInfo& st) {
  std::time_t t = st.modifiedSec;
  std::tm tm{};
  // localtime_r fills the caller's own struct, so calls on other threads cannot overwrite it.
  localtime_r(&t, &tm);
  long off = tm.tm_gmtoff;
  // The sign is written apart and the rest uses the absolute offset, since dividing a negative
  // number would put a minus into the minutes as well. An offset of -12600 seconds gives 3 hours
  // and 1800 / 60 = 30 minutes, written "-03:30"; zero is written "Z".
  std::string zone = off == 0 ? "Z" : fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', std::labs(off) / 3600, std::labs(off) % 3600 / 60);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, zone);
}

// Opens a walked file through the scope: a link leading outside the workspace is refused there,
// so its target is never hashed or read without full access.
base::Result<platform::Fd> openWalked(const ScopedFiles& files, const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang the whole walk.
  return files.openFile(path, O_RDONLY | O_NONBLOCK);
}

// Finds equal files in two passes: the first groups the walked files by size, the second hashes
// only those that share their size with another. Files that cannot be opened or read are left out
// and not counted.
class duplicateFinderTool : public Tool {
 public:
  explicit duplicateFinderTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "duplicate_finder"; }
  std::string Description() const override {
    return fmt::format(
        "Scan {} for duplicate files by content hash so Velunor can clean asset folders, media libraries, and project "
        "directories.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"path", "string", "Directory to scan for duplicate files."},
                         {"recursive", "boolean", "Whether to scan subfolders. Defaults to true."},
                         {"minSizeBytes", "integer", "Optional minimum file size to consider. Defaults to 1 byte."}},
                        {"path"});
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    auto root = folderArg(policy, args);
    if (!root) return base::fail(root.error());
    bool recursive = recursiveArg(args);
    // Zero and negative values are raised to 1, so empty files are never reported as duplicates of
    // each other.
    int64_t minSize = std::max<int64_t>(1, truncatedInt(argValue(args, "minSizeBytes")).value_or(1));

    struct Entry {
      std::string path;
      int64_t size;
      size_t position;  // in the walk
    };
    // Files of a size no other file has cannot be duplicates; only the others are hashed. They
    // still count as scanned when they can be read, as hashing them would have found.
    std::map<int64_t, std::vector<Entry>> bySize;
    int64_t scanned = 0;
    // If the scope cannot be opened, the size map stays empty, the second pass has nothing to
    // visit, and the result is a successful scan of zero files.
    auto files = ScopedFiles::open(policy);
    if (files) {
      size_t i = 0;
      for (const auto& path : walkFiles(*root, recursive)) {
        // The position counts every walked path, skipped ones too. The gaps do no harm, as
        // positions are only compared with each other.
        size_t at = i++;
        auto fd = openWalked(*files, path);
        if (!fd) continue;
        // Size and type come from the open descriptor, so for a link that the scope allows they
        // are those of its target. Folders, pipes and devices drop out here.
        auto st = platform::descriptorInfo(fd->get(), path);
        if (!st || !st->regular() || st->size < minSize) continue;
        bySize[st->size].push_back({path, st->size, at});
      }
    }
    // The lists hold pointers into the vectors of bySize, so nothing may be added to or removed
    // from that map once this pass begins.
    std::map<std::string, std::vector<const Entry*>> byHash;
    for (const auto& [size, entries] : bySize) {
      for (const auto& e : entries) {
        // Each file is opened again instead of keeping the first descriptor, so a large tree does
        // not use up the limit on open files.
        auto fd = openWalked(*files, e.path);
        if (!fd) continue;
        if (entries.size() == 1) {
          char probe;
          // Reading one byte tells whether the file can be read without hashing it. A result of 0,
          // for a file emptied since the first pass, is no error and still counts.
          if (::pread(fd->get(), &probe, 1, 0) < 0) continue;
          ++scanned;
          continue;
        }
        auto hash = sha256Of(fd->get(), e.path);
        if (!hash) continue;
        ++scanned;
        byHash[*hash].push_back(&e);
      }
    }
    std::vector<std::pair<std::string, std::vector<const Entry*>>> groups;
    for (auto& [hash, list] : byHash) {
      if (list.size() < 2) continue;
      std::sort(list.begin(), list.end(), [](const Entry* a, const Entry* b) { return a->position < b->position; });
      groups.emplace_back(hash, list);
    }
    // Largest first; equal counts in the walk order of their first files.
    std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
      // Size here means the number of copies, not bytes: three copies of a small file come before
      // two copies of a huge one.
      if (a.second.size() != b.second.size()) return a.second.size() > b.second.size();
      // Each list has at least two entries, so front() is valid, and positions are unique, so no
      // two groups tie.
      return a.second.front()->position < b.second.front()->position;
    });
    OJson out = OJson::array();
    for (const auto& [hash, list] : groups) {
      OJson entries = OJson::array();
      for (const Entry* e : list) entries.push_back({{"name", base::path::base(e->path)}, {"path", e->path}, {"size", e->size}});
      out.push_back({{"count", list.size()}, {"entries", std::move(entries)}, {"hash", hash}});
    }
    size_t n = out.size();
    OJson result = {{"duplicateGroups", std::move(out)}, {"ok", true}, {"path", *root}, {"scannedFiles", scanned}};
    return ToolResult{std::move(result), fmt::format("Scanned {} files and found {} duplicate group(s).", scanned, n)};
  }

 private:
  FileAccessPolicy policy;
};

// One search serves two tool names. The name given to the constructor changes only Name() and the
// description; arguments, filters and results are the same.
class fileSearchTool : public Tool {
 public:
  fileSearchTool(FileAccessPolicy policy, std::string name) : policy(std::move(policy)), name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  std::string Description() const override {
    if (name_ == "file_finder") {
      return fmt::format(
          "Find files Velunor created, downloaded, or needs to reuse by searching {} for filenames, extensions, or text "
          "matches.",
          scopeDescription(policy));
    }
    return fmt::format(
        "Search {} for files by name, extension, or text content so Velunor can find the right assets, configs, and "
        "documents quickly.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"path", "string", "Folder to search."},
                         {"nameContains", "string", "Optional case-insensitive filename fragment."},
                         {"extension", "string", "Optional extension filter like .ts, .png, .pdf, or .mp4."},
                         {"textContains", "string", "Optional text fragment to look for inside UTF-8-readable files."},
                         {"recursive", "boolean", "Whether to search subfolders. Defaults to true."},
                         {"maxResults", "integer", "Maximum number of search hits to return. Defaults to 50."}},
                        {"path"});
  }

  // Filters run from cheap to costly: name and extension need only the path, and a file is opened
  // only after passing both. All given filters must match.
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    auto root = folderArg(policy, args);
    if (!root) return base::fail(root.error());
    std::string nameContains = lowerAscii(base::trim(textArg(args, "nameContains")));
    std::string extension = lowerAscii(base::trim(textArg(args, "extension")));
    // "ts" and ".ts" mean the same, because the comparison below includes the dot.
    if (!extension.empty() && extension[0] != '.') extension.insert(extension.begin(), '.');
    std::string text = lowerAscii(base::trim(textArg(args, "textContains")));
    bool recursive = recursiveArg(args);
    // The limit is kept between 1 and 300, so 0 gives one hit and 1000 gives 300.
    int64_t maxResults = std::clamp<int64_t>(truncatedInt(argValue(args, "maxResults")).value_or(50), 1, 300);

    OJson hits = OJson::array();
    auto files = ScopedFiles::open(policy);
    for (const auto& path : walkFiles(*root, recursive)) {
      // The walk has already listed the whole tree by now; stopping here saves the opening and
      // reading of the remaining files.
      if (static_cast<int64_t>(hits.size()) >= maxResults) break;
      std::string name = base::path::base(path);
      std::string lname = lowerAscii(name);
      if (!nameContains.empty() && lname.find(nameContains) == std::string::npos) continue;
      if (!extension.empty()) {
        size_t dot = lname.rfind('.');
        // Only the last suffix is compared: "a.tar.gz" matches ".gz" but not ".tar.gz". A name
        // like ".env" is all suffix and matches ".env".
        if ((dot == std::string::npos ? "" : lname.substr(dot)) != extension) continue;
      }
      std::optional<std::string> snippet;
      platform::FileInfo st;
      bool haveInfo = false;
      if (!text.empty()) {
        // A text search has to read content, so without a scope it finds nothing. A search by name
        // goes on and can still report hits.
        if (!files) continue;
        auto fd = openWalked(*files, path);
        if (!fd) continue;
        auto info = platform::descriptorInfo(fd->get(), path);
        if (!info || info->directory()) continue;
        st = *info;
        haveInfo = true;
        snippet = searchText(fd->get(), text);
        if (!snippet) continue;
      } else {
        // Without a text filter the name alone is the hit; what a link leads to is looked at only
        // inside the scope.
        auto fd = files ? openWalked(*files, path) : base::Result<platform::Fd>(base::fail("no scope"));
        // When the file cannot be opened through the scope, the entry itself is described instead.
        // A link to somewhere outside thus shows its own size and date, not those of its target.
        auto info = fd ? platform::descriptorInfo(fd->get(), path) : platform::linkInfo(path);
        haveInfo = info.has_value();
        if (info) st = *info;
      }
      OJson hit = OJson::object();
      // The date and size are left out when nothing could be learned about the file; the hit
      // itself is still returned.
      if (haveInfo) hit["modified"] = localRfc3339(st);
      hit["name"] = name;
      hit["path"] = path;
      if (haveInfo) hit["size"] = st.size;
      if (snippet) hit["snippet"] = *snippet;
      hits.push_back(std::move(hit));
    }
    size_t n = hits.size();
    OJson result = {{"ok", true}, {"path", *root}, {"results", std::move(hits)}};
    return ToolResult{std::move(result), fmt::format("Found {} matching file(s).", n)};
  }

 private:
  FileAccessPolicy policy;
  std::string name_;
};

}  // namespace

// Lists the files below root for both tools. A root that is itself a file gives just that file,
// and one that cannot be inspected gives an empty list rather than an error.
std::vector<std::string> walkFiles(const std::string& root, bool recursive) {
  std::vector<std::string> out;
  auto st = platform::fileInfo(root);
  if (!st) return out;
  if (!st->directory()) {
    out.push_back(root);
    return out;
  }
  walkInto(root, recursive, out);
  return out;
}

// Looks for needle in a file of any length while holding only a window of it, and returns the text
// around the first match. The needle must already be in lower case, since only the file side is
// lowered here. No match, a read error and a file that is not text all return nothing, so callers
// cannot tell them apart.
std::optional<std::string> searchText(int fd, std::string_view needle) {
  constexpr size_t kBlock = 1 << 20;
  constexpr size_t kContext = 60;
  // A match may start in one block and end in the next, and its snippet wants 60 bytes before it.
  // For a needle of 5 bytes the last 65 are kept.
  const size_t keep = needle.size() + kContext;  // what the next block must still see of this one
  std::string window;   // the kept tail and the new block
  std::string lowered;  // the same, lower-cased
  bool first = true, eof = false;
  std::string buf(kBlock, '\0');
  // Appends up to want bytes, looping over short reads, and returns false only on a read error;
  // reaching the end sets eof and is a success. Lowering ASCII letters keeps the byte length, so
  // an offset found in lowered is valid in window too.
  auto readMore = [&](size_t want) -> bool {
    while (want > 0 && !eof) {
      auto got = platform::readSome(fd, buf.data(), std::min(want, buf.size()), "");
      if (!got) return false;
      auto n = static_cast<ssize_t>(*got);
      if (n == 0) {
        eof = true;
        break;
      }
      window.append(buf.data(), static_cast<size_t>(n));
      lowered += base::toLowerAscii(std::string_view(buf.data(), static_cast<size_t>(n)));
      want -= std::min(want, static_cast<size_t>(n));
    }
    return true;
  };
  for (;;) {
    if (!readMore(kBlock)) return std::nullopt;
    if (first) {
      // Text only: a zero among the first 4096 bytes marks the file as something else.
      if (window.substr(0, 4096).find('\0') != std::string::npos) return std::nullopt;
      first = false;
    }
    size_t at = lowered.find(needle);
    if (at != std::string::npos) {
      size_t end = at + needle.size();
      // A match close to the end of the window needs more text for its trailing context, so just
      // the missing bytes are read. If 20 bytes follow the match, 40 more are requested. Reading
      // only appends, so at and end stay valid.
      if (window.size() < end + kContext && !readMore(end + kContext - window.size())) return std::nullopt;
      // The test avoids a wrap below zero in unsigned arithmetic: a match at offset 10 starts its
      // snippet at 0.
      size_t from = at >= kContext ? at - kContext : 0;
      size_t to = std::min(window.size(), end + kContext);
      // Cuts land on whole characters: the start moves forward, the end back.
      auto continuation = [&](size_t i) { return i < window.size() && (static_cast<unsigned char>(window[i]) & 0xC0) == 0x80; };
      while (from < at && continuation(from)) ++from;
      while (to > end && continuation(to)) --to;
      std::string snippet = window.substr(from, to - from);
      // Line feeds become spaces so that they do not break up the snippet.
      std::replace(snippet.begin(), snippet.end(), '\n', ' ');
      return base::trim(snippet);
    }
    // The end is tested only after the search, so the last block is still looked through.
    if (eof) return std::nullopt;
    if (window.size() > keep) {
      // Both strings are cut by the same amount from the front; if their lengths ever differed,
      // later matches would be taken from the wrong place.
      window.erase(0, window.size() - keep);
      lowered.erase(0, lowered.size() - keep);
    }
  }
}

std::shared_ptr<Tool> NewDuplicateFinderTool(const FileAccessPolicy& policy) { return std::make_shared<duplicateFinderTool>(policy); }
// The name passed here and in the next factory is what Name() returns, and it has to agree with
// the catalogue entry below.
std::shared_ptr<Tool> NewFileSearchTool(const FileAccessPolicy& policy) { return std::make_shared<fileSearchTool>(policy, "file_search"); }
std::shared_ptr<Tool> NewFileFinderTool(const FileAccessPolicy& policy) { return std::make_shared<fileSearchTool>(policy, "file_finder"); }

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"duplicate_finder", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewDuplicateFinderTool(s.Policy); }});
  catalogue.add({"file_search", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewFileSearchTool(s.Policy); }, "", {.Priority = 11}});
  catalogue.add({"file_finder", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewFileFinderTool(s.Policy); }, "", {.Priority = 24}});
}

}  // namespace velunor::tools
