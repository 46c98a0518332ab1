/*
 * Answers content-type questions from two sources: names, through a built-in table backed by the
 * system's list, and content, through signatures in the leading bytes. Both lookup directions try
 * the built-in table first, so its entries win over whatever the machine has installed. The system
 * list is loaded on the first lookup that needs it and kept for the life of the process. Sniffing
 * uses neither table and depends on the order of its tests.
 */
#include "net/http/mime.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "base/text.hpp"

namespace velunor::http {

namespace {

// Keys must be lower case with their dot, since typeByExtension lowers its argument and then
// compares exactly.
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};

bool isWhite(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// The control bytes left out are tab, LF, FF, CR and ESC (0x1B), which may occur in plain text.
bool binaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

std::string_view skipWhite(std::string_view data) {
  size_t i = 0;
  while (i < data.size() && isWhite(static_cast<unsigned char>(data[i]))) ++i;
  return data.substr(i);
}

// An HTML tag name at the start, ignoring case, followed by a blank or ">".
bool htmlSig(std::string_view data, std::string_view tag) {
  // One byte beyond the tag must exist, as it is read below: "<P" alone fails, "<p>" passes.
  if (data.size() < tag.size() + 1) return false;
  for (size_t k = 0; k < tag.size(); ++k) {
    char c = data[k];
    char t = tag[k];
    // Only letters of the tag fold case, so the tags must be given in upper case; "<" and "!" have
    // to match exactly.
    if (t >= 'A' && t <= 'Z') c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (c != t) return false;
  }
  char end = data[tag.size()];
  return end == ' ' || end == '>';
}

// The system's table of types by extension, read once; text types get the UTF-8 charset as the
// built-in ones have it.
const std::map<std::string, std::string>& systemTypes() {
  // A function-local static is initialised once even when several threads arrive together. If the
  // file cannot be opened, the first getline fails and the map stays empty.
  static const std::map<std::string, std::string> types = [] {
    std::map<std::string, std::string> out;
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      auto words = base::fields(line);
      // A type listed without extensions adds nothing.
      if (words.size() < 2) continue;
      std::string type(words[0]);
      if (base::startsWith(type, "text/") && !base::contains(type, "charset=")) type += "; charset=utf-8";
      // emplace keeps an existing key, so the first line naming an extension decides its type.
      for (size_t i = 1; i < words.size(); ++i) out.emplace("." + base::toLowerAscii(words[i]), type);
    }
    return out;
  }();
  return types;
}

// Upper case is missing on purpose: bareMediaType lowers the text before it asks.
bool tokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// "Text/HTML; charset=x" -> "text/html"; empty when it is not "type/subtype" of tokens.
std::string bareMediaType(std::string_view t) {
  std::string s = base::toLowerAscii(base::trim(t.substr(0, t.find(';'))));
  size_t slash = s.find('/');
  // Both sides of the slash must be non-empty, so "text", "/html" and "text/" give "". A second
  // slash fails in the loop, since "/" is no token character.
  if (slash == std::string::npos || slash == 0 || slash + 1 == s.size()) return {};
  for (size_t i = 0; i < s.size(); ++i) {
    if (i != slash && !tokenChar(s[i])) return {};
  }
  return s;
}

}  // namespace

std::optional<std::vector<std::string>> extensionsByType(std::string_view mediaType) {
  std::string want = bareMediaType(mediaType);
  // Malformed text gives nullopt, while a well-formed type that neither table knows gives an empty
  // vector; callers can tell the two apart.
  if (want.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& [e, type] : kTypes)
    if (bareMediaType(type) == want) out.emplace_back(e);
  // The sources are not merged: "text/html" gives .htm and .html, and other extensions the system
  // lists for it are left out.
  if (out.empty()) {
    for (const auto& [e, type] : systemTypes())
      if (bareMediaType(type) == want) out.push_back(e);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string typeByExtension(std::string_view ext) {
  std::string lower = base::toLowerAscii(ext);
  for (const auto& [e, type] : kTypes)
    if (e == lower) return std::string(type);
  // An empty extension or a lone dot ends here, before the system table is loaded.
  if (lower.size() < 2) return {};
  const auto& system = systemTypes();
  auto it = system.find(lower);
  return it == system.end() ? std::string() : it->second;
}

std::string_view extensionOf(std::string_view name) {
  // Scans backwards, so the last dot counts and a slash ends the search: "a.tar.gz" gives ".gz",
  // "v1.2/readme" gives "". The result is a view into name and must not outlive its storage.
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/') break;
    if (name[i] == '.') return name.substr(i);
  }
  return {};
}

std::string detectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  static constexpr std::string_view html[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                              "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B",
                                              "<BODY", "<BR", "<P", "<!--"};
  // Only the HTML and XML tests skip leading white space; the signatures after them are compared
  // from the very first byte.
  std::string_view text = skipWhite(data);
  for (auto tag : html)
    if (htmlSig(text, tag)) return "text/html; charset=utf-8";
  if (base::startsWith(text, "<?xml")) return "text/xml; charset=utf-8";
  auto starts = [&](std::string_view p) { return base::startsWith(data, p); };
  if (starts("%PDF-")) return "application/pdf";
  if (starts("%!PS-Adobe-")) return "application/postscript";
  // Has to come before the scan for binary bytes: UTF-16 text commonly holds zero bytes and would
  // end up as application/octet-stream.
  if (starts("\xFE\xFF") || starts("\xFF\xFE")) return "text/plain; charset=utf-16";
  if (starts("\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  // The explicit length matters: built from the bare literal, the view would stop at the first
  // zero byte and be empty, and an empty prefix matches everything.
  if (starts(std::string_view("\x00\x00\x01\x00", 4)) || starts(std::string_view("\x00\x00\x02\x00", 4)))
    return "image/x-icon";
  if (starts("BM")) return "image/bmp";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  // The size is tested first because substr throws when its start lies beyond the end; 14 is
  // offset 8 plus the six bytes compared.
  if (data.size() >= 14 && starts("RIFF") && data.substr(8, 6) == "WEBPVP") return "image/webp";
  if (data.size() >= 12 && starts("RIFF") && data.substr(8, 4) == "WAVE") return "audio/wave";
  if (starts("ID3")) return "audio/mpeg";
  if (starts(std::string_view("OggS\x00", 5))) return "application/ogg";
  if (starts("\x1A\x45\xDF\xA3")) return "video/webm";
  if (data.size() >= 12 && data.substr(4, 4) == "ftyp") return "video/mp4";
  if (starts("wOFF")) return "font/woff";
  if (starts("wOF2")) return "font/woff2";
  if (starts(std::string_view("\x00\x01\x00\x00", 4))) return "font/ttf";
  if (starts("OTTO")) return "font/otf";
  if (starts(std::string_view("\x00\x61\x73\x6D", 4))) return "application/wasm";
  if (starts("\x1F\x8B\x08")) return "application/x-gzip";
  if (starts("PK\x03\x04")) return "application/zip";
  if (starts("Rar!\x1A\x07")) return "application/x-rar-compressed";
  // Reached when no signature matched: a single binary byte decides, and empty data passes as
  // plain text.
  for (unsigned char c : data)
    if (binaryByte(c)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace velunor::http
