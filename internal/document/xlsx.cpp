/*
 * Reads, edits, recalculates and writes a spreadsheet package that is held whole in memory.
 * Opening copies the zip's file entries into a list of raw parts and parses what leads to the
 * sheets, plus shared strings and styles; a sheet's own XML is parsed on first use and indexed by
 * row and column. Edits change that tree and its index together and mark the sheet dirty. Saving
 * serializes the changed trees and copies the other parts byte for byte. The formula evaluator
 * near the end reads the same indexes recursively, so recalculation loads the sheets before it
 * starts.
 */
#include "internal/document/xlsx.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "base/text.hpp"
#include "base/time.hpp"
#include "internal/document/numfmt.hpp"
#include "internal/document/xml.hpp"
#include "internal/document/zip.hpp"

namespace velunor::document {

namespace {

// Relationship types are compared as whole strings with the Type attribute, so a part is found by
// its role and not by its file name.
constexpr std::string_view kRelOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kRelWorksheet = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr std::string_view kRelSharedStrings =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
constexpr std::string_view kRelStyles = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr std::string_view kRelCalcChain = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain";
constexpr std::string_view kNsMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kNsRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kWorksheetType = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

// Element names compare by their local part, so prefixed documents ("x:row") read the same.
std::string_view localName(const char* name) {
  std::string_view n(name);
  size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Gives the first direct child with this local name, or a null node. pugixml lets a null node be
// searched too and yields null again, so calls nest without a check between them.
pugi::xml_node child(pugi::xml_node n, std::string_view local) {
  for (auto c : n.children()) {
    if (c.type() == pugi::node_element && localName(c.name()) == local) return c;
  }
  return {};
}

template <class F>
void eachChild(pugi::xml_node n, std::string_view local, F&& f) {
  for (auto c : n.children()) {
    // Only direct children are looked at; an element of the same name deeper in the tree is not
    // visited.
    if (c.type() == pugi::node_element && localName(c.name()) == local) f(c);
  }
}

// The prefix of a document's root ("x:" or ""), for the elements added to it.
std::string prefixOf(pugi::xml_node root) {
  // The colon stays in the result, so callers just put it before a local name: a root
  // "x:worksheet" gives "x:", and a new row becomes "x:row".
  std::string_view n(root.name());
  size_t colon = n.find(':');
  return colon == std::string_view::npos ? "" : std::string(n.substr(0, colon + 1));
}

// Text of an element and its runs: <t> directly, or the <t> of every <r>.
std::string stringItem(pugi::xml_node si) {
  std::string out;
  for (auto c : si.children()) {
    if (c.type() != pugi::node_element) continue;
    auto ln = localName(c.name());
    // Other children are passed over, so the phonetic reading in an <rPh> does not get mixed into
    // the cell's text.
    if (ln == "t") {
      out += c.text().get();
    } else if (ln == "r") {
      if (auto t = child(c, "t")) out += t.text().get();
    }
  }
  return out;
}

// "xl/workbook.xml" gives "xl", without the slash; a part at the root gives "". Callers must add
// the slash themselves, and only when the folder is not empty.
std::string dirOf(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(part.substr(0, slash));
}

// A relationship's target as a part name, from the folder of its source part.
base::Result<std::string> targetPart(std::string_view sourceDir, std::string_view target) {
  // A leading slash counts from the package root. From "xl", the target "worksheets/sheet1.xml"
  // gives "xl/worksheets/sheet1.xml", while "/xl/styles.xml" gives "xl/styles.xml" whatever the
  // source folder is.
  std::string joined = base::startsWith(target, "/") ? std::string(target.substr(1))
                                                     : (sourceDir.empty() ? "" : std::string(sourceDir) + "/") + std::string(target);
  std::vector<std::string> parts;
  for (auto& p : base::split(joined, "/")) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      // Each ".." takes back one folder. From "xl", "../../a.xml" drops "xl" and then has nothing
      // left to drop, so it is an error instead of being clamped to the root.
      if (parts.empty()) return base::fail(fmt::format("relationship target {} leaves the package", base::quote(target)));
      parts.pop_back();
      continue;
    }
    parts.push_back(p);
  }
  if (parts.empty()) return base::fail(fmt::format("relationship target {} names no part", base::quote(target)));
  return base::join(parts, "/");
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels": the relationships of a part sit in a
// "_rels" folder beside it.
std::string relsPartOf(std::string_view part) {
  std::string dir = dirOf(part);
  std::string base(part.substr(dir.empty() ? 0 : dir.size() + 1));
  return (dir.empty() ? "" : dir + "/") + "_rels/" + base + ".rels";
}

bool forbiddenSheetName(std::string_view name) {
  // The limit of 31 counts characters, not bytes, so a name of 31 accented letters passes.
  if (name.empty() || base::runeCount(name) > 31) return true;
  if (name.front() == '\'' || name.back() == '\'') return true;
  return name.find_first_of(":\\/?*[]") != std::string_view::npos;
}

// The extension is expected with its dot and in lower case; anything not listed gets the type of a
// plain .xlsx workbook.
std::string mainContentType(std::string_view ext) {
  if (ext == ".xlsm") return "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
  if (ext == ".xltx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";
  if (ext == ".xltm") return "application/vnd.ms-excel.template.macroEnabled.main+xml";
  return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
}

struct CellRef {
  pugi::xml_node node;
};

// The node is a handle into the sheet's tree. The cells are keyed by column in an ordered map, so
// upper_bound finds the neighbour a new cell must be inserted before.
struct RowEntry {
  pugi::xml_node node;
  std::map<int, pugi::xml_node> cells;
};

// The document owns the nodes; the sheetData handle and the row index only point into it. Code
// that adds a row or cell to the tree must add it to the index as well, since lookups go through
// the index alone.
struct Sheet {
  std::string name;
  std::string part;
  bool loaded = false;
  bool dirty = false;
  pugi::xml_document doc;
  pugi::xml_node data;  // sheetData
  std::map<int, RowEntry> rows;
};

// A shared formula's text lives in its first cell only: when that cell is overwritten, the next
// cell of the group takes the text, moved to its own place, so the others keep their formulas.
void handOverSharedFormula(Sheet& s, pugi::xml_node f, int column, int row) {
  std::string_view text = f.text().get();
  // A cell of the group without text of its own has nothing to hand over: the text stays with the
  // cell that holds it. The formula node must still be in the tree here, as the text is only
  // viewed, not copied.
  if (std::string_view(f.attribute("t").value()) != "shared" || text.empty()) return;
  std::string si = f.attribute("si").value();
  for (auto& [r, entry] : s.rows) {
    for (auto& [col, cell] : entry.cells) {
      // The maps run by row and then by column, so the heir is the first remaining cell in reading
      // order; the cell being overwritten is still indexed and has to be skipped.
      if (col == column && r == row) continue;
      pugi::xml_node other = child(cell, "f");
      if (!other || std::string_view(other.attribute("t").value()) != "shared" || si != other.attribute("si").value()) continue;
      // A member that already carries its own text needs none and would lose it if it were chosen.
      if (*other.text().get()) continue;
      // If A1 held "B1*2" and A2 is the heir, the text moves by 0 columns and 1 row and A2
      // receives "B2*2". The cells after it still refer to the group by the same si.
      other.text().set(shiftFormula(text, col - column, r - row).c_str());
      // The group's area now starts here; its cells before this one have gone with the old text.
      if (auto ref = f.attribute("ref")) {
        std::string area = ref.value();
        // Only the end of the old area is kept. With "A1:A5" and A2 as the heir the area becomes
        // "A2:A5"; when A5 is the last one left, start and end agree and it is written as "A5".
        size_t colon = area.find(':');
        std::string end = colon == std::string::npos ? area : area.substr(colon + 1);
        std::string start = columnName(col) + std::to_string(r);
        if (!other.attribute("ref")) other.append_attribute("ref");
        other.attribute("ref") = (start == end ? start : start + ":" + end).c_str();
      }
      return;
    }
  }
}

// The bytes stay as they were read even after a tree was parsed from them. Saving writes them with
// their own time unless a changed tree takes their place.
struct Part {
  std::string name;
  std::string data;
  base::Time modified;
};

// Raw format adds no indentation or line breaks, so no whitespace is put between the elements of a
// document that had none.
std::string serialize(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

}  // namespace

// Scans once from left to right, moving relative cell references and copying everything else. With
// dCol 1 and dRow 2, "$A1+SUM(B2:B4)" becomes "$A3+SUM(C4:C6)": the column after "$" stays, its
// row moves, both ends of the range move, and SUM has no digits, so it is copied as a name.
std::string shiftFormula(std::string_view formula, int dCol, int dRow) {
  std::string out;
  auto isWord = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.'; };
  for (size_t i = 0; i < formula.size();) {
    char ch = formula[i];
    if (ch == '"' || ch == '\'') {
      // Texts and quoted sheet names are copied as they are.
      size_t end = i + 1;
      while (end < formula.size() && formula[end] != ch) ++end;
      // A missing closing quote makes the copy run to the end of the formula. A doubled quote
      // inside a text is read as two texts side by side, which copies the same characters.
      end = std::min(end + 1, formula.size());
      out.append(formula.substr(i, end - i));
      i = end;
      continue;
    }
    // A reference can start only where no word character comes before it. In "1E5" the E follows a
    // digit, so "E5" is not taken for a cell and the number survives.
    if ((ch == '$' || std::isalpha(static_cast<unsigned char>(ch))) && (i == 0 || !isWord(formula[i - 1]))) {
      size_t j = i;
      bool colAbs = formula[j] == '$';
      if (colAbs) ++j;
      size_t letters = j;
      while (j < formula.size() && std::isalpha(static_cast<unsigned char>(formula[j]))) ++j;
      size_t lettersEnd = j;
      bool rowAbs = j < formula.size() && formula[j] == '$';
      if (rowAbs) ++j;
      size_t digits = j;
      while (j < formula.size() && std::isdigit(static_cast<unsigned char>(formula[j]))) ++j;
      // A reference has one to three letters, then digits, and must end there. The next character
      // settles the rest: "LOG10(" is a function and "AB1!" is a sheet name, and both go on to the
      // copy below.
      bool ref = lettersEnd > letters && lettersEnd - letters <= 3 && j > digits &&
                 (j == formula.size() || (!isWord(formula[j]) && formula[j] != '(' && formula[j] != '!'));
      if (ref) {
        auto idx = cellIndex(std::string(formula.substr(letters, lettersEnd - letters)) + std::string(formula.substr(digits, j - digits)));
        // cellIndex checks the limits. "XFE1" looks like a reference but lies past column XFD, so
        // it falls through and is copied as a name.
        if (idx) {
          int col = colAbs ? idx->first : idx->first + dCol;
          int r = rowAbs ? idx->second : idx->second + dRow;
          if (col >= 1 && col <= kMaxColumns && r >= 1 && r <= kMaxRows) {
            out += (colAbs ? "$" : "") + columnName(col) + (rowAbs ? "$" : "") + std::to_string(r);
          } else {
            // A1 moved up by one row would land on row 0. A reference pushed off the sheet becomes
            // the error text instead of wrapping or being clamped to another cell.
            out += "#REF!";
          }
          i = j;
          continue;
        }
      }
      // A name or function: copied whole, so its digits are never read as a row.
      size_t end = i;
      while (end < formula.size() && (isWord(formula[end]) || formula[end] == '$')) ++end;
      // The character at i is a letter or "$", both of which the loop accepts, so at least one
      // character is taken and the scan moves forward.
      out.append(formula.substr(i, end - i));
      i = end;
      continue;
    }
    out.push_back(ch);
    ++i;
  }
  return out;
}

// Columns count from 1 and there is no digit for zero, hence the c - 1 in both places. For 28, 27
// % 26 = 1 gives "B", then 27 / 26 = 1 gives "A" in front: "AB". A column below 1 gives an empty
// string.
std::string columnName(int column) {
  std::string out;
  for (int c = column; c > 0; c = (c - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (c - 1) % 26));
  return out;
}

base::Result<std::string> cellName(int column, int row) {
  if (column < 1 || column > kMaxColumns) return base::fail(fmt::format("invalid cell reference: column {} is outside A to XFD", column), base::ErrorKind::InvalidArgument);
  if (row < 1 || row > kMaxRows) return base::fail(fmt::format("invalid cell reference: row {} is outside 1 to {}", row, kMaxRows), base::ErrorKind::InvalidArgument);
  return columnName(column) + std::to_string(row);
}

// Returns column first, then row, both counted from 1. Lower case and "$" marks are accepted: for
// "$AB$12" the column goes 1, then 1 * 26 + 2 = 28, and the result is {28, 12}.
base::Result<std::pair<int, int>> cellIndex(std::string_view name) {
  auto bad = [&] { return base::fail(fmt::format("invalid cell name {}", base::quote(name)), base::ErrorKind::InvalidArgument); };
  size_t i = 0;
  if (i < name.size() && name[i] == '$') ++i;
  int64_t col = 0;
  size_t letters = 0;
  while (i < name.size() && std::isalpha(static_cast<unsigned char>(name[i]))) {
    col = col * 26 + (std::toupper(static_cast<unsigned char>(name[i])) - 'A' + 1);
    // Checked after each letter, so a long run of letters stops here before the number can
    // overflow.
    if (col > kMaxColumns) return bad();
    ++i;
    ++letters;
  }
  if (letters == 0) return bad();
  if (i < name.size() && name[i] == '$') ++i;
  std::string_view digits = name.substr(i);
  // from_chars would accept a minus sign and stop quietly at the first character that is no digit,
  // so the rest of the name must be digits only.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return bad();
  int64_t row = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
  // A row too long for 64 bits is reported through ec, so it ends in the same error as row 0 or a
  // row past the limit.
  if (ec != std::errc() || row < 1 || row > kMaxRows) return bad();
  return std::pair{static_cast<int>(col), static_cast<int>(row)};
}

struct Workbook::Impl {
  std::vector<Part> parts;  // in the package's order
  // Names of parts that are gone. Their entries stay in the parts list, but find() passes them
  // over and save() leaves them out.
  std::set<std::string> removed;
  std::string workbookPart;
  pugi::xml_document workbook, workbookRels, contentTypes;
  // Stands for the workbook, its relationships and the content types together: save() writes all
  // three again when it is set.
  bool workbookDirty = false;
  std::vector<Sheet> sheets;
  // Indexed by the number a cell of type "s" holds. New texts are written inline into their cells,
  // so this table is only read after opening.
  std::vector<std::string> sharedStrings;
  std::vector<int> cellFormats;        // cellXfs index -> numFmtId
  std::map<int, std::string> numFmts;  // custom codes
  bool date1904 = false;
  // Set when a cell's formula is removed; save() then drops the calculation chain, which could
  // still name that cell.
  bool formulaRemoved = false;

  // The pointer leads into the vector, so it must not be kept across anything that adds a part,
  // such as addSheet.
  Part* find(std::string_view name) {
    for (auto& p : parts) {
      if (p.name == name && !removed.count(p.name)) return &p;
    }
    return nullptr;
  }

  // Parses the part into the caller's document and leaves the raw bytes alone, so a part that is
  // parsed but not changed can still be written exactly as it came.
  base::Result<> loadPart(pugi::xml_document& doc, std::string_view name) {
    Part* p = find(name);
    if (!p) return base::fail(fmt::format("part {} is missing", base::quote(name)), base::ErrorKind::Parse);
    if (auto ok = loadXml(doc, p->data); !ok) return base::fail(ok.error().wrap(fmt::format("part {}", base::quote(name))));
    return {};
  }

  // Parses a sheet the first time it is needed and builds its index; later calls return at once.
  // The functions that read or change cells call it first, because the index is empty until then.
  base::Result<> loadSheet(Sheet& s) {
    if (s.loaded) return {};
    if (auto ok = loadPart(s.doc, s.part); !ok) return ok;
    pugi::xml_node root = s.doc.document_element();
    s.data = child(root, "sheetData");
    if (!s.data) {
      // A sheet without the element gets an empty one, so that setCell has a place to append its
      // first row.
      s.data = root.append_child((prefixOf(root) + "sheetData").c_str());
    }
    int nextRow = 1;
    for (auto row : s.data.children()) {
      if (row.type() != pugi::node_element || localName(row.name()) != "row") continue;
      // The row number is optional in the file: a row without one follows the row before it. After
      // a row marked 5, an unmarked one is 6.
      int r = row.attribute("r").as_int(nextRow);
      if (r < 1 || r > kMaxRows) return base::fail(fmt::format("part {}: row {} is outside the sheet", base::quote(s.part), r), base::ErrorKind::Parse);
      nextRow = r + 1;
      // A row number that comes twice shares one entry: the later element becomes its node, and
      // where both hold the same column the later cell wins.
      RowEntry& entry = s.rows[r];
      entry.node = row;
      int nextCol = 1;
      for (auto c : row.children()) {
        if (c.type() != pugi::node_element || localName(c.name()) != "c") continue;
        int col = nextCol;
        if (auto ref = c.attribute("r")) {
          auto idx = cellIndex(ref.value());
          if (!idx) return base::fail(idx.error().wrap(fmt::format("part {}", base::quote(s.part))));
          // Only the column is taken from the cell's name; its row is that of the enclosing
          // element, whatever the name says.
          col = idx->first;
        }
        nextCol = col + 1;
        entry.cells[col] = c;
      }
    }
    s.loaded = true;
    return {};
  }

  // Gives the text a cell shows. The type attribute decides first, and only a cell that is left
  // over as a number goes through its style and number format.
  std::string display(pugi::xml_node c) const {
    std::string type = c.attribute("t").value();
    pugi::xml_node v = child(c, "v");
    if (type == "inlineStr") {
      if (auto is = child(c, "is")) return stringItem(is);
      return v ? v.text().get() : "";
    }
    if (!v) return "";
    std::string text = v.text().get();
    if (type == "s") {
      size_t i = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
      // An index that is no number or lies past the table gives an empty text instead of an error,
      // so one bad cell does not stop the reading of a sheet.
      return ec == std::errc() && i < sharedStrings.size() ? sharedStrings[i] : "";
    }
    if (type == "b") return text == "1" || base::equalFoldAscii(text, "true") ? "TRUE" : "FALSE";
    // A formula's text result, an error code and an ISO date are already in written form and are
    // shown as stored.
    if (type == "str" || type == "e" || type == "d") return text;
    double num = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), num);
    if (ec != std::errc()) return text;
    int style = c.attribute("s").as_int(0);
    // The cell's style is an index into the cell formats, which give the number format's id. A
    // style outside the table uses id 0.
    int fmtId = style >= 0 && static_cast<size_t>(style) < cellFormats.size() ? cellFormats[static_cast<size_t>(style)] : 0;
    std::string code;
    // Codes defined in the file come before the built-in ones, so a workbook that defines an id
    // itself gets its own code.
    if (auto it = numFmts.find(fmtId); it != numFmts.end()) {
      code = it->second;
    } else {
      code = std::string(builtinNumberFormat(fmtId));
    }
    if (code.empty()) code = "General";
    return formatNumber(num, code, date1904);
  }
};

// The constructor, moves and destructor are defined here, after Impl, because unique_ptr needs the
// complete type to destroy it.
Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

namespace {

// Fills in everything but the sheets' cells from the raw parts, which must already be in place.
// The order matters: the package relationships name the workbook, the workbook's relationships
// name the other parts, and only then can the sheet list be tied to its parts.
base::Result<> readPackage(Workbook::Impl& w) {
  // Content types and the package relationships lead to the workbook part.
  if (auto ok = w.loadPart(w.contentTypes, "[Content_Types].xml"); !ok) return ok;
  pugi::xml_document rootRels;
  if (auto ok = w.loadPart(rootRels, "_rels/.rels"); !ok) return ok;
  for (auto rel : rootRels.document_element().children()) {
    // The first relationship of this type decides; later ones are not looked at.
    if (localName(rel.name()) == "Relationship" && std::string_view(rel.attribute("Type").value()) == kRelOfficeDocument) {
      auto part = targetPart("", rel.attribute("Target").value());
      if (!part) return base::fail(part.error().wrap("part \"_rels/.rels\""));
      w.workbookPart = *part;
      break;
    }
  }
  if (w.workbookPart.empty()) return base::fail("part \"_rels/.rels\" names no workbook", base::ErrorKind::Parse);
  if (auto ok = w.loadPart(w.workbook, w.workbookPart); !ok) return ok;
  std::string relsName = relsPartOf(w.workbookPart);
  if (auto ok = w.loadPart(w.workbookRels, relsName); !ok) return ok;
  std::string dir = dirOf(w.workbookPart);

  std::map<std::string, std::string> targets;  // rId -> part
  std::string sstPart, stylesPart;
  for (auto rel : w.workbookRels.document_element().children()) {
    // An external target is an address outside the package and must not be resolved as a part
    // name.
    if (localName(rel.name()) != "Relationship" || std::string_view(rel.attribute("TargetMode").value()) == "External") continue;
    std::string_view type = rel.attribute("Type").value();
    auto part = targetPart(dir, rel.attribute("Target").value());
    if (!part) return base::fail(part.error().wrap(fmt::format("part {}", base::quote(relsName))));
    targets[rel.attribute("Id").value()] = *part;
    if (type == kRelSharedStrings) sstPart = *part;
    if (type == kRelStyles) stylesPart = *part;
  }

  pugi::xml_node wb = w.workbook.document_element();
  if (auto pr = child(wb, "workbookPr")) {
    std::string_view d = pr.attribute("date1904").value();
    w.date1904 = d == "1" || d == "true";
  }
  eachChild(child(wb, "sheets"), "sheet", [&](pugi::xml_node s) {
    std::string rid;
    for (auto a : s.attributes()) {
      // The attribute is usually "r:id", but the prefix is the document's choice. "sheetId" has a
      // different local name and is not caught.
      if (localName(a.name()) == "id") rid = a.value();
    }
    auto it = targets.find(rid);
    Sheet sheet;
    sheet.name = s.attribute("name").value();
    // An id without a relationship leaves the part empty; the check after this loop turns that
    // into an error.
    sheet.part = it == targets.end() ? "" : it->second;
    w.sheets.push_back(std::move(sheet));
  });
  // A sheet whose part is not there fails the opening as a whole, so callers need not expect it on
  // the first read of a cell.
  for (const auto& s : w.sheets) {
    if (s.part.empty() || !w.find(s.part)) {
      return base::fail(fmt::format("part for sheet {} is missing", base::quote(s.name)), base::ErrorKind::Parse);
    }
  }

  if (!sstPart.empty()) {
    pugi::xml_document sst;
    if (auto ok = w.loadPart(sst, sstPart); !ok) return ok;
    // Every item is added, even one with empty text: cells refer to items by position, so skipping
    // one would shift all that follow.
    eachChild(sst.document_element(), "si", [&](pugi::xml_node si) { w.sharedStrings.push_back(stringItem(si)); });
  }
  if (!stylesPart.empty()) {
    pugi::xml_document styles;
    if (auto ok = w.loadPart(styles, stylesPart); !ok) return ok;
    pugi::xml_node root = styles.document_element();
    eachChild(child(root, "numFmts"), "numFmt", [&](pugi::xml_node f) {
      w.numFmts[f.attribute("numFmtId").as_int(-1)] = f.attribute("formatCode").value();
    });
    // The cells' s attribute counts the entries of cellXfs; cellStyleXfs holds the same kind of
    // element but belongs to named styles and must not be mixed in.
    eachChild(child(root, "cellXfs"), "xf", [&](pugi::xml_node xf) { w.cellFormats.push_back(xf.attribute("numFmtId").as_int(0)); });
  }
  return {};
}

// The "{}" is replaced by the workbook's content type in create(). The text is a format string, so
// a literal brace added here would have to be doubled.
const char* kNewContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="{}"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>)";
const char* kNewRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
const char* kNewWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const char* kNewWorkbookRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";
// Also the body of each sheet that addSheet makes. The dimension is a placeholder that save()
// works out anew once the sheet is loaded and changed.
const char* kNewSheet =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref="A1"/><sheetData/></worksheet>)";
// The one entry in cellXfs is what a cell without a style refers to. The fills "none" and
// "gray125" are the two that Excel expects in the first two places.
const char* kNewStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)";

}  // namespace

base::Result<Workbook> Workbook::open(const std::string& path) {
  auto zip = ZipReader::open(path, {kWorkbookPartLimit, kWorkbookTotalLimit, 100'000});
  if (!zip) return std::unexpected(zip.error());
  auto impl = std::make_unique<Impl>();
  for (const auto& e : zip->entries()) {
    if (e.isDir) continue;
    // Markup is parsed into a tree several times its size: its parts have a bound of their own.
    const std::string lower = base::toLowerAscii(e.name);
    // The name is lowered first, so a part ending in ".XML" falls under the same bound.
    const bool markup = base::endsWith(lower, ".xml") || base::endsWith(lower, ".rels");
    std::string data;
    auto read = zip->read(e, [&](std::string_view piece) -> base::Result<> {
      // The size is tested before each piece is appended, so the text held here does not grow past
      // the limit, however large the entry would become.
      if (markup && data.size() + piece.size() > kWorkbookXmlLimit)
        return base::fail(fmt::format("inflates to more than {}, more than a workbook part may hold",
                                      limitText(kWorkbookXmlLimit)),
                          base::ErrorKind::InvalidArgument);
      data.append(piece);
      return {};
    });
    if (!read) return base::fail(read.error().wrap(fmt::format("part {}", base::quote(e.name))));
    impl->parts.push_back({e.name, std::move(data), e.modified});
  }
  if (auto ok = readPackage(*impl); !ok) return std::unexpected(ok.error());
  return Workbook(std::move(impl));
}

// Builds the parts from the templates above and reads them through the same path as a file, so a
// new workbook starts in the same state as an opened one, with one sheet named "Sheet1".
Workbook Workbook::create(std::string_view extension) {
  auto impl = std::make_unique<Impl>();
  base::Time now = base::Time::now();
  impl->parts = {
      {"[Content_Types].xml", fmt::format(fmt::runtime(kNewContentTypes), mainContentType(extension)), now},
      {"_rels/.rels", kNewRootRels, now},
      {"xl/workbook.xml", kNewWorkbook, now},
      {"xl/_rels/workbook.xml.rels", kNewWorkbookRels, now},
      {"xl/worksheets/sheet1.xml", kNewSheet, now},
      {"xl/styles.xml", kNewStyles, now},
  };
  (void)readPackage(*impl);  // our own parts always read
  return Workbook(std::move(impl));
}

// There are three outcomes: an error for a name no sheet may have, nullopt for a valid name that
// is not there, or the index. Case is ignored, so "sheet1" finds "Sheet1".
base::Result<std::optional<size_t>> Workbook::findSheet(std::string_view name) const {
  if (forbiddenSheetName(name)) return base::fail(fmt::format("invalid worksheet name {}", base::quote(name)), base::ErrorKind::InvalidArgument);
  for (size_t i = 0; i < impl_->sheets.size(); ++i) {
    if (base::equalFold(impl_->sheets[i].name, name)) return i;
  }
  return std::nullopt;
}

// A sheet is known in four places that must agree: the workbook's relationships, its sheet list,
// the content types and the parts. Names already in use are not looked for here; findSheet answers
// that.
base::Result<size_t> Workbook::addSheet(std::string_view name) {
  Impl& w = *impl_;
  if (forbiddenSheetName(name)) return base::fail(fmt::format("invalid worksheet name {}", base::quote(name)), base::ErrorKind::InvalidArgument);
  std::string dir = dirOf(w.workbookPart);
  std::string partName;
  std::string target;
  // The number comes from the part names and not from the count of sheets: with sheet1.xml and
  // sheet3.xml present, the new part is sheet2.xml.
  for (int n = 1;; ++n) {
    target = fmt::format("worksheets/sheet{}.xml", n);
    partName = (dir.empty() ? "" : dir + "/") + target;
    if (!w.find(partName)) break;
  }
  std::set<std::string> ids;
  pugi::xml_node rels = w.workbookRels.document_element();
  for (auto rel : rels.children()) ids.insert(rel.attribute("Id").value());
  std::string rid;
  // The assignment inside the condition does the work: the loop stops at the first id not in the
  // set, and rid keeps it. With rId1 and rId2 taken it ends at rId3.
  for (int n = 1; ids.count(rid = fmt::format("rId{}", n)); ++n) {
  }
  pugi::xml_node rel = rels.append_child((prefixOf(rels) + "Relationship").c_str());
  rel.append_attribute("Id") = rid.c_str();
  rel.append_attribute("Type") = std::string(kRelWorksheet).c_str();
  rel.append_attribute("Target") = target.c_str();

  pugi::xml_node wb = w.workbook.document_element();
  pugi::xml_node sheetsNode = child(wb, "sheets");
  if (!sheetsNode) sheetsNode = wb.append_child((prefixOf(wb) + "sheets").c_str());
  // One more than the largest sheetId is free even when deleted sheets have left gaps.
  int maxId = 0;
  eachChild(sheetsNode, "sheet", [&](pugi::xml_node s) { maxId = std::max(maxId, s.attribute("sheetId").as_int(0)); });
  // The relationship id's attribute takes whatever prefix the document binds to its namespace.
  std::string relPrefix = "r";
  for (auto a : wb.attributes()) {
    std::string_view an(a.name());
    // Skips the six characters of "xmlns:" and keeps the bare prefix, which goes before ":id"
    // further down.
    if (base::startsWith(an, "xmlns:") && std::string_view(a.value()) == kNsRel) relPrefix = std::string(an.substr(6));
  }
  if (!wb.attribute(("xmlns:" + relPrefix).c_str())) wb.append_attribute(("xmlns:" + relPrefix).c_str()) = std::string(kNsRel).c_str();
  pugi::xml_node s = sheetsNode.append_child((prefixOf(wb) + "sheet").c_str());
  s.append_attribute("name") = std::string(name).c_str();
  s.append_attribute("sheetId") = maxId + 1;
  s.append_attribute((relPrefix + ":id").c_str()) = rid.c_str();

  pugi::xml_node types = w.contentTypes.document_element();
  // The default type for ".xml" does not say that a part is a worksheet, so it needs an entry of
  // its own. Part names start with a slash here, though not in the parts list.
  pugi::xml_node o = types.append_child((prefixOf(types) + "Override").c_str());
  o.append_attribute("PartName") = ("/" + partName).c_str();
  o.append_attribute("ContentType") = std::string(kWorksheetType).c_str();

  w.parts.push_back({partName, kNewSheet, base::Time::now()});
  Sheet sheet;
  sheet.name = std::string(name);
  sheet.part = partName;
  // The sheet is not loaded yet, and save() serializes only sheets that are. If nothing touches
  // it, the template's bytes go out as they are.
  sheet.dirty = true;
  w.sheets.push_back(std::move(sheet));
  w.workbookDirty = true;
  (void)kNsMain;
  return w.sheets.size() - 1;
}

// Gives the displayed texts so that out[r - 1][col - 1] is the cell at r and col. If B3 alone
// holds something, the result has three rows: two empty ones and {"", text}. Rows after the last
// used one are not there at all.
base::Result<std::vector<std::vector<std::string>>> Workbook::usedRows(size_t index) {
  Impl& w = *impl_;
  // at() throws std::out_of_range for a sheet index past the end; that case is not reported
  // through the result.
  Sheet& s = w.sheets.at(index);
  if (auto ok = w.loadSheet(s); !ok) return std::unexpected(ok.error());
  // A cell that only carries a style does not count, so formatted but blank cells at the end of a
  // row do not lengthen it.
  auto holds = [](pugi::xml_node c) { return child(c, "v") || child(c, "is") || child(c, "f"); };
  std::vector<std::vector<std::string>> out;
  for (const auto& [r, entry] : s.rows) {
    int last = 0;
    for (const auto& [col, c] : entry.cells) {
      if (holds(c)) last = col;
    }
    if (last == 0) continue;
    if (out.size() < static_cast<size_t>(r)) out.resize(static_cast<size_t>(r));
    std::vector<std::string>& row = out[static_cast<size_t>(r) - 1];
    row.assign(static_cast<size_t>(last), "");
    for (const auto& [col, c] : entry.cells) {
      if (col <= last) row[static_cast<size_t>(col) - 1] = w.display(c);
    }
  }
  return out;
}

// A cell that does not exist gives an empty text, just like one that is blank.
base::Result<std::string> Workbook::cellText(size_t index, int column, int row) {
  Impl& w = *impl_;
  Sheet& s = w.sheets.at(index);
  if (auto ok = w.loadSheet(s); !ok) return std::unexpected(ok.error());
  auto r = s.rows.find(row);
  if (r == s.rows.end()) return std::string();
  auto c = r->second.cells.find(column);
  if (c == r->second.cells.end()) return std::string();
  return w.display(c->second);
}

// Puts a number, a boolean or a text into a cell, creating its row and cell where needed. The
// style attribute is left in place, so the new value is shown in the cell's existing format.
base::Result<> Workbook::setCell(size_t index, int column, int row, const CellValue& value) {
  Impl& w = *impl_;
  Sheet& s = w.sheets.at(index);
  if (auto ok = w.loadSheet(s); !ok) return ok;
  auto name = cellName(column, row);
  // The position is checked before the tree is touched, so a wrong column or row leaves the
  // sheet's rows as they were.
  if (!name) return std::unexpected(name.error());
  std::string prefix = prefixOf(s.doc.document_element());

  auto rowIt = s.rows.find(row);
  if (rowIt == s.rows.end()) {
    // Rows must stand in ascending order in the file. With rows 1 and 5 present, row 3 goes in
    // before 5; with no later row it goes to the end. Cells within a row are placed the same way
    // below.
    auto next = s.rows.upper_bound(row);
    pugi::xml_node node = next == s.rows.end() ? s.data.append_child((prefix + "row").c_str())
                                                : s.data.insert_child_before((prefix + "row").c_str(), next->second.node);
    node.append_attribute("r") = row;
    rowIt = s.rows.emplace(row, RowEntry{node, {}}).first;
  }
  RowEntry& entry = rowIt->second;
  entry.node.remove_attribute("spans");  // a hint of the columns used, which may no longer hold
  auto cellIt = entry.cells.find(column);
  if (cellIt == entry.cells.end()) {
    auto next = entry.cells.upper_bound(column);
    pugi::xml_node node = next == entry.cells.end() ? entry.node.append_child((prefix + "c").c_str())
                                                     : entry.node.insert_child_before((prefix + "c").c_str(), next->second);
    node.append_attribute("r") = name->c_str();
    cellIt = entry.cells.emplace(column, node).first;
  }
  pugi::xml_node c = cellIt->second;
  // This must come before the loop that removes the formula, since the text to hand over is read
  // from that node.
  if (pugi::xml_node f = child(c, "f")) handOverSharedFormula(s, f, column, row);
  for (const char* gone : {"f", "v", "is"}) {
    while (pugi::xml_node n = child(c, gone)) {
      if (std::string_view(gone) == "f") w.formulaRemoved = true;
      c.remove_child(n);
    }
  }
  // A cell without a type is a number, so the old type has to go; the branches for booleans and
  // texts set their own.
  c.remove_attribute("t");
  if (const double* num = std::get_if<double>(&value)) {
    c.append_child((prefix + "v").c_str()).text().set(plainNumber(*num).c_str());
  } else if (const bool* b = std::get_if<bool>(&value)) {
    c.append_attribute("t") = "b";
    c.append_child((prefix + "v").c_str()).text().set(*b ? "1" : "0");
  } else {
    c.append_attribute("t") = "inlineStr";
    pugi::xml_node t = c.append_child((prefix + "is").c_str()).append_child((prefix + "t").c_str());
    // Without this mark a reader may drop spaces at the start or end of the text.
    t.append_attribute("xml:space") = "preserve";
    t.text().set(std::get<std::string>(value).c_str());
  }
  s.dirty = true;
  return {};
}

// Returns the bytes of the new package and writes no file. The dirty flags are not cleared, so a
// second call builds the changed parts again.
base::Result<std::string> Workbook::save() {
  Impl& w = *impl_;
  std::map<std::string, std::string> replaced;
  for (auto& s : w.sheets) {
    if (!s.dirty || !s.loaded) continue;
    // The dimension covers every cell now in the sheet.
    int minC = kMaxColumns + 1, minR = kMaxRows + 1, maxC = 0, maxR = 0;
    for (const auto& [r, entry] : s.rows) {
      for (const auto& [col, c] : entry.cells) {
        minC = std::min(minC, col), maxC = std::max(maxC, col), minR = std::min(minR, r), maxR = std::max(maxR, r);
      }
    }
    // Cells from B2 to D7 give "B2:D7", a single cell gives just its name, and a sheet without
    // cells falls back to "A1".
    std::string ref = maxC == 0 ? "A1" : columnName(minC) + std::to_string(minR);
    if (maxC && (maxC != minC || maxR != minR)) ref += ":" + columnName(maxC) + std::to_string(maxR);
    pugi::xml_node root = s.doc.document_element();
    pugi::xml_node dim = child(root, "dimension");
    if (!dim) {
      pugi::xml_node pr = child(root, "sheetPr");
      // The schema wants the dimension after sheetPr, or as the first element when there is none.
      dim = pr ? root.insert_child_after((prefixOf(root) + "dimension").c_str(), pr)
               : root.prepend_child((prefixOf(root) + "dimension").c_str());
    }
    if (!dim.attribute("ref")) dim.append_attribute("ref");
    dim.attribute("ref") = ref.c_str();
    replaced[s.part] = serialize(s.doc);
  }
  if (w.formulaRemoved) {
    // A calculation chain naming a formula that is gone makes readers complain: it goes, with its
    // relationship and content type; it is rebuilt when the workbook is next calculated.
    pugi::xml_node rels = w.workbookRels.document_element();
    std::string dir = dirOf(w.workbookPart);
    for (pugi::xml_node rel = rels.first_child(); rel;) {
      // The next node is fetched first, because removing this one would leave nothing to step on
      // from. The inner loop does the same.
      pugi::xml_node next = rel.next_sibling();
      if (std::string_view(rel.attribute("Type").value()) == kRelCalcChain) {
        if (auto part = targetPart(dir, rel.attribute("Target").value())) {
          w.removed.insert(*part);
          pugi::xml_node types = w.contentTypes.document_element();
          for (pugi::xml_node o = types.first_child(); o;) {
            pugi::xml_node on = o.next_sibling();
            if (std::string_view(o.attribute("PartName").value()) == "/" + *part) types.remove_child(o);
            o = on;
          }
        }
        rels.remove_child(rel);
        w.workbookDirty = true;
      }
      rel = next;
    }
  }
  // This has to follow the step above, which changes the relationships and content types and sets
  // the flag itself.
  if (w.workbookDirty) {
    replaced[w.workbookPart] = serialize(w.workbook);
    replaced[relsPartOf(w.workbookPart)] = serialize(w.workbookRels);
    replaced["[Content_Types].xml"] = serialize(w.contentTypes);
  }

  auto zip = ZipWriter::createInMemory();
  if (!zip) return std::unexpected(zip.error());
  for (const auto& p : w.parts) {
    if (w.removed.count(p.name)) continue;
    auto it = replaced.find(p.name);
    const std::string& data = it == replaced.end() ? p.data : it->second;
    // Only parts with new content get the current time; the rest keep their bytes and their date.
    if (auto ok = zip->addBytes(p.name, data, it == replaced.end() ? p.modified : base::Time::now()); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return zip->closeToBytes();
}


// --- recalculation of the simple formulas ---

namespace {

// Evaluates formulas on demand: asking for a cell first computes the cells it refers to, and each
// result is remembered, so the order of the formulas in the sheet does not matter. It reads the
// row index directly, so the sheets must be loaded beforehand.
struct Calc {
  Workbook::Impl& w;
  // (sheet, column, row) -> 1 in progress, 2 done, 3 cannot be computed here
  std::map<std::tuple<size_t, int, int>, int> state;
  // An entry counts only while the state of the same key is 2.
  std::map<std::tuple<size_t, int, int>, double> values;

  // Text, error and empty cells leave num at 0. Arithmetic relies on this to read an empty cell as
  // 0.
  struct Value {
    enum Kind { Empty, Number, Text, Bool, Error } kind = Empty;
    double num = 0;
  };

  pugi::xml_node cell(size_t sheet, int col, int row) {
    Sheet& s = w.sheets[sheet];
    auto r = s.rows.find(row);
    if (r == s.rows.end()) return {};
    auto c = r->second.cells.find(col);
    return c == r->second.cells.end() ? pugi::xml_node() : c->second;
  }

  // The formula text of a cell, a shared one moved from its group's first cell; nullopt for an
  // array or table formula, "" for none.
  std::optional<std::string> formulaOf(size_t sheet, pugi::xml_node c, int col, int row) {
    pugi::xml_node f = child(c, "f");
    if (!f) return std::string();
    std::string_view t = f.attribute("t").value();
    if (t == "array" || t == "dataTable") return std::nullopt;
    // A member of a shared group that has its own text, such as the group's first cell, is read as
    // it stands.
    if (t != "shared" || *f.text().get()) return std::string(f.text().get());
    // The groups' first cells, indexed once per sheet: big sheets hold thousands of shared cells.
    auto& index = sharedMasters[sheet];
    if (!index) {
      index.emplace();
      for (auto& [r, entry] : w.sheets[sheet].rows) {
        for (auto& [k, other] : entry.cells) {
          pugi::xml_node of = child(other, "f");
          if (of && std::string_view(of.attribute("t").value()) == "shared" && *of.text().get()) {
            index->emplace(of.attribute("si").value(), std::tuple{std::string(of.text().get()), k, r});
          }
        }
      }
    }
    auto it = index->find(f.attribute("si").value());
    if (it == index->end()) return std::nullopt;
    const auto& [text, k, r] = it->second;
    // If the group's text "A2*B2" belongs to C2, then for C5 the move is 3 - 3 = 0 columns and 5 -
    // 2 = 3 rows, which gives "A5*B5".
    return shiftFormula(text, col - k, row - r);
  }
  std::map<size_t, std::optional<std::map<std::string, std::tuple<std::string, int, int>>>> sharedMasters;

  // The value as the file holds it, without looking at a formula. Texts are reported by kind only,
  // since the functions computed here work on numbers alone.
  Value stored(pugi::xml_node c) {
    if (!c) return {};
    std::string type = c.attribute("t").value();
    pugi::xml_node v = child(c, "v");
    if (type == "inlineStr" || type == "s" || type == "str") return {Value::Text};
    if (type == "e") return {Value::Error};
    if (!v) return {};
    std::string text = v.text().get();
    if (type == "b") return {Value::Bool, text == "1" ? 1.0 : 0.0};
    double num = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), num);
    if (ec != std::errc()) return {Value::Text};
    return {Value::Number, num};
  }

  // A cell's value, its formula computed first; nullopt when it cannot be.
  std::optional<Value> valueOf(size_t sheet, int col, int row) {
    pugi::xml_node c = cell(sheet, col, row);
    if (!c || !child(c, "f")) return stored(c);
    auto key = std::tuple{sheet, col, row};
    // A key not seen before is created with 0, which means nothing has been tried yet.
    int st = state[key];
    if (st == 2) return Value{Value::Number, values[key]};
    // Meeting a cell that is still in progress means it depends on itself. With A1 = B1 and B1 =
    // A1, computing A1 asks for B1, which asks for A1 again; that fails here, and the failure
    // travels back so that both end in state 3.
    if (st == 1 || st == 3) {
      state[key] = 3;
      return std::nullopt;
    }
    state[key] = 1;
    auto text = formulaOf(sheet, c, col, row);
    std::optional<double> result;
    if (text && !text->empty()) {
      Parser p{*this, sheet, *text};
      result = p.run();
    }
    // A result that overflowed to infinity or is not a number cannot be stored as a cell value, so
    // the formula counts as not computable.
    if (!result || !std::isfinite(*result)) {
      state[key] = 3;
      return std::nullopt;
    }
    state[key] = 2;
    values[key] = *result;
    return Value{Value::Number, *result};
  }

  // A recursive descent parser that computes while it reads: expr handles + and -, term handles *
  // and /, factor the signs, and primary the numbers, references, brackets and functions. nullopt
  // at one level ends the whole formula. The text is only viewed and must outlive the parser.
  struct Parser {
    Calc& calc;
    size_t sheet;
    std::string_view s;
    size_t i = 0;
    bool failed = false;

    void space() {
      while (i < s.size() && s[i] == ' ') ++i;
    }
    // Spaces are skipped even when the character does not match; otherwise the position stays
    // where it is, so callers can try one sign after another.
    bool eat(char c) {
      space();
      if (i < s.size() && s[i] == c) {
        ++i;
        return true;
      }
      return false;
    }
    std::optional<double> run() {
      if (!s.empty() && s[0] == '=') ++i;
      auto v = expr();
      space();
      // Anything left unread makes the formula fail. For "2^3" the parser takes the 2, finds no
      // rule for "^", and returns nullopt instead of 2.
      if (!v || failed || i != s.size()) return std::nullopt;
      return v;
    }
    // The loop works from left to right, so 10-2-3 is 8 and then 5; recursion on the right side
    // would give 11.
    std::optional<double> expr() {
      auto v = term();
      while (v) {
        if (eat('+')) {
          auto r = term();
          if (!r) return std::nullopt;
          *v += *r;
        } else if (eat('-')) {
          auto r = term();
          if (!r) return std::nullopt;
          *v -= *r;
        } else {
          break;
        }
      }
      return v;
    }
    std::optional<double> term() {
      auto v = factor();
      while (v) {
        if (eat('*')) {
          auto r = factor();
          if (!r) return std::nullopt;
          *v *= *r;
        } else if (eat('/')) {
          auto r = factor();
          if (!r || *r == 0) return std::nullopt;  // #DIV/0! stays Excel's to show
          *v /= *r;
        } else {
          break;
        }
      }
      return v;
    }
    // Signs may be repeated, so "--5" is 5. They bind tighter than multiplication, as the operand
    // is a single factor.
    std::optional<double> factor() {
      if (eat('-')) {
        auto v = factor();
        return v ? std::optional<double>(-*v) : std::nullopt;
      }
      if (eat('+')) return factor();
      return primary();
    }

    struct Ref {
      size_t sheet;
      int col, row;
    };
    // [Sheet! | 'Sheet name'!]$A$1
    std::optional<Ref> ref() {
      // Every failure puts the position back to the start, because the same letters may turn out
      // to be a function name.
      space();
      size_t start = i;
      size_t target = sheet;
      std::string name;
      if (i < s.size() && s[i] == '\'') {
        ++i;
        while (i < s.size()) {
          // Two apostrophes inside a quoted name stand for one: 'It''s'!A1 refers to the sheet
          // "It's".
          if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
            name.push_back('\'');
            i += 2;
          } else if (s[i] == '\'') {
            break;
          } else {
            name.push_back(s[i++]);
          }
        }
        if (i + 1 >= s.size() || s[i + 1] != '!') return i = start, std::nullopt;
        i += 2;
      } else {
        size_t j = i;
        while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '.')) ++j;
        if (j < s.size() && s[j] == '!' && j > i) {
          name = std::string(s.substr(i, j - i));
          i = j + 1;
        }
      }
      // The second test catches a quoted but empty name, which would otherwise be read as a
      // reference to the formula's own sheet.
      if (!name.empty() || s.substr(start, 1) == "'") {
        bool found = false;
        for (size_t k = 0; k < calc.w.sheets.size(); ++k) {
          if (base::equalFold(calc.w.sheets[k].name, name)) target = k, found = true;
        }
        if (!found || !calc.w.loadSheet(calc.w.sheets[target])) return i = start, std::nullopt;
      }
      size_t j = i;
      if (j < s.size() && s[j] == '$') ++j;
      size_t letters = j;
      while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
      if (j == letters) return i = start, std::nullopt;
      if (j < s.size() && s[j] == '$') ++j;
      size_t digits = j;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      // Function names are turned away here: "SUM(" has no digits, and in "LOG10(" the digits are
      // followed by a bracket.
      if (j == digits || (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '('))) {
        return i = start, std::nullopt;
      }
      auto idx = cellIndex(s.substr(i, j - i));
      if (!idx) return i = start, std::nullopt;
      i = j;
      return Ref{target, idx->first, idx->second};
    }

    std::optional<double> primary() {
      space();
      if (i >= s.size()) return std::nullopt;
      if (eat('(')) {
        auto v = expr();
        if (!v || !eat(')')) return std::nullopt;
        return v;
      }
      if (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.') {
        double num = 0;
        // Reads as much as forms a number, exponent included, and the position moves to where it
        // stopped. For "1.5*2" that is the "*".
        auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), num);
        if (ec != std::errc()) return std::nullopt;
        i = static_cast<size_t>(end - s.data());
        return num;
      }
      size_t save = i;
      if (auto r = ref()) {
        space();
        if (i < s.size() && s[i] == ':') return std::nullopt;  // a range outside a function
        // This is where the evaluator calls itself: if the referenced cell has a formula, it is
        // computed before this one goes on.
        auto v = calc.valueOf(r->sheet, r->col, r->row);
        if (!v) return std::nullopt;
        // A boolean counts as 1 or 0 and an empty cell as 0, so "=A1+1" with a blank A1 gives 1.
        if (v->kind == Value::Number || v->kind == Value::Bool || v->kind == Value::Empty) return v->num;
        return std::nullopt;  // text or an error: Excel's own result
      }
      i = save;
      size_t j = i;
      while (j < s.size() && (std::isalpha(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      std::string fn = base::toUpperAscii(s.substr(i, j - i));
      if (fn.empty()) return std::nullopt;
      i = j;
      if (!eat('(')) return std::nullopt;
      if (fn != "SUM" && fn != "AVERAGE" && fn != "MIN" && fn != "MAX") return std::nullopt;
      std::vector<double> nums;
      if (!eat(')')) {
        do {
          if (!argument(nums)) return std::nullopt;
        } while (eat(','));
        if (!eat(')')) return std::nullopt;
      }
      if (fn == "SUM") {
        double t = 0;
        for (double n : nums) t += n;
        return t;
      }
      if (fn == "AVERAGE") {
        // Without numbers Excel shows #DIV/0!, which cannot be stored as a number, so the cell is
        // left as it is.
        if (nums.empty()) return std::nullopt;
        double t = 0;
        for (double n : nums) t += n;
        return t / static_cast<double>(nums.size());
      }
      // MIN and MAX over no numbers are 0, as in Excel.
      if (nums.empty()) return 0.0;
      return fn == "MIN" ? *std::min_element(nums.begin(), nums.end()) : *std::max_element(nums.begin(), nums.end());
    }

    // A range or a reference adds its numbers (text, booleans and empty cells are skipped, as
    // Excel does); any other argument is an expression.
    bool argument(std::vector<double>& nums) {
      size_t save = i;
      if (auto a = ref()) {
        space();
        Ref b = *a;
        bool range = false;
        if (i < s.size() && s[i] == ':') {
          ++i;
          auto e = ref();
          if (!e) return false;
          b = *e;
          // In "Sheet2!A1:B3" the second end has no sheet name and was resolved to the formula's
          // own sheet, so it takes the sheet of the first end.
          b.sheet = a->sheet;
          range = true;
        }
        space();
        // A single reference counts as one only if the argument ends after it. In "SUM(A1*2)" a
        // "*" follows, so the position is reset and the whole argument is read as an expression.
        if (range || i >= s.size() || s[i] == ',' || s[i] == ')') {
          // The ends may be written in any order: "B3:A1" covers the same cells as "A1:B3".
          int c0 = std::min(a->col, b.col), c1 = std::max(a->col, b.col);
          int r0 = std::min(a->row, b.row), r1 = std::max(a->row, b.row);
          Sheet& sh = calc.w.sheets[a->sheet];
          // Walks only the rows and cells that exist, so a range over a whole column costs no more
          // than the cells it holds.
          for (auto it = sh.rows.lower_bound(r0); it != sh.rows.end() && it->first <= r1; ++it) {
            for (auto ct = it->second.cells.lower_bound(c0); ct != it->second.cells.end() && ct->first <= c1; ++ct) {
              auto v = calc.valueOf(a->sheet, ct->first, it->first);
              // One error, or one formula that cannot be computed, makes the whole function fail;
              // a total without that cell would look right and be wrong.
              if (!v || v->kind == Value::Error) return false;
              if (v->kind == Value::Number) nums.push_back(v->num);
            }
          }
          return true;
        }
        i = save;
      }
      auto v = expr();
      if (!v) return false;
      nums.push_back(*v);
      return true;
    }
  };
};

}  // namespace

bool Workbook::calculationPending() const {
  // Without a calcPr element the node is null and its attribute reads as empty text, so the answer
  // is false.
  pugi::xml_node pr = child(impl_->workbook.document_element(), "calcPr");
  std::string_view v = pr.attribute("fullCalcOnLoad").value();
  return v == "1" || v == "true";
}

// Computes what it can and writes the results beside the formulas, which stay in place. Each
// formula is counted once, as recalculated or as stale, so the two add up to the total.
base::Result<Workbook::Recalculation> Workbook::recalculate(bool markForLoad) {
  Impl& w = *impl_;
  for (auto& s : w.sheets) {
    if (auto ok = w.loadSheet(s); !ok) return std::unexpected(ok.error());
  }
  Calc calc{w, {}, {}, {}};
  Recalculation out;
  for (size_t k = 0; k < w.sheets.size(); ++k) {
    Sheet& s = w.sheets[k];
    for (auto& [r, entry] : s.rows) {
      for (auto& [col, c] : entry.cells) {
        if (!child(c, "f")) continue;
        ++out.formulas;
        auto v = calc.valueOf(k, col, r);
        if (!v) {
          // The value stored earlier stays in the cell untouched; it is only counted as possibly
          // out of date.
          ++out.stale;
          continue;
        }
        ++out.recalculated;
        std::string prefix = prefixOf(s.doc.document_element());
        // The cell may have held a text or an error before. Its type has to go, or the new number
        // would be read as that kind.
        c.remove_attribute("t");
        while (pugi::xml_node old = child(c, "v")) c.remove_child(old);
        c.append_child((prefix + "v").c_str()).text().set(plainNumber(v->num).c_str());
        s.dirty = true;
      }
    }
  }
  if (markForLoad && out.formulas > 0) {
    pugi::xml_node wb = w.workbook.document_element();
    pugi::xml_node pr = child(wb, "calcPr");
    if (!pr) {
      // calcPr follows sheets and the parts that may come after them.
      pugi::xml_node after;
      // The last of these elements in document order wins, so the new one lands after all of them.
      for (auto n : wb.children()) {
        std::string_view name = localName(n.name());
        if (name == "sheets" || name == "functionGroups" || name == "externalReferences" || name == "definedNames") {
          after = n;
        }
      }
      std::string tag = prefixOf(wb) + "calcPr";
      pr = after ? wb.insert_child_after(tag.c_str(), after) : wb.append_child(tag.c_str());
    }
    if (!pr.attribute("fullCalcOnLoad")) pr.append_attribute("fullCalcOnLoad");
    // Asks the spreadsheet program to compute everything when it opens the file, which also brings
    // the stale formulas up to date.
    pr.attribute("fullCalcOnLoad") = "1";
    w.workbookDirty = true;
  }
  return out;
}

}  // namespace velunor::document
