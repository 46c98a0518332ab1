// "bulk_rename_files" and "data_collection": numbered or search-and-replace renames of a folder's
// files, and records saved as a JSON document or a CSV table.
#include <fmt/format.h>
#include <stdio.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/office/office_tools.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "internal/document/csv.hpp"
#include "platform/file_info.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

// The extension runs from the last dot and includes it: "a.tar.gz" gives ".gz". A dot followed by
// either kind of slash belongs to a folder, so "dir.v2/name" gives "". A name such as ".profile"
// is all extension, which leaves planRenames an empty stem.
std::string nameExtension(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "";
  if (path.find_first_of("/\\", dot) != std::string_view::npos) return "";
  return std::string(path.substr(dot));
}

// Turns file paths into from/to pairs and renames nothing. One target that the policy refuses
// fails the whole plan. Clashes between targets, or with files on disk, are left to
// checkRenamePlan.
base::Result<std::vector<RenameChange>> planRenames(const FileAccessPolicy& policy, const std::vector<std::string>& files,
                                                    const RenameRules& rules) {
  // Sorting a copy ties the numbering to the names and not to the order the caller found them in.
  // The order is by bytes, so IMG_10.JPG comes before IMG_2.JPG and takes the lower number.
  std::vector<std::string> sorted = files;
  std::sort(sorted.begin(), sorted.end());
  std::vector<RenameChange> plan;
  int64_t index = rules.startIndex;
  for (const auto& from : sorted) {
    std::string name = base::path::base(from);
    std::string ext = nameExtension(name);
    // For "report.final.pdf" the stem is "report.final" and the extension ".pdf".
    std::string stem = name.substr(0, name.size() - ext.size());
    std::string next;
    // A pattern wins when both a pattern and a search text are set; the search text is then not
    // looked at.
    if (!rules.pattern.empty()) {
      next = base::replaceAll(rules.pattern, "{index}", std::to_string(index));
      next = base::replaceAll(next, "{name}", stem);
      next = base::replaceAll(next, "{ext}", ext);
    } else {
      // The search covers the stem alone, so it cannot touch the extension, which is put back
      // further down. Replacing "final" by "draft" in "report.final" gives "report.draft", then
      // "report.draft.pdf".
      next = base::replaceAll(stem, rules.searchText, rules.replaceText);
    }
    // Advances for every file, including one whose name turns out unchanged and is left out of the
    // plan, so a skipped file still uses up its number.
    ++index;
    // The new name may itself hold folder parts. Cleaning folds something like "../x" into the
    // path before the policy judges it.
    std::string to = base::path::clean(base::path::join(base::path::dir(from), next));
    // Keeps a file from losing its extension: "photo-{index}" on a.png gives "photo-1" and then
    // "photo-1.png". Nothing is added if the name already ends in it in any case, or holds it
    // elsewhere: "{name}{ext}.bak" on a.txt stays "a.txt.bak".
    if (!base::endsWith(base::toLowerAscii(to), base::toLowerAscii(ext)) && next.find(ext) == std::string::npos) to += ext;
    // Asked for its verdict alone; the plan keeps the cleaned path and not the resolved one.
    auto checked = resolvePath(policy, to);
    if (!checked) return base::fail(checked.error());
    // Dropped only after the counter has moved and the policy has agreed, so an unchanged name
    // affects the numbering but does not show among the changes.
    if (to == from) continue;
    plan.push_back({from, to});
  }
  return plan;
}

// Compares the plan with the disk as it stands before the first rename. A target that is another
// file's current name is therefore refused even if the plan would move that file away: with a to b
// and b to c, the first pair already fails.
base::Result<> checkRenamePlan(const std::vector<RenameChange>& plan) {
  std::map<std::string, const RenameChange*> byTarget;
  for (const auto& c : plan) {
    // A target that linkInfo finds nothing for counts as free and goes on to the collision test.
    if (auto to = platform::linkInfo(c.to)) {
      // The file itself under another spelling is no other file.
      auto from = platform::linkInfo(c.from);
      // On a file system that ignores case, renaming a.JPG to a.jpg finds the source itself at the
      // target, and this lets it through.
      bool same = from && from->sameFile(*to);
      if (!same) return base::fail(fmt::format("rename target {} already exists", base::quote(c.to)), base::ErrorKind::AlreadyExists);
    }
    // emplace keeps the earlier entry when the target is already there, so the message can name
    // the first claimant and then the second. The stored pointers refer into plan, which outlives
    // the map.
    auto [it, fresh] = byTarget.emplace(c.to, &c);
    if (!fresh) {
      return base::fail(fmt::format("rename targets collide: {} and {} would both become {}", base::quote(it->second->from),
                                    base::quote(c.from), base::quote(c.to)),
                        base::ErrorKind::AlreadyExists);
    }
  }
  return {};
}

namespace {


// A call walks the folder, filters by extension, plans, checks and then renames. A dry run leaves
// out only the last step, so it meets the same planning and collision errors as a real run.
class bulkRenameFilesTool : public Tool {
 public:
  explicit bulkRenameFilesTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "bulk_rename_files"; }
  std::string Description() const override {
    return fmt::format(
        "Rename batches of files in {} using a pattern or search-and-replace rules for cleaner project folders, exports, "
        "and media libraries.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {{"path", "string", "Folder containing the files to rename."},
         {"renamePattern", "string", "Pattern such as photo-{index}{ext} or invoice-{name}{ext}. Supports {index}, {name}, {ext}."},
         {"searchText", "string", "Optional search text for search-and-replace renames."},
         {"replaceText", "string", "Replacement text when using searchText."},
         {"extension", "string", "Optional extension filter such as .png or .pdf."},
         {"startIndex", "integer", "Optional starting number for {index}. Defaults to 1."},
         {"recursive", "boolean", "Whether to process subfolders. Defaults to false."},
         {"dryRun", "boolean", "When true, preview the rename plan without renaming files."}},
        {"path"});
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string raw = base::trim(textArg(args, "path"));
    if (raw.empty()) return base::fail("path is required", base::ErrorKind::InvalidArgument);
    auto root = resolvePath(policy, raw);
    if (!root) return base::fail(root.error());
    RenameRules rules;
    rules.pattern = base::trim(textArg(args, "renamePattern"));
    // Unlike the pattern, the search and replacement texts are not trimmed, so spaces can be
    // searched for or put in.
    rules.searchText = textArg(args, "searchText");
    rules.replaceText = textArg(args, "replaceText");
    std::string extension = base::toLowerAscii(base::trim(textArg(args, "extension")));
    // Accepts "PNG", "png" and ".png" alike: the filter is in lower case already and gets its dot
    // here, to match what nameExtension returns.
    if (!extension.empty() && extension[0] != '.') extension.insert(extension.begin(), '.');
    // Fractions are cut and anything below 1 is raised to it: 2.9 starts at 2, -5 at 1, and a
    // missing value at 1.
    rules.startIndex = std::max<int64_t>(1, truncatedInt(argValue(args, "startIndex")).value_or(1));
    bool recursive = boolValue(argValue(args, "recursive"));
    bool dryRun = boolValue(argValue(args, "dryRun"));
    // With this check passed, an empty pattern means a non-empty search text, so planRenames never
    // searches for an empty string on behalf of this tool.
    if (rules.pattern.empty() && rules.searchText.empty()) {
      return base::fail("renamePattern or searchText is required", base::ErrorKind::InvalidArgument);
    }

    std::vector<std::string> files;
    for (auto& f : walkFiles(*root, recursive)) {
      if (!extension.empty() && base::toLowerAscii(nameExtension(base::path::base(f))) != extension) continue;
      files.push_back(std::move(f));
    }
    auto plan = planRenames(policy, files, rules);
    if (!plan) return base::fail(plan.error());
    // The whole plan is checked before the first rename, so a clash between the last two files
    // still leaves the first one untouched.
    if (auto ok = checkRenamePlan(*plan); !ok) return base::fail(ok.error());
    if (!dryRun) {
      // Each through its folder held beneath the workspace; never over an existing file, so a
      // file that appears after the plan was checked stops the call.
      auto scoped = ScopedFiles::open(policy);
      if (!scoped) return base::fail(scoped.error());
      // Runs in plan order and stops at the first failure. Renames made before it stay as they
      // are; nothing here turns them back.
      for (const auto& c : *plan) {
        if (auto done = scoped->renameNoReplace(c.from, c.to); !done) {
          return base::fail(done.error().wrap(fmt::format("rename {} to {}", c.from, c.to)));
        }
      }
    }
    // Filled for dry runs too, as this list is the preview. Both it and the count in the summary
    // cover only files whose name changes.
    OJson changes = OJson::array();
    for (const auto& c : *plan) changes.push_back({{"from", c.from}, {"to", c.to}});
    OJson result = {{"changes", std::move(changes)}, {"dryRun", dryRun}, {"ok", true}, {"path", *root}};
    return ToolResult{std::move(result), fmt::format("{} {} file rename(s).", dryRun ? "Previewed" : "Renamed", plan->size())};
  }

 private:
  FileAccessPolicy policy;
};

// Every object's members in byte order, at every depth.
base::json::Json sortedCopy(const OJson& v) {
  using Json = base::json::Json;
  // The copy goes into base::json::Json, and each number kind is read by its own type, so a large
  // unsigned value is not squeezed through a signed or floating one.
  switch (v.type()) {
    case OJson::value_t::object: {
      Json o = Json::object();
      for (const auto& [k, item] : v.items()) o[k] = sortedCopy(item);
      return o;
    }
    // Arrays keep their order, since it is part of the data; only object members are rearranged.
    case OJson::value_t::array: {
      Json a = Json::array();
      for (const auto& item : v) a.push_back(sortedCopy(item));
      return a;
    }
    case OJson::value_t::string:
      return v.get<std::string>();
    case OJson::value_t::boolean:
      return v.get<bool>();
    case OJson::value_t::number_integer:
      return v.get<int64_t>();
    case OJson::value_t::number_unsigned:
      return v.get<uint64_t>();
    case OJson::value_t::number_float:
      return v.get<double>();
    // Null, and any other kind not listed above, becomes null.
    default:
      return nullptr;
  }
}

// The current local time to the second, followed by its offset from UTC.
std::string localRfc3339Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // Fills the caller's own struct, where plain localtime would hand back a buffer shared between
  // threads.
  localtime_r(&t, &tm);
  long off = tm.tm_gmtoff;
  // The sign is written by hand and the rest works on the absolute offset. For -12600 seconds,
  // 12600 / 3600 is 3 and the remaining 1800 / 60 is 30, which gives "-03:30". An offset of zero
  // is written as "Z".
  std::string zone = off == 0 ? "Z" : fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', std::labs(off) / 3600, std::labs(off) % 3600 / 60);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, zone);
}

// Settles the format and the final path first, then builds the whole text in memory and writes it
// beneath the workspace in one go.
class dataCollectionTool : public Tool {
 public:
  explicit dataCollectionTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "data_collection"; }
  std::string Description() const override {
    return fmt::format(
        "Collect structured records into JSON or CSV files in {} for research notes, leads, product lists, survey "
        "exports, and task evidence.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"outputPath", "string", "Output file path ending in .json or .csv."},
                         {"records", "array", "Array of structured objects to store.", "object"},
                         {"format", "string", "Optional json or csv. Defaults from file extension."},
                         {"title", "string", "Optional collection title."}},
                        {"outputPath", "records"});
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string raw = base::trim(textArg(args, "outputPath"));
    if (raw.empty()) return base::fail("outputPath is required", base::ErrorKind::InvalidArgument);
    auto resolved = resolvePath(policy, raw);
    if (!resolved) return base::fail(resolved.error());
    const OJson& records = argValue(args, "records");
    // Only the array itself is checked, not its elements. An element that is no object is left out
    // of a CSV but kept in JSON, and recordCount is the length of the given array for both.
    if (!records.is_array() || records.empty()) {
      return base::fail("records must include at least one object", base::ErrorKind::InvalidArgument);
    }
    std::string path = *resolved;
    std::string format = base::toLowerAscii(base::trim(textArg(args, "format")));
    // An explicit format beats the extension and leaves the path alone, so "notes.json" with
    // format csv holds CSV. With neither a format nor an extension, "notes" becomes "notes.json".
    if (format.empty()) {
      std::string ext = base::toLowerAscii(nameExtension(path));
      format = ext.empty() ? "" : ext.substr(1);
      if (format.empty()) {
        path += ".json";
        format = "json";
      }
    }
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("create output directory"));
    // Done ahead of the format branches, so both writers find the parent folder in place.
    if (auto made = files->makeDirs(base::path::dir(path)); !made) return base::fail(made.error().wrap("create output directory"));

    if (format == "csv") {
      // The columns are the union of all the objects' keys, once each. The set also puts them in
      // byte order, so the header does not depend on the order of the records.
      std::set<std::string> keys;
      for (const auto& r : records) {
        if (r.is_object()) {
          for (const auto& [k, v] : r.items()) keys.insert(k);
        }
      }
      std::vector<std::string> header(keys.begin(), keys.end());
      std::string text;
      if (auto ok = document::appendCsvRecord(text, header, U','); !ok) return base::fail(ok.error().wrap("write csv header"));
      std::vector<std::string> row;
      for (const auto& r : records) {
        if (!r.is_object()) continue;
        row.clear();
        // Walking the header and not the record gives every row the same width and column order.
        for (const auto& k : header) {
          auto it = r.find(k);
          // A missing key and a null both give an empty cell, and a string goes in as it is. Other
          // values take the form valueText gives them: 1000000 is written as 1e+06 and a list as
          // [1 two].
          row.push_back(it == r.end() || it->is_null() ? "" : it->is_string() ? it->get<std::string>() : base::json::valueText(*it));
        }
        if (auto ok = document::appendCsvRecord(text, row, U','); !ok) return base::fail(ok.error().wrap("write csv row"));
      }
      // The output is opened only once every row has been formed, so a record that cannot be
      // written as CSV leaves an existing file alone.
      auto out = files->beginOverwrite(path);
      if (!out) return base::fail(out.error().wrap("create csv"));
      if (auto w = out->write(text); !w) return base::fail(w.error().wrap("finalize csv"));
      if (auto c = out->commit(); !c) return base::fail(c.error().wrap("finalize csv"));
    } else if (format == "json") {
      // The records are copied with their members sorted, so the same data gives the same text
      // however its keys were ordered; createdAt is the part that varies between runs.
      base::json::Json doc = {{"createdAt", localRfc3339Now()},
                              {"recordCount", records.size()},
                              {"records", sortedCopy(records)},
                              {"title", base::trim(textArg(args, "title"))}};
      std::string text = base::json::write(doc, {.escapeHtml = true, .indent = "  "});
      if (auto ok = files->overwriteFile(path, text); !ok) return base::fail(ok.error().wrap("write json"));
    } else {
      return base::fail(fmt::format("unsupported format {}", base::quote(format)), base::ErrorKind::InvalidArgument);
    }
    // Reports the path actually written, including a ".json" added above.
    OJson result = {{"format", format}, {"ok", true}, {"outputPath", path}, {"recordCount", records.size()}};
    return ToolResult{std::move(result), fmt::format("Saved {} collected record(s) to {}.", records.size(), path)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewBulkRenameFilesTool(const FileAccessPolicy& policy) { return std::make_shared<bulkRenameFilesTool>(policy); }
std::shared_ptr<Tool> NewDataCollectionTool(const FileAccessPolicy& policy) { return std::make_shared<dataCollectionTool>(policy); }

// Both tools get their policy from the supplies at the time they are built.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"bulk_rename_files", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewBulkRenameFilesTool(s.Policy); }});
  catalogue.add({"data_collection", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewDataCollectionTool(s.Policy); }});
}

}  // namespace velunor::tools
