/*
 * Converts zero-terminated text between UTF-8 and UTF-16 into buffers of a given size. The first
 * two functions convert all of it or return false with an empty text, while the last keeps as many
 * whole characters as fit.
 */
#include "wide_win32.h"

#include <cwchar>

namespace sorbel {

bool utf8ToUtf16(const char* text, wchar_t* out, int units) {
  if (units <= 0) return false;
  // The length -1 includes the terminator, so units must leave room for it.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, units);
  if (n == 0) out[0] = 0;
  return n != 0;
}

bool utf16ToUtf8(const wchar_t* text, char* out, int bytes) {
  if (bytes <= 0) return false;
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, bytes, nullptr, nullptr);
  if (n == 0) out[0] = 0;
  return n != 0;
}

void utf16ToUtf8Cut(const wchar_t* text, char* out, int bytes) {
  int used = 0;
  out[0] = 0;
  for (const wchar_t* p = text; *p != 0;) {
    // One character: a surrogate pair counts as one.
    int units = (*p >= 0xD800 && *p < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) ? 2 : 1;
    char piece[8];
    int n = WideCharToMultiByte(CP_UTF8, 0, p, units, piece, sizeof piece, nullptr, nullptr);
    // Stopping at equality keeps a byte for the terminator: with 4 bytes and 1 used, a 3-byte
    // character is left out whole.
    if (n <= 0 || used + n >= bytes) break;
    for (int i = 0; i < n; ++i) out[used++] = piece[i];
    out[used] = 0;
    p += units;
  }
}

}  // namespace sorbel
