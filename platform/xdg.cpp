/*
 * Finds and sets the programs that handle MIME types, and quotes command lines for desktop
 * entries. The lookup collects the user's files before the system's and takes the ids from them
 * through one small ini reader. Setting a default edits the user's mimeapps.list as a list of
 * lines and writes it back whole, so lines it does not concern survive. Nothing is cached: each
 * call reads the environment and the files again.
 */
#include "platform/xdg.hpp"

#include <sys/stat.h>

#include <sstream>

#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::platform {

namespace {

// A blank variable takes the fallback, and entries that are not absolute are dropped:
// "/etc/xdg::rel" leaves only "/etc/xdg".
std::vector<std::string> dirList(const char* variable, std::string_view fallback) {
  std::string v = base::trim(getEnv(variable));
  std::vector<std::string> out;
  for (auto& d : base::split(v.empty() ? std::string(fallback) : v, ":"))
    if (!d.empty() && d.front() == '/') out.push_back(d);
  return out;
}

// The values of `key` in `section` of an ini-style file, split at ';'.
std::vector<std::string> iniList(const std::string& text, std::string_view section, std::string_view key) {
  std::vector<std::string> out;
  // Each header sets this anew, so a section that appears twice is read both times.
  bool in = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::string t = base::trim(line);
    if (t.empty() || t.front() == '#') continue;
    if (t.front() == '[') {
      in = t == "[" + std::string(section) + "]";
      continue;
    }
    if (!in) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos || base::trim(t.substr(0, eq)) != key) continue;
    for (auto& v : base::split(t.substr(eq + 1), ";")) {
      std::string id = base::trim(v);
      if (!id.empty()) out.push_back(id);
    }
  }
  return out;
}

}  // namespace

base::Result<std::string> desktopExecQuote(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    // A line break would end the Exec line and let the rest of the argument stand as a key of its
    // own. The cast keeps UTF-8 bytes, negative where char is signed, from counting as control
    // characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return base::fail("a control character cannot stand in a desktop entry", base::ErrorKind::InvalidArgument);
    // Inside quotes these four take a backslash; the file's own string escape then doubles every
    // backslash, and '%' is the field-code escape.
    if (c == '"' || c == '`' || c == '$') {
      // Two levels are undone on reading: a$b is written a\\$b, the string escape makes it a\$b,
      // and the quoting rule then gives a$b.
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      // One backslash becomes four in the file: the string escape halves them to two, the quoting
      // rule to one.
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

base::Result<std::string> desktopExecLine(const std::vector<std::string>& args) {
  std::vector<std::string> quoted;
  for (const auto& a : args) {
    auto q = desktopExecQuote(a);
    if (!q) return std::unexpected(q.error());
    quoted.push_back(*q);
  }
  return base::join(quoted, " ");
}

std::string applicationsDir() {
  std::string d = xdgDataHome();
  // An empty base stays empty, so callers can tell there is no folder.
  return d.empty() ? "" : base::path::join(d, "applications");
}

std::string autostartDir() {
  std::string d = xdgConfigHome();
  return d.empty() ? "" : base::path::join(d, "autostart");
}

// An id named by several files appears once for each, in order of preference, so the first entry
// is the one to use. A file that cannot be read counts as empty.
std::vector<std::string> mimeHandlers(std::string_view mimeType) {
  std::vector<std::string> lists;
  if (std::string c = xdgConfigHome(); !c.empty()) lists.push_back(base::path::join(c, "mimeapps.list"));
  for (auto& d : dirList("XDG_CONFIG_DIRS", "/etc/xdg")) lists.push_back(base::path::join(d, "mimeapps.list"));
  std::vector<std::string> appDirs;
  if (std::string a = applicationsDir(); !a.empty()) appDirs.push_back(a);
  for (auto& d : dirList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
    appDirs.push_back(base::path::join(d, "applications"));
  for (auto& a : appDirs) lists.push_back(base::path::join(a, "mimeapps.list"));

  std::vector<std::string> out;
  for (auto& l : lists)
    for (auto& id : iniList(readFile(l).value_or(""), "Default Applications", mimeType)) out.push_back(id);
  // A separate pass, so that a default from the last folder still comes before a cache entry from
  // the first.
  for (auto& a : appDirs)
    for (auto& id : iniList(readFile(base::path::join(a, "mimeinfo.cache")).value_or(""), "MIME Cache", mimeType))
      out.push_back(id);
  return out;
}

base::Result<> setDefaultHandler(const std::vector<std::string>& mimeTypes, std::string_view desktopId) {
  std::string config = xdgConfigHome();
  if (config.empty()) return base::fail("no configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
  std::string path = base::path::join(config, "mimeapps.list");
  auto old = readFile(path);
  // Only a missing file may count as empty. Going on after another read error would replace the
  // user's file with just the new entries.
  if (!old && !old.error().is(base::ErrorKind::NotFound)) return std::unexpected(old.error());
  std::string text = old.value_or("");

  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  // Where the defaults section is, and the lines of our MIME types inside it.
  size_t section = lines.size(), end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string t = base::trim(lines[i]);
    if (t.empty() || t.front() != '[') continue;
    if (section != lines.size()) {
      end = i;
      break;
    }
    if (t == "[Default Applications]") section = i;
  }
  if (section == lines.size()) {
    if (!lines.empty() && !base::trim(lines.back()).empty()) lines.push_back("");
    lines.push_back("[Default Applications]");
    section = lines.size() - 1;
    end = lines.size();
  }
  for (const auto& mime : mimeTypes) {
    std::string entry = mime + "=" + std::string(desktopId) + ";";
    bool replaced = false;
    for (size_t i = section + 1; i < end; ++i) {
      size_t eq = lines[i].find('=');
      if (eq != std::string::npos && base::trim(lines[i].substr(0, eq)) == mime) {
        // The whole line goes, along with other ids it listed.
        lines[i] = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      lines.insert(lines.begin() + static_cast<long>(end), entry);
      // The range grows with the insertion, so a type given twice replaces its own new line and is
      // not added again.
      ++end;
    }
  }
  // getline dropped the line breaks, so the file ends in one whether or not it did before.
  std::string out = base::join(lines, "\n") + "\n";
  if (auto made = makeDirs(config, 0700); !made) return std::unexpected(made.error());
  struct stat st{};
  // The new content takes over the permission bits of an existing file.
  mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  return writeFileAtomic(path, out, mode);
}

}  // namespace velunor::platform
