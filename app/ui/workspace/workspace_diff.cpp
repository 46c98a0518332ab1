// The workspace diff route: snapshots of small text files and unified diffs against the last one.
#include "app/ui/workspace/workspace_diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <dtl/dtl.hpp>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/store/store.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/local_access.hpp"
#include "app/ui/server.hpp"
#include "app/ui/workspace/workspace_routes.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/beneath.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;
using base::fail;

namespace {

constexpr size_t kMaxSnapshotFiles = 160;
constexpr size_t kMaxTextFileBytes = 163840;
constexpr size_t kMaxDiffBytes = 120000;
constexpr size_t kMaxListedFiles = 32;
constexpr int kContextLines = 2;

// ---- the walk, on descriptors: a folder swapped for a link while we walk leads nowhere ----

std::vector<std::string> sortedNames(int dir) {
  auto names = platform::listFolder(dir, "workspace folder").value_or(std::vector<std::string>{});
  std::sort(names.begin(), names.end());
  return names;
}

// The text of a regular file, or nullopt when it is larger than the limit, holds a zero byte or is
// not UTF-8 (an empty file is text).
std::optional<std::string> readWorkspaceTextFile(int fd) {
  auto st = platform::fdStatus(fd);
  if (!st || !st->isRegular || static_cast<size_t>(st->size) > kMaxTextFileBytes) return std::nullopt;
  std::string text(kMaxTextFileBytes + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    auto n = platform::readSome(fd, text.data() + got, text.size() - got);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  if (got > kMaxTextFileBytes) return std::nullopt;  // it grew while we read
  text.resize(got);
  if (text.find('\0') != std::string::npos || !base::validUtf8(text)) return std::nullopt;
  return text;
}

struct snapshotWalk {
  std::optional<platform::Beneath> root;  // where links may lead; none with full access
  WorkspaceSnapshot files;

  // False once the snapshot is full.
  bool walk(int dir, const std::string& prefix) {
    for (const std::string& name : sortedNames(dir)) {
      auto st = platform::linkStatusAt(dir, name);
      if (!st) continue;
      std::string rel = prefix.empty() ? name : prefix + "/" + name;
      if (st->isDir) {
        if (shouldSkipWorkspaceDir(name)) continue;
        auto sub = platform::openFolderAt(dir, name);
        if (sub && !walk(sub->get(), rel)) return false;
        continue;
      }
      bool link = st->isLink;
      if (link) {
        auto target = platform::fileStatusAt(dir, name);
        if (!target || target->isDir) continue;
      }
      if (files.size() >= kMaxSnapshotFiles) return false;
      // Non-blocking, so that a pipe standing in the tree cannot stall the walk. Unless access is
      // full, a link is opened from the root, where it may lead only beneath it.
      auto f = link && root ? root->openAt(rel, platform::kOpenReadOnly | platform::kOpenNonBlocking)
                            : base::Result<platform::Fd>(
                                  platform::openForReadAt(dir, name, !link, true).value_or(platform::Fd()));
      if (!f || !*f) continue;
      if (auto text = readWorkspaceTextFile(f->get())) files.emplace(std::move(rel), std::move(*text));
    }
    return true;
  }
};

// ---- the diff ----

// Lines keeping their line feeds, with one more line feed after the last piece.
std::vector<std::string_view> diffLines(const std::string& withFinalFeed) {
  std::vector<std::string_view> lines;
  std::string_view s = withFinalFeed;
  while (!s.empty()) {
    size_t end = s.find('\n') + 1;
    lines.push_back(s.substr(0, end));
    s.remove_prefix(end);
  }
  return lines;
}

struct opcode {
  bool equal;
  size_t i1, i2, j1, j2;
};

std::vector<opcode> opcodesOf(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  dtl::Diff<std::string_view, std::vector<std::string_view>> d(a, b);
  d.compose();
  std::vector<opcode> ops;
  size_t i = 0, j = 0;
  for (const auto& [elem, info] : d.getSes().getSequence()) {
    bool common = info.type == dtl::SES_COMMON;
    if (ops.empty() || ops.back().equal != common) ops.push_back({common, i, i, j, j});
    if (info.type != dtl::SES_ADD) ops.back().i2 = ++i;
    if (info.type != dtl::SES_DELETE) ops.back().j2 = ++j;
  }
  return ops;
}

// Groups of opcodes with `n` lines of context around each change; changes closer than 2n lines
// share a hunk.
std::vector<std::vector<opcode>> groupedOpcodes(std::vector<opcode> codes, size_t n) {
  std::vector<std::vector<opcode>> groups;
  if (codes.empty()) return groups;
  if (codes.front().equal) {
    opcode& c = codes.front();
    c.i1 = std::max(c.i1, c.i2 > n ? c.i2 - n : 0);
    c.j1 = std::max(c.j1, c.j2 > n ? c.j2 - n : 0);
  }
  if (codes.back().equal) {
    opcode& c = codes.back();
    c.i2 = std::min(c.i2, c.i1 + n);
    c.j2 = std::min(c.j2, c.j1 + n);
  }
  std::vector<opcode> group;
  for (opcode c : codes) {
    if (c.equal && c.i2 - c.i1 > 2 * n) {
      group.push_back({true, c.i1, std::min(c.i2, c.i1 + n), c.j1, std::min(c.j2, c.j1 + n)});
      groups.push_back(std::move(group));
      group.clear();
      c.i1 = std::max(c.i1, c.i2 - n);
      c.j1 = std::max(c.j1, c.j2 - n);
    }
    group.push_back(c);
  }
  if (!group.empty() && !(group.size() == 1 && group.front().equal)) groups.push_back(std::move(group));
  return groups;
}

// "start,count" of a hunk side: one line is written alone, an empty range names the line before it.
std::string hunkRange(size_t start, size_t stop) {
  size_t length = stop - start;
  if (length == 1) return std::to_string(start + 1);
  return fmt::format("{},{}", length == 0 ? start : start + 1, length);
}

// ---- the snapshot file ----

OJson snapshotJson(const WorkspaceSnapshot& snapshot) {
  OJson files = OJson::object();
  for (const auto& [path, text] : snapshot) files[path] = OJson{{"content", text}};
  return OJson{{"files", std::move(files)}};
}

OJson diffFile(const std::string& path, std::string_view status, const UnifiedDiff& d) {
  OJson j{{"path", path}, {"status", status}, {"added", d.added}, {"removed", d.removed}};
  if (!d.text.empty()) j["diff"] = d.text;
  return j;
}

}  // namespace

std::string workspaceSnapshotDir(const std::string& dataDir) { return base::path::join(dataDir, "workspace-diff"); }

std::string workspaceSnapshotPath(const std::string& dataDir, const std::string& workingDir) {
  // Paths are case-sensitive here, so two spellings in different case are two folders.
  return base::path::join(workspaceSnapshotDir(dataDir), base::crypto::sha1Hex(base::path::clean(workingDir)) + ".json");
}

bool shouldSkipWorkspaceDir(std::string_view name) {
  static constexpr std::string_view skipped[] = {".git",  ".hg",  ".svn",    "node_modules", "dist",        "build",
                                                 "target", "bin",  "obj",    ".next",        ".nuxt",       ".output",
                                                 ".cache", ".turbo", "coverage", "__pycache__", ".venv", "venv"};
  std::string n = base::toLowerAscii(base::trim(name));
  return std::find(std::begin(skipped), std::end(skipped), n) != std::end(skipped);
}

base::Result<WorkspaceSnapshot> captureWorkspaceSnapshot(const std::string& workingDir, bool full) {
  auto held = platform::Beneath::open(workingDir);
  if (!held) return WorkspaceSnapshot{};  // nothing to track there
  auto dir = held->openAt("", platform::kOpenReadOnly | platform::kOpenFolder);
  if (!dir) return WorkspaceSnapshot{};
  snapshotWalk walk;
  if (!full) walk.root = std::move(*held);
  walk.walk(dir->get(), "");
  return std::move(walk.files);
}

base::Result<std::optional<WorkspaceSnapshot>> loadWorkspaceSnapshot(const std::string& path) {
  auto data = platform::readFile(path);
  if (!data) {
    if (data.error().is(base::ErrorKind::NotFound)) return std::nullopt;
    return fail(data.error());
  }
  auto j = base::json::parseOrdered(*data);
  if (!j) return fail(j.error().wrap("read workspace snapshot"));
  if (!j->is_object()) return fail("read workspace snapshot: not an object", base::ErrorKind::Parse);
  WorkspaceSnapshot snapshot;
  auto files = j->find("files");
  if (files == j->end() || files->is_null()) return snapshot;
  if (!files->is_object()) return fail("read workspace snapshot: \"files\" is not an object", base::ErrorKind::Parse);
  for (const auto& [rel, entry] : files->items()) {
    auto content = entry.is_object() ? entry.find("content") : entry.end();
    if (content == entry.end() || !content->is_string())
      return fail(fmt::format("read workspace snapshot: no content for {}", base::quote(rel)), base::ErrorKind::Parse);
    snapshot.emplace(rel, content->get<std::string>());
  }
  return snapshot;
}

base::Result<> saveWorkspaceSnapshot(const std::string& path, const WorkspaceSnapshot& snapshot) {
  // The files' texts may hold anything the user keeps in the workspace: for the user's eyes only.
  if (auto ok = platform::makeDirs(base::path::dir(path), 0700); !ok) return ok;
  return platform::writeFileAtomic(path, base::json::write(snapshotJson(snapshot)), 0600);
}

UnifiedDiff buildUnifiedDiff(std::string_view path, std::string_view before, std::string_view after) {
  std::string a = std::string(before) + "\n", b = std::string(after) + "\n";
  auto aLines = diffLines(a), bLines = diffLines(b);
  UnifiedDiff out;
  std::string text;
  for (const auto& group : groupedOpcodes(opcodesOf(aLines, bLines), kContextLines)) {
    if (text.empty()) text = fmt::format("--- {} (before)\n+++ {} (after)\n", path, path);
    text += fmt::format("@@ -{} +{} @@\n", hunkRange(group.front().i1, group.back().i2),
                        hunkRange(group.front().j1, group.back().j2));
    for (const opcode& c : group) {
      for (size_t i = c.i1; i < c.i2; ++i) text.append(c.equal ? " " : "-").append(aLines[i]);
      if (c.equal) continue;
      for (size_t j = c.j1; j < c.j2; ++j) text.append("+").append(bLines[j]);
      out.removed += static_cast<int>(c.i2 - c.i1);
      out.added += static_cast<int>(c.j2 - c.j1);
    }
  }
  if (text.size() > kMaxDiffBytes) text = text.substr(0, kMaxDiffBytes) + "\n[diff trimmed]";
  out.text = base::trim(text);
  return out;
}

base::Result<OJson> workspaceSnapshotDiffResponse(const std::string& dataDir, const std::string& workingDir,
                                                  bool full, bool newBaseline) {
  auto captured = captureWorkspaceSnapshot(workingDir, full);
  if (!captured) return fail(captured.error());
  std::string snapshotPath = workspaceSnapshotPath(dataDir, workingDir);
  auto stored = loadWorkspaceSnapshot(snapshotPath);

  OJson resp{{"cwd", workingDir}, {"isGitRepo", false}, {"mode", "snapshot"}, {"status", ""},
             {"diff", ""},        {"stagedDiff", ""},   {"summary", ""}};
  OJson files = OJson::array();
  const bool fresh = !stored || !*stored;
  if (fresh || newBaseline) {
    for (const auto& [rel, text] : *captured) {
      if (files.size() >= kMaxListedFiles) break;
      files.push_back(diffFile(rel, "tracked", {}));
    }
    resp["summary"] =
        fresh ? fmt::format("Snapshot tracking is now enabled for this workspace. Tracking {} text files. Refresh after "
                            "edits to see file diffs even outside git repositories.",
                            captured->size())
              : fmt::format("A new baseline is taken: the changes from now on show here. Tracking {} text files.",
                            captured->size());
    resp["snapshotCreated"] = true;
  } else {
    const WorkspaceSnapshot& before = **stored;
    const WorkspaceSnapshot& now = *captured;
    auto b = before.begin();
    auto c = now.begin();
    // Both maps are in byte order: one merge pass gives the union in that order.
    while ((b != before.end() || c != now.end()) && files.size() < kMaxListedFiles) {
      if (c == now.end() || (b != before.end() && b->first < c->first)) {
        files.push_back(diffFile(b->first, "deleted", buildUnifiedDiff(b->first, b->second, "")));
        ++b;
      } else if (b == before.end() || c->first < b->first) {
        files.push_back(diffFile(c->first, "added", buildUnifiedDiff(c->first, "", c->second)));
        ++c;
      } else {
        if (b->second != c->second)
          files.push_back(diffFile(c->first, "modified", buildUnifiedDiff(c->first, b->second, c->second)));
        ++b, ++c;
      }
    }
    resp["summary"] = files.empty()
                          ? fmt::format("No file changes detected since the last workspace snapshot. Tracking {} text files.",
                                        captured->size())
                          : fmt::format("Showing {} changed file(s) from the latest local workspace snapshot.", files.size());
  }
  if (!files.empty()) resp["files"] = std::move(files);
  // Only a first look or the user's own new baseline moves the baseline: a refresh shows all that
  // changed since then, again and again.
  if (fresh || newBaseline) (void)saveWorkspaceSnapshot(snapshotPath, *captured);  // the reply stands without it
  return resp;
}

base::Result<> workspaceDiff(Server& s, http::ResponseWriter& w, http::Request& r) {
  LocalAccessConfig cfg = s.localAccessConfig();
  if (auto refusal = localAccessRefusal(LocalAccessGate::WorkspaceDiff, cfg)) return jsonError(w, 403, *refusal);
  std::string dataDir = s.Store.DataDir();
  auto resp = workspaceSnapshotDiffResponse(dataDir, cfg.WorkingDir, cfg.AccessMode == "full",
                                            r.url.queryValue("baseline") == "new");
  if (!resp) return fail(resp.error().wrap("failed to inspect workspace snapshot"));
  return writeJSON(w, *resp);
}

}  // namespace velunor::ui
