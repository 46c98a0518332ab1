/*
 * Works on the text of a path: splits it at slashes, drops or resolves elements and joins the
 * rest, without asking the file system what exists or is a link. cleanPath gives the normal form
 * that joinPath, dirName and absPath return. absPath needs the process's folder, from currentDir,
 * just for a relative path.
 */
#include "app/tools/path.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/text.hpp"

namespace velunor::tools {

namespace {

// The views point into `p`, which must outlive them.
std::vector<std::string_view> elements(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> kept;
  for (auto e : elements(p)) {
    if (e == ".") continue;
    if (e == "..") {
      // A ".." removes the element before it. With none left it is dropped in a rooted path and
      // kept in a relative one: "/../a" gives "/a", "a/../../b" gives "../b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(e);
      }
      continue;
    }
    kept.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(kept[i]);
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  // A slash at the start of `b` does not start over from the root: "a" and "/b" give "a/b".
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return cleanPath(s);
}

bool isAbsPath(std::string_view p) { return !p.empty() && p.front() == '/'; }

std::string baseName(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t i = p.rfind('/');
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

std::string dirName(std::string_view p) {
  // A trailing slash counts here, unlike in baseName: "a/b/" gives "a/b", not "a".
  size_t i = p.rfind('/');
  if (i == std::string_view::npos) return ".";
  // The slash stays in the cut so that "/a" gives "/" and not ".".
  return cleanPath(p.substr(0, i + 1));
}

std::string relPath(std::string_view base, std::string_view target) {
  auto b = elements(base);
  auto t = elements(target);
  // Whole elements are compared: "/a/b" to "/a/bc/d" shares just "a" and gives "../bc/d".
  size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common]) ++common;
  std::vector<std::string> parts;
  for (size_t i = common; i < b.size(); ++i) parts.emplace_back("..");
  for (size_t i = common; i < t.size(); ++i) parts.emplace_back(t[i]);
  return parts.empty() ? "." : base::join(parts, "/");
}

base::Result<std::string> currentDir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec) return base::fail(base::Error("getwd: " + base::errnoText(ec.value()), base::ErrorKind::Io));
  return p.string();
}

base::Result<std::string> absPath(std::string_view p) {
  if (isAbsPath(p)) return cleanPath(p);
  auto cwd = currentDir();
  if (!cwd) return base::fail(cwd.error());
  return joinPath(*cwd, p);
}

}  // namespace velunor::tools
