#include "net/http/mime.hpp"

#include <utility>

#include "base/text.hpp"

namespace velunor::http {

namespace {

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
  if (data.size() < tag.size() + 1) return false;
  for (size_t k = 0; k < tag.size(); ++k) {
    char c = data[k];
    char t = tag[k];
    if (t >= 'A' && t <= 'Z') c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (c != t) return false;
  }
  char end = data[tag.size()];
  return end == ' ' || end == '>';
}

}  // namespace

std::string typeByExtension(std::string_view ext) {
  std::string lower = base::toLowerAscii(ext);
  for (const auto& [e, type] : kTypes)
    if (e == lower) return std::string(type);
  return {};
}

std::string_view extensionOf(std::string_view name) {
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
  std::string_view text = skipWhite(data);
  for (auto tag : html)
    if (htmlSig(text, tag)) return "text/html; charset=utf-8";
  if (base::startsWith(text, "<?xml")) return "text/xml; charset=utf-8";
  auto starts = [&](std::string_view p) { return base::startsWith(data, p); };
  if (starts("%PDF-")) return "application/pdf";
  if (starts("%!PS-Adobe-")) return "application/postscript";
  if (starts("\xFE\xFF") || starts("\xFF\xFE")) return "text/plain; charset=utf-16";
  if (starts("\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  if (starts(std::string_view("\x00\x00\x01\x00", 4)) || starts(std::string_view("\x00\x00\x02\x00", 4)))
    return "image/x-icon";
  if (starts("BM")) return "image/bmp";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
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
  for (unsigned char c : data)
    if (binaryByte(c)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace velunor::http
