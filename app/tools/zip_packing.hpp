#pragma once
// What the archive tools share about packing folders: the chat's file scope applied to the links
// met on the walk, and how the links left out are reported.
#include <string>
#include <vector>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"
#include "internal/document/zip.hpp"

namespace velunor::tools {

document::ZipAddOptions zipAddOptions(const FileAccessPolicy& policy);

// A new archive at `path` (its folder must exist) written through that folder held beneath the scope.
base::Result<document::ZipWriter> createScopedZip(const ScopedFiles& files, const std::string& path, bool overwrite);
// addPathToZip of `path` (resolved) walked beneath the scope: a link that leads out is skipped as
// "outside the workspace", and `path` itself leading out is refused as resolvePath refuses it.
base::Result<document::ZipAdded> addScopedPathToZip(document::ZipWriter& writer, const ScopedFiles& files,
                                                   const std::string& path, std::string_view entryName,
                                                   const document::ZipAddOptions& options);

// [{"path": ..., "reason": ...}, ...] in walk order.
OJson skippedJson(const std::vector<document::ZipSkipped>& skipped);

// " Skipped 2 link(s): /w/a (outside the workspace), /w/b (dangling link)." naming at most the
// first ten; "" when none was skipped.
std::string skippedSentence(const std::vector<document::ZipSkipped>& skipped);
// " Left out 2 item(s) that the project's tools rebuild or keep private: node_modules (installed
// packages, restored by npm install), ..." naming at most the first ten; "" when none.
std::string excludedSentence(const std::vector<document::ZipSkipped>& excluded);

}  // namespace velunor::tools
