/*
 * Makes version 4 and version 7 UUIDs and checks their text form. Both makers start from 16 random
 * bytes, overwrite the bits that the version fixes and pass the result to format. Version 7 also
 * keeps the last millisecond and a counter between calls. A failure of the random source is
 * returned to the caller.
 */
#include "base/uuid.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/crypto.hpp"

namespace velunor::base::uuid {

namespace {

std::string format(const unsigned char b[16]) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 15]);
  }
  return out;
}

// On failure b is left unset, so callers must return before they use it.
Result<> randomUuid(unsigned char b[16]) {
  auto r = crypto::randomBytes(16);
  if (!r) return fail(r.error().wrap("generate uuid"));
  for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>((*r)[static_cast<size_t>(i)]);
  return {};
}

}  // namespace

Result<std::string> v4() {
  unsigned char b[16];
  if (auto r = randomUuid(b); !r) return fail(r.error());
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // The top two bits become 10, so the character at index 19 is 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return format(b);
}

Result<std::string> v7() {
  unsigned char b[16];
  if (auto r = randomUuid(b); !r) return fail(r.error());
  // The 12 bits after the version count up within one millisecond, so ids of one process stay
  // ordered even when made faster than the clock ticks.
  static std::mutex mu;
  static uint64_t lastMs = 0;
  static uint16_t seq = 0;
  uint64_t ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  {
    std::lock_guard lock(mu);
    // Also taken when the clock has stepped back: the last millisecond is kept and the counter
    // goes on. Past 0x0fff the id borrows the next millisecond and the counter restarts at 0.
    if (ms <= lastMs) {
      ms = lastMs;
      if (++seq > 0x0fff) {
        ++ms;
        seq = 0;
      }
    } else {
      seq = static_cast<uint16_t>(((b[6] << 8) | b[7]) & 0x07ff);  // random start, room to count
    }
    lastMs = ms;
  }
  // The highest byte goes first, so comparing the text compares the time.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(ms >> (40 - 8 * i));
  b[6] = static_cast<unsigned char>(0x70 | ((seq >> 8) & 0x0f));
  b[7] = static_cast<unsigned char>(seq & 0xff);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return format(b);
}

// Checks the form only, not the version or variant.
bool isCanonical(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace velunor::base::uuid
