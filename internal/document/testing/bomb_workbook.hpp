#pragma once
// For tests: a small workbook whose one sheet inflates to about `sheetBytes` (rows of eight
// numbers), and the peak resident memory of this process since a reset, read from the kernel.
#include <cstdio>
#include <string>

#include "base/time.hpp"
#include "internal/document/zip.hpp"
#include "platform/fs.hpp"

namespace velunor::document::testing {

inline bool writeBombWorkbook(const std::string& path, size_t sheetBytes) {
  auto zip = ZipWriter::create(path, true);
  if (!zip) return false;
  const auto t = base::Time::fromUnix(1714554487, 0, 0);
  const std::string ns = "http://schemas.openxmlformats.org/";
  bool ok = zip->addBytes("[Content_Types].xml",
                          "<Types xmlns=\"" + ns + "package/2006/content-types\"><Default Extension=\"xml\" "
                          "ContentType=\"application/xml\"/></Types>", t) &&
            zip->addBytes("_rels/.rels",
                          "<Relationships xmlns=\"" + ns + "package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
                              ns + "officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>", t) &&
            zip->addBytes("xl/workbook.xml",
                          "<workbook xmlns=\"" + ns + "spreadsheetml/2006/main\" xmlns:r=\"" + ns +
                              "officeDocument/2006/relationships\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>", t) &&
            zip->addBytes("xl/_rels/workbook.xml.rels",
                          "<Relationships xmlns=\"" + ns + "package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + ns +
                              "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>", t);
  if (!ok) return false;
  {
    const std::string row = "<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c><c><v>4</v></c><c><v>5</v></c>"
                            "<c><v>6</v></c><c><v>7</v></c><c><v>8</v></c></row>";
    std::string sheet = "<worksheet xmlns=\"" + ns + "spreadsheetml/2006/main\"><sheetData>";
    sheet.reserve(sheetBytes + row.size() + 64);
    while (sheet.size() < sheetBytes) sheet += row;
    sheet += "</sheetData></worksheet>";
    if (!zip->addBytes("xl/worksheets/sheet1.xml", std::move(sheet), t)) return false;
  }
  return zip->close().has_value();
}

// Sets the peak resident size to what is resident now; false where the kernel cannot.
inline bool resetPeakResident() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// The resident size now and its peak since the last reset, in KiB (-1 when unknown).
inline long residentKiB(const char* field = "VmRSS:") {
  std::string status = platform::readFile("/proc/self/status").value_or("");
  size_t at = status.find(field);
  return at == std::string::npos ? -1 : std::stol(status.substr(at + std::string(field).size()));
}
inline long peakResidentSinceResetKiB() { return residentKiB("VmHWM:"); }

}  // namespace velunor::document::testing
