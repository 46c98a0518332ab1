/*
 * Packs files into archives from beneath a chat's file scope and words the list of what was left
 * out. The archive's folder and the paths added to it both go through ScopedFiles, so a path it
 * refuses ends the call with an error before the zip code sees it. A walk hands back lists of
 * skipped and excluded entries, which become either full JSON or one sentence that names a few.
 * Both sentences begin with a space and are empty for an empty list, so a caller can append them
 * to a summary without a test.
 */
#include "app/tools/zip_packing.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace velunor::tools {

namespace {
// A node_modules tree can hold hundreds of broken links; the summary names a few, the result all.
constexpr size_t kNamedInSummary = 10;
}  // namespace

document::ZipAddOptions zipAddOptions(const FileAccessPolicy& policy) { return {.linkFilter = linkScope(policy)}; }

base::Result<document::ZipWriter> createScopedZip(const ScopedFiles& files, const std::string& path, bool overwrite) {
  auto parent = files.openParent(path);
  if (!parent) return std::unexpected(parent.error());
  // The opened parent folder is moved into the writer, so `parent` must not be used for it
  // afterwards.
  return document::ZipWriter::createIn(std::move(parent->first), parent->second, path, overwrite);
}

base::Result<document::ZipAdded> addScopedPathToZip(document::ZipWriter& writer, const ScopedFiles& files,
                                                   const std::string& path, std::string_view entryName,
                                                   const document::ZipAddOptions& options) {
  auto rel = files.relative(path);
  if (!rel) return std::unexpected(rel.error());
  auto added = document::addPathToZip(writer, files.root(), *rel, entryName, options, "outside the workspace");
  // The zip error is put in terms of the caller's `path`, since the walk itself knew the root and
  // a relative path.
  if (!added) return std::unexpected(files.mapped(added.error(), path));
  return added;
}

OJson skippedJson(const std::vector<document::ZipSkipped>& skipped) {
  OJson list = OJson::array();
  for (const auto& s : skipped) list.push_back({{"path", s.path}, {"reason", s.reason}});
  return list;
}

std::string skippedSentence(const std::vector<document::ZipSkipped>& skipped) {
  if (skipped.empty()) return "";
  std::vector<std::string> named;
  for (size_t i = 0; i < skipped.size() && i < kNamedInSummary; ++i) {
    named.push_back(fmt::format("{} ({})", skipped[i].path, skipped[i].reason));
  }
  // With 12 links the sentence gives the count 12, names ten and ends in "and 2 more"; with
  // exactly ten this part stays empty.
  std::string more = skipped.size() > kNamedInSummary ? fmt::format(" and {} more", skipped.size() - kNamedInSummary) : "";
  return fmt::format(" Skipped {} link(s): {}{}.", skipped.size(), base::join(named, ", "), more);
}

std::string excludedSentence(const std::vector<document::ZipSkipped>& excluded) {
  if (excluded.empty()) return "";
  std::vector<std::string> named;
  for (size_t i = 0; i < excluded.size() && i < kNamedInSummary; ++i)
    named.push_back(fmt::format("{} ({})", excluded[i].path, excluded[i].reason));
  std::string more =
      excluded.size() > kNamedInSummary ? fmt::format(" and {} more", excluded.size() - kNamedInSummary) : "";
  return fmt::format(" Left out {} item(s) that the project's tools rebuild or keep private: {}{}.", excluded.size(),
                     base::join(named, ", "), more);
}

}  // namespace velunor::tools
