/*
 * Turns bytes into padded base64 text and back, using one alphabet from which the decoder's lookup
 * table is built at compile time. The encoder packs three bytes into 24 bits and cuts them into
 * four 6-bit indexes. The decoder reverses this, collecting values in a group of four and emitting
 * bytes when the group fills or padding closes it. Errors carry the offset of the offending byte,
 * or the text's length when the input ends too soon.
 */
#include "app/tools/base64.hpp"

#include <array>
#include <fmt/format.h>

namespace velunor::tools {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decodeTable() {
  std::array<int, 256> t{};
  // -1 marks a foreign character; 0 cannot, being the value of 'A'.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // The exact output size: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Without the unsigned cast, a byte such as 0xFF could sign-extend and spoil its neighbours'
  // bits.
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // A single "M" (0x4D) yields indexes 19 and 16, so "TQ==".
  if (size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = at(i) << 16;
    if (rest == 2) v |= at(i + 1) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

base::Result<std::string> base64Decode(std::string_view text) {
  static constexpr auto table = decodeTable();
  auto illegal = [](size_t at) {
    return base::fail(fmt::format("illegal base64 data at input byte {}", at), base::ErrorKind::Parse);
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  int quad[4];
  int n = 0;
  bool ended = false;  // padding seen: only line breaks may follow
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (ended) return illegal(i);
    if (c == '=') {
      // Padding completes a group of two or three characters.
      if (n < 2) return illegal(i);
      size_t need = 4 - static_cast<size_t>(n);
      size_t seen = 1;
      size_t j = i + 1;
      for (; seen < need && j < text.size(); ++j) {
        if (text[j] == '\r' || text[j] == '\n') continue;
        if (text[j] != '=') return illegal(j);
        ++seen;
      }
      if (seen < need) return illegal(text.size());
      unsigned v = (quad[0] << 18) | (quad[1] << 12) | (n == 3 ? quad[2] << 6 : 0);
      out.push_back(static_cast<char>((v >> 16) & 0xFF));
      if (n == 3) out.push_back(static_cast<char>((v >> 8) & 0xFF));
      n = 0;
      ended = true;
      // The loop's own increment then lands on j, the first character after the padding.
      i = j - 1;
      continue;
    }
    int d = table[static_cast<unsigned char>(c)];
    if (d < 0) return illegal(i);
    quad[n++] = d;
    if (n == 4) {
      unsigned v = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
      out.push_back(static_cast<char>((v >> 16) & 0xFF));
      out.push_back(static_cast<char>((v >> 8) & 0xFF));
      out.push_back(static_cast<char>(v & 0xFF));
      n = 0;
    }
  }
  // Unpadded leftovers are refused: "TQ" fails at byte 2.
  if (n != 0) return illegal(text.size());
  return out;
}

}  // namespace velunor::tools
