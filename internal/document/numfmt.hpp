#pragma once
// Spreadsheet number formats: a stored number shown as a workbook's format code shows it.
#include <string>
#include <string_view>

namespace velunor::document {

// The format code of a built-in format id (0–49 of ECMA-376); "" for an id without one.
std::string_view builtinNumberFormat(int id);

// `value` shown by the format `code` ("0.00", "0%", "yyyy-mm-dd", "#,##0;(#,##0)", "h:mm AM/PM",
// "@" …). Dates count days from 1900 (or from 1904 with `date1904`). A code this reader does not
// know shows the number as General does.
std::string formatNumber(double value, std::string_view code, bool date1904 = false);

// General: the number rounded to 15 significant digits, in the fewest plain digits.
std::string generalNumber(double value);

// The fewest digits that read back as the same number, in plain notation (never an exponent):
// 1e21 is "1000000000000000000000", 1e-7 is "0.0000001".
std::string plainNumber(double value);

}  // namespace velunor::document
