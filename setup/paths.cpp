/*
 * Builds folder and registry key names from header fields by joining strings, without touching the
 * disk or the registry.
 */
#include "paths.h"

namespace setup {

std::string defaultInstallFolder(const Header& h, char drive) {
  std::string out(1, drive);
  out += ":\\";
  const std::string vendorFolder = h.vendorFolder();
  if (!vendorFolder.empty()) out += vendorFolder + "\\";
  out += h.programFolder();
  // Cut to 259 characters, which leaves room for a zero in a kMaxPath buffer.
  return out.substr(0, kMaxPath - 1);
}

std::string programKeyPath(const Header& h) {
  const std::string vendor = h.vendor();
  return "SOFTWARE\\" + (vendor.empty() ? "" : vendor + "\\") + h.program();
}

std::string uninstallKeyPath(const Header& h) {
  return "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + h.program() + " " +
         h.version();
}

std::string browsedInstallFolder(const std::string& picked, const std::string& program) {
  if (picked.size() >= kMaxPath) return picked;
  std::string out = picked;
  // "D:\Apps" and "Prog" give "D:\Apps\Prog"; "D:\" already ends with a backslash and gives
  // "D:\Prog".
  if (out.empty() || out.back() != '\\') out += '\\';
  out += program;
  if (out.size() > kMaxPath - 1) out.resize(kMaxPath - 1);
  return out;
}

}  // namespace setup
