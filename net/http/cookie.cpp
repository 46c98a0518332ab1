/*
 * Turns Cookie fields into name and value pairs, and a Cookie into the text of a Set-Cookie field.
 * Both ways share one byte test for values but differ on failure: reading skips the whole pair,
 * while writing drops just the refused bytes.
 */
#include "net/http/cookie.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace velunor::http {

namespace {

// Blanks and commas pass this test; toString puts quotes around a value that holds them.
bool validCookieValueByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

// Refusing ';' keeps a path or domain from starting another attribute.
bool validCookiePathByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != ';'; }

// Value as a cookie carries it: quotes around it stripped, invalid bytes refused.
bool parseCookieValue(std::string_view raw, std::string& out) {
  // The size check keeps a lone quote from counting as both ends; the byte test then refuses it.
  if (raw.size() > 1 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  for (unsigned char c : raw)
    if (!validCookieValueByte(c)) return false;
  out.assign(raw);
  return true;
}

// Drops refused bytes and keeps the rest in order: the value "a;b" becomes "ab".
std::string sanitize(std::string_view v, bool (*ok)(unsigned char)) {
  std::string out;
  for (unsigned char c : v)
    if (ok(c)) out.push_back(static_cast<char>(c));
  return out;
}

}  // namespace

std::string Cookie::toString() const {
  if (!validHeaderName(name)) return {};
  std::string v = sanitize(value, validCookieValueByte);
  // A value with a blank or comma is quoted, as browsers expect.
  if (v.find_first_of(" ,") != std::string::npos) v = "\"" + v + "\"";
  std::string out = name + "=" + v;
  if (!path.empty()) out += "; Path=" + sanitize(path, validCookiePathByte);
  if (!domain.empty()) out += "; Domain=" + sanitize(domain, validCookiePathByte);
  if (maxAge > 0) out += fmt::format("; Max-Age={}", maxAge);
  if (maxAge < 0) out += "; Max-Age=0";
  if (httpOnly) out += "; HttpOnly";
  if (secure) out += "; Secure";
  switch (sameSite) {
    case SameSite::Default: break;
    case SameSite::Lax: out += "; SameSite=Lax"; break;
    case SameSite::Strict: out += "; SameSite=Strict"; break;
    case SameSite::None: out += "; SameSite=None"; break;
  }
  return out;
}

std::vector<Cookie> readCookies(const Header& header, std::string_view name) {
  std::vector<Cookie> out;
  for (const auto& [k, line] : header) {
    if (!base::equalFoldAscii(k, "Cookie")) continue;
    for (const auto& part : base::split(line, ";")) {
      std::string_view p = part;
      while (!p.empty() && (p.front() == ' ' || p.front() == '\t')) p.remove_prefix(1);
      while (!p.empty() && (p.back() == ' ' || p.back() == '\t')) p.remove_suffix(1);
      if (p.empty()) continue;
      auto eq = p.find('=');
      // Without '=', eq is npos and the whole part becomes the name, with an empty value.
      std::string_view n = p.substr(0, eq);
      std::string_view raw = eq == std::string_view::npos ? std::string_view{} : p.substr(eq + 1);
      if (!validHeaderName(n)) continue;
      // Cookie names are compared with case, unlike the field name above.
      if (!name.empty() && n != name) continue;
      Cookie c;
      if (!parseCookieValue(raw, c.value)) continue;
      c.name.assign(n);
      out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace velunor::http
