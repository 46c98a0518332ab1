#pragma once
// A read-only tree of files addressed by relative, slash-separated names; folders are implied by
// the names of the files below them.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http/response_writer.hpp"

namespace velunor::ui {

class FileTree {
 public:
  struct Entry {
    std::string_view data;  // empty for a folder
    bool dir = false;
    // The same content compressed, where the build made it worth having; else empty.
    std::string_view gzip;
    std::string_view brotli;
    // Names this content (not its compressed forms): the same tag, the same bytes.
    std::string_view tag;
  };
  struct File {
    std::string name;
    std::string_view data;
    std::string_view gzip = {};
    std::string_view brotli = {};
    std::string tag = {};  // taken from the content when empty
  };

  FileTree() = default;
  // The contents must outlive the tree.
  explicit FileTree(const std::vector<std::pair<std::string, std::string_view>>& files);
  // A maker rather than a constructor, so that a braced list of pairs stays unambiguous.
  static FileTree withForms(std::vector<File> files);

  // Nothing for a missing entry or an unusable name (empty, leading or trailing "/", empty, "."
  // or ".." elements).
  std::optional<Entry> open(std::string_view name) const;
  size_t fileCount() const { return files_.size(); }

  static bool validName(std::string_view name);

  // The web application's files, built into the program.
  static const FileTree& embedded();

 private:
  void add(File f);

  struct Stored {
    std::string_view data, gzip, brotli;
    std::string tag;
  };
  std::map<std::string, Stored, std::less<>> files_;
  std::set<std::string, std::less<>> dirs_;
};

// The web application over a tree: its files, and the index page for every other path, each with
// the page's Content-Security-Policy.
http::Handler appHandlerFor(const FileTree& tree);
// That policy for an index page: scripts, styles, fonts and connections of this server only, the
// page's own inline scripts by their hashes, images of this server or "data:" and "blob:" URLs.
std::string appContentSecurityPolicy(std::string_view indexPage);

}  // namespace velunor::ui
