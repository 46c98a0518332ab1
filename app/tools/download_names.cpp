#include "app/tools/download_names.hpp"

#include <utility>

#include "base/text.hpp"
#include "net/http/url.hpp"

namespace velunor::tools {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string downloadFileName(std::string_view url) {
  auto parsed = http::parseURL(url);
  if (!parsed) return "download";
  std::string_view path = parsed->path;
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  size_t cut = path.find_last_of("/\\");
  std::string name = base::trim(cut == std::string_view::npos ? path : path.substr(cut + 1));
  if (name.empty() || name == "." || name == ".." || name.find('?') != std::string::npos) return "download";
  return name;
}

std::string ensureFileExtension(std::string_view name, std::string_view contentType) {
  size_t cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (last.find('.') != std::string_view::npos) return std::string(name);
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {"image/png", ".png"},         {"image/jpeg", ".jpg"},       {"image/webp", ".webp"},
      {"image/svg+xml", ".svg"},     {"image/gif", ".gif"},        {"application/pdf", ".pdf"},
      {"application/json", ".json"}, {"text/css", ".css"},         {"javascript", ".js"},
      {"text/html", ".html"},
  };
  for (const auto& [pattern, ext] : kTable) {
    if (contentType.find(pattern) != std::string_view::npos) return std::string(name) + std::string(ext);
  }
  return std::string(name);
}

}  // namespace velunor::tools
