/*
 * Cleans, joins, splits and relates paths as plain text. clean is the common step: the joins, dir
 * and abs pass their text through it, and rel runs it on both inputs so that it can compare them
 * element by element. Only currentDir asks the system, and abs calls it just for relative input.
 */
#include "base/path.hpp"

#include <filesystem>
#include <system_error>

namespace velunor::base::path {

std::string clean(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p.front() == '/';
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // out works as a stack: ".." removes a name, but not an earlier "..". For "a/../../b" the
      // first ".." removes a, the second is kept, and the result is "../b".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(e);
      }
      continue;
    }
    out.push_back(e);
  }
  std::string s = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) s.push_back('/');
    s.append(out[k]);
  }
  return s.empty() ? "." : s;
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  // An empty a must not be joined, as the added "/" would turn a relative b into an absolute path.
  if (a.empty()) return clean(b);
  if (b.empty()) return clean(a);
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return clean(s);
}

std::string join(const std::vector<std::string_view>& parts) {
  std::string s;
  bool any = false;
  for (auto e : parts) {
    if (e.empty()) continue;
    if (any) s.push_back('/');
    s.append(e);
    any = true;
  }
  return any ? clean(s) : "";
}

bool isAbs(std::string_view p) { return !p.empty() && p.front() == '/'; }

std::string base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t i = p.rfind('/');
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

std::string dir(std::string_view p) {
  size_t slash = p.rfind('/');
  // The slash is kept so that "/x" yields "/" and not an empty text, which clean would turn into
  // ".".
  return clean(slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1));
}

std::optional<std::string> rel(std::string_view basePath, std::string_view targetPath) {
  std::string base = clean(basePath);
  std::string targ = clean(targetPath);
  if (base == targ) return ".";
  if (base == ".") base.clear();
  bool baseSlashed = !base.empty() && base.front() == '/';
  bool targSlashed = !targ.empty() && targ.front() == '/';
  if (baseSlashed != targSlashed) return std::nullopt;

  // Walk both to the first element that differs.
  size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Cleaned paths that differ must part somewhere, so the loop ends. For "/w/a" and "/w/b/c" it
  // stops with b0 = t0 = 3, at "a" against "b".
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (std::string_view(base).substr(b0, bi - b0) == "..") return std::nullopt;
  if (b0 != bl) {
    std::string out = "..";
    // One ".." stands for the first remaining element and one for each slash after it, so a
    // leftover "a/b" gives "../..".
    for (size_t k = b0; k < bl; ++k)
      if (base[k] == '/') out.append("/..");
    if (t0 != tl) out.append("/").append(targ.substr(t0));
    return out;
  }
  return targ.substr(t0);
}

Result<std::string> currentDir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec) return fail(Error("getwd: " + errnoText(ec.value()), ErrorKind::Io));
  return p.string();
}

Result<std::string> abs(std::string_view p) {
  if (isAbs(p)) return clean(p);
  auto cwd = currentDir();
  if (!cwd) return fail(cwd.error());
  return join(*cwd, p);
}

}  // namespace velunor::base::path
