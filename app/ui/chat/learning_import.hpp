#pragma once
// Learning import: each posted file's text becomes one learning section (source, detected outline,
// key themes, the text itself) appended to the learning profile of the live configuration, and
// its name is recorded as an imported source (Server::velunorImportLearningProfile is the route).
#include <string>
#include <string_view>
#include <vector>

namespace velunor::ui {

// What one file may add to the profile, in bytes of its text.
inline constexpr size_t kLearningImportTextBytes = 24000;
inline constexpr std::string_view kLearningImportTruncated = "\n\n[Imported text truncated for profile memory.]";

std::string buildLearningImportSection(std::string_view filename, std::string_view text);
// Up to six outline lines: "Chapter …", "Part …", "Section …", "Appendix …" or a short line ending
// in ":" (that colon dropped).
std::vector<std::string> extractLearningImportHeadings(std::string_view text);
// Up to six words and two- and three-word runs that occur at least twice, most frequent first.
std::vector<std::string> extractLearningImportHighlights(std::string_view text);
// Lower-cased runs of letters and numbers of any script, without short words, stop words and
// plain integers.
std::vector<std::string> tokenizeLearningImportText(std::string_view text);

}  // namespace velunor::ui
