// Packages built byte by byte for the tests, and a small LZMA stream made by the encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package.h"

namespace setup::test {

using Bytes = std::vector<uint8_t>;

// The left side is taken by value, so a chain of sums extends one buffer. Bytes is a std::vector,
// so code outside this namespace needs a using declaration to find the operator.
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes& operator+=(Bytes& a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The lowest byte comes first: 300 becomes 2C 01 00 00. Bits above the low 32 are dropped.
inline Bytes le32(size_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// A text with its terminating zero.
inline Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
// The packed size comes first, then the unpacked size, then the data.
inline Bytes payload(const Bytes& packed, size_t size) {
  return le32(packed.size()) + le32(size) + packed;
}

inline const std::string kLzmaText =
    "remove packs its files with LZMA; remove packs its files with LZMA; and ends.";
inline const Bytes kLzmaEndMark = {
    0x5d, 0x00, 0x00, 0x01, 0x00, 0x00, 0x39, 0x19, 0x49, 0xfe, 0xda, 0xd9, 0x19, 0x93, 0xdc,
    0x84, 0x3b, 0x10, 0x0f, 0xf1, 0xf7, 0xd1, 0x2f, 0x42, 0x57, 0x62, 0x1b, 0xad, 0x4e, 0x26,
    0xe8, 0xed, 0x60, 0x8b, 0xe4, 0x6e, 0xc7, 0x89, 0xfb, 0x40, 0x19, 0x22, 0x72, 0xd5, 0x82,
    0x0c, 0x53, 0x30, 0x07, 0x1f, 0x62, 0x2e, 0x50, 0x1b, 0x5f, 0xff, 0xe4, 0x31, 0xd8, 0x00};
inline const Bytes kLzmaNoEndMark = {
    0x5d, 0x00, 0x00, 0x01, 0x00, 0x00, 0x39, 0x19, 0x49, 0xfe, 0xda, 0xd9, 0x19, 0x93, 0xdc,
    0x84, 0x3b, 0x10, 0x0f, 0xf1, 0xf7, 0xd1, 0x2f, 0x42, 0x57, 0x62, 0x1b, 0xad, 0x4e, 0x26,
    0xe8, 0xed, 0x60, 0x8b, 0xe4, 0x6e, 0xc7, 0x89, 0xfb, 0x40, 0x19, 0x22, 0x72, 0xd5, 0x82,
    0x0c, 0x53, 0x30, 0x07, 0x1f, 0x61, 0xf7, 0xf7, 0xde, 0x00};

// A package: the image (zeros), the header, then entries added one by one.
struct PackageBytes {
  Bytes bytes;
  explicit PackageBytes(const Header::Fields& f) : bytes(kImageSize, 0) {
    const Header h = Header::make(f);
    bytes.insert(bytes.end(), h.raw, h.raw + kHeaderSize);
  }
  // Both lengths count the terminating zero, so "Prog" is stored with length 5. No payload is
  // added: in a setup, stored() or lzma() must follow directly unless the entry has none.
  PackageBytes& entry(uint32_t flags, const std::string& name, const std::string& path) {
    bytes += le32(flags) + le32(name.size() + 1) + text(name) + le32(path.size() + 1) + text(path);
    return *this;
  }
  // A packed size of 0 marks data that is not compressed: "vc" becomes the numbers 0 and 2 and
  // then its two bytes.
  PackageBytes& stored(const std::string& data) {
    bytes += le32(0) + le32(data.size()) + Bytes(data.begin(), data.end());
    return *this;
  }
  PackageBytes& lzma() {
    bytes += payload(kLzmaEndMark, kLzmaText.size());
    return *this;
  }
};

}  // namespace setup::test
