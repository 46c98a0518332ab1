#include "envconfig/netaddr.hpp"

#include <fmt/format.h>

namespace velunor::envconfig::netaddr {

namespace {

bool parseIPv4(std::string_view s, uint8_t* out) {
  int fields = 0, val = 0, digits = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      if (digits == 1 && val == 0) return false;  // leading zero
      val = val * 10 + (c - '0');
      if (val > 255) return false;
      ++digits;
    } else if (c == '.') {
      if (digits == 0 || fields == 3) return false;
      out[fields++] = static_cast<uint8_t>(val);
      val = digits = 0;
    } else {
      return false;
    }
  }
  if (fields != 3 || digits == 0) return false;
  out[3] = static_cast<uint8_t>(val);
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<IP> parseIPv6(std::string_view s) {
  IP ip{};
  int ellipsis = -1;  // byte index where "::" stands
  size_t pos = 0;
  int i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    pos = 2;
    if (pos == s.size()) return ip;
  }
  while (i < 16) {
    size_t start = pos;
    int acc = 0, n = 0;
    while (pos < s.size() && hexValue(s[pos]) >= 0) {
      acc = acc * 16 + hexValue(s[pos]);
      ++pos;
      if (++n > 4) return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    if (pos < s.size() && s[pos] == '.') {
      if ((ellipsis < 0 && i != 12) || i + 4 > 16) return std::nullopt;
      if (!parseIPv4(s.substr(start), &ip[i])) return std::nullopt;
      i += 4;
      pos = s.size();
      break;
    }
    ip[i] = static_cast<uint8_t>(acc >> 8);
    ip[i + 1] = static_cast<uint8_t>(acc);
    i += 2;
    if (pos == s.size()) break;
    if (s[pos] != ':') return std::nullopt;
    if (++pos == s.size()) return std::nullopt;
    if (s[pos] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = i;
      if (++pos == s.size()) break;
    }
  }
  if (pos != s.size()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    int shift = 16 - i;
    for (int k = i - 1; k >= ellipsis; --k) ip[k + shift] = ip[k];
    for (int k = ellipsis; k < ellipsis + shift; ++k) ip[k] = 0;
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return ip;
}

}  // namespace

std::optional<IP> parseIP(std::string_view s) {
  for (char c : s) {
    if (c == '.') {
      IP ip{};
      ip[10] = ip[11] = 0xff;
      if (!parseIPv4(s, &ip[12])) return std::nullopt;
      return ip;
    }
    if (c == ':') return parseIPv6(s);
  }
  return std::nullopt;
}

bool isIPv4(const IP& ip) {
  for (int k = 0; k < 10; ++k)
    if (ip[k]) return false;
  return ip[10] == 0xff && ip[11] == 0xff;
}

bool isUnspecified(const IP& ip) {
  for (int k = 12; k < 16; ++k)
    if (ip[k]) return false;
  if (isIPv4(ip)) return true;
  for (int k = 0; k < 12; ++k)
    if (ip[k]) return false;
  return true;
}

std::string ipString(const IP& ip) {
  if (isIPv4(ip)) return fmt::format("{}.{}.{}.{}", ip[12], ip[13], ip[14], ip[15]);
  // The longest run of two or more zero groups (the first of equal runs) becomes "::".
  int bestStart = -1, bestLen = 0;
  for (int g = 0; g < 8;) {
    if (ip[2 * g] == 0 && ip[2 * g + 1] == 0) {
      int e = g;
      while (e < 8 && ip[2 * e] == 0 && ip[2 * e + 1] == 0) ++e;
      if (e - g > bestLen) {
        bestStart = g;
        bestLen = e - g;
      }
      g = e;
    } else {
      ++g;
    }
  }
  if (bestLen < 2) bestStart = -1;
  std::string s;
  for (int g = 0; g < 8; ++g) {
    if (g == bestStart) {
      s.append("::");
      g += bestLen - 1;
      continue;
    }
    if (!s.empty() && s.back() != ':') s.push_back(':');
    s.append(fmt::format("{:x}", (ip[2 * g] << 8) | ip[2 * g + 1]));
  }
  return s;
}

std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view hp) {
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t j = 0, k = 0;
  if (hp.front() == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos || end + 1 != i) return std::nullopt;
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (hp.substr(j).find('[') != std::string_view::npos) return std::nullopt;
  if (hp.substr(k).find(']') != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(host), std::string(hp.substr(i + 1))};
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace velunor::envconfig::netaddr
