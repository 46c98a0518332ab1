/*
 * Starts Codex with a profile that points it at the /v1/ address of the configured host.
 * Codex::Run first gets the installed version, because that decides the layout: from
 * kProfileFileVersion on the profile is a file of its own, below that a table in config.toml.
 * ensureCodexConfig writes the matching layout, and the program is then started with the profile's
 * name. The TOML is edited as text, table by table, without parsing it, so content outside the
 * replaced tables is carried over. Versions are compared by a small semantic version parser kept
 * here.
 */
#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "base/path.hpp"
#include "base/text.hpp"
#include "cmd/internal/fileutil/fileutil.hpp"
#include "cmd/launch/integrations.hpp"
#include "envconfig/envconfig.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace velunor::launch {

namespace {

constexpr std::string_view kProfile = "tarnik-launch";
constexpr std::string_view kMinVersion = "0.81.0";
constexpr std::string_view kProfileFileVersion = "0.134.0";

std::string baseURL() { return envconfig::Host().String() + "/v1/"; }

// After parseSemver `core` holds exactly three numbers. An empty `pre` means a release, which
// comparePre ranks above a pre-release with the same core.
struct Semver {
  std::vector<uint64_t> core;  // major, minor, patch
  std::vector<std::string> pre;
};

bool numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives nullopt for text that breaks the form, including a missing leading "v". The build part is
// checked for empty pieces and then dropped, so it has no part in the order: v0.134.0-alpha.2+b1
// gives core 0, 134, 0 and pre alpha, 2.
std::optional<Semver> parseSemver(std::string_view v) {
  if (!v.starts_with("v")) return std::nullopt;
  v.remove_prefix(1);
  // The build part has to go before the search for "-", since it may contain one itself: in
  // v1.0.0+a-b the dash starts no pre-release.
  if (auto plus = v.find('+'); plus != std::string_view::npos) {
    std::string_view build = v.substr(plus + 1);
    if (build.empty()) return std::nullopt;
    for (auto& id : base::split(build, ".")) {
      if (id.empty()) return std::nullopt;
    }
    v = v.substr(0, plus);
  }
  Semver s;
  std::string_view core = v;
  if (auto dash = v.find('-'); dash != std::string_view::npos) {
    core = v.substr(0, dash);
    std::string_view pre = v.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    for (auto& id : base::split(pre, ".")) {
      if (id.empty()) return std::nullopt;
      // comparePre relies on this: it compares numbers by their length first, which holds only
      // without leading zeros.
      if (numeric(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      for (char c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
      }
      s.pre.push_back(id);
    }
  }
  auto parts = base::split(core, ".");
  if (parts.empty() || parts.size() > 3) return std::nullopt;
  // A shortened form (v1, v1.2) counts only without a pre-release, as the full form's zeros.
  if (parts.size() < 3 && !s.pre.empty()) return std::nullopt;
  for (auto& p : parts) {
    if (!numeric(p) || (p.size() > 1 && p[0] == '0')) return std::nullopt;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
    // A number too large for 64 bits makes the whole version invalid instead of wrapping round.
    if (ec != std::errc()) return std::nullopt;
    s.core.push_back(n);
  }
  while (s.core.size() < 3) s.core.push_back(0);
  return s;
}

int comparePre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = numeric(a[i]), nb = numeric(b[i]);
    if (na && nb) {
      // Without leading zeros the longer digit string is the larger number, so identifiers of any
      // length compare without conversion: "2" is below "10", which plain text order would
      // reverse.
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  // All shared identifiers are equal here, so the longer list wins: alpha ranks below alpha.1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string section(std::string_view header, const std::vector<std::string>& lines) {
  return std::string(header) + "\n" + base::join(lines, "\n") + "\n";
}

// The start of the first line that is the header, trailing blanks and "\r" ignored.
std::optional<size_t> findHeaderLine(const std::string& text, std::string_view header) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    // The whole line has to match, so an indented header or one followed by a comment is not
    // found.
    if (line == header) return start;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Replaces the table under `header`, or appends the block after a blank line when there is none.
// For header [x], the text "a=1\n[x]\nold\n[y]\n" becomes "a=1\n", the block, then "[y]\n". What
// stood in the old table is lost, including keys added by hand.
std::string mergeSection(std::string text, std::string_view header, const std::string& block) {
  auto p = findHeaderLine(text, header);
  if (!p) {
    if (!text.empty() && !text.ends_with("\n")) text += "\n";
    if (!text.empty()) text += "\n";
    return text + block;
  }
  // The search begins right behind the header's text, so its own line break counts and a table on
  // the very next line is found.
  size_t next = text.find("\n[", *p + header.size());
  if (next == std::string::npos) return text.substr(0, *p) + block;
  // `next` is the line break before "["; it is skipped because the block already ends with one.
  return text.substr(0, *p) + block + text.substr(next + 1);
}

}  // namespace

// A version that does not parse ranks below each one that does, and two such versions are equal.
// The cores compare number by number, so v0.81.0 is below v0.134.0 although "8" sorts after "1" as
// text.
int compareSemver(std::string_view a, std::string_view b) {
  auto va = parseSemver(a), vb = parseSemver(b);
  if (!va || !vb) return va ? 1 : (vb ? -1 : 0);
  if (va->core != vb->core) return va->core < vb->core ? -1 : 1;
  return comparePre(va->pre, vb->pre);
}

namespace {

// Serves both layouts: as the body of the profile table in config.toml and as the full content of
// the profile file.
std::vector<std::string> profileLines() {
  std::string url = baseURL();
  return {"openai_base_url = " + base::quote(url), "forced_login_method = \"api\"",
          "model_provider = " + base::quote(kProfile)};
}

std::string providerHeader() { return fmt::format("[model_providers.{}]", kProfile); }

std::string providerSection() {
  return section(providerHeader(), {"name = \"Tarnik\"", "base_url = " + base::quote(baseURL())});
}

// The text without the section of that header (up to the next line that opens a table).
std::string dropSection(std::string text, std::string_view header) {
  auto p = findHeaderLine(text, header);
  if (!p) return text;
  size_t next = text.find("\n[", *p + header.size());
  if (next == std::string::npos) return text.substr(0, *p);
  return text.substr(0, *p) + text.substr(next + 1);
}

}  // namespace

// Both merges replace a table that is already there, so another launch refreshes the address
// without adding a second copy.
std::string Codex::mergeCodexProfile(std::string text) {
  std::string profiles = fmt::format("[profiles.{}]", kProfile);
  text = mergeSection(std::move(text), profiles, section(profiles, profileLines()));
  return mergeSection(std::move(text), providerHeader(), providerSection());
}

// With a profile file in use the old profile table goes, but the provider table stays in
// config.toml, where the profile names it through model_provider.
std::string Codex::mergeCodexProvider(std::string text) {
  text = dropSection(std::move(text), fmt::format("[profiles.{}]", kProfile));
  return mergeSection(std::move(text), providerHeader(), providerSection());
}

std::string Codex::codexProfileFile() { return base::join(profileLines(), "\n") + "\n"; }

// Takes the version without its "v". 0.134.0 itself counts as new enough, while a pre-release such
// as 0.134.0-alpha.1 ranks below it and gets the table layout.
bool Codex::usesProfileFiles(std::string_view version) {
  return compareSemver("v" + std::string(version), "v" + std::string(kProfileFileVersion)) >= 0;
}

base::Result<> Codex::writeCodexProfile(const std::string& path) {
  std::string text = platform::readFile(path).value_or("");
  // Through the backup writer: a failed write never leaves the user's file cut short.
  return fileutil::WriteWithBackup(path, mergeCodexProfile(std::move(text)));
}

base::Result<> Codex::ensureCodexConfig(bool profileFile) {
  auto home = platform::homeDir();
  if (!home) return base::fail("cannot find the home folder", base::ErrorKind::NotFound);
  std::string dir = base::path::join(*home, ".codex");
  if (auto ok = platform::makeDirs(dir, 0755); !ok) return ok;
  std::string config = base::path::join(dir, "config.toml");
  if (!profileFile) return writeCodexProfile(config);
  // The profile first: config.toml loses its old profile table only once the new file is there.
  std::string profile = base::path::join(dir, fmt::format("{}.config.toml", kProfile));
  if (auto ok = fileutil::WriteWithBackup(profile, codexProfileFile()); !ok) return ok;
  std::string text = platform::readFile(config).value_or("");
  return fileutil::WriteWithBackup(config, mergeCodexProvider(std::move(text)));
}

base::Result<> Codex::checkCodexVersion() {
  auto v = checkedCodexVersion();
  if (!v) return std::unexpected(v.error());
  return {};
}

base::Result<std::string> Codex::checkedCodexVersion() {
  auto path = findOnPath("codex");
  if (!path) return base::fail("codex is not installed, install with: npm install -g @openai/codex");
  platform::ProcessOptions o;
  o.argv = {*path, "--version"};
  o.out = platform::Output::capture();
  o.err = platform::Output::null();
  auto r = platform::run(base::Context::background(), std::move(o));
  if (!r) return base::fail(r.error().wrap("failed to get codex version"));
  if (!r->status.success()) return base::fail(base::Error(r->status.text()).wrap("failed to get codex version"));
  // The version is the last word of the output, so "codex 0.134.0" gives 0.134.0; a single word is
  // refused as unexpected. A last word that is no version fails the comparison below and is
  // reported as too old.
  auto fields = base::fields(base::trimSpace(r->out));
  if (fields.size() < 2) return base::fail(fmt::format("unexpected codex version output: {}", r->out));
  std::string version(fields.back());
  if (compareSemver("v" + version, "v" + std::string(kMinVersion)) < 0) {
    return base::fail(fmt::format(
        "codex version {} is too old, minimum required is {}, update with: npm update -g @openai/codex", version,
        kMinVersion));
  }
  return version;
}

base::Result<> Codex::Run(const std::string& model, const std::vector<std::string>& extra) {
  auto version = checkedCodexVersion();
  if (!version) return std::unexpected(version.error());
  if (auto ok = ensureCodexConfig(usesProfileFiles(*version)); !ok)
    return base::fail(ok.error().wrap("failed to configure codex"));
  // Our options come first and the caller's arguments last: model m with extra argument x gives
  // --profile tarnik-launch -m m x. An empty model leaves -m out.
  std::vector<std::string> args = {"--profile", std::string(kProfile)};
  if (!model.empty()) args.insert(args.end(), {"-m", model});
  args.insert(args.end(), extra.begin(), extra.end());
  auto path = findOnPath("codex");
  if (!path) return std::unexpected(path.error());
  return runAttached(*path, args, environWith({"OPENAI_API_KEY=tarnik"}));
}

}  // namespace velunor::launch
