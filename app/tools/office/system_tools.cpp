// "system_info" (the machine as this process sees it) and "text_summary" (an extractive summary of
// direct text, a text file or a PDF).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/office/productivity_tools.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "internal/document/pdf.hpp"
#include "platform/beneath.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/system_info.hpp"

namespace velunor::tools {

namespace {

#if defined(__x86_64__)
// Settled when the program is built and not by asking the kernel, so a 32-bit x86 build on a
// 64-bit system reports "386".
constexpr std::string_view kArch = "amd64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "arm64";
#elif defined(__i386__)
constexpr std::string_view kArch = "386";
#else
constexpr std::string_view kArch = "unknown";
#endif

int usableCpuCount() { return platform::usableProcessorCount(); }

std::string hostnameOrUnknown() {
  std::string name = base::trim(platform::hostName());
  return name.empty() ? "unknown" : name;
}

// The value of KEY=value in an os-release file, its shell quoting undone.
OJson osReleaseValue(const std::string& text, std::string_view key) {
  for (const auto& line : base::split(text, "\n")) {
    std::string_view l = base::trimSpace(line);
    // The character after the key has to be "=", or looking for VERSION would stop at VERSION_ID=.
    // The length is tested first so that the index stays within the line.
    if (!base::startsWith(l, key) || l.size() <= key.size() || l[key.size()] != '=') continue;
    std::string_view v = l.substr(key.size() + 1);
    std::string out;
    // At least two characters are needed, so a lone quote is not taken for both the opening and
    // the closing one.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      char q = v.front();
      v = v.substr(1, v.size() - 2);
      for (size_t i = 0; i < v.size(); ++i) {
        // Within double quotes a backslash is dropped and the character after it kept as it
        // stands, so \" gives a quote. Within single quotes a backslash is an ordinary character.
        if (q == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
        out.push_back(v[i]);
      }
    } else {
      out = std::string(v);
    }
    // The first line with the key decides; if there is none, the caller gets a JSON null.
    return out;
  }
  return nullptr;
}

// "\040" and the like in /proc/self/mounts fields.
std::string unescapeMountField(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Octal escapes keep a space inside a path from looking like the gap between two fields.
    // "\040" is 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal digits after it
    // is kept as it is.
    if (s[i] == '\\' && i + 3 < s.size() &&
        std::all_of(s.begin() + i + 1, s.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      // Together with the loop's own step this passes all four characters of the escape.
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Each fact is read on its own, and one that cannot be read becomes null, or an empty list for the
// disks. The sources are passed in, so the parsing can be run on other files than the system's
// own.
class linuxProbe : public SystemProbe {
 public:
  explicit linuxProbe(LinuxProbeSources sources) : src_(std::move(sources)) {}

  base::Result<OJson> probe(const base::Context& ctx) override {
    OJson out = OJson::object();
    auto osRelease = platform::readFile(src_.osRelease);
    out["osCaption"] = osRelease ? osReleaseValue(*osRelease, "PRETTY_NAME") : OJson(nullptr);
    std::string release = platform::osRelease();
    out["osVersion"] = release.empty() ? OJson(nullptr) : OJson(release);
    out["cpuName"] = cpuName();
    out["memoryGB"] = memoryGB();
    out["disks"] = disks();
    // The context is looked at once, after all the reading, and is the only thing that makes the
    // probe fail.
    if (auto e = ctx.err()) return base::fail(*e);
    return out;
  }

 private:
  OJson cpuName() const {
    auto text = platform::readFile(src_.cpuInfo);
    if (!text) return nullptr;
    for (const auto& line : base::split(*text, "\n")) {
      size_t colon = line.find(':');
      // The key is trimmed because it is padded before the colon. Splitting at the first colon
      // keeps any later one in the name. The first processor listed stands for all, and null is
      // returned if no line has this key.
      if (colon == std::string::npos || base::trim(line.substr(0, colon)) != "model name") continue;
      return base::trim(line.substr(colon + 1));
    }
    return nullptr;
  }

  OJson memoryGB() const {
    auto text = platform::readFile(src_.memInfo);
    if (!text) return nullptr;
    for (const auto& line : base::split(*text, "\n")) {
      if (!base::startsWith(line, "MemTotal:")) continue;
      // 9 is the length of "MemTotal:".
      std::string v = base::trim(line.substr(9));
      if (base::endsWith(v, "kB")) v = base::trim(v.substr(0, v.size() - 2));
      char* end = nullptr;
      unsigned long long kb = std::strtoull(v.c_str(), &end, 10);
      // strtoull leaves end at the first character it could not use, so anything after the digits
      // is refused. An empty string would pass that test, which is why it is tested separately.
      if (v.empty() || *end != '\0') return nullptr;
      // From kB to units of 1024 * 1024 kB, rounded to two places: 16384000 / 1048576 is 15.625,
      // and 1562.5 rounds to 1563, giving 15.63.
      return std::round(static_cast<double>(kb) / 1048576.0 * 100.0) / 100.0;
    }
    return nullptr;
  }

  OJson disks() const {
    OJson list = OJson::array();
    auto text = platform::readFile(src_.mounts);
    if (!text) return list;
    // Each mount point once, at its first place; the source of its last (visible) mount.
    std::vector<std::string> order;
    std::map<std::string, std::string> source;
    for (const auto& line : base::split(*text, "\n")) {
      auto f = base::fields(line);
      if (f.size() < 2) continue;
      std::string src = unescapeMountField(f[0]);
      std::string root = unescapeMountField(f[1]);
      // The root is kept whatever it is mounted from, as in a container its source may be an
      // overlay and no device. Elsewhere only /dev/ sources count, which leaves out proc, tmpfs
      // and the like.
      if (root != "/" && !base::startsWith(src, "/dev/")) continue;
      if (!source.contains(root)) order.push_back(root);
      source[root] = src;
    }
    for (const auto& root : order) {
      OJson d = OJson::object();
      d["Name"] = source[root];
      // The space is asked for by mount point, not by device. If that fails the disk stays in the
      // list with null sizes, and the summary then gives its name without figures.
      if (auto space = platform::fileSystemSpace(root)) {
        d["Free"] = space->available;
        d["Used"] = space->used;
      } else {
        d["Free"] = nullptr;
        d["Used"] = nullptr;
      }
      d["Root"] = root;
      list.push_back(std::move(d));
    }
    return list;
  }

  LinuxProbeSources src_;
};

// The basic facts need no probe, so the call succeeds without one and also when the probe fails.
class systemInfoTool : public Tool {
 public:
  explicit systemInfoTool(std::shared_ptr<SystemProbe> probe) : probe_(std::move(probe)) {}
  std::string Name() const override { return "system_info"; }
  std::string Description() const override {
    return "Inspect the current machine for OS, CPU, memory, and disk information useful for diagnostics and planning "
           "local tasks.";
  }
  OJson Schema() const override { return {{"type", "object"}, {"properties", OJson::object()}}; }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson&) override {
    OJson result = {{"os", "linux"},
                    {"arch", kArch},
                    {"cpuCount", usableCpuCount()},
                    {"runtimeVersion", fmt::format("g++ {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__)},
                    {"hostname", hostnameOrUnknown()}};
    if (probe_) {
      auto probed = probe_->probe(ctx);
      // Taken over all or nothing: an error or a cancelled context drops every probed value.
      // Otherwise a probed key replaces a basic one of the same name.
      if (probed && probed->is_object() && !ctx.err()) {
        for (auto& [k, v] : probed->items()) result[k] = v;
      }
    }
    // Has to be built before the result is moved into the return value.
    std::string summary = systemInfoSummary(result);
    return ToolResult{std::move(result), std::move(summary)};
  }

 private:
  std::shared_ptr<SystemProbe> probe_;
};

// --- text summary ---

const std::set<std::string, std::less<>>& stopWords() {
  // Built once, at the first call. std::less<> lets a string_view be looked up without making a
  // string of it.
  static const std::set<std::string, std::less<>> words = {
      "the",  "and",  "for",   "with",  "that", "this", "from", "into", "your", "have", "has",  "are",  "was",
      "were", "will", "would", "there", "their", "about", "then", "than", "them", "they", "been", "being", "also"};
  return words;
}

// Cuts after each ".", "!" or "?" without looking at what follows, so "v1.2 is out." gives "v1."
// and "2 is out.". The mark stays with the text before it.
std::vector<std::string> splitSentenceChunk(std::string_view line) {
  std::vector<std::string> out;
  std::string current;
  auto keep = [&] {
    std::string s = base::trim(current);
    if (!s.empty()) out.push_back(std::move(s));
    current.clear();
  };
  for (size_t i = 0; i < line.size();) {
    // Steps by whole characters, n bytes at a time, so text beyond ASCII is carried over without
    // being cut inside a character.
    auto [r, n] = base::decodeRune(line, i);
    base::appendRune(current, r);
    i += n;
    if (r == '.' || r == '!' || r == '?') keep();
  }
  // Keeps the rest of a line that ends without a closing mark, such as a heading.
  keep();
  return out;
}

// Whether the file name's extension is ".pdf" in any case.
bool isPdfPath(std::string_view path) {
  // The folder part is cut off first, so "a.pdf/notes" is not taken for a PDF.
  size_t slash = path.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  return dot != std::string_view::npos && base::equalFoldAscii(last.substr(dot), ".pdf");
}

// The workspace is opened once, but its error is handled in each branch so that the message says
// whether a PDF or a plain text was being opened.
base::Result<std::string> loadSummarySourceText(const FileAccessPolicy& policy, const std::string& path) {
  auto files = ScopedFiles::open(policy);
  if (isPdfPath(path)) {
    if (!files) return base::fail(files.error().wrap("open pdf"));
    // The reader gets the descriptor of the confined open, so the file checked is the file read.
    auto fd = files->openFile(path, O_RDONLY);
    if (!fd) return base::fail(fd.error().wrap("open pdf"));
    // The path names this process's open descriptor. fd is declared before doc and so outlives it,
    // which keeps the path valid for as long as the document is in use.
    auto doc = document::PdfDocument::open("/proc/self/fd/" + std::to_string(fd->get()));
    if (!doc) return base::fail(doc.error().wrap("open pdf"));
    std::string text;
    // Pages are numbered from 1. A page that cannot be read fails the call, so a summary is not
    // made from part of a document.
    for (int page = 1, count = doc->pageCount(); page <= count; ++page) {
      if (!doc->hasPage(page)) {
        return base::fail(base::Error(fmt::format("page {} is not readable", page)).wrap("extract pdf text"));
      }
      auto piece = doc->pageText(page);
      if (!piece) return base::fail(piece.error().wrap("read pdf text"));
      // Goes between pages and not before the first. splitSentences breaks at newlines, so no
      // sentence runs from one page into the next.
      if (page > 1) text.push_back('\n');
      text += *piece;
    }
    return text;
  }
  if (!files) return base::fail(files.error().wrap("read source text"));
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe.
  auto fd = files->openFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return base::fail(fd.error().wrap("read source text"));
  auto data = platform::readAll(fd->get(), path);
  if (!data) return base::fail(data.error().wrap("read source text"));
  return data;
}

class textSummaryTool : public Tool {
 public:
  explicit textSummaryTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "text_summary"; }
  std::string Description() const override {
    return fmt::format("Summarize long plain-text or PDF content from {} into a shorter readable brief.",
                       scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"text", "string", "Optional direct text to summarize."},
                         {"path", "string", "Optional text or PDF file to summarize."},
                         {"maxSentences", "integer", "Maximum summary sentences to return. Defaults to 5."}});
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string text = base::trim(textArg(args, "text"));
    std::string rawPath = base::trim(textArg(args, "path"));
    std::string source;
    std::string path;
    // Direct text wins over a path: the file is then not opened, and the result's path stays
    // empty.
    if (!text.empty()) {
      source = std::move(text);
    } else if (rawPath.empty()) {
      return base::fail("provide text or path to summarize", base::ErrorKind::InvalidArgument);
    } else {
      auto resolved = resolvePath(policy, rawPath);
      if (!resolved) return base::fail(resolved.error());
      path = *resolved;
      auto loaded = loadSummarySourceText(policy, path);
      if (!loaded) return base::fail(loaded.error());
      source = std::move(*loaded);
    }
    // Five sentences unless told otherwise, held between 1 and 12: 0 gives 1 and 40 gives 12.
    int64_t n = std::clamp<int64_t>(truncatedInt(argValue(args, "maxSentences")).value_or(5), 1, 12);
    std::string summary = summarizeText(source, n);
    // sourceLength counts bytes, not characters, of the whole source before repeated sentences are
    // dropped.
    OJson result = {{"path", path}, {"summary", summary}, {"sourceLength", source.size()}};
    return ToolResult{std::move(result), summary};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<SystemProbe> linuxSystemProbe() { return linuxSystemProbe(LinuxProbeSources{}); }
std::shared_ptr<SystemProbe> linuxSystemProbe(LinuxProbeSources sources) {
  return std::make_shared<linuxProbe>(std::move(sources));
}

// Shows three basic lines whatever the result holds, and adds the others only for keys that are
// present, so a result without probed values gives a short summary and not a row of unknowns.
std::string systemInfoSummary(const OJson& result) {
  // The result is const, and reading an absent key of a const object with [] is not allowed, hence
  // the contains test here and below.
  auto text = [&](const char* key) { return base::json::valueText(result.contains(key) ? result[key] : OJson()); };
  std::vector<std::string> lines = {"OS: " + text("os"), "Architecture: " + text("arch"),
                                    "CPU cores: " + text("cpuCount")};
  // Absent, null and blank values all read as "unknown".
  auto known = [&](const char* key) {
    std::string t = result.contains(key) && !result[key].is_null() ? text(key) : "";
    return base::isBlank(t) ? std::string("unknown") : t;
  };
  if (result.contains("osCaption")) {
    std::string kernel = result.contains("osVersion") && result["osVersion"].is_string() ? text("osVersion") : "";
    lines.push_back("System: " + known("osCaption") + (kernel.empty() ? "" : ", kernel " + kernel));
  }
  if (result.contains("cpuName")) lines.push_back("CPU: " + known("cpuName"));
  if (result.contains("memoryGB")) lines.push_back("Memory: " + known("memoryGB") + " GB");
  if (result.contains("disks") && result["disks"].is_array()) {
    // One readable phrase a disk: where it is mounted, what is free of its size.
    std::vector<std::string> disks;
    // -1 marks a size that is not known, so that a full disk with 0 bytes free can still be told
    // apart from it.
    auto gb = [](const OJson& v) { return v.is_number() ? v.get<double>() / (1024.0 * 1024.0 * 1024.0) : -1.0; };
    for (const auto& d : result["disks"]) {
      if (!d.is_object()) continue;
      auto field = [&](const char* k) { return d.contains(k) && d[k].is_string() ? d[k].get<std::string>() : ""; };
      double freeGB = gb(d.value("Free", OJson())), usedGB = gb(d.value("Used", OJson()));
      std::string name = field("Name").empty() ? "disk" : field("Name");
      std::string root = field("Root");
      std::string phrase = root.empty() ? name : name + " on " + root;
      // The sum must be above zero because it is the divisor. With 50 GB free and 150 GB used the
      // phrase is "50.0 GB free of 200.0 GB (75% used)". If both are 0, the next branch gives just
      // the free space.
      if (freeGB >= 0 && usedGB >= 0 && freeGB + usedGB > 0) {
        phrase += fmt::format(": {:.1f} GB free of {:.1f} GB ({:.0f}% used)", freeGB, freeGB + usedGB,
                              100.0 * usedGB / (freeGB + usedGB));
      } else if (freeGB >= 0) {
        phrase += fmt::format(": {:.1f} GB free", freeGB);
      }
      disks.push_back(std::move(phrase));
    }
    // An empty list, which is also what an unreadable mount table gives, is stated as such.
    lines.push_back("Disks: " + (disks.empty() ? std::string("none found") : base::join(disks, "; ")));
  }
  return base::join(lines, "\n");
}

// Breaks at line ends first and then within each line, so a sentence does not reach across a
// newline. The "\r\n" pair gives an empty line in between, which is skipped.
std::vector<std::string> splitSentences(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty()) {
      for (auto& s : splitSentenceChunk(line)) out.push_back(std::move(s));
    }
    // After the last line this passes the text's size and ends the loop; an empty text goes round
    // once and adds nothing.
    start = end + 1;
  }
  return out;
}

// Lowers ASCII letters and turns each run of other bytes into one space. "It's 24-bit, the RED
// one." becomes "it s 24 bit the red one ", and dropping short and stop words leaves bit, red and
// one. Letters beyond ASCII act as gaps.
std::vector<std::string> extractSummaryWords(std::string_view sentence) {
  std::string cleaned;
  cleaned.reserve(sentence.size());
  bool gap = false;
  for (char c : sentence) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word) {
      cleaned.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
      gap = false;
    } else if (!gap) {
      cleaned.push_back(' ');
      gap = true;
    }
  }
  std::vector<std::string> words;
  for (auto w : base::fields(cleaned)) {
    if (w.size() >= 3 && !stopWords().contains(w)) words.emplace_back(w);
  }
  return words;
}

// Picks whole sentences and rewrites none: repeats are dropped, the rest scored by how common
// their words are in the text, and the best n put back in their original order.
std::string summarizeText(std::string_view raw, int64_t n) {
  std::string text = base::trim(base::replaceAll(raw, "\r", "\n"));
  if (text.empty()) return "";
  // A sentence that comes again (a page header repeated on every page of a PDF) is one sentence,
  // where it first stands; its repeats neither show again nor lift its words' scores.
  std::vector<std::string> sentences;
  std::set<std::string, std::less<>> seen;
  for (auto& s : splitSentences(text)) {
    std::string lower = base::toLowerUnicode(s), key;
    // The key is the lowered words with a space after each, so sentences differing only in case or
    // spacing count as the same. Punctuation still sets them apart.
    for (auto word : base::fields(lower)) key.append(word).push_back(' ');
    if (seen.insert(std::move(key)).second) sentences.push_back(std::move(s));
  }
  // Nothing to choose, so all are returned unscored. Past this point n is below the number of
  // sentences, and the resize further down can only shrink the list.
  if (n >= static_cast<int64_t>(sentences.size())) return base::join(sentences, " ");

  std::vector<std::vector<std::string>> words;
  std::map<std::string, int64_t, std::less<>> freq;
  for (const auto& s : sentences) {
    words.push_back(extractSummaryWords(s));
    // Counts each occurrence, so a word used twice in one sentence adds two.
    for (const auto& w : words.back()) ++freq[w];
  }
  struct ranked {
    int64_t index;
    int64_t score;
  };
  std::vector<ranked> order;
  for (size_t i = 0; i < sentences.size(); ++i) {
    int64_t score = 0;
    // For "Cats eat fish.", "Cats sleep." and "Dogs bark." only cats occurs twice, so the scores
    // are 2 + 1 + 1 = 4, 2 + 1 = 3 and 1 + 1 = 2. The sum is not divided by length, so longer
    // sentences tend to score higher.
    for (const auto& w : words[i]) score += freq[w];
    order.push_back({static_cast<int64_t>(i), score});
  }
  // The stable sort lets the earlier sentence win a tie.
  std::stable_sort(order.begin(), order.end(), [](const ranked& a, const ranked& b) { return a.score > b.score; });
  // A caller other than the tool may pass a negative n, which counts as 0 and gives an empty
  // summary.
  order.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
  // Back to the order of the text, so the summary reads in the sequence of its source.
  std::sort(order.begin(), order.end(), [](const ranked& a, const ranked& b) { return a.index < b.index; });
  std::vector<std::string> kept;
  for (const auto& r : order) kept.push_back(sentences[static_cast<size_t>(r.index)]);
  return base::join(kept, " ");
}

std::shared_ptr<Tool> NewSystemInfoTool(std::shared_ptr<SystemProbe> probe) {
  return std::make_shared<systemInfoTool>(std::move(probe));
}
std::shared_ptr<Tool> NewTextSummaryTool(const FileAccessPolicy& policy) {
  return std::make_shared<textSummaryTool>(policy);
}

// system_info takes nothing from the supplies, while text_summary needs the policy to resolve and
// open files.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"system_info", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies&) { return NewSystemInfoTool(); }, "", {.Priority = 27}});
  catalogue.add({"text_summary", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewTextSummaryTool(s.Policy); }, "", {.Priority = 21}});
}

}  // namespace velunor::tools
