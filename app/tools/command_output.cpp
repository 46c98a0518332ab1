#include "app/tools/command_output.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "app/tools/tables.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

using helpers::kTruncatedMark;
constexpr size_t kHeadLines = 16;
constexpr size_t kTailLines = 18;
constexpr size_t kImportantLines = 20;
// How many lines pass between two looks at the context.
constexpr size_t kCheckEvery = 1 << 16;

// Calls fn(line) for each line of `text` split on LF, a CR that stood before the LF left out (as
// if CR LF had been folded first). Stops, returning false, when fn does.
template <class Fn>
bool forEachFoldedLine(std::string_view text, Fn&& fn) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!nl) return fn(std::string_view(p, static_cast<size_t>(end - p)));
    const char* lineEnd = nl > p && nl[-1] == '\r' ? nl - 1 : nl;
    if (!fn(std::string_view(p, static_cast<size_t>(lineEnd - p)))) return false;
    p = nl + 1;
  }
}

// Keeps the first bytes of what is appended, enough to cut at the output limit exactly as the
// whole text would be cut.
class CappedText {
 public:
  void append(std::string_view s) {
    size_t room = kCap - std::min(kCap, text_.size());
    if (s.size() > room) over_ = true;
    text_.append(s.substr(0, room));
  }
  std::string finish() {
    // The cut looks at the byte at the limit and before it only.
    if (over_) return std::string(base::utf8Prefix(text_, kCommandOutputLimit)) + std::string(kTruncatedMark);
    return truncateCommandOutput(text_);
  }

 private:
  static constexpr size_t kCap = kCommandOutputLimit + 8;
  std::string text_;
  bool over_ = false;
};

// The important lines in order, found by searching the text for the pattern and checking only
// the lines where a match starts, so that output of millions of lines costs one scan.
class ImportantLines {
 public:
  explicit ImportantLines(std::string_view text) : text_(text) { next_ = search(0); }

  // `line` lies inside the text given at construction.
  void offer(std::string_view line) {
    if (lines_.size() >= kImportantLines || next_ == std::string_view::npos) return;
    std::string_view trimmed = base::trimSpace(line);
    if (seen_.contains(trimmed)) return;
    size_t begin = static_cast<size_t>(line.data() - text_.data());
    if (next_ < begin) next_ = search(begin);
    if (next_ >= begin + line.size()) return;
    if (!re2::RE2::PartialMatch(trimmed, importantLinePattern())) return;
    seen_.insert(trimmed);
    lines_.push_back(trimmed);
  }
  const std::vector<std::string_view>& lines() const { return lines_; }

 private:
  size_t search(size_t from) const {
    re2::StringPiece match;
    if (from > text_.size() ||
        !importantLinePattern().Match(text_, from, text_.size(), re2::RE2::UNANCHORED, &match, 1)) {
      return std::string_view::npos;
    }
    return static_cast<size_t>(match.data() - text_.data());
  }

  std::string_view text_;
  size_t next_ = std::string_view::npos;  // where the next match starts, or npos: none left
  std::unordered_set<std::string_view> seen_;
  std::vector<std::string_view> lines_;
};

// isBlank, at once for the usual line that starts with a visible ASCII character.
bool blank(std::string_view line) {
  if (!line.empty() && line[0] > ' ' && static_cast<unsigned char>(line[0]) < 0x80) return false;
  return base::isBlank(line);
}

// Counts the non-blank lines; false when the context ended first.
bool countLines(const base::Context& ctx, std::string_view text, int& count) {
  size_t seen = 0;
  count = 0;
  return forEachFoldedLine(text, [&](std::string_view line) {
    if (++seen % kCheckEvery == 0 && ctx.done()) return false;
    if (!blank(line)) ++count;
    return true;
  });
}

base::Result<ShapedOutput> compact(const base::Context& ctx, std::string_view raw) {
  // Trimming the raw text and then folding gives the same text as folding first: both CR and LF
  // are white space, and the trimmed text starts and ends with something else.
  std::string_view t = base::trimSpace(raw);
  if (t.empty()) return ShapedOutput{"(no output)", 0};

  size_t n = 0;
  size_t seen = 0;
  size_t folded = 0;  // CR LF pairs folded
  std::vector<std::string_view> head;
  std::array<std::string_view, kTailLines> tail;
  ImportantLines important(t);
  bool whole = forEachFoldedLine(t, [&](std::string_view line) {
    if (++seen % kCheckEvery == 0 && ctx.done()) return false;
    const char* after = line.data() + line.size();
    if (after < t.data() + t.size() && *after == '\r') ++folded;
    if (blank(line)) return true;
    if (head.size() < kHeadLines) head.push_back(line);
    tail[n % kTailLines] = line;
    ++n;
    important.offer(line);
    return true;
  });
  if (!whole) return base::fail(*ctx.err());

  const size_t size = t.size() - folded;
  if (size <= kCompactThreshold) {
    return ShapedOutput{truncateCommandOutput(base::replaceAll(t, "\r\n", "\n")), static_cast<int>(n)};
  }

  CappedText out;
  out.append(fmt::format("[Velunor Smart Context] {} line(s), {} character(s)", n, size));
  if (!important.lines().empty()) {
    out.append("\n\nImportant lines:\n- ");
    for (size_t i = 0; i < important.lines().size(); ++i) {
      if (i) out.append("\n- ");
      out.append(important.lines()[i]);
    }
  }
  out.append("\n\nHead:\n");
  for (size_t i = 0; i < head.size(); ++i) {
    if (i) out.append("\n");
    out.append(head[i]);
  }
  out.append("\n\nTail:\n");
  size_t kept = std::min(n, kTailLines);
  for (size_t i = 0; i < kept; ++i) {
    if (i) out.append("\n");
    out.append(tail[(n - kept + i) % kTailLines]);
  }
  return ShapedOutput{out.finish(), static_cast<int>(n)};
}

}  // namespace

std::string truncateCommandOutput(std::string_view text) { return helpers::truncateOutput(text); }

std::string compactCommandOutput(std::string_view text) {
  return compact(base::Context::background(), text)->text;
}

int countNonEmptyLines(std::string_view text) {
  int count = 0;
  countLines(base::Context::background(), text, count);
  return count;
}

base::Result<ShapedOutput> shapeCommandOutput(const base::Context& ctx, std::string_view raw, bool compactView) {
  if (compactView) return compact(ctx, raw);
  ShapedOutput out{truncateCommandOutput(raw), 0};
  if (!countLines(ctx, raw, out.lineCount)) return base::fail(*ctx.err());
  return out;
}

}  // namespace velunor::tools
