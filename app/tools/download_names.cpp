/*
 * Turns a URL, a Content-Disposition value or a content type into a file name for a download. The
 * URL and header routes each reduce their input to its last path element, but only header names
 * pass through the stricter cleaning in safeFileName. An extension is added separately, and only
 * to a name that has none.
 */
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
  // The path is already decoded, so an encoded back-slash separates too: "/a%5Cb.txt" gives
  // "b.txt".
  size_t cut = path.find_last_of("/\\");
  std::string name = base::trim(cut == std::string_view::npos ? path : path.substr(cut + 1));
  if (name.empty() || name == "." || name == ".." || name.find('?') != std::string::npos) return "download";
  return name;
}

namespace {

// A "%" without two hex digits after it is kept as it stands, so "50%" stays "50%".
std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Every Latin-1 byte equals its Unicode code point, so byte E9 becomes the two UTF-8 bytes C3 A9.
std::string latin1ToUtf8(std::string_view s) {
  std::string out;
  for (unsigned char c : s) base::appendRune(out, c);
  return out;
}

// Folder parts go first, then control characters and the characters Windows forbids in names.
// Leading dots are stripped last, so ".." ends up empty and "..a.txt" becomes "a.txt".
std::string safeFileName(std::string name) {
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  name = base::toValidUtf8(name);
  std::string clean;
  for (size_t i = 0; i < name.size();) {
    auto [r, n] = base::decodeRune(name, i);
    if (r >= 0x20 && r != 0x7f && !(r >= 0x80 && r < 0xa0) && r != ':' && r != '*' && r != '?' && r != '"' &&
        r != '<' && r != '>' && r != '|') {
      clean.append(name, i, n);
    }
    i += n;
  }
  clean = base::trim(clean);
  size_t dots = clean.find_first_not_of('.');
  clean = dots == std::string::npos ? "" : clean.substr(dots);
  if (clean.size() > 200) {
    // Keep the extension when the stem is cut.
    size_t dot = clean.rfind('.');
    // An ending counts as an extension up to 16 bytes, dot included. With ".jpeg" the stem gets
    // 195 bytes, so the total stays within 200.
    std::string ext = dot != std::string::npos && clean.size() - dot <= 16 ? clean.substr(dot) : "";
    clean = std::string(base::utf8Prefix(clean, 200 - ext.size())) + ext;
  }
  return clean;
}

}  // namespace

std::string dispositionFileName(std::string_view header) {
  std::string plain, extended;
  size_t i = 0;
  while (i < header.size()) {
    size_t semi = header.find(';', i);
    // A quoted value may hold ";".
    size_t eq = header.find('=', i);
    if (eq == std::string_view::npos) break;
    // This part has no "=" before its ";", like "attachment" in "attachment; filename=a.txt", so
    // it is skipped.
    if (semi != std::string_view::npos && semi < eq) {
      i = semi + 1;
      continue;
    }
    std::string key = base::toLowerAscii(base::trim(header.substr(i, eq - i)));
    size_t at = eq + 1;
    while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) ++at;
    std::string value;
    if (at < header.size() && header[at] == '"') {
      ++at;
      while (at < header.size() && header[at] != '"') {
        // A back-slash makes the next character literal, so an escaped quote does not end the
        // value.
        if (header[at] == '\\' && at + 1 < header.size()) ++at;
        value.push_back(header[at++]);
      }
      // Searching for ";" only after the closing quote keeps one inside the quotes as part of the
      // name.
      at = header.find(';', at);
    } else {
      size_t end = header.find(';', at);
      value = base::trim(header.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
      at = end;
    }
    if (key == "filename") plain = value;
    if (key == "filename*") {
      // charset'language'percent-encoded
      size_t q1 = value.find('\'');
      size_t q2 = q1 == std::string::npos ? q1 : value.find('\'', q1 + 1);
      // Both quote marks are required: "UTF-8''a%20b.txt" splits into the charset, an empty
      // language and the bytes "a b.txt". Another charset, or bytes that are not valid UTF-8,
      // leave the extended name unset.
      if (q2 != std::string::npos) {
        std::string charset = base::toLowerAscii(value.substr(0, q1));
        std::string bytes = percentDecode(value.substr(q2 + 1));
        if (charset == "utf-8" && base::validUtf8(bytes)) extended = bytes;
        if (charset == "iso-8859-1") extended = latin1ToUtf8(bytes);
      }
    }
    if (at == std::string_view::npos) break;
    i = at + 1;
  }
  // The extended form wins wherever it stands in the header; the plain one is used when nothing
  // usable is left of it.
  std::string name = safeFileName(extended);
  if (name.empty()) name = safeFileName(plain);
  return name;
}

std::string ensureFileExtension(std::string_view name, std::string_view contentType) {
  size_t cut = name.find_last_of("/\\");
  // Only the last element is searched, so the dot in "dir.v2/file" does not count as an extension.
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (last.find('.') != std::string_view::npos) return std::string(name);
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {"image/png", ".png"},         {"image/jpeg", ".jpg"},       {"image/webp", ".webp"},
      {"image/svg+xml", ".svg"},     {"image/gif", ".gif"},        {"application/pdf", ".pdf"},
      {"application/json", ".json"}, {"text/css", ".css"},         {"javascript", ".js"},
      {"text/html", ".html"},
  };
  for (const auto& [pattern, ext] : kTable) {
    // Matching by substring accepts parameters, as in "image/jpeg; q=1", and lets "javascript"
    // cover its several type names.
    if (contentType.find(pattern) != std::string_view::npos) return std::string(name) + std::string(ext);
  }
  return std::string(name);
}

}  // namespace velunor::tools
