/*
 * Indexes file contents it does not own by name and answers lookups of files and of the folders
 * their names imply. Both ways of building a tree go through add, and open applies the same name
 * check, so names are stored and looked up under one rule. The built-in tree is filled from a
 * linked table on first use and shared afterwards.
 */
#include "app/ui/file_tree.hpp"

#include <cstdint>

#include "base/crypto.hpp"
#include "base/text.hpp"

extern "C" {
// The table the assembler builds from the web application's build output (cmake/embed_dist.cmake).
struct velunor_dist_entry {
  // Each pointer is read with the length beside it, not up to a terminating zero.
  const char* name;
  uint64_t nameLen;
  const char* data;
  uint64_t size;
  const char* gzip;  // null when the build kept no such form
  uint64_t gzipSize;
  const char* brotli;
  uint64_t brotliSize;
  const char* tag;
  uint64_t tagLen;
};
extern const velunor_dist_entry velunor_dist_table[];
extern const uint64_t velunor_dist_count;
}

namespace velunor::ui {

FileTree::FileTree(const std::vector<std::pair<std::string, std::string_view>>& files) {
  for (const auto& [name, data] : files) add({.name = name, .data = data});
}

FileTree FileTree::withForms(std::vector<File> files) {
  FileTree t;
  for (auto& f : files) t.add(std::move(f));
  return t;
}

void FileTree::add(File f) {
  if (!validName(f.name)) return;
  // The first 20 hex digits, 80 bits, of the content's SHA-256.
  if (f.tag.empty()) f.tag = base::crypto::sha256Hex(f.data).substr(0, 20);
  // Records each parent: "a/b/c.js" adds "a" and "a/b".
  for (size_t slash = f.name.find('/'); slash != std::string::npos; slash = f.name.find('/', slash + 1))
    dirs_.emplace(f.name.substr(0, slash));
  // Comes last because it moves the name away. For a duplicate name, emplace keeps the first file.
  files_.emplace(std::move(f.name), Stored{f.data, f.gzip, f.brotli, std::move(f.tag)});
}

bool FileTree::validName(std::string_view name) {
  if (name.empty()) return false;
  for (const auto& part : base::split(name, "/"))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

std::optional<FileTree::Entry> FileTree::open(std::string_view name) const {
  if (!validName(name)) return std::nullopt;
  if (auto it = files_.find(name); it != files_.end()) {
    const auto& f = it->second;
    // The tag points into the tree's own storage, so an Entry must not outlive the tree.
    return Entry{.data = f.data, .dir = false, .gzip = f.gzip, .brotli = f.brotli, .tag = f.tag};
  }
  if (dirs_.contains(name)) return Entry{{}, true};
  return std::nullopt;
}

const FileTree& FileTree::embedded() {
  // A local static is initialised once, even when several threads ask at the same time.
  static const FileTree tree = [] {
    std::vector<File> files;
    // A null pointer becomes an empty view, which stands for a form that does not exist.
    auto view = [](const char* p, uint64_t n) { return p ? std::string_view(p, n) : std::string_view(); };
    for (uint64_t i = 0; i < velunor_dist_count; ++i) {
      const auto& e = velunor_dist_table[i];
      files.push_back({.name = std::string(e.name, e.nameLen),
                       .data = view(e.data, e.size),
                       .gzip = view(e.gzip, e.gzipSize),
                       .brotli = view(e.brotli, e.brotliSize),
                       .tag = std::string(e.tag, e.tagLen)});
    }
    return FileTree::withForms(std::move(files));
  }();
  return tree;
}

}  // namespace velunor::ui
