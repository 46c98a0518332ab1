/*
 * Answers where things live from environment variables first, with the home folder, /proc or fixed
 * paths behind them. The XDG lookups lean on homeDir(), which turns to the password database when
 * HOME is empty. Lookups that fail give an empty string or nullopt, except privateRuntimeDir(),
 * which passes on the error of privateTempDir().
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/private_temp.hpp"

namespace velunor::platform {

std::string localAppDataDir() {
  std::string v = base::trim(getEnv("LOCALAPPDATA"));
  if (!v.empty()) return v;
  // A relative value is taken here but skipped by xdgDir(): with XDG_DATA_HOME=data this returns
  // "data", while xdgDataHome() goes to the home folder.
  v = base::trim(getEnv("XDG_DATA_HOME"));
  if (!v.empty()) return v;
  if (auto home = homeDir()) return (std::filesystem::path(*home) / ".local" / "share").string();
  return "";
}

namespace {
std::string xdgDir(const char* variable, const char* underHome) {
  std::string v = base::trim(getEnv(variable));
  // Relative values are invalid by the XDG rules and are ignored.
  if (!v.empty() && v.front() == '/') return v;
  if (auto home = homeDir()) return (std::filesystem::path(*home) / underHome).string();
  return "";
}
}  // namespace

namespace {
bool privateFolder(const std::string& dir) {
  struct stat st{};
  // lstat sees a link itself, so a link to a folder fails S_ISDIR. The mask covers group and
  // others: 0750 leaves 050 and fails.
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}
}  // namespace

base::Result<std::string> privateRuntimeDir() {
  std::string xdg = getEnv("XDG_RUNTIME_DIR");
  if (!xdg.empty() && xdg.front() == '/' && privateFolder(xdg)) return xdg;
  return privateTempDir();
}

std::string xdgDataHome() { return xdgDir("XDG_DATA_HOME", ".local/share"); }
std::string xdgConfigHome() { return xdgDir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::string> homeDir() {
  std::string h = getEnv("HOME");
  if (!h.empty()) return h;
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* res = nullptr;
  // A user without an entry also gives 0, with res null. The strings of pw lie in buf, so the
  // folder is returned as a copy.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir && *res->pw_dir)
    return std::string(res->pw_dir);
  return std::nullopt;
}

bool runningAsRoot() { return ::geteuid() == 0; }

std::string executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string executableDir() {
  std::string p = executablePath();
  if (p.empty()) return "";
  return std::filesystem::path(p).parent_path().string();
}

std::string programFilesDir() { return "/opt"; }

std::string tempDir() {
  std::string t = getEnv("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

std::string hostName() {
  char buf[256] = {};
  // The last byte stays zero, so a name cut to fit still ends.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace velunor::platform

#include <sys/utsname.h>

namespace velunor::platform {
std::string osRelease() {
  struct utsname u;
  if (::uname(&u) != 0) return "";
  return u.release;
}
}  // namespace velunor::platform
