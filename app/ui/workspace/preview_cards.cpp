// The preview cards: one page frame, a generic card, and the document cards that pull the visible
// text out of Office archives.
#include "app/ui/workspace/preview_cards.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "base/html.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "internal/document/xml.hpp"
#include "internal/document/xml_stream.hpp"
#include "internal/document/zip.hpp"

namespace velunor::ui {

using base::escapeHTML;
using base::fail;

namespace {

// Turns files into complete HTML pages, each drawn through one shared shell that embeds the style
// sheet. The Office builders open the ZIP archive, take out the visible text, escape it and wrap
// it in a document card; an archive that cannot be read fails the whole call, while one without
// text gives a card with a short notice. Word and slide parts are read whole and walked as a tree,
// sheets are streamed so that reading can stop early. For a workbook the rows come first, since
// they decide which shared strings are read at all.
constexpr size_t kMaxSheets = 4;
constexpr size_t kMaxSheetRows = 40;
// A preview row's cells and a cell's text, beyond which a sheet is not read into memory.
constexpr size_t kMaxRowCells = 256;
constexpr size_t kMaxCellText = 32 << 10;

// Goes into the page as a format argument, not as part of the format string, so its braces need no
// doubling. The class names must match those the builders below write into their markup.
constexpr std::string_view kStyle =
    "html,body{margin:0;min-height:100%;background:linear-gradient(180deg,#f8fafc 0%,#eef2ff 100%);color:#0f172a;"
    "font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif;}"
    ".shell{min-height:100vh;padding:24px;box-sizing:border-box;}"
    ".card{border-radius:24px;border:1px solid rgba(15,23,42,0.08);background:rgba(255,255,255,0.96);"
    "box-shadow:0 18px 48px rgba(15,23,42,0.08);overflow:hidden;}"
    ".header{display:flex;align-items:center;justify-content:space-between;gap:16px;padding:16px 20px;"
    "border-bottom:1px solid rgba(15,23,42,0.08);}"
    ".title{font-size:18px;font-weight:600;}"
    ".meta{font-size:12px;color:#64748b;}"
    ".content{padding:20px;}"
    ".deck-grid{display:grid;gap:16px;}"
    ".slide-card,.sheet-card{border-radius:20px;border:1px solid rgba(15,23,42,0.08);padding:18px;"
    "background:linear-gradient(180deg,#ffffff 0%,#f8fafc 100%);}"
    ".slide-card h2,.sheet-card h2{margin:0 0 12px;font-size:18px;}"
    ".slide-card ul{margin:0;padding-left:18px;}"
    ".doc-text{margin:0;white-space:pre-wrap;word-break:break-word;"
    "font:13px/1.6 ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;}"
    ".doc-copy{display:grid;gap:14px;}"
    ".doc-copy p{margin:0;line-height:1.7;}"
    "table{width:100%;border-collapse:collapse;font-size:13px;}"
    "th,td{border:1px solid #e2e8f0;padding:8px 10px;text-align:left;vertical-align:top;}"
    "th{background:#f1f5f9;font-weight:600;}"
    ".empty{color:#64748b;}";

// Whitespace-only text is kept: a run of one blank separates two words.
constexpr unsigned kXmlOptions = pugi::parse_default | pugi::parse_ws_pcdata;

// Cuts at the last colon, so "w:t" and "a:t" both give "t" and a name without a prefix is returned
// whole. The view points into the node's document and is valid only while that lives.
std::string_view localName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The element's own character data, without that of elements inside it.
std::string ownText(const pugi::xml_node& n) {
  std::string text;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  return text;
}


// Every element in document order; `visit` returns false to stay out of an element's inside,
// `leave` runs after it.
template <class Visit, class Leave>
void walkElements(const pugi::xml_node& n, Visit& visit, Leave& leave) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    // A false from visit skips the children but not the leave call below, so each visited element
    // gets exactly one leave.
    if (visit(c)) walkElements(c, visit, leave);
    leave(c);
  }
}

// What the archive has up to any break in it; a document that cannot be read at all is empty.
pugi::xml_document partialXml(std::string_view xml) {
  pugi::xml_document doc;
  (void)document::loadXml(doc, xml, kXmlOptions);
  return doc;
}

bool startsWithCaseAsWritten(std::string_view name, std::string_view prefix) {
  // The prefix is compared as written, only the extension ignores case: "ppt/slides/slide1.XML"
  // passes, "PPT/slides/slide1.xml" does not.
  return base::startsWith(name, prefix) && base::endsWith(base::toLowerAscii(name), ".xml");
}

std::string cardHeader(std::string_view title, std::string_view caption) {
  return fmt::format("<div class=\"header\"><div><div class=\"title\">{}</div><div class=\"meta\">{}</div></div></div>",
                     escapeHTML(title), escapeHTML(caption));
}

// A document card: the header with the path as caption, then the content in a div of `kind`.
std::string documentCard(std::string_view title, std::string_view path, std::string_view kind, std::string_view inner) {
  // kind and inner go in as they are: inner has to be finished markup whose text is already
  // escaped. Only title and path are escaped on the way.
  return previewHTMLShell(title, fmt::format("{}<div class=\"content\"><div class=\"{}\">{}</div></div>",
                                             cardHeader(title, path), kind, inner));
}

const std::string& sourceOr(const std::string& source, const std::string& path) { return source.empty() ? path : source; }

// A decimal integer at the start of the text: an optional sign and digits.
std::optional<long long> leadingInteger(std::string_view s) {
  // No blanks are skipped, so the caller trims first. For "-12ab" i is 1, digits stops at 3, the
  // two digits give 12 and the sign makes it -12.
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  size_t digits = i;
  while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
  // A lone sign or an empty text has no digits and gives nullopt. Eighteen digits reach at most
  // 999999999999999999, which fits a long long, so std::stoll cannot throw; longer numbers are
  // refused, leading zeros included in the count.
  if (digits == i || digits - i > 18) return std::nullopt;
  long long v = std::stoll(std::string(s.substr(i, digits - i)));
  return s[0] == '-' ? -v : v;
}

// A cell as read: its text, or for a shared string its index until the strings are read.
struct SheetCell {
  std::string text;
  // Set only for a usable index. text keeps the index as written then, and is what the preview
  // shows when no string is found for it.
  std::optional<size_t> shared;
};

// The first rows of a sheet, read as the entry inflates and no further: a sheet's size does not
// matter. Cells past a row's first kMaxRowCells and text past kMaxCellText are passed over.
// A sheet whose markup breaks before the rows shown is left out; nullopt then.
base::Result<std::optional<std::vector<std::vector<SheetCell>>>> readSheetRows(document::ZipReader& zip,
                                                                             const document::ZipEntry& e) {
  std::vector<std::vector<SheetCell>> rows;
  std::vector<SheetCell> row;
  bool inData = false, inRow = false, inCell = false, inValue = false, inInline = false, inRun = false, inText = false;
  std::string type, value, inlineText;
  auto add = [](std::string& to, std::string_view text) {
    if (to.size() < kMaxCellText) to.append(text.substr(0, kMaxCellText - to.size()));
  };
  document::XmlEvents ev;
  // The flags stand for the elements now open, and those below sheetData are set only inside their
  // parent: a c outside a row or a v outside a cell changes nothing.
  ev.start = [&](std::string_view name, const document::XmlEvents::Attributes& attrs) {
    if (name == "sheetData") {
      inData = true;
    } else if (inData && name == "row") {
      inRow = true;
      // row was moved from when the previous row was stored, so it has to be emptied before cells
      // are added again.
      row.clear();
    } else if (inRow && name == "c") {
      inCell = true;
      // A cell may lack a type or a value; without this it would take over those of the cell
      // before it.
      type.clear();
      value.clear();
      inlineText.clear();
      for (const auto& [k, v] : attrs)
        if (k == "t") type = v;
    } else if (inCell && name == "v") {
      inValue = true;
    } else if (inCell && name == "is") {
      inInline = true;
    } else if (inInline && name == "r") {
      // Marks a run inside an inline string. A t within it does not set inText, so an inline
      // string's text comes from its t elements outside runs.
      inRun = true;
    } else if (inInline && !inRun && name == "t") {
      inText = true;
    }
    return true;
  };
  ev.text = [&](std::string_view text) {
    if (inValue) add(value, text);
    if (inText) add(inlineText, text);
    return true;
  };
  ev.end = [&](std::string_view name) {
    if (name == "v") {
      inValue = false;
    } else if (name == "t") {
      inText = false;
    } else if (name == "r" && inInline) {
      inRun = false;
    } else if (name == "is") {
      inInline = false;
    } else if (name == "c" && inCell) {
      inCell = false;
      if (row.size() >= kMaxRowCells) return true;
      SheetCell cell{base::trim(value), std::nullopt};
      if (type == "s") {
        if (auto index = leadingInteger(cell.text); index && *index >= 0) cell.shared = static_cast<size_t>(*index);
      } else if (type == "inlineStr") {
        cell.text = base::trim(inlineText);
      }
      row.push_back(std::move(cell));
    } else if (name == "row" && inRow) {
      inRow = false;
      if (!row.empty()) rows.push_back(std::move(row));
      // False ends the streaming: after the 39th kept row 39 < 40 goes on, after the 40th it
      // stops.
      return rows.size() < kMaxSheetRows;
    } else if (name == "sheetData") {
      return false;
    }
    return true;
  };
  auto read = document::streamXmlEntry(zip, e, std::move(ev));
  // Broken markup gives up this one sheet and the caller goes on with the next; another failure,
  // such as one from reading the archive, is passed up and ends the whole preview.
  if (!read && read.error().is(base::ErrorKind::Parse)) return std::nullopt;
  if (!read) return std::unexpected(read.error());
  return rows;
}

// The shared strings of the indexes wanted, read up to the last of them.
base::Result<std::map<size_t, std::string>> readSharedStrings(document::ZipReader& zip, const document::ZipEntry& e,
                                                              const std::set<size_t>& wanted) {
  std::map<size_t, std::string> out;
  // Without this the rbegin below would be read from an empty set, which is undefined; it also
  // spares opening the entry when no cell refers to a string.
  if (wanted.empty()) return out;
  const size_t last = *wanted.rbegin();
  size_t index = 0;
  std::vector<std::string> path;  // elements open inside the current item
  bool inItem = false;
  std::string direct, runs;
  document::XmlEvents ev;
  ev.start = [&](std::string_view name, const document::XmlEvents::Attributes&) {
    if (!inItem) {
      if (name == "si") {
        inItem = true;
        path.clear();
        direct.clear();
        runs.clear();
      }
      return true;
    }
    path.emplace_back(name);
    return true;
  };
  ev.text = [&](std::string_view text) {
    if (!inItem) return true;
    // Only a t directly in the item and a t directly in an r count. Text elsewhere, such as a t
    // under rPh, is left out.
    const bool ownText = path.size() == 1 && path[0] == "t";
    const bool runText = path.size() == 2 && path[0] == "r" && path[1] == "t";
    if (!ownText && !runText) return true;
    std::string& to = ownText ? direct : runs;
    if (to.size() < kMaxCellText) to.append(text.substr(0, kMaxCellText - to.size()));
    return true;
  };
  ev.end = [&](std::string_view name) {
    if (!inItem) return true;
    if (!path.empty()) {
      path.pop_back();
      return true;
    }
    if (name != "si") return true;
    inItem = false;
    // A blank direct text is dropped, so " " followed by a run "runs only" gives "runs only";
    // otherwise the direct text stands before the runs.
    if (wanted.count(index)) out[index] = (base::isBlank(direct) ? std::string() : direct) + runs;
    // index is the number of the item just closed and moves on for each item, wanted or not. With
    // 0 and 2 wanted, items 0 and 1 give true and item 2 gives 2 < 2, which stops the reading.
    return index++ < last;
  };
  auto read = document::streamXmlEntry(zip, e, std::move(ev));
  // Broken markup is no failure here: strings finished before the break are returned, and cells
  // that point past it show their index.
  if (!read && !read.error().is(base::ErrorKind::Parse)) return std::unexpected(read.error());
  return out;
}

}  // namespace

std::string previewHTMLShell(std::string_view title, std::string_view body) {
  return fmt::format(
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"><title>{}</title><style>{}</style>"
      "</head><body><div class=\"shell\"><div class=\"card\">{}</div></div></body></html>",
      escapeHTML(title), kStyle, body);
}

std::string buildPreviewCard(std::string_view title, std::string_view caption, std::string_view content) {
  return previewHTMLShell(title, cardHeader(title, caption) + "<div class=\"content\">" + std::string(content) + "</div>");
}

std::string buildTextFilePreviewHTML(std::string_view path, std::string_view text) {
  return buildPreviewCard(base::path::base(path), path, "<pre class=\"doc-text\">" + escapeHTML(text) + "</pre>");
}

std::string binaryPreviewCard(std::string_view path) {
  return buildPreviewCard(
      base::path::base(path), path,
      "<div class=\"empty\">This file is available, but it does not have an inline renderer yet in Velunor preview.</div>");
}

base::Result<std::map<std::string, std::string>> readZipEntries(const std::string& path,
                                                                const std::function<bool(std::string_view)>& wanted) {
  auto zip = document::ZipReader::open(path);
  if (!zip) return fail(zip.error());
  std::map<std::string, std::string> out;
  for (const auto& entry : zip->entries()) {
    if (entry.isDir || !wanted(entry.name)) continue;
    auto data = zip->readAll(entry);
    if (!data) return fail(data.error());
    // emplace keeps the first of two entries with the same name.
    out.emplace(entry.name, std::move(*data));
  }
  return out;
}

std::vector<std::string> xmlTextRuns(std::string_view xml) {
  std::vector<std::string> runs;
  auto doc = partialXml(xml);
  auto visit = [&](const pugi::xml_node& n) {
    if (localName(n) != "t") return true;
    if (std::string text = base::trim(ownText(n)); !text.empty()) runs.push_back(std::move(text));
    return false;
  };
  auto leave = [](const pugi::xml_node&) {};
  walkElements(doc, visit, leave);
  return runs;
}

std::vector<std::string> extractDocxParagraphs(std::string_view xml) {
  std::vector<std::string> paragraphs;
  std::string buf;
  bool open = false;
  auto flush = [&] {
    // Trimming happens on the joined paragraph, not on each piece, which is why a blank run
    // between "Hello" and "world" survives and a paragraph of blanks alone vanishes.
    if (std::string text = base::trim(buf); !text.empty()) paragraphs.push_back(std::move(text));
    buf.clear();
  };
  auto doc = partialXml(xml);
  auto visit = [&](const pugi::xml_node& n) {
    std::string_view name = localName(n);
    if (name == "p") {
      if (open) flush();
      open = true;
    } else if (name == "t") {
      buf += ownText(n);
      return false;
    } else if (name == "br") {
      buf += '\n';
    } else if (name == "tab") {
      buf += '\t';
    }
    return true;
  };
  auto leave = [&](const pugi::xml_node& n) {
    if (localName(n) == "p" && open) {
      flush();
      open = false;
    }
  };
  walkElements(doc, visit, leave);
  // Takes text that no closing p has flushed, for instance a t outside a paragraph; with nothing
  // left over it adds nothing.
  flush();
  return paragraphs;
}

base::Result<std::vector<previewSlide>> extractPPTXSlides(const std::string& path) {
  // The map keeps the names in byte order.
  auto entries = readZipEntries(path, [](std::string_view n) { return startsWithCaseAsWritten(n, "ppt/slides/slide"); });
  if (!entries) return fail(entries.error());
  std::vector<previewSlide> slides;
  for (const auto& [name, xml] : *entries) {
    auto runs = xmlTextRuns(xml);
    // A slide without text gets no entry, so positions in the result need not match the numbers in
    // the entry names.
    if (runs.empty()) continue;
    previewSlide slide{runs.front(), {}};
    std::set<std::string> seen;
    // The first run is the title and is not put into seen, so a body line equal to it is still
    // listed once: Title, point, Title, point gives the body point, Title.
    for (size_t i = 1; i < runs.size(); ++i)
      if (seen.insert(runs[i]).second) slide.body.push_back(runs[i]);
    slides.push_back(std::move(slide));
  }
  return slides;
}

base::Result<std::vector<previewSheet>> extractXLSXSheets(const std::string& path) {
  auto zip = document::ZipReader::open(path);
  if (!zip) return fail(zip.error());
  std::vector<const document::ZipEntry*> sheetEntries;
  for (const auto& e : zip->entries())
    if (!e.isDir && startsWithCaseAsWritten(e.name, "xl/worksheets/sheet")) sheetEntries.push_back(&e);
  // Byte order of the whole name puts sheet10.xml before sheet2.xml, and it decides which sheets
  // fall under the limit.
  std::sort(sheetEntries.begin(), sheetEntries.end(), [](auto* a, auto* b) { return a->name < b->name; });
  // Only the sheets shown are read, each up to the rows shown, then the strings they use.
  std::vector<std::pair<std::string, std::vector<std::vector<SheetCell>>>> read;
  std::set<size_t> wanted;
  for (const auto* e : sheetEntries) {
    // Counts sheets read with success, so a skipped broken one leaves its place to the next.
    if (read.size() >= kMaxSheets) break;
    auto rows = readSheetRows(*zip, *e);
    if (!rows) return fail(rows.error());
    if (!*rows) continue;
    for (const auto& row : **rows)
      for (const auto& cell : row)
        if (cell.shared) wanted.insert(*cell.shared);
    read.emplace_back(base::path::base(e->name), std::move(**rows));
  }
  // Stays empty when the workbook has no such entry; cells then show their index as text.
  std::map<size_t, std::string> shared;
  if (const auto* entry = zip->find("xl/sharedStrings.xml")) {
    auto strings = readSharedStrings(*zip, *entry, wanted);
    if (!strings) return fail(strings.error());
    shared = std::move(*strings);
  }
  std::vector<previewSheet> sheets;
  for (auto& [name, rows] : read) {
    previewSheet sheet{name, {}};
    for (auto& row : rows) {
      std::vector<std::string> cells;
      for (auto& cell : row) {
        if (cell.shared) {
          if (auto it = shared.find(*cell.shared); it != shared.end()) cell.text = it->second;
        }
        // Shared strings arrive untrimmed, unlike the other cells, so the trim is needed here.
        cells.push_back(base::trim(cell.text));
      }
      sheet.Rows.push_back(std::move(cells));
    }
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

base::Result<std::string> buildDOCXPreviewHTML(const std::string& path, const std::string& source) {
  auto entries = readZipEntries(sourceOr(source, path), [](std::string_view n) { return n == "word/document.xml"; });
  if (!entries) return fail(entries.error());
  auto it = entries->find("word/document.xml");
  // A missing entry is treated like an empty document and leads to the notice below, not to an
  // error. The view points into entries, which outlives the call.
  auto paragraphs = extractDocxParagraphs(it == entries->end() ? std::string_view() : std::string_view(it->second));
  std::string copy;
  for (const auto& p : paragraphs) copy += "<p>" + escapeHTML(p) + "</p>";
  if (paragraphs.empty()) copy = "<div class=\"empty\">No document text could be extracted from this file yet.</div>";
  return documentCard("Document preview", path, "doc-copy", copy);
}

base::Result<std::string> buildPPTXPreviewHTML(const std::string& path, const std::string& source) {
  auto slides = extractPPTXSlides(sourceOr(source, path));
  if (!slides) return fail(slides.error());
  std::string grid;
  for (size_t i = 0; i < slides->size(); ++i) {
    const previewSlide& s = (*slides)[i];
    // The number is the card's position, not the one in the entry name, so skipped slides leave no
    // gap.
    grid += fmt::format("<section class=\"slide-card\"><div class=\"meta\">Slide {}</div><h2>{}</h2>", i + 1,
                        escapeHTML(s.title));
    if (s.body.empty()) {
      grid += "<div class=\"empty\">No additional slide notes found.</div>";
    } else {
      grid += "<ul>";
      for (const auto& line : s.body) grid += "<li>" + escapeHTML(line) + "</li>";
      grid += "</ul>";
    }
    grid += "</section>";
  }
  if (slides->empty()) grid = "<div class=\"empty\">No slide text could be extracted from this presentation yet.</div>";
  return documentCard("Presentation preview", path, "deck-grid", grid);
}

base::Result<std::string> buildXLSXPreviewHTML(const std::string& path, const std::string& source) {
  auto sheets = extractXLSXSheets(sourceOr(source, path));
  if (!sheets) return fail(sheets.error());
  std::string grid;
  for (const auto& sheet : *sheets) {
    grid += "<section class=\"sheet-card\"><h2>" + escapeHTML(sheet.Name) + "</h2>";
    if (sheet.Rows.empty()) {
      // The section is closed here because continue passes over the closing tags at the end of the
      // loop.
      grid += "<div class=\"empty\">This sheet is empty.</div></section>";
      continue;
    }
    grid += "<div style=\"overflow:auto\"><table>";
    for (size_t r = 0; r < sheet.Rows.size(); ++r) {
      // The first kept row is drawn as the header whatever it holds.
      const char* cell = r == 0 ? "th" : "td";
      grid += "<tr>";
      // The tag name is used twice by position, so opening and closing tag agree. Rows may differ
      // in length; no cells are added to fill them.
      for (const auto& text : sheet.Rows[r]) grid += fmt::format("<{0}>{1}</{0}>", cell, escapeHTML(text));
      grid += "</tr>";
    }
    grid += "</table></div></section>";
  }
  if (sheets->empty()) grid = "<div class=\"empty\">No sheet data could be extracted from this workbook yet.</div>";
  return documentCard("Spreadsheet preview", path, "deck-grid", grid);
}

}  // namespace velunor::ui
