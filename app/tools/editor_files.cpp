#include "app/tools/editor_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

using base::fail;

base::Result<> copyEditorFile(const std::string& source, const std::string& target) {
  std::string parent = base::path::dir(target);
  if (auto r = platform::makeDirs(parent, 0755); !r) return r;
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(base::errnoError("open", source, errno));
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int e = errno;
    ::close(in);
    return fail(base::errnoError("stat", source, e));
  }
  // Truncating the source through another name would lose it.
  if (struct stat ts {}; ::stat(target.c_str(), &ts) == 0 && ts.st_dev == st.st_dev && ts.st_ino == st.st_ino) {
    ::close(in);
    return {};
  }
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return fail(base::errnoError("open", target, e));
  }
  char buf[1 << 16];
  base::Result<> res;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      res = fail(base::errnoError("read", source, errno));
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        res = fail(base::errnoError("write", target, errno));
        break;
      }
      done += w;
    }
    if (!res) break;
  }
  ::close(in);
  ::close(out);
  return res;
}

std::string slugifyEditorSessionName(std::string_view name) {
  std::string lower = base::toLowerUnicode(base::trim(name));
  std::string out;
  bool gap = false;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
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
  if (auto a = base::path::abs(path)) abs = *a;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : abs) {
    if (std::isalnum(c) || std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace velunor::tools
