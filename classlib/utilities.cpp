// The portable services of WSystem: path texts, time conversions, CRC-32 and rounding.
#include <cmath>
#include <cstring>

#include "sorbel.h"

namespace {

constexpr uint64_t kEpochDifference = 11644473600ull;  // seconds from 1601 to 1970
constexpr uint64_t kTicksPerSecond = 10000000ull;

// Built at compile time. Entry i is what eight single-bit steps, low bit first, make of i, so
// calcCRC32() can take a whole byte per lookup.
struct Crc32Table {
  uint32_t entries[256];
  constexpr Crc32Table() : entries() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
  }
};
constexpr Crc32Table kCrc32;

}  // namespace

// Looks for the last dot in the whole text, folders included: "dir.d/name" gives "d/name". No dot
// gives an empty text.
void WSystem::extractFileExtension(const char* path, WString& out) {
  const char* dot = std::strrchr(path, '.');
  out.assign(dot != nullptr ? dot + 1 : "");
}

// Splits at the last separator of either kind. In "C:\dir\file.txt" that is index 6: the folder is
// the first 6 characters and the name starts at 7. Without a separator the folder is empty and the
// name is the whole path. An empty path clears out for a folder but leaves it unchanged for a
// name.
void WSystem::extractPath(const char* path, WString& out, bool fileName) {
  size_t n = std::strlen(path);
  if (n == 0) {
    if (!fileName) out.assign("");
    return;
  }
  size_t at = 0;  // the separator's index; 0: none (the first character never counts)
  for (size_t i = n - 1; i > 0; --i) {
    if (path[i] == '/' || path[i] == '\\') {
      at = i;
      break;
    }
  }
  if (fileName) {
    WString name(at != 0 ? path + at + 1 : path);
    swap(out, name);
  } else {
    WString folder(path, static_cast<uint32_t>(at));
    swap(out, folder);
  }
}

void WSystem::cTime2WindowsTime(uint64_t seconds, uint64_t& fileTime) {
  fileTime = (seconds + kEpochDifference) * kTicksPerSecond;
}

// Parts of a second are cut off. The time must not lie before 1970, because the subtraction is
// unsigned.
void WSystem::windowsTime2CTime(uint64_t fileTime, uint64_t& seconds) {
  seconds = (fileTime - kEpochDifference * kTicksPerSecond) / kTicksPerSecond;
}

// value carries the running state between calls, so data can be fed in pieces. The starting value
// and the final inversion are left to the caller.
void WSystem::calcCRC32(const void* bytes, uint32_t length, uint32_t& value) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (uint32_t i = 0; i < length; ++i) value = (value >> 8) ^ kCrc32.entries[(value ^ p[i]) & 0xFF];
}

// Scales to one digit more than wanted, adds 5 away from zero in that digit, then cuts it off:
// 2.345 with 2 digits goes 2345, 2350, 235, 2.35. Negative digits round before the decimal point.
float WSystem::round(const float& value, int digits) {
  float scaled = value * std::pow(10.0f, static_cast<float>(digits + 1));
  scaled += value < 0 ? -5.0f : 5.0f;
  scaled /= 10.0f;
  return std::trunc(scaled) / std::pow(10.0f, static_cast<float>(digits));
}

double WSystem::round(const double& value, int digits) {
  double scaled = value * std::pow(10.0, digits + 1);
  scaled += value < 0 ? -5.0 : 5.0;
  scaled /= 10.0;
  return std::trunc(scaled) / std::pow(10.0, digits);
}

int WSystem::float2Int(float value) { return static_cast<int>(std::nearbyint(value)); }
