// "excel_read_range" and "excel_write_range": rectangles of cells of an Office Open XML workbook.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/office/office_tools.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "internal/document/xlsx.hpp"
#include "platform/file_info.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

namespace {

// Bounds only an explicit range in excel_read_range, counted as columns times rows. A1:XFD1048576
// is 16384 × 1048576 = 17179869184 cells and is refused, while a range of exactly 1048576 cells
// still passes.
constexpr int64_t kMaxRangeCells = 1048576;
// Counted in characters, not bytes: cellValue compares it with a rune count, so a cut text may
// take more bytes than this.
constexpr size_t kMaxCellChars = 32767;

struct ExcelRange {
  int firstCol, firstRow, lastCol, lastRow;
};

}  // namespace

// Judges a workbook by its file name alone; the content is not opened here. Both tools call it on
// the resolved path before they open or create a workbook, so openWorkbook and Workbook::create
// only see the four accepted extensions.
base::Result<> ensureExcelWorkbookSupported(std::string_view path) {
  std::string ext;
  // The test runs before the decrement, so the body sees the last index down to 0 and an empty
  // path skips the loop without the unsigned index wrapping.
  for (size_t i = path.size(); i-- > 0;) {
    // Stopping at a separator keeps a dot in a folder name from counting as an extension:
    // "v1.2/book" leaves ext empty and ends in the unsupported-format error.
    if (path[i] == '/' || path[i] == '\\') break;
    if (path[i] == '.') {
      ext = base::toLowerAscii(path.substr(i));
      break;
    }
  }
  if (ext == ".xls") {
    return base::fail("legacy .xls workbooks are not supported by the built-in Excel file tools; save the workbook as .xlsx or .xlsm first",
                      base::ErrorKind::InvalidArgument);
  }
  if (ext == ".xlsx" || ext == ".xlsm" || ext == ".xltx" || ext == ".xltm") return {};
  return base::fail(fmt::format("unsupported workbook format {}; use .xlsx or .xlsm", base::quote(ext)),
                    base::ErrorKind::InvalidArgument);
}

// Turns "A1", "a1:c3" or corners in the wrong order into {first column, first row, last column,
// last row}, counted from 1. Blanks around the whole text and letter case do not matter. "f1:a1"
// gives start (6,1) and end (1,1), hence {1, 1, 6, 1}. Errors quote the text as it was passed in.
base::Result<std::array<int, 4>> parseExcelRange(std::string_view raw) {
  std::string text = base::toUpperAscii(base::trim(raw));
  if (text.empty()) return base::fail("range is required", base::ErrorKind::InvalidArgument);
  auto parts = base::split(text, ":");
  if (parts.size() > 2) return base::fail(fmt::format("invalid range {}", base::quote(raw)), base::ErrorKind::InvalidArgument);
  auto start = document::cellIndex(parts[0]);
  if (!start) return base::fail(start.error().wrap(fmt::format("invalid start cell in range {}", base::quote(raw))));
  // A single cell is a range whose end equals its start: "B2" gives {2, 2, 2, 2}.
  auto end = start;
  if (parts.size() == 2) {
    end = document::cellIndex(parts[1]);
    if (!end) return base::fail(end.error().wrap(fmt::format("invalid end cell in range {}", base::quote(raw))));
  }
  // Taking the minimum and maximum of each axis apart also sorts mixed corners: C1:A3 becomes
  // A1:C3. Callers rely on first <= last when they count cells and reserve rows.
  return std::array<int, 4>{std::min(start->first, end->first), std::min(start->second, end->second),
                            std::max(start->first, end->first), std::max(start->second, end->second)};
}

namespace {

// Reads a rectangle in the order parseExcelRange returns it. Each row comes back at full width,
// unlike the rows of usedRows, which may differ in length. The first cell that fails ends the
// whole read, so no partial table is returned.
base::Result<std::vector<std::vector<std::string>>> readExcelRange(document::Workbook& wb, size_t sheet, const std::array<int, 4>& r) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(static_cast<size_t>(r[3] - r[1] + 1));
  for (int row = r[1]; row <= r[3]; ++row) {
    auto& out = rows.emplace_back();
    out.reserve(static_cast<size_t>(r[2] - r[0] + 1));
    for (int col = r[0]; col <= r[2]; ++col) {
      // The name is worked out before the read so that a failure can say which cell it was, and a
      // position that has no cell name stops here.
      auto name = document::cellName(col, row);
      if (!name) return base::fail(name.error().wrap("resolve cell name"));
      auto text = wb.cellText(sheet, col, row);
      if (!text) return base::fail(text.error().wrap(fmt::format("read {}", *name)));
      out.push_back(std::move(*text));
    }
  }
  return rows;
}

// The workbook at a confined path, read through the descriptor the scope opened.
base::Result<document::Workbook> openWorkbook(const FileAccessPolicy& policy, const std::string& path) {
  auto files = ScopedFiles::open(policy);
  if (!files) return base::fail(files.error().wrap("open excel workbook"));
  auto fd = files->openFile(path, O_RDONLY);
  if (!fd) return base::fail(fd.error().wrap("open excel workbook"));
  // Going through /proc/self/fd makes the workbook reader open the very file the scope checked;
  // opening the path a second time could reach another file if it was swapped in between. The
  // descriptor must stay open until this call returns.
  auto wb = document::Workbook::open("/proc/self/fd/" + std::to_string(fd->get()));
  if (!wb) return base::fail(wb.error().wrap("open excel workbook"));
  return wb;
}

// Gives the lower-cased last suffix of the file name, dot included, so "Book.XLSX" yields ".xlsx".
// The write tool passes it to Workbook::create for a new file, after ensureExcelWorkbookSupported
// has accepted the path.
std::string extensionOf(const std::string& path) {
  std::string name = base::path::base(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : base::toLowerAscii(name.substr(dot));
}

// Shared by both tools so that a read and a write describe values left uncalculated in the same
// words. Callers add it only when the count is above zero.
std::string staleNote(int stale) {
  return fmt::format(
      "{} formula value(s) could not be recalculated here and show their last calculated values; the workbook asks "
      "the spreadsheet program to recalculate them when it opens it.",
      stale);
}

// Reads cells as text. Execute checks the arguments, opens the workbook, finds the sheet,
// recalculates if values are pending, and then takes either the given rectangle or the used rows.
// Nothing is saved, so values computed here live only in the opened workbook object.
class excelReadRangeTool : public Tool {
 public:
  // Within the initializer the parameter hides the member of the same name, so this moves the
  // argument into the member.
  explicit excelReadRangeTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "excel_read_range"; }
  std::string Description() const override {
    return fmt::format("Read a worksheet range from an Excel workbook in {} so you can inspect spreadsheet data during a task.",
                       scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"path", "string", "Path to the .xlsx or .xlsm workbook."},
                         {"sheet", "string", "Worksheet name to read."},
                         {"range", "string", "Optional A1-style cell range such as A1:C12. If omitted, read the used range."}},
                        {"path", "sheet"});
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string sheet = textArg(args, "sheet");
    std::string rangeArg = textArg(args, "range");
    if (base::isBlank(sheet)) return base::fail("sheet is required", base::ErrorKind::InvalidArgument);
    auto path = resolvePath(policy, textArg(args, "path"));
    if (!path) return base::fail(path.error());
    if (auto ok = ensureExcelWorkbookSupported(*path); !ok) return base::fail(ok.error());
    // An explicit range is read cell by cell into memory: a huge one is refused before any reading.
    std::optional<base::Result<std::array<int, 4>>> range;
    // The optional has three states: empty when no range was given, an error when it did not
    // parse, or the four bounds. Only the size check acts on it here; a parse error is held back
    // until the sheet has been found, so a missing workbook or sheet is reported first.
    if (!base::isBlank(rangeArg)) {
      range = parseExcelRange(rangeArg);
      if (*range) {
        const auto& r = **range;
        // The first factor is widened before the multiplication, because a whole-sheet range has
        // more cells than a 32-bit int can count.
        int64_t cells = int64_t{r[2] - r[0] + 1} * (r[3] - r[1] + 1);
        if (cells > kMaxRangeCells) {
          return base::fail(fmt::format("range {} is too large: {} cells, at most {}", base::quote(rangeArg), cells, kMaxRangeCells),
                            base::ErrorKind::InvalidArgument);
        }
      }
    }
    auto wb = openWorkbook(policy, *path);
    if (!wb) return base::fail(wb.error());
    // The lookup has two ways to come up empty: an error, for example for a name no sheet may
    // have, and a success without an index when no sheet matches. They are reported differently,
    // the second as NotFound.
    auto index = wb->findSheet(sheet);
    if (!index) return base::fail(index.error().wrap("lookup sheet"));
    if (!*index) return base::fail(fmt::format("sheet {} does not exist", base::quote(sheet)), base::ErrorKind::NotFound);

    // After a write the cached formula values may be behind: compute what can be, say what cannot.
    std::optional<document::Workbook::Recalculation> calc;
    if (wb->calculationPending()) {
      auto done = wb->recalculate(false);
      if (!done) return base::fail(done.error().wrap("recalculate formulas"));
      calc = *done;
    }
    std::vector<std::vector<std::string>> rows;
    std::string rangeText;
    if (range) {
      // This is where a parse error held back above is finally returned.
      if (!*range) return base::fail(range->error());
      const auto& r = **range;
      auto read = readExcelRange(*wb, **index, r);
      if (!read) return base::fail(read.error());
      rows = std::move(*read);
      // The reported range is rebuilt from the sorted bounds, so a request for "f1:a1" is answered
      // as "A1:F1".
      auto first = document::cellName(r[0], r[1]);
      if (!first) return base::fail(first.error().wrap("resolve start cell"));
      auto last = document::cellName(r[2], r[3]);
      if (!last) return base::fail(last.error().wrap("resolve end cell"));
      rangeText = *first + ":" + *last;
    } else {
      // Without a range the rows start at A1 and may be ragged, so the width is that of the
      // longest one. Rows of 6, 0 and 1 cells give width 6 and three rows, reported as A1:F3.
      auto used = wb->usedRows(**index);
      if (!used) return base::fail(used.error().wrap("read worksheet rows"));
      rows = std::move(*used);
      size_t width = 0;
      for (const auto& r : rows) width = std::max(width, r.size());
      // Cell positions count from 1, so a width or height of zero has no last cell to name. An
      // empty sheet is answered here as A1:A1 with no rows, which is a success and not an error.
      if (rows.empty() || width == 0) {
        OJson result = {{"path", *path}, {"range", "A1:A1"}, {"rows", OJson::array()}, {"sheet", sheet}};
        return ToolResult{std::move(result), fmt::format("Read 0 row(s) from {} A1:A1.", sheet)};
      }
      auto last = document::cellName(static_cast<int>(width), static_cast<int>(rows.size()));
      if (!last) return base::fail(last.error().wrap("resolve worksheet range"));
      rangeText = "A1:" + *last;
    }
    size_t n = rows.size();
    OJson result = {{"path", *path}, {"range", rangeText}, {"rows", rows}, {"sheet", sheet}};
    if (calc && calc->stale > 0) {
      result["note"] = staleNote(calc->stale);
      result = OJson(base::json::Json(std::move(result)));  // keys in byte order, as every result's
    }
    return ToolResult{std::move(result), fmt::format("Read {} row(s) from {} {}.", n, sheet, rangeText)};
  }

 private:
  FileAccessPolicy policy;
};

// Maps one JSON value to what is stored in a cell. Numbers and booleans keep their type, null
// becomes an empty text, and strings, arrays and objects are stored as text.
document::CellValue cellValue(const OJson& v) {
  switch (v.type()) {
    case OJson::value_t::number_integer:
    case OJson::value_t::number_unsigned:
    case OJson::value_t::number_float:
      // Integers go through double as well, which holds whole numbers exactly only up to 2^53;
      // longer identifiers keep all their digits only when they are passed as strings.
      return v.get<double>();
    case OJson::value_t::boolean:
      return v.get<bool>();
    case OJson::value_t::null:
      return std::string();
    default: {
      std::string text = cellText(v);
      // The workbook format holds at most 32,767 characters in a cell; the cut never splits one.
      if (base::runeCount(text) > kMaxCellChars) {
        size_t at = 0;
        // Each step adds the byte length of one character, so after 32767 steps the offset is on a
        // character boundary. With 32766 one-byte characters followed by a two-byte one, the cut
        // falls at byte 32768.
        for (size_t n = 0; n < kMaxCellChars; ++n) at += base::decodeRune(text, at).second;
        text.resize(at);
      }
      return text;
    }
  }
}

// Changes a workbook in memory and replaces the file at the end. Every check on cells, the
// recalculation and the serialising come before overwriteFile, so an error in any of them leaves
// an existing workbook as it was. Keep that order when adding steps.
class excelWriteRangeTool : public Tool {
 public:
  explicit excelWriteRangeTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "excel_write_range"; }
  std::string Description() const override {
    return fmt::format("Write tabular data into an Excel workbook in {}, creating the workbook or worksheet if needed.",
                       scopeDescription(policy));
  }
  OJson Schema() const override {
    OJson schema = objectSchema({{"path", "string", "Path to the .xlsx workbook to update or create."},
                                 {"sheet", "string", "Worksheet name to write."},
                                 {"startCell", "string", "Optional A1-style top-left start cell. Defaults to A1."},
                                 {"values", "array", "2D array of values to write into the worksheet."}},
                                {"path", "sheet", "values"});
    // objectSchema describes one level only, so the inner arrays are added by hand. The empty
    // inner schema lets a cell be any JSON value, in line with cellValue.
    schema["properties"]["values"]["items"] = {{"type", "array"}, {"items", OJson::object()}};
    return schema;
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string sheet = textArg(args, "sheet");
    std::string startArg = textArg(args, "startCell");
    if (base::isBlank(sheet)) return base::fail("sheet is required", base::ErrorKind::InvalidArgument);
    const OJson& values = argValue(args, "values");
    if (!values.is_array() || values.empty()) return base::fail("values must be a non-empty 2D array", base::ErrorKind::InvalidArgument);
    auto path = resolvePath(policy, textArg(args, "path"));
    if (!path) return base::fail(path.error());
    if (auto ok = ensureExcelWorkbookSupported(*path); !ok) return base::fail(ok.error());

    // The same opened scope serves makeDirs here and overwriteFile at the end, so both are held to
    // one policy.
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("create workbook directory"));
    if (auto made = files->makeDirs(base::path::dir(*path)); !made) return base::fail(made.error().wrap("create workbook directory"));
    std::optional<document::Workbook> wb;
    // Only a path that is really missing leads to a new workbook. Any other failure to inspect it,
    // such as a denied permission, stops the call; otherwise an existing file could be replaced by
    // an empty workbook.
    if (auto st = platform::fileInfo(*path); !st) {
      if (!platform::pathMissing(*path)) return base::fail(st.error().wrap("inspect workbook path"));
      wb = document::Workbook::create(extensionOf(*path));
    } else {
      auto opened = openWorkbook(policy, *path);
      if (!opened) return base::fail(opened.error());
      wb = std::move(*opened);
    }
    auto index = wb->findSheet(sheet);
    if (!index) return base::fail(index.error().wrap("lookup sheet"));
    size_t at = 0;
    // A sheet that is not found is added, also in a workbook just created. That one already has
    // its own Sheet1, which stays in front of the new sheet.
    if (*index) {
      at = **index;
    } else {
      auto added = wb->addSheet(sheet);
      if (!added) return base::fail(added.error().wrap("create worksheet"));
      at = *added;
    }
    // A blank start cell means A1. The trimmed, upper-cased form is also what the result reports,
    // so " b2 " comes back as "B2".
    std::string start = base::toUpperAscii(base::trim(base::isBlank(startArg) ? "A1" : startArg));
    auto origin = document::cellIndex(start);
    if (!origin) return base::fail(origin.error().wrap(fmt::format("invalid startCell {}", base::quote(startArg))));
    auto [col0, row0] = *origin;

    size_t longest = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      const OJson& row = values[i];
      // Rows are checked while cells are being set, so earlier rows may already be in the workbook
      // object when a bad one is met. That is harmless to the file, as this returns before the
      // save.
      if (!row.is_array()) return base::fail("values must be a 2D array", base::ErrorKind::InvalidArgument);
      for (size_t j = 0; j < row.size(); ++j) {
        // The offsets are added to the start cell, and a position beyond the sheet has no name:
        // two values from XFD1 fail on the second, in column 16385.
        auto name = document::cellName(col0 + static_cast<int>(j), row0 + static_cast<int>(i));
        if (!name) return base::fail(name.error().wrap("resolve output cell"));
        if (auto set = wb->setCell(at, col0 + static_cast<int>(j), row0 + static_cast<int>(i), cellValue(row[j])); !set) {
          return base::fail(set.error().wrap(fmt::format("write {}", *name)));
        }
      }
      longest = std::max(longest, row.size());
    }

    // Cells that depend on what was written show their new values, where they can be computed here.
    auto calc = wb->recalculate(true);
    if (!calc) return base::fail(calc.error().wrap("recalculate formulas"));
    // The whole workbook is serialised to memory first, so a failure here happens before the file
    // is touched.
    auto bytes = wb->save();
    if (!bytes) return base::fail(bytes.error().wrap("save workbook"));
    if (auto saved = files->overwriteFile(*path, *bytes); !saved) return base::fail(saved.error().wrap("save workbook"));

    std::string end = start;
    // Rows may differ in length, so the range is the rectangle around them. From B2 with rows of 4
    // and 0 values the last cell is column 2 + 4 - 1 = 5, row 2 + 2 - 1 = 3, giving B2:E3. If all
    // rows are empty no cell was written and the range stays start:start.
    if (longest > 0) {
      auto last = document::cellName(col0 + static_cast<int>(longest) - 1, row0 + static_cast<int>(values.size()) - 1);
      if (!last) return base::fail(last.error().wrap("resolve written range"));
      end = *last;
    }
    OJson result = {{"path", *path}, {"range", start + ":" + end}, {"rowsWritten", values.size()}, {"sheet", sheet},
                    {"startCell", start}};
    // A workbook without formulas gets neither formula field, so their absence means there was
    // nothing to recalculate.
    if (calc->formulas > 0) {
      result["formulasRecalculated"] = calc->recalculated;
      if (calc->stale > 0) result["note"] = staleNote(calc->stale);
      result = OJson(base::json::Json(std::move(result)));  // keys in byte order, as every result's
    }
    return ToolResult{std::move(result),
                      fmt::format("Wrote {} row(s) to {} in {}.", values.size(), sheet, base::path::base(*path))};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewExcelReadRangeTool(const FileAccessPolicy& policy) { return std::make_shared<excelReadRangeTool>(policy); }
std::shared_ptr<Tool> NewExcelWriteRangeTool(const FileAccessPolicy& policy) { return std::make_shared<excelWriteRangeTool>(policy); }

// The names given here repeat what Name() returns in each class, so a rename has to change both.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"excel_read_range", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewExcelReadRangeTool(s.Policy); }, "", {.Priority = 15}});
  catalogue.add({"excel_write_range", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewExcelWriteRangeTool(s.Policy); }, "", {.Priority = 20}});
}

}  // namespace velunor::tools
