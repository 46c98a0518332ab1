/*
 * Turns the bytes of an attachment into text that can be put before a model. convertBytesToText
 * chooses by file extension: PDF, EPUB and Office files go to their extractors, known binary types
 * become a short note, and the rest is passed through if it is valid UTF-8. Extractors report
 * faults as results, and convertBytesToText turns a fault or a blank text into a bracketed note,
 * so its caller gets a string either way. EPUB and Office files are both ZIP packages and are
 * opened under the same size limits.
 */
#include "app/ui/chat/attachment_text.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "app/ui/tables.hpp"
#include "base/html_entities.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "internal/document/pdf.hpp"
#include "internal/document/xml.hpp"
#include "internal/document/xml_stream.hpp"

namespace velunor::ui {

namespace {

// Matched exactly against the result of attachmentExtension, so entries need the leading dot and
// lower case. A listed type is answered with a note without looking at its bytes, which is why
// .svg gives no text although it is XML.
constexpr std::array<std::string_view, 25> kBinaryExtensions = {
    ".zip", ".tar", ".gz",  ".rar", ".jpg", ".jpeg", ".png", ".gif", ".bmp", ".svg", ".ico", ".mp3",  ".mp4",
    ".avi", ".mov", ".wmv", ".flv", ".webm", ".exe", ".dll", ".so",  ".dylib", ".app", ".dmg", ".pkg"};

// The last path element, in its own letter case.
std::string entryBaseName(std::string_view name) {
  // Both kinds of slash count as separators. A name that ends in one gives an empty string.
  size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// Reads the entries the filter picks, in package order. A cap that an entry passes fails the whole
// package; any other entry that cannot be read is passed over.
base::Result<std::vector<std::pair<std::string, std::string>>> readEntries(
    std::string_view data, const std::function<bool(std::string_view)>& wanted) {
  // The data is only a view, so the reader is given a string of its own.
  auto reader = document::ZipReader::openBytes(std::string(data), attachmentZipLimits());
  if (!reader) return base::fail(reader.error().wrap("open zip container"));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : reader->entries()) {
    if (e.isDir || !wanted(e.name)) continue;
    auto bytes = reader->readAll(e);
    if (!bytes) {
      if (bytes.error().is(base::ErrorKind::InvalidArgument)) return std::unexpected(bytes.error());
      continue;
    }
    out.emplace_back(e.name, std::move(*bytes));
  }
  return out;
}

// The text kept from one Office document, far past any model's context: the rest is not read.
constexpr size_t kMaxOfficeText = 8 << 20;

// The size is that of the whole attachment, not of the part that failed.
std::string note(std::string_view kind, size_t size, const base::Error& err) {
  return fmt::format("[{} file - {} bytes - failed to extract text: {}]", kind, size, err.message());
}

}  // namespace

document::ZipLimits attachmentZipLimits() {
  auto limits = document::defaultZipLimits();
  // Document parts are text; a part this large is a bomb, not a document.
  limits.maxEntryBytes = std::min<uint64_t>(limits.maxEntryBytes, 64ull << 20);
  // Taking the smaller value means these caps can only tighten the defaults. The total leaves room
  // for four entries of the largest size, 4 x 64 MiB.
  limits.maxTotalBytes = std::min<uint64_t>(limits.maxTotalBytes, 256ull << 20);
  return limits;
}

// Returns the part from the last dot on, dot included and in lower case: "a.tar.GZ" gives ".gz". A
// slash after the last dot means the dot belongs to a folder, so "v1.2/readme" gives an empty
// string.
std::string attachmentExtension(std::string_view filename) {
  size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (filename.find_first_of("/\\", dot) != std::string_view::npos) return {};
  return base::toLowerUnicode(filename.substr(dot));
}

base::Result<std::string> extractPDFText(std::string_view data) {
  auto pages = document::pdfPageTexts(data);
  if (!pages) return base::fail(pages.error().wrap("failed to create PDF reader"));
  std::string out;
  bool first = true;
  for (size_t i = 0; i < pages->size(); ++i) {
    // The extractor ends a page with a form feed; the page line says it here, and a model or the
    // page would show the control character as a glyph.
    std::string text = (*pages)[i];
    std::replace(text.begin(), text.end(), '\f', '\n');
    // On a page of nothing but blanks the search finds no position, and npos + 1 wraps to 0, so
    // the whole text is erased.
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    if (base::isBlank(text)) continue;
    // The number is the page's place in the document, so skipped blank pages still count: with
    // text on pages 1 and 3, the second block is headed "Page 3". The first block gets no heading,
    // whichever page it came from.
    if (!first) out += fmt::format("\n\n--- Page {} ---\n", i + 1);
    out += text;
    first = false;
  }
  return out;
}

// Gathers the text and CDATA nodes in document order, each trimmed, and joins them with single
// spaces.
std::string extractXMLText(std::string_view data) {
  pugi::xml_document doc;
  (void)document::loadXml(doc, data, pugi::parse_default | pugi::parse_cdata);  // a fault keeps what came before
  std::vector<std::string> parts;
  struct Walker : pugi::xml_tree_walker {
    std::vector<std::string>* parts;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        auto t = base::trim(node.value());
        if (!t.empty()) parts->push_back(std::move(t));
      }
      // Returning false would end the walk at this node.
      return true;
    }
  } walker;
  walker.parts = &parts;
  doc.traverse(walker);
  return base::trim(base::join(parts, " "));
}

// Picks the parts by the start of their names, so "word/header" also covers header1.xml and
// header2.xml. Another extension leaves the list empty, no part matches, and the result is an
// empty text, not an error.
base::Result<std::string> extractOpenXMLText(std::string_view data, std::string_view extension) {
  std::vector<std::string_view> prefixes;
  if (extension == ".docx") {
    prefixes = {"word/document.xml", "word/header", "word/footer", "word/footnotes.xml", "word/endnotes.xml"};
  } else if (extension == ".pptx") {
    prefixes = {"ppt/slides/slide"};
  } else if (extension == ".xlsx") {
    prefixes = {"xl/sharedstrings.xml", "xl/worksheets/sheet", "xl/workbook.xml"};
  }
  auto reader = document::ZipReader::openBytes(std::string(data), attachmentZipLimits());
  if (!reader) return base::fail(reader.error().wrap("open zip container"));
  // Parts are streamed, never held whole: what a part inflates to costs only the text kept.
  std::vector<std::string> blocks;
  // Counted across all parts, so the cap holds for the document and not for each part. The
  // separating blank is counted too.
  size_t kept = 0;
  for (const auto& e : reader->entries()) {
    const std::string lower = base::toLowerUnicode(base::trimSpace(e.name));
    if (e.isDir || std::none_of(prefixes.begin(), prefixes.end(),
                                [&](std::string_view p) { return base::startsWith(lower, base::toLowerAscii(p)); }))
      continue;
    if (kept >= kMaxOfficeText) break;
    std::string text, run;
    // Ends a run of text at each tag, so the texts of neighbouring elements are set apart by one
    // blank: "a" and "b" give "a b". The result says whether there is still room under the cap.
    auto flush = [&] {
      if (auto t = base::trimSpace(run); !t.empty()) {
        if (!text.empty()) text.push_back(' ');
        text.append(t);
        kept += t.size() + 1;
      }
      run.clear();
      return kept < kMaxOfficeText;
    };
    document::XmlEvents ev;
    ev.start = [&](std::string_view, const document::XmlEvents::Attributes&) { return flush(); };
    ev.end = [&](std::string_view) { return flush(); };
    // Text may arrive in pieces, so it is collected until the next tag. A run that reaches the cap
    // without meeting a tag is flushed at once, which keeps the buffer bounded.
    ev.text = [&](std::string_view t) {
      run.append(t.substr(0, std::min(t.size(), kMaxOfficeText)));
      return run.size() < kMaxOfficeText || flush();
    };
    auto read = document::streamXmlEntry(*reader, e, std::move(ev));
    // A part past a cap fails the whole package; any other fault keeps the text before it.
    if (!read && read.error().is(base::ErrorKind::InvalidArgument)) return std::unexpected(read.error());
    // Saves the text gathered since the last tag when reading stopped early on a fault.
    flush();
    if (!text.empty()) blocks.push_back("[" + entryBaseName(e.name) + "]\n" + text);
  }
  return base::trim(base::join(blocks, "\n\n"));
}

// Reads the markup entries in package order, strips each one and heads it with its file name.
// Entries without text leave no heading behind.
base::Result<std::string> extractEPUBText(std::string_view data) {
  auto entries = readEntries(data, [](std::string_view name) {
    auto ext = attachmentExtension(base::toLowerUnicode(base::trimSpace(name)));
    return ext == ".htm" || ext == ".html" || ext == ".xhtml" || ext == ".xml";
  });
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> blocks;
  for (const auto& [name, bytes] : *entries) {
    auto text = stripMarkupText(bytes);
    if (!text.empty()) blocks.push_back("[" + entryBaseName(name) + "]\n" + text);
  }
  return base::trim(base::join(blocks, "\n\n"));
}

std::string stripMarkupText(std::string_view html) {
  std::string text(html);
  // Block tags go first, because the general pattern below would turn them into blanks and the
  // line breaks would be lost.
  RE2::GlobalReplace(&text, blockTagPattern, "\n");
  RE2::GlobalReplace(&text, anyTagPattern, " ");
  // Entities are decoded after the tags are gone, so an escaped less-than sign stays in the text
  // and is not taken for the start of a tag.
  text = base::decodeHTMLEntities(text);
  std::vector<std::string> lines;
  // Runs of blanks shrink to one within each line, while the line breaks made from block tags
  // stay.
  for (auto line : base::split(text, "\n")) lines.push_back(base::join(
      [&] {
        std::vector<std::string> words;
        for (auto w : base::fields(line)) words.emplace_back(w);
        return words;
      }(),
      " "));
  return base::trim(base::join(lines, "\n"));
}

std::string convertBytesToText(std::string_view data, std::string_view filename) {
  const std::string ext = attachmentExtension(filename);
  const size_t size = data.size();
  // Puts the three outcomes of an extractor in order: a fault gives the error note, a blank text
  // the empty note, and otherwise the text itself is returned unchanged.
  auto withNotes = [&](std::string_view kind, const base::Result<std::string>& got, std::string emptyNote) {
    if (!got) return note(kind, size, got.error());
    if (base::isBlank(*got)) return emptyNote;
    return *got;
  };
  if (ext == ".pdf")
    return withNotes("PDF", extractPDFText(data), fmt::format("[PDF file - {} bytes - no text content found]", size));
  if (ext == ".epub")
    return withNotes("EPUB", extractEPUBText(data), fmt::format("[EPUB file - {} bytes - no text content found]", size));
  if (ext == ".docx" || ext == ".pptx" || ext == ".xlsx")
    return withNotes("Office", extractOpenXMLText(data, ext),
                     fmt::format("[Office file of type {} - {} bytes - no readable text found]", ext, size));
  if (std::find(kBinaryExtensions.begin(), kBinaryExtensions.end(), ext) != kBinaryExtensions.end())
    return fmt::format("[Binary file of type {} - {} bytes]", ext, size);
  // Reached by files with an unlisted extension or none, so here the content decides: valid UTF-8
  // is returned as it is, without a cap on its length.
  if (!base::validUtf8(data)) return fmt::format("[Binary file - {} bytes - not valid UTF-8]", size);
  return std::string(data);
}

}  // namespace velunor::ui
