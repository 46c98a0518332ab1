/*
 * Turns uploaded files into text sections and appends them to the stored learning profile. The
 * route decodes the request, converts each file to text, cuts long text and has a section built
 * from it; the section builder adds headings and themes found in that same cut text. Headings come
 * from single lines, themes from counting tokens and short runs of them. Nothing is stored until
 * every file has passed, and the final append happens inside one configuration update.
 */
#include "app/ui/chat/learning_import.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "app/ui/chat/attachment_text.hpp"
#include "app/ui/chat/chat_routes.hpp"
#include "app/ui/chat/offline_brain_learning.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/provider_config.hpp"
#include "app/ui/public_config.hpp"
#include "app/ui/server.hpp"
#include "app/ui/tables.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::ui {

namespace {

constexpr size_t kMaxHeadings = 6;
constexpr size_t kMaxHighlights = 6;
// Measured in bytes after trimming; a longer line is passed over, not shortened.
constexpr size_t kMaxHeadingBytes = 100;

struct uploadedFile {
  std::string Filename;
  std::string Data;
};

// A missing "files" gives an empty list, which the route refuses just like an empty array. A null
// entry becomes a file with blank name and data, which the route skips; an entry of another wrong
// type fails the whole request.
base::Result<std::vector<uploadedFile>> decodeImportRequest(std::string_view body) {
  auto j = base::json::parseOrdered(body);
  if (!j) return base::fail(j.error());
  constexpr std::string_view rec = "importRequest";
  if (!j->is_object())
    return base::fail(fmt::format("cannot read importRequest: expected object, got {}", base::json::typeName(*j)),
                      base::ErrorKind::Parse);
  std::vector<uploadedFile> files;
  const auto* list = base::json::member(*j, "files");
  if (!list) return files;
  if (!list->is_array()) return base::fail(base::json::memberTypeError(rec, "files", "array", *list));
  for (const auto& f : *list) {
    uploadedFile u;
    if (!f.is_null()) {
      if (!f.is_object()) return base::fail(base::json::memberTypeError(rec, "files", "object", f));
      if (auto r = base::json::readString(f, "uploadedFile", "filename", u.Filename); !r) return base::fail(r.error());
      if (auto r = base::json::readString(f, "uploadedFile", "data", u.Data); !r) return base::fail(r.error());
    }
    files.push_back(std::move(u));
  }
  return files;
}

// The digit check comes first because from_chars would accept a leading minus. A number too large
// for int64 gives an error code and so counts as text: "2024" is true, twenty nines are false.
bool isDecimalInt64(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size();
}

bool isLongFormExtension(std::string_view ext) {
  return ext == ".pdf" || ext == ".docx" || ext == ".epub" || ext == ".pptx" || ext == ".xlsx";
}

}  // namespace

std::vector<std::string> tokenizeLearningImportText(std::string_view text) {
  // A byte that is not UTF-8 matches neither class and so ends a token like any other separator.
  static const RE2 word(R"(([\pL\pN]+))");
  std::vector<std::string> out;
  re2::StringPiece in(text.data(), text.size());
  std::string tok;
  while (RE2::FindAndConsume(&in, word, &tok)) {
    std::string t = base::toLowerUnicode(base::trimSpace(tok));
    // The length is in bytes, not characters: "was" is dropped at three, while two Arabic digits
    // take four bytes and stay. Lower-casing has to come first, since the stop words are looked up
    // in that form.
    if (t.size() < 4 || learningImportStopWords.contains(t) || isDecimalInt64(t)) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> extractLearningImportHeadings(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& raw : base::split(text, "\n")) {
    const std::string line = base::trim(raw);
    if (line.empty() || line.size() > kMaxHeadingBytes) continue;
    const std::string lower = base::toLowerUnicode(line);
    // The prefixes end in a space and the line is already trimmed, so "section" alone is no
    // heading, nor is "chapters of life".
    const bool heading = lower.starts_with("chapter ") || lower.starts_with("part ") || lower.starts_with("section ") ||
                         lower.starts_with("appendix ") || line.ends_with(':');
    if (!heading) continue;
    std::string_view h = line;
    // Just one colon goes: "Notes::" becomes "Notes:", and a lone ":" becomes empty and is dropped
    // below.
    if (h.ends_with(':')) h.remove_suffix(1);
    std::string name = base::trim(h);
    // Duplicates are compared after the colon is removed and with their case, so "Intro:" and
    // "INTRO:" both stay.
    if (name.empty() || std::find(out.begin(), out.end(), name) != out.end()) continue;
    out.push_back(std::move(name));
    if (out.size() == kMaxHeadings) break;
  }
  return out;
}

std::vector<std::string> extractLearningImportHighlights(std::string_view text) {
  const auto tokens = tokenizeLearningImportText(text);
  std::map<std::string, int> counts;
  // Runs are built from the filtered tokens, so words on either side of a dropped word or a
  // sentence end count as neighbours. "Budget budget planning. Budget planning" gives budget 3,
  // planning 2 and "budget planning" 2, while the other runs occur once.
  for (size_t i = 0; i < tokens.size(); ++i) {
    counts[tokens[i]]++;
    if (i + 1 < tokens.size()) counts[tokens[i] + " " + tokens[i + 1]]++;
    if (i + 2 < tokens.size()) counts[tokens[i] + " " + tokens[i + 1] + " " + tokens[i + 2]]++;
  }
  auto out = repeatedByCount(counts, kMaxHighlights);
  for (auto& s : out) s = base::trim(s);
  return out;
}

// Headings and themes are left out when none are found, but the reference text is always the last
// block.
std::string buildLearningImportSection(std::string_view filename, std::string_view text) {
  std::vector<std::string> blocks = {
      fmt::format("Imported learning reference from {}:", filename),
      fmt::format("Source type: {}", isLongFormExtension(attachmentExtension(filename)) ? "book or long-form reference"
                                                                                       : "reference document"),
      "Use this material as reusable background knowledge for later tasks, not just as a one-off chat attachment.",
  };
  if (auto headings = extractLearningImportHeadings(text); !headings.empty())
    blocks.push_back("Detected structure:\n- " + base::join(headings, "\n- "));
  if (auto themes = extractLearningImportHighlights(text); !themes.empty())
    blocks.push_back("Key themes:\n- " + base::join(themes, "\n- "));
  blocks.push_back("Reference text:\n" + std::string(text));
  return base::join(blocks, "\n\n");
}

base::Result<> velunorImportLearningProfile(Server& s, http::ResponseWriter& w, http::Request& r) {
  auto body = r.readBody();
  if (!body) return base::fail(body.error().wrap("invalid request body"));
  auto files = decodeImportRequest(*body);
  if (!files) return base::fail(files.error().wrap("invalid request body"));
  if (files->empty()) return base::fail("at least one file is required");
  // The loaded value is not used; an unreadable configuration just ends the request before any
  // file is decoded.
  if (auto cfg = loadVelunorConfig(s); !cfg) return base::fail(cfg.error());

  // Every file is decoded and read before anything is stored: one bad file leaves the profile as it was.
  std::vector<std::string> sections;
  std::vector<std::string> names;
  for (const auto& f : *files) {
    const std::string name = base::trim(f.Filename);
    const std::string data = base::trim(f.Data);
    // A blank name or blank data skips the file quietly, unlike data that does not decode, which
    // fails the import.
    if (name.empty() || data.empty()) continue;
    auto bytes = base::base64::decode(data);
    if (!bytes) return base::fail(bytes.error().wrap(fmt::format("decode {}", name)));
    std::string text = base::trim(convertBytesToText(*bytes, name));
    if (text.empty()) continue;
    // The limit covers the text without the marker, so a cut text can end up longer than the limit
    // by the marker's length. Cutting on a UTF-8 boundary keeps the last character whole, and
    // trimming again removes white space the cut may have exposed.
    if (text.size() > kLearningImportTextBytes)
      text = base::trim(base::utf8Prefix(text, kLearningImportTextBytes)) + std::string(kLearningImportTruncated);
    names.push_back(name);
    sections.push_back(buildLearningImportSection(name, text));
  }
  if (sections.empty()) return base::fail("no readable text could be imported from the selected files");
  const std::string joined = base::trim(base::join(sections, "\n\n"));

  // Appended to the profile as stored at this moment, so that a change saved by another request
  // since the load above is kept.
  auto saved = s.Store.UpdateVelunorConfig([&](store::VelunorConfig& cfg) -> base::Result<> {
    // Computed inside the update from the configuration passed in; using the copy loaded earlier
    // would overwrite a profile saved meanwhile.
    const std::string old = base::trim(cfg.LearningProfile);
    cfg.LearningProfile = old.empty() ? joined : base::trim(old + "\n\n" + joined);
    cfg.ImportedLearningSources.insert(cfg.ImportedLearningSources.end(), names.begin(), names.end());
    return {};
  });
  if (!saved) return base::fail(saved.error().wrap("failed to save Velunor config"));

  // Read back after saving, so the answer shows the configuration as the store holds it, in its
  // public form.
  auto reloaded = s.Store.VelunorConfig();
  if (reloaded.Error) return base::fail(reloaded.Error->wrap("failed to reload Velunor config"));
  return writeJSON(w, store::toJson(publicVelunorConfig(reloaded.Config)));
}

}  // namespace velunor::ui
