/*
 * Decides, item by item, whether a file or folder goes into a project archive, and gives the
 * reason when it does not. projectBundleFilter reads the project's .gitignore once and returns a
 * callable around one BundleFilter. That filter asks in turn about fixed names, build outputs of
 * the tools found in the parent folder, the .gitignore rules and names of secret files; the first
 * reason found is the answer. Gitignore turns the lines it keeps into patterns, which
 * gitignoreGlob matches against the item's relative path.
 */
#include "app/tools/project/bundle_rules.hpp"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

namespace {

// "[...]" at the start of `p`: whether `c` is in it; `len` gets the class's length (0: no closing
// "]", so the "[" is an ordinary character).
bool classMatch(std::string_view p, char c, size_t& len) {
  size_t i = 1;
  bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negate) ++i;
  bool hit = false;
  // A "]" right after the opening is a member, not the end: "[]a]" matches "]" and "a".
  size_t first = i;
  for (; i < p.size(); ++i) {
    if (p[i] == ']' && i > first) {
      len = i + 1;
      return hit != negate;
    }
    char lo = p[i];
    if (lo == '\\' && i + 1 < p.size()) lo = p[++i];
    char hi = lo;
    // For "[a-z]" `lo` is "a", `hi` is "z" and the length comes out as 5. A "-" just before the
    // closing "]" is an ordinary member.
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      hi = p[i + 2];
      i += 2;
    }
    if (c >= lo && c <= hi) hit = true;
  }
  len = 0;
  return false;
}

}  // namespace

// Consumes pattern and text together from the front. A star tries the remaining pattern at each
// place it may end, by recursion, so several stars in one pattern multiply the work. A match must
// use up the whole text.
bool gitignoreGlob(std::string_view p, std::string_view t) {
  while (!p.empty()) {
    if (p.starts_with("**")) {
      std::string_view rest = p.substr(2);
      if (rest.starts_with("/")) {
        // "**/": no folder or any number of whole folders.
        rest.remove_prefix(1);
        if (gitignoreGlob(rest, t)) return true;
        for (size_t i = 0; i < t.size(); ++i)
          if (t[i] == '/' && gitignoreGlob(rest, t.substr(i + 1))) return true;
        return false;
      }
      for (size_t i = 0; i <= t.size(); ++i)
        if (gitignoreGlob(rest, t.substr(i))) return true;
      return false;
    }
    char c = p[0];
    if (c == '*') {
      std::string_view rest = p.substr(1);
      // The star may cover nothing and gives up at the first slash: "*.js" matches "a.js" but not
      // "lib/a.js".
      for (size_t i = 0;; ++i) {
        if (gitignoreGlob(rest, t.substr(i))) return true;
        if (i >= t.size() || t[i] == '/') return false;
      }
    }
    if (t.empty()) return false;
    if (c == '?') {
      if (t[0] == '/') return false;
      p.remove_prefix(1);
      t.remove_prefix(1);
      continue;
    }
    if (c == '[') {
      size_t len = 0;
      bool in = classMatch(p, t[0], len);
      // Without a closing "]" the length is 0, and the "[" falls through to the plain comparison
      // below.
      if (len > 0) {
        // The slash is refused separately because a negated class such as "[!a]" would accept it.
        if (!in || t[0] == '/') return false;
        p.remove_prefix(len);
        t.remove_prefix(1);
        continue;
      }
    }
    // The character after a backslash is compared as it stands, so an escaped star matches just a
    // star.
    if (c == '\\' && p.size() > 1) {
      p.remove_prefix(1);
      c = p[0];
    }
    if (t[0] != c) return false;
    p.remove_prefix(1);
    t.remove_prefix(1);
  }
  return t.empty();
}

Gitignore Gitignore::parse(std::string_view text) {
  Gitignore g;
  for (std::string line : base::split(text, "\n")) {
    // Splitting at the newline leaves the carriage return of a CRLF file, which would become part
    // of the pattern.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Trailing blanks go unless escaped with a backslash.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t') &&
           !(line.size() > 1 && line[line.size() - 2] == '\\'))
      line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    Rule r;
    if (line[0] == '!') {
      r.negate = true;
      line.erase(0, 1);
    } else if (line.size() > 1 && line[0] == '\\' && (line[1] == '#' || line[1] == '!')) {
      // Just the backslash goes: an escaped "#notes" becomes a pattern for that name instead of a
      // comment.
      line.erase(0, 1);
    }
    if (!line.empty() && line.back() == '/') {
      r.dirOnly = true;
      while (!line.empty() && line.back() == '/') line.pop_back();
    }
    if (line.empty()) continue;
    bool anchored = line.find('/') != std::string::npos;
    if (line[0] == '/') line.erase(0, 1);
    r.pattern = anchored ? line : "**/" + line;
    g.rules_.push_back(std::move(r));
  }
  return g;
}

// Matches the item's own path and not its parents: the rule "logs/" ignores the folder "logs" but
// not "logs/a.txt", so whoever walks the tree must not enter an ignored folder.
bool Gitignore::ignored(std::string_view relative, bool isDir) const {
  bool out = false;
  for (const auto& r : rules_) {
    if (r.dirOnly && !isDir) continue;
    // With "*.log" followed by "!keep.log", "keep.log" becomes ignored at the first rule and is
    // taken back at the second, so the rules must stay in file order.
    if (r.negate == out) {
      // Only a line that could change the answer needs matching.
      if (gitignoreGlob(r.pattern, relative)) out = !r.negate;
    }
  }
  return out;
}

namespace {

// What a folder's own files say about the tools that build it.
struct FolderTools {
  std::set<std::string> packages;  // dependencies and devDependencies of package.json
  bool hasPackageJSON = false;
  bool buildScript = false;
  bool vite = false, gradle = false, cargo = false, maven = false, angular = false;
};

FolderTools readFolderTools(const std::string& dir) {
  FolderTools t;
  auto has = [&](const char* name) { return platform::fileExists(dir + "/" + name); };
  if (auto text = platform::readFile(dir + "/package.json")) {
    // Set even when the text does not parse; the package names and the build script then stay
    // unknown.
    t.hasPackageJSON = true;
    if (auto j = base::json::parse(*text); j && j->is_object()) {
      for (const char* key : {"dependencies", "devDependencies"}) {
        auto it = j->find(key);
        if (it != j->end() && it->is_object())
          for (auto& [name, _] : it->items()) t.packages.insert(name);
      }
      auto scripts = j->find("scripts");
      t.buildScript = scripts != j->end() && scripts->is_object() && scripts->contains("build");
    }
  }
  for (const char* v : {"vite.config.js", "vite.config.ts", "vite.config.mjs", "vite.config.cjs", "vite.config.mts"})
    if (has(v)) t.vite = true;
  if (t.packages.count("vite")) t.vite = true;
  t.gradle = has("build.gradle") || has("build.gradle.kts") || has("settings.gradle") || has("settings.gradle.kts");
  t.cargo = has("Cargo.toml");
  t.maven = has("pom.xml");
  t.angular = has("angular.json") || t.packages.count("@angular/cli");
  return t;
}

// The reason a folder named `name` is a build output of the tools its parent folder uses.
std::string buildOutput(const FolderTools& t, const std::string& name) {
  // A folder name alone proves nothing: a "build" or "dist" beside none of these tools may hold
  // source, so the empty answer keeps it.
  auto uses = [&](const char* pkg) { return t.packages.count(pkg) > 0; };
  if (name == "dist") {
    if (t.vite) return "build output of Vite, rebuilt by npm run build";
    if (t.angular) return "build output of Angular, rebuilt by npm run build";
    // The build script covers bundlers that are not named here.
    if (uses("parcel") || uses("astro") || (t.hasPackageJSON && t.buildScript)) return "build output, rebuilt by npm run build";
  }
  if (name == "build") {
    if (t.gradle) return "build output of Gradle";
    if (uses("react-scripts")) return "build output of react-scripts, rebuilt by npm run build";
    if (uses("@sveltejs/kit")) return "build output of SvelteKit, rebuilt by npm run build";
  }
  if ((name == ".next" || name == "out") && uses("next")) return "build output of Next.js";
  if ((name == ".nuxt" || name == ".output") && uses("nuxt")) return "build output of Nuxt";
  if (name == ".svelte-kit" && uses("@sveltejs/kit")) return "build output of SvelteKit";
  if (name == ".angular" && t.angular) return "Angular's build cache";
  if (name == ".parcel-cache" && uses("parcel")) return "Parcel's build cache";
  if (name == ".gradle" && t.gradle) return "Gradle's cache";
  if (name == "target") {
    if (t.cargo) return "build output of Cargo";
    if (t.maven) return "build output of Maven";
  }
  return "";
}

// Files that hold secrets whether or not the project ignores them: environment files (their
// shared templates stay), private keys and key stores, credential files.
std::string privateFile(std::string_view name) {
  // In lower case, so that ".ENV" and "ID_RSA" are caught too.
  std::string n = base::toLowerAscii(name);
  if (n == ".env" || base::startsWith(n, ".env.")) {
    // ".env.example" gets through, ".env.local" does not.
    for (const char* shared : {".example", ".sample", ".template", ".dist"})
      if (base::endsWith(n, shared)) return "";
    return "private: environment settings and secrets";
  }
  for (const char* ext : {".pem", ".key", ".p12", ".pfx", ".jks", ".keystore"})
    if (base::endsWith(n, ext)) return "private: a key or certificate store";
  for (const char* key : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"})
    if (n == key) return "private: a key or certificate store";
  for (const char* creds : {".netrc", ".npmrc", ".pypirc", ".pgpass", "credentials.json"})
    if (n == creds) return "private: saved credentials";
  return "";
}

// Keeps state between calls: `folders` grows as items arrive, without a lock, so calls must not
// overlap.
struct BundleFilter {
  std::string root;
  Gitignore ignore;
  std::map<std::string, FolderTools> folders;  // by folder path, read once

  std::string operator()(const document::ZipItem& item) {
    std::string_view rel = item.relative;
    auto slash = rel.rfind('/');
    std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
    // Asked of files as well, since a Git worktree or submodule has a file of this name.
    if (name == ".git") return "version control data";
    if (item.isDir) {
      if (name == "node_modules") return "installed packages, restored by npm install";
      if (name == ".velunor") return "Velunor's own working files";
      if (name == "__pycache__") return "Python's compiled cache";
      // The parent's files name the tool, so for "app/target" the Cargo.toml or pom.xml of "app"
      // counts. Packages in one repository are thus judged separately.
      std::string parent = base::path::dir(item.path);
      auto it = folders.find(parent);
      if (it == folders.end()) it = folders.emplace(parent, readFolderTools(parent)).first;
      if (std::string why = buildOutput(it->second, name); !why.empty()) return why;
    }
    // Comes after the folder rules, so a "!dist" line cannot bring back a recognised build output.
    if (ignore.ignored(rel, item.isDir)) return "excluded by .gitignore";
    if (!item.isDir) {
      // Asked even when no rule excluded the file, so a "!.env" line does not let it in.
      if (std::string why = privateFile(name); !why.empty()) return why;
    }
    return "";
  }
};

}  // namespace

std::function<std::string(const document::ZipItem&)> projectBundleFilter(const std::string& projectDir) {
  // std::function copies its callable; through the shared pointer the copies use the same rules
  // and folder cache.
  auto f = std::make_shared<BundleFilter>();
  f->root = projectDir;
  // Without a readable .gitignore the rule list stays empty and excludes nothing.
  if (auto text = platform::readFile(base::path::join(projectDir, ".gitignore"))) f->ignore = Gitignore::parse(*text);
  return [f](const document::ZipItem& item) { return (*f)(item); };
}

}  // namespace velunor::tools
