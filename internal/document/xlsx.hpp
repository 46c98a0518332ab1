#pragma once
// Office Open XML workbooks: the cells of their worksheets read as they are displayed, and set in
// place. Only the parts a cell edit touches change; every other part is kept as its bytes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace velunor::document {

// Bounds a workbook's reading: bytes actually inflated, per part and for the whole package.
inline constexpr uint64_t kWorkbookPartLimit = uint64_t{256} << 20;
inline constexpr uint64_t kWorkbookTotalLimit = uint64_t{1} << 30;
// A part of markup (a sheet, the shared strings), which is read into a tree: 32 MiB inflated.
inline constexpr uint64_t kWorkbookXmlLimit = uint64_t{32} << 20;

inline constexpr int kMaxColumns = 16384;
inline constexpr int kMaxRows = 1048576;

// "B2" for column 2, row 2; an error outside the sheet's bounds.
base::Result<std::string> cellName(int column, int row);
// Column and row of a cell name ("b2", "$B$2"); an error for a name outside the bounds.
base::Result<std::pair<int, int>> cellIndex(std::string_view name);
// "AB" for column 28.
std::string columnName(int column);

// A formula's relative references moved by columns and rows ("A1*2" by 1, 1 is "B2*2"); "$"
// parts stay, texts and quoted sheet names are left alone.
std::string shiftFormula(std::string_view formula, int dCol, int dRow);

// A value set into a cell: a number, a boolean or a text.
using CellValue = std::variant<double, bool, std::string>;

class Workbook {
 public:
  // The package at `path`; a faulty part (too large, missing, malformed, pointing outside the
  // package) is an error naming it.
  static base::Result<Workbook> open(const std::string& path);
  // A new workbook holding the one worksheet "Sheet1"; `extension` (".xlsx", ".xlsm", ".xltx",
  // ".xltm") picks the main part's content type.
  static Workbook create(std::string_view extension);
  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  // The worksheet named so, letter case aside; nullopt when none is. A name the format forbids
  // (empty, over 31 characters, apostrophes at its ends, any of : \ / ? * [ ]) is an error.
  base::Result<std::optional<size_t>> findSheet(std::string_view name) const;
  // A new worksheet at the end.
  base::Result<size_t> addSheet(std::string_view name);

  // Rows 1 to the last holding a value; each from column A to its last cell holding a value or a
  // formula, as displayed.
  base::Result<std::vector<std::vector<std::string>>> usedRows(size_t sheet);
  // One cell as displayed: the number in its format, a formula's cached value, "TRUE"/"FALSE",
  // an error's code, "" when empty.
  base::Result<std::string> cellText(size_t sheet, int column, int row);
  // Sets the cell, keeping its style and removing its formula.
  base::Result<> setCell(size_t sheet, int column, int row, const CellValue& value);

  // Formula values after cells changed: the plain arithmetic (+ - * / of numbers and cell
  // references, parentheses) and SUM, AVERAGE, MIN and MAX of ranges are computed again and their
  // cached values replaced; any other formula keeps its last calculated value and counts as stale.
  // With `markForLoad`, a workbook holding formulas also asks its reader to recalculate when it
  // opens it (fullCalcOnLoad).
  struct Recalculation {
    int formulas = 0, recalculated = 0, stale = 0;
  };
  base::Result<Recalculation> recalculate(bool markForLoad);
  // Whether the workbook asks for a full recalculation when it is opened.
  bool calculationPending() const;

  // The whole package as bytes, ready to be written.
  base::Result<std::string> save();

  struct Impl;

 private:
  explicit Workbook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velunor::document
