#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace velunor::base::base64 {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<int8_t, 256>;

constexpr Table makeTable(const char* alphabet) {
  Table t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr Table kStdTable = makeTable(kStd);
constexpr Table kUrlTable = makeTable(kUrl);

Error corrupt(size_t at) {
  return Error("illegal base64 data at input byte " + std::to_string(at), ErrorKind::Parse);
}

}  // namespace

std::string encode(std::string_view data, Encoding enc) {
  const char* abc = enc.url ? kUrl : kStd;
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(abc[v >> 18 & 63]);
    out.push_back(abc[v >> 12 & 63]);
    out.push_back(abc[v >> 6 & 63]);
    out.push_back(abc[v & 63]);
  }
  size_t rest = data.size() - i;
  if (rest == 0) return out;
  uint32_t v = byte(i) << 16;
  if (rest == 2) v |= byte(i + 1) << 8;
  out.push_back(abc[v >> 18 & 63]);
  out.push_back(abc[v >> 12 & 63]);
  if (rest == 2) out.push_back(abc[v >> 6 & 63]);
  if (enc.pad) out.append(rest == 2 ? "=" : "==");
  return out;
}

Result<std::string> decode(std::string_view text, Encoding enc) {
  const Table& table = enc.url ? kUrlTable : kStdTable;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int have = 0;          // characters in the current group of four
  size_t lastStart = 0;  // input position of the current group's first character
  size_t i = 0;
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r') continue;
    if (c == '=') break;
    int8_t v = table[c];
    if (v < 0) return std::unexpected(corrupt(i));
    if (have == 0) lastStart = i;
    acc = acc << 6 | static_cast<uint32_t>(v);
    if (++have == 4) {
      out.push_back(static_cast<char>(acc >> 16));
      out.push_back(static_cast<char>(acc >> 8 & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
      have = 0;
    }
  }
  if (i < text.size()) {
    // Padding: only a group of two or three characters may be padded, to a full four.
    if (!enc.pad || have < 2) return std::unexpected(corrupt(i));
    int need = 4 - have;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\n' || c == '\r') continue;
      if (c != '=' || need == 0) return std::unexpected(corrupt(i));
      --need;
    }
    if (need != 0) return std::unexpected(corrupt(text.size()));
  } else if (have != 0) {
    if (enc.pad || have == 1) return std::unexpected(corrupt(enc.pad ? lastStart : text.size()));
  }
  if (have == 2) {
    out.push_back(static_cast<char>(acc >> 4));
  } else if (have == 3) {
    out.push_back(static_cast<char>(acc >> 10));
    out.push_back(static_cast<char>(acc >> 2 & 0xFF));
  }
  return out;
}

}  // namespace velunor::base::base64
