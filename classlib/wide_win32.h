// UTF-8 texts to the system's UTF-16 and back.
#pragma once

#include "sorbel.h"

namespace sorbel {

// False when the text does not convert or does not fit units (terminator included).
SORBEL_API bool utf8ToUtf16(const char* text, wchar_t* out, int units);
SORBEL_API bool utf16ToUtf8(const wchar_t* text, char* out, int bytes);
// As much of the text as fits in bytes (terminator included), cut at a character boundary.
SORBEL_API void utf16ToUtf8Cut(const wchar_t* text, char* out, int bytes);

}  // namespace sorbel
