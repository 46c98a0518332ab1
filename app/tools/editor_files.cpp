/*
 * Copies files for editor sessions and turns free text into session names and paths into file
 * URLs. The three functions share no state.
 */
#include "app/tools/editor_files.hpp"

#include <cctype>
#include <cerrno>

#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/file_info.hpp"
#include "platform/file_io.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

using base::fail;

base::Result<> copyEditorFile(const std::string& source, const std::string& target) {
  std::string parent = base::path::dir(target);
  if (auto r = platform::makeDirs(parent, 0755); !r) return r;
  // Opening the source before the target means a missing source leaves no empty target behind,
  // though the folders may have been made.
  auto in = platform::openPath(source, O_RDONLY);
  if (!in) return fail(in.error());
  auto st = platform::descriptorInfo(in->get(), source);
  if (!st) return fail(st.error());
  // Truncating the source through another name would lose it.
  if (auto ts = platform::fileInfo(target); ts && ts->sameFile(*st)) return {};
  auto out = platform::openPath(target, O_WRONLY | O_CREAT | O_TRUNC, st->permissions());
  if (!out) return fail(out.error());
  return platform::copyStream(in->get(), out->get(), source, target);
}

std::string slugifyEditorSessionName(std::string_view name) {
  std::string lower = base::toLowerUnicode(base::trim(name));
  std::string out;
  bool gap = false;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // The "-" is written only when another letter or digit follows, so none can lead or trail.
      if (gap && !out.empty()) out += '-';
      gap = false;
      out += c;
    } else {
      gap = true;
    }
  }
  return out;
}

std::string fileURL(std::string_view path) {
  std::string abs(path);
  // If no absolute path can be found, the path is escaped as given.
  if (auto a = base::path::abs(path)) abs = *a;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : abs) {
    if (std::isalnum(c) || std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits come first, so a blank (0x20) becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace velunor::tools
