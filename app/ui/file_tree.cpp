#include "app/ui/file_tree.hpp"

#include <cstdint>

#include "base/text.hpp"

extern "C" {
// The table the assembler builds from the web application's build output (cmake/embed_dist.cmake).
struct velunor_dist_entry {
  const char* name;
  uint64_t nameLen;
  const char* data;
  uint64_t size;
};
extern const velunor_dist_entry velunor_dist_table[];
extern const uint64_t velunor_dist_count;
}

namespace velunor::ui {

FileTree::FileTree(const std::vector<std::pair<std::string, std::string_view>>& files) {
  for (const auto& [name, data] : files) {
    if (!validName(name)) continue;
    files_.emplace(name, data);
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      dirs_.emplace(name.substr(0, slash));
  }
}

bool FileTree::validName(std::string_view name) {
  if (name.empty()) return false;
  for (const auto& part : base::split(name, "/"))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

std::optional<FileTree::Entry> FileTree::open(std::string_view name) const {
  if (!validName(name)) return std::nullopt;
  if (auto it = files_.find(name); it != files_.end()) return Entry{it->second, false};
  if (dirs_.contains(name)) return Entry{{}, true};
  return std::nullopt;
}

const FileTree& FileTree::embedded() {
  static const FileTree tree = [] {
    std::vector<std::pair<std::string, std::string_view>> files;
    for (uint64_t i = 0; i < velunor_dist_count; ++i) {
      const auto& e = velunor_dist_table[i];
      files.emplace_back(std::string(e.name, e.nameLen), std::string_view(e.data, e.size));
    }
    return FileTree(files);
  }();
  return tree;
}

}  // namespace velunor::ui
