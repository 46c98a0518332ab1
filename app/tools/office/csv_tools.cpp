// "csv_read" and "csv_write": delimited text files as rows of lists or of objects.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/office/office_tools.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "internal/document/csv.hpp"
#include "platform/file_io.hpp"

namespace velunor::tools {

// The text a JSON value gets in a cell. Strings go in unquoted and null becomes an empty cell, so
// null and "" look the same in the file; lists and objects are written as JSON text within the one
// cell.
std::string cellText(const OJson& value) {
  switch (value.type()) {
    case OJson::value_t::string:
      return value.get<std::string>();
    case OJson::value_t::null:
      return "";
    case OJson::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case OJson::value_t::array:
    case OJson::value_t::object:
      // Without HTML escaping, so a "<" or "&" inside a nested value stays readable in the cell.
      return base::json::write(value, {.escapeHtml = false});
    default:
      return base::json::valueText(value);  // numbers, as a float64 prints
  }
}

namespace {

// Execute opens the file beneath the workspace, drops a byte-order mark, and lets CsvReader pull
// bytes through a callback, so the file is not loaded as a whole. With a header each row becomes
// an object keyed by it; without one it stays a list.
class csvReadTool : public Tool {
 public:
  explicit csvReadTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "csv_read"; }
  std::string Description() const override {
    return fmt::format("Read rows from a CSV file in {} so you can inspect tabular data during background tasks.",
                       scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"path", "string", "Path to the CSV file."},
                         {"delimiter", "string", "Optional single-character field delimiter. Defaults to comma."},
                         {"hasHeader", "boolean", "Whether the first row contains headers. Defaults to true."},
                         {"maxRows", "integer", "Optional maximum number of data rows to return, up to 500."}},
                        {"path"});
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    auto path = resolvePath(policy, textArg(args, "path"));
    if (!path) return base::fail(path.error());
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("open csv"));
    auto fd = files->openFile(*path, O_RDONLY);
    if (!fd) return base::fail(fd.error().wrap("open csv"));

    // Only a real boolean counts. A missing value, or the text "false", leaves the default of
    // true.
    bool hasHeader = argValue(args, "hasHeader").is_boolean() ? argValue(args, "hasHeader").get<bool>() : true;
    // 200 rows when nothing usable is given; otherwise the number is brought into range, so 0
    // becomes 1 and 9000 becomes 500.
    int64_t limit = std::clamp<int64_t>(truncatedInt(argValue(args, "maxRows")).value_or(200), 1, 500);

    // Only the number is copied into the callback. fd still owns the descriptor and must live as
    // long as the reader does.
    const int raw = fd->get();
    std::string shown = *path;
    auto readSome = [raw, shown](char* buf, size_t n) -> base::Result<size_t> {
      return platform::readSome(raw, buf, n, shown);
    };
    // Excel's "CSV UTF-8" starts with a byte-order mark, which is no part of the first header.
    std::string head;
    // A read may bring fewer bytes than asked for, so this goes on until three are there or the
    // file ends. It never asks for more than are missing, so nothing past the third byte is taken.
    while (head.size() < 3) {
      char b[3];
      auto got = readSome(b, 3 - head.size());
      if (!got) return base::fail(got.error().wrap("read csv"));
      if (*got == 0) break;
      head.append(b, *got);
    }
    // Only the whole mark is dropped. Any other first bytes stay in head and are handed to the
    // reader below.
    if (head == "\xEF\xBB\xBF") head.clear();
    // The callback holds its own copy of head and uses it up before it turns to the file. For
    // "a,b" and more, the reader first gets the three bytes taken above, then the rest, as if
    // nothing had been read ahead.
    document::CsvReader reader(
        [readSome, head](char* buf, size_t n) mutable -> base::Result<size_t> {
          if (!head.empty()) {
            size_t k = std::min(n, head.size());
            std::memcpy(buf, head.data(), k);
            head.erase(0, k);
            return k;
          }
          return readSome(buf, n);
        },
        document::csvDelimiter(textArg(args, "delimiter")));

    // Every record is parsed, so a bad one anywhere fails the read; only the returned ones are kept.
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    bool any = false;
    for (;;) {
      // Three outcomes: an error, an empty value at the end of the file, or a record.
      auto rec = reader.next();
      if (!rec) return base::fail(rec.error().wrap("read csv"));
      if (!*rec) break;
      // any is still false at the first record only, which is then the header and does not count
      // towards the limit: with maxRows 2, records two and three are kept.
      if (!any && hasHeader) {
        headers = std::move(**rec);
      } else if (static_cast<int64_t>(rows.size()) < limit) {
        rows.push_back(std::move(**rec));
      }
      any = true;
    }

    std::string name = base::path::base(*path);
    OJson result = {{"hasHeader", hasHeader}, {"path", *path}, {"rowCount", 0}, {"rows", OJson::array()}};
    // A file with only a header line is not empty in this sense: any is set by then, and the
    // result has the headers and no rows.
    if (!any) return ToolResult{std::move(result), fmt::format("CSV {} is empty.", name)};
    // A reference into result, so it is good only until result is replaced further down.
    OJson& out = result["rows"];
    for (auto& row : rows) {
      if (!hasHeader) {
        out.push_back(row);
        continue;
      }
      std::map<std::string, std::string> byHeader;  // a repeated header keeps its last column
      // The header decides the columns. With headers a and b, the row "1" gives b an empty text,
      // and the row "1,2,3" loses its 3.
      for (size_t i = 0; i < headers.size(); ++i) byHeader[headers[i]] = i < row.size() ? row[i] : "";
      OJson obj = OJson::object();
      // The map hands out its keys sorted, not in column order; the file's order is kept in
      // "headers".
      for (auto& [k, v] : byHeader) obj[k] = std::move(v);
      out.push_back(std::move(obj));
    }
    result["rowCount"] = out.size();
    if (hasHeader) {
      // Built anew so that "headers" stands near the front. The row count is read before the rows
      // are moved out, and result is replaced only after that, because out refers into it.
      OJson ordered = {{"hasHeader", true}, {"headers", headers}, {"path", *path}, {"rowCount", out.size()}};
      ordered["rows"] = std::move(out);
      result = std::move(ordered);
    }
    size_t count = result["rowCount"].get<size_t>();
    return ToolResult{std::move(result), fmt::format("Read {} row(s) from {}.", count, name)};
  }

 private:
  FileAccessPolicy policy;
};

// The header argument's non-blank texts, untrimmed and in order.
std::vector<std::string> csvHeaders(const OJson& value) { return stringSliceValue(value); }

// The first row decides between objects, which get a header line, and lists, which are written
// without one. Execute turns all rows into one text and only then opens the workspace and replaces
// the file.
class csvWriteTool : public Tool {
 public:
  explicit csvWriteTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "csv_write"; }
  std::string Description() const override {
    return fmt::format(
        "Write rows to a CSV file in {} so you can export or update tabular data during background tasks.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    OJson schema = objectSchema({{"path", "string", "Destination CSV file path."},
                                 {"rows", "array", "Array of rows to write. Each row can be an object or an array."},
                                 {"delimiter", "string", "Optional single-character field delimiter. Defaults to comma."},
                                 {"headers", "array", "Optional explicit column order for object rows.", "string"}},
                                {"path", "rows"});
    // An empty schema for the items allows any value, so both kinds of row pass; Execute checks
    // the shape itself.
    schema["properties"]["rows"]["items"] = OJson::object();
    return schema;
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string rawPath = textArg(args, "path");
    const OJson& rows = argValue(args, "rows");
    // The check for an empty array also guards rows[0] below.
    if (!rows.is_array() || rows.empty()) return base::fail("rows must be a non-empty array", base::ErrorKind::InvalidArgument);
    auto path = resolvePath(policy, rawPath);
    if (!path) return base::fail(path.error());

    char32_t delim = document::csvDelimiter(textArg(args, "delimiter"));
    std::vector<std::string> headers = csvHeaders(argValue(args, "headers"));

    // The whole text is made before the target is touched, so a bad row leaves it as it was.
    std::string text;
    std::vector<std::string> fields;
    if (rows[0].is_object()) {
      if (headers.empty()) {
        // The columns in the order the rows give them; a key first met in a later row comes after.
        std::set<std::string> seen;
        for (const auto& row : rows) {
          // Stops at a row of another kind without an error; the writing loop below meets the same
          // row and refuses the call.
          if (!row.is_object()) break;
          // The rows {"b":1,"a":2} and {"c":3} give the columns b, a, c. The set only tells what
          // was seen; the order comes from headers.
          for (const auto& [k, v] : row.items())
            if (seen.insert(k).second) headers.push_back(k);
        }
      }
      if (auto ok = document::appendCsvRecord(text, headers, delim); !ok) return base::fail(ok.error().wrap("write csv header"));
      for (const auto& row : rows) {
        if (!row.is_object()) return base::fail("all rows must use the same shape", base::ErrorKind::InvalidArgument);
        fields.clear();
        // The columns lead, not the row: a missing key becomes an empty cell, and a key outside
        // the given headers is left out.
        for (const auto& h : headers) {
          auto it = row.find(h);
          fields.push_back(it == row.end() ? "" : cellText(*it));
        }
        if (auto ok = document::appendCsvRecord(text, fields, delim); !ok) return base::fail(ok.error().wrap("write csv row"));
      }
    } else {
      // Lists are written as they are, each with its own length, and are not padded to match the
      // others.
      for (const auto& row : rows) {
        if (!row.is_array()) return base::fail("rows must all be arrays or all be objects", base::ErrorKind::InvalidArgument);
        fields.clear();
        for (const auto& v : row) fields.push_back(cellText(v));
        if (auto ok = document::appendCsvRecord(text, fields, delim); !ok) return base::fail(ok.error().wrap("write csv row"));
      }
    }

    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("create output directory"));
    // The folder has to be there before the overwrite can begin.
    if (auto made = files->makeDirs(base::path::dir(*path)); !made) return base::fail(made.error().wrap("create output directory"));
    auto out = files->beginOverwrite(*path);
    if (!out) return base::fail(out.error().wrap("create csv"));
    if (auto w = out->write(text); !w) return base::fail(w.error().wrap("flush csv writer"));
    // Writing alone does not finish the file. The commit can fail as well, and its error is told
    // the same way as one from the write.
    if (auto c = out->commit(); !c) return base::fail(c.error().wrap("flush csv writer"));

    OJson result = OJson::object();
    if (!headers.empty()) result["headers"] = headers;
    result["path"] = *path;
    // Counts the data rows; the header line is not among them.
    result["rowCount"] = rows.size();
    return ToolResult{std::move(result), fmt::format("Wrote {} row(s) to {}.", rows.size(), base::path::base(*path))};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewCsvReadTool(const FileAccessPolicy& policy) { return std::make_shared<csvReadTool>(policy); }
std::shared_ptr<Tool> NewCsvWriteTool(const FileAccessPolicy& policy) { return std::make_shared<csvWriteTool>(policy); }

// Each entry makes its tool from the policy in the supplies it is called with, so nothing is fixed
// at registration.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"csv_read", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewCsvReadTool(s.Policy); }, "", {.Priority = 14}});
  catalogue.add({"csv_write", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewCsvWriteTool(s.Policy); }, "", {.Priority = 19}});
}

}  // namespace velunor::tools
