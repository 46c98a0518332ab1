/*
 * Reads and writes the package that follows the executable image, with all integers little-endian.
 * A reader calls readHeader, which leaves the file at the first entry, then readEntryHead until it
 * answers End, with readPayload right after each head for which carriesData is true. The file
 * position is the sole link between these calls, so a skipped or extra readPayload puts all later
 * reads out of step. UninstallerWriter produces the same layout without payloads: begin() first,
 * then addEntry() per entry. Failures come back as return values.
 */
#include "package.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include "LzmaDec.h"
}

namespace setup {

// Gives a short count at the end of the data and 0 beyond it, where remaining() is 0 too.
uint32_t MemoryFile::read(void* buf, uint32_t n) {
  const uint64_t left = remaining();
  const uint32_t got = n < left ? n : static_cast<uint32_t>(left);
  if (got) std::memcpy(buf, bytes_.data() + pos_, got);
  pos_ += got;
  return got;
}

// Accepts an offset past the end: reads there give 0 bytes, and a write fills the gap with zeros.
bool MemoryFile::seek(uint64_t offset) {
  pos_ = offset;
  return true;
}

bool MemoryFile::write(const void* buf, uint32_t n) {
  const auto* p = static_cast<const uint8_t*>(buf);
  if (pos_ > bytes_.size()) bytes_.resize(pos_);
  // Bytes that overwrite existing data; the rest is appended. With 10 bytes held, position 8 and n
  // = 5, 2 are overwritten and 3 appended, giving 13. The resize above keeps the subtraction from
  // wrapping.
  const size_t overlap = std::min<size_t>(n, bytes_.size() - pos_);
  if (overlap) std::memcpy(bytes_.data() + pos_, p, overlap);
  bytes_.insert(bytes_.end(), p + overlap, p + n);
  pos_ += n;
  return true;
}

bool Header::magicOk() const {
  // Compared as a zero-terminated string.
  return std::memcmp(raw, "PACKAGE", 8) == 0;
}

// strnlen keeps a field that lacks its zero from running into the next one.
std::string Header::field(size_t offset, size_t width) const {
  const char* p = reinterpret_cast<const char*>(raw + offset);
  return std::string(p, strnlen(p, width));
}

Header Header::forUninstaller() const {
  Header h = *this;
  // OR keeps the other mode bits of the setup.
  h.raw[10] |= kModeUninstaller;
  h.raw[275] = 1;
  return h;
}

Header Header::make(const Fields& f) {
  Header h;
  std::memcpy(h.raw, "PACKAGE", 8);
  h.raw[10] = f.mode;
  auto put = [&](size_t offset, size_t width, const std::string& text) {
    // raw starts out zeroed, so copying at most width - 1 bytes leaves the terminating zero in
    // place.
    std::memcpy(h.raw + offset, text.data(), std::min(text.size(), width - 1));
  };
  put(11, 64, f.program);
  put(75, 64, f.programFolder);
  put(139, 8, f.version);
  put(147, 64, f.vendor);
  put(211, 64, f.vendorFolder);
  h.raw[275] = f.showSuccess ? 1 : 0;
  h.raw[276] = static_cast<uint8_t>(f.count);
  h.raw[277] = static_cast<uint8_t>(f.count >> 8);
  return h;
}

bool readHeader(InFile& file, Header& out) {
  return file.seek(kImageSize) && file.readExact(out.raw, kHeaderSize);
}

namespace {

bool read32(InFile& file, uint32_t& v) {
  uint8_t b[4];
  if (!file.readExact(b, 4)) return false;
  // The top byte is widened before the shift, because 0x80 or more shifted by 24 doesn't fit a
  // signed int.
  v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  return true;
}

// The length counts the terminating zero, so 1 is the shortest valid text. It is checked before
// the buffer is sized, and the zero may stand anywhere within the length.
bool readText(InFile& file, std::string& out) {
  uint32_t len = 0;
  if (!read32(file, len) || len == 0 || len > kMaxPath) return false;
  out.assign(len, '\0');
  if (!file.readExact(out.data(), len)) return false;
  return std::memchr(out.data(), 0, len) != nullptr;
}

// Asks for at least 1 byte, so that null means failure and not an empty file.
void* tryAlloc(uint32_t size) { return std::malloc(size ? size : 1); }

}  // namespace

ReadStatus readEntryHead(InFile& file, EntryHead& out) {
  uint8_t b[4];
  if (file.read(b, 4) < 4) return ReadStatus::End;
  out.flags = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  if (!readText(file, out.rawName) || !readText(file, out.rawPath)) return ReadStatus::Corrupt;
  return ReadStatus::Ok;
}

bool lzmaDecode(const uint8_t* packed, uint32_t packedSize, uint8_t* out, uint32_t size) {
  // Also keeps the subtraction for inLen below from wrapping.
  if (packedSize < LZMA_PROPS_SIZE) return false;
  ISzAlloc alloc = {[](void*, size_t n) { return std::malloc(n); },
                    [](void*, void* p) { std::free(p); }};
  SizeT outLen = size;
  SizeT inLen = packedSize - LZMA_PROPS_SIZE;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  const SRes res = LzmaDecode(out, &outLen, packed + LZMA_PROPS_SIZE, &inLen, packed,
                              LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &alloc);
  // A stream that wants more input or ends early is reported as a status, not an error:
  // the buffer would be only partly filled.
  return res == SZ_OK && status != LZMA_STATUS_NEEDS_MORE_INPUT && outLen == size;
}

const char* readPayload(InFile& file, Payload& out) {
  if (!read32(file, out.packedSize) || !read32(file, out.size)) return kCorruptRead;
  // Number of bytes that follow in the file: stored data has a packed size of 0 and is size bytes
  // long.
  const uint32_t stored = out.packedSize ? out.packedSize : out.size;
  // Data the file does not hold is refused before any buffer is taken.
  if (file.remaining() < stored) return kCorruptRead;
  out.data = {static_cast<uint8_t*>(tryAlloc(out.size)), std::free};
  if (!out.data) return kCorruptRead;
  if (out.packedSize == 0) return file.readExact(out.data.get(), out.size) ? nullptr : kCorruptRead;
  std::unique_ptr<uint8_t[], void (*)(void*)> packed{
      static_cast<uint8_t*>(tryAlloc(out.packedSize)), std::free};
  if (!packed) return kCorruptRead;
  if (!file.readExact(packed.get(), out.packedSize)) return kCorruptRead;
  if (!lzmaDecode(packed.get(), out.packedSize, out.data.get(), out.size)) return kCorruptDecode;
  return nullptr;
}

bool UninstallerWriter::put32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  return out_.write(b, 4);
}

// readHeader looks for the header at kImageSize, so imageSize must equal it for the result to be
// readable.
bool UninstallerWriter::begin(const uint8_t* image, uint32_t imageSize, const Header& setupHeader) {
  const Header h = setupHeader.forUninstaller();
  return out_.write(image, imageSize) && out_.write(h.raw, kHeaderSize);
}

// Writes the raw texts with their full lengths, in the order readEntryHead expects. The flags go
// out as they are in e; a caller that wants others sets them first. The first failed write stops
// the chain.
bool UninstallerWriter::addEntry(const EntryHead& e) {
  return put32(e.flags) && put32(static_cast<uint32_t>(e.rawName.size())) &&
         out_.write(e.rawName.data(), static_cast<uint32_t>(e.rawName.size())) &&
         put32(static_cast<uint32_t>(e.rawPath.size())) &&
         out_.write(e.rawPath.data(), static_cast<uint32_t>(e.rawPath.size()));
}

}  // namespace setup
