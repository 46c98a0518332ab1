/*
 * Finds the user's notes file and turns it into a system message. memPalaceSystemMessage drives
 * the rest: it resolves the folder and the wing from the settings, looks for a file, reads it and
 * wraps the text. Lookup and reading return errors, but the message function turns each outcome
 * into a sentence for the model, so a failure here does not stop a chat request. Nothing is
 * cached, so each call looks at the disk again.
 */
#include "app/ui/chat/mempalace.hpp"


#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "app/store/settings.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::ui {

namespace {

// Folds a failed lookup and a blank home into one empty string, so callers have a single case to
// test.
std::string knownHome() {
  auto home = platform::homeDir();
  if (!home || base::isBlank(*home)) return {};
  return *home;
}

// Whether the path names something that is not a folder (links followed); a missing path is false.
bool isNonFolder(const std::string& path) {
  // Any status error gives false, so a candidate that cannot be inspected is skipped instead of
  // ending the search.
  auto st = platform::fileStatus(path);
  return st && !st->isDir;
}

}  // namespace

// Only the "~" itself is replaced, with no lookup of user names: "~notes" becomes "notes" in the
// home folder. When the home is unknown, the path keeps its "~".
std::string expandHomePath(std::string_view path) {
  std::string p = base::trim(path);
  if (base::startsWith(p, "~")) {
    auto home = knownHome();
    if (!home.empty()) return base::path::join(home, p.substr(1));
  }
  return p;
}

std::string defaultMemPalacePath() {
  auto home = knownHome();
  return base::path::join({home.empty() ? platform::tempDir() : home, ".mempalace", "palace"});
}

std::string resolveMemPalacePath(const store::Settings& s) {
  std::string p = expandHomePath(s.MemPalacePalacePath);
  if (base::isBlank(p)) p = defaultMemPalacePath();
  // If no absolute form can be made, the path is used as it stands.
  if (auto a = base::path::abs(p)) return *a;
  return p;
}

// Bytes outside the two branches are dropped without resetting lastHyphen, so a dropped character
// between two separators still leaves one hyphen: "a-é-b" gives "a-b". A backslash separates
// words, while a slash is dropped.
std::string normalizeMemPalaceWing(std::string_view wing) {
  const std::string lower = base::toLowerUnicode(base::trimSpace(wing));
  std::string out;
  bool lastHyphen = false;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
      lastHyphen = false;
    } else if (c == ' ' || c == '-' || c == '_' || c == '.' || c == '\\') {
      if (!lastHyphen) out += '-';
      lastHyphen = true;
    }
  }
  size_t b = out.find_first_not_of('-');
  // Only hyphens, or nothing, remained; the empty result tells resolveMemPalaceWing to try its
  // next source.
  if (b == std::string::npos) return {};
  size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

// Tries the configured wing, then the last part of the working folder, then "general". Each source
// is judged after normalizing, so a name with no usable characters counts as unset.
std::string resolveMemPalaceWing(const store::Settings& s) {
  if (auto w = normalizeMemPalaceWing(s.MemPalaceWing); !w.empty()) return w;
  if (!base::isBlank(s.WorkingDir)) {
    if (auto w = normalizeMemPalaceWing(base::path::base(base::path::clean(base::trimSpace(s.WorkingDir)))); !w.empty())
      return w;
  }
  return "general";
}

base::Result<std::string> findMemPalaceContextFile(std::string_view palacePath, std::string_view wing) {
  const std::string p = base::trim(palacePath);
  if (p.empty()) return std::string();
  auto st = platform::fileStatus(p);
  if (!st) {
    // A path that does not exist is an ordinary state and gives "". Other errors, such as a link
    // loop, are reported so that the message can tell the two apart.
    if (st.error() == ENOENT || st.error() == ENOTDIR) return std::string();
    return base::fail(base::errnoError("stat", p, st.error()));
  }
  if (!st->isDir) return p;
  const std::string w(wing);
  // Order is priority: files of the wing come before the general ones in the palace folder itself.
  const std::vector<std::string> candidates = {
      w + ".md",          w + ".txt",           w + ".json",   w + "/memory.md", w + "/wake-up.md",
      w + "/notes.md",    w + "/context.md",    "memory.md",   "wake-up.md",     "notes.md",
      "context.md",       "index.md"};
  for (const auto& c : candidates) {
    auto full = base::path::join(p, c);
    if (isNonFolder(full)) return full;
  }
  std::vector<std::pair<std::string, std::string>> entries;  // name, path
  std::error_code ec;
  for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
    entries.emplace_back(it->path().filename().string(), it->path().string());
  if (ec) return base::fail(base::Error("read palace folder " + base::quote(p) + ": " + ec.message(), base::ErrorKind::Io));
  // Directory iteration has no defined order; sorting by name makes the choice repeatable.
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, full] : entries) {
    if (!isNonFolder(full)) continue;
    auto lower = base::toLowerUnicode(base::trimSpace(name));
    if (base::endsWith(lower, ".md") || base::endsWith(lower, ".txt") || base::endsWith(lower, ".json")) return full;
  }
  return std::string();
}

base::Result<std::string> readMemPalaceTextFile(const std::string& path) {
  auto data = platform::readFile(path);
  if (!data) return std::unexpected(data.error());
  std::string text = base::trim(*data);
  // The limit applies to the trimmed text, and the marker comes on top of it.
  if (text.size() <= kMemPalaceTextLimit) return text;
  text.resize(base::utf8CutPoint(text, kMemPalaceTextLimit));
  return text + "\n\n[MemPalace context trimmed]";
}

std::string memPalaceSystemMessage(const store::Settings& s) {
  if (!s.MemPalaceEnabled) return {};
  const auto path = resolveMemPalacePath(s);
  const auto wing = resolveMemPalaceWing(s);
  auto file = findMemPalaceContextFile(path, wing);
  const std::vector<std::string> head = {"Velunor MemPalace memory is enabled for this chat.",
                                         "Resolved MemPalace path: " + path, "Resolved MemPalace wing: " + wing};
  // Short outcomes are joined with single line breaks, while the message with notes below uses
  // blank lines between its parts.
  auto lines = [&](std::string last) {
    auto all = head;
    all.push_back(std::move(last));
    return base::join(all, "\n");
  };
  if (!file) return lines("MemPalace notes could not be loaded cleanly, so continue without them rather than inventing memory.");
  if (file->empty())
    return lines("No MemPalace wake-up notes were found at the resolved path yet. Continue normally without inventing hidden memory.");
  auto text = readMemPalaceTextFile(*file);
  if (!text) return lines("MemPalace notes were found at " + *file + " but could not be read. Continue without inventing hidden memory.");
  if (text->empty()) return lines("MemPalace note file " + *file + " is empty. Continue normally.");
  auto parts = head;
  parts.push_back("Loaded MemPalace wake-up notes from: " + *file);
  parts.push_back("Use these notes as long-term user/project context when they fit, but still prefer the latest user instructions if they conflict.");
  parts.push_back(*text);
  return base::join(parts, "\n\n");
}

}  // namespace velunor::ui
