// The package appended to remove's own file: header, entries, payload decoding and the
// uninstaller writer. Portable: files are reached through the InFile and OutFile seams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// The executable image is exactly this long; the package header follows at this offset.
constexpr uint32_t kImageSize = 139264;
constexpr uint32_t kHeaderSize = 280;
constexpr uint32_t kEntriesOffset = kImageSize + kHeaderSize;
// Every path buffer of the program: 260 bytes, names and paths in the package included.
constexpr uint32_t kMaxPath = 260;
constexpr uint32_t kMaxMessage = 1024;

constexpr uint8_t kModeUninstaller = 0x01;

enum EntryFlag : uint32_t {
  KEEP_EXISTING = 0x01,
  START_MENU_ENTRY = 0x02,
  DESKTOP_LINK = 0x04,
  REMOVE = 0x08,
  RUN = 0x10,
  NO_PAYLOAD = 0x20,
  RUN_HIDDEN = 0x40,
  ABSOLUTE_PATH = 0x80,
  SHELL_LINK = 0x400000,
};

inline constexpr const char* kCorruptRead = "This is a corrupt archive ! Error while reading the archive.";
inline constexpr const char* kCorruptDecode = "This is a corrupt archive ! Decompression error.";
inline constexpr const char* kNoFiles = "This is a corrupt archive ! No files found.";
inline constexpr const char* kOpenArchive =
    "Error %i\nCannot open archive.\nPlease check the file-attributes of %s";
inline constexpr const char* kUninstallerName = "remove.exe";

class InFile {
 public:
  virtual ~InFile() = default;
  // Reads up to n bytes; answers how many were read.
  virtual uint32_t read(void* buf, uint32_t n) = 0;
  virtual bool seek(uint64_t offset) = 0;
  // Bytes left from the current position to the end.
  virtual uint64_t remaining() = 0;
  bool readExact(void* buf, uint32_t n) { return read(buf, n) == n; }
};

class OutFile {
 public:
  virtual ~OutFile() = default;
  virtual bool write(const void* buf, uint32_t n) = 0;
};

// A file in memory, for tests and for the package builder.
class MemoryFile : public InFile, public OutFile {
 public:
  MemoryFile() = default;
  explicit MemoryFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint32_t read(void* buf, uint32_t n) override;
  bool seek(uint64_t offset) override;
  uint64_t remaining() override { return pos_ < bytes_.size() ? bytes_.size() - pos_ : 0; }
  bool write(const void* buf, uint32_t n) override;
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

// The 280 bytes of the header, kept as read so the uninstaller gets them unchanged.
struct Header {
  uint8_t raw[kHeaderSize] = {};

  bool magicOk() const;
  uint8_t mode() const { return raw[10]; }
  bool uninstaller() const { return (raw[10] & kModeUninstaller) != 0; }
  std::string program() const { return field(11, 64); }
  std::string programFolder() const { return field(75, 64); }
  std::string version() const { return field(139, 8); }
  std::string vendor() const { return field(147, 64); }
  std::string vendorFolder() const { return field(211, 64); }
  bool showSuccess() const { return raw[275] != 0; }
  uint16_t count() const { return static_cast<uint16_t>(raw[276] | raw[277] << 8); }

  // The header of the uninstaller that a setup with this header writes.
  Header forUninstaller() const;

  struct Fields {
    uint8_t mode = 0;
    std::string program, programFolder, version, vendor, vendorFolder;
    bool showSuccess = false;
    uint16_t count = 0;
  };
  // Texts longer than their field are cut so that the terminating zero still fits.
  static Header make(const Fields& f);

 private:
  std::string field(size_t offset, size_t width) const;
};

// Reads the header at kImageSize; false when it can't be read in full.
bool readHeader(InFile& file, Header& out);

// One entry's fixed part. The name and path are kept exactly as read (their length covers the
// terminating zero) for the uninstaller; text() gives them up to that zero.
struct EntryHead {
  uint32_t flags = 0;
  std::string rawName, rawPath;
  std::string name() const { return rawName.c_str(); }
  std::string path() const { return rawPath.c_str(); }
};

enum class ReadStatus { Ok, End, Corrupt };

// Reads flags, name and path. End when fewer than 4 bytes are left for the flags; Corrupt when a
// length is 0 or above 260, a text lacks its zero, or the file ends inside the entry.
ReadStatus readEntryHead(InFile& file, EntryHead& out);

// Whether an entry of a package carries the two size fields and data.
inline bool carriesData(uint32_t flags, bool uninstallerPackage) {
  return !uninstallerPackage && !(flags & (NO_PAYLOAD | SHELL_LINK));
}

// A decoded file, held in one heap block.
struct Payload {
  uint32_t packedSize = 0;
  uint32_t size = 0;
  std::unique_ptr<uint8_t[], void (*)(void*)> data{nullptr, nullptr};
};

// Reads the size fields and the data and decodes it. Answers nullptr, or the error text:
// kCorruptRead when the sizes or the data can't be read in full or the buffer can't be had,
// kCorruptDecode when the LZMA stream is bad, too short or decodes to fewer than size bytes.
const char* readPayload(InFile& file, Payload& out);

// One-call decoding of 5 property bytes and a raw LZMA stream into exactly size bytes.
bool lzmaDecode(const uint8_t* packed, uint32_t packedSize, uint8_t* out, uint32_t size);

// Writes the uninstaller: the image, the header marked as uninstaller, then each entry's flags,
// name and path as read.
class UninstallerWriter {
 public:
  explicit UninstallerWriter(OutFile& out) : out_(out) {}
  bool begin(const uint8_t* image, uint32_t imageSize, const Header& setupHeader);
  bool addEntry(const EntryHead& entry);

 private:
  bool put32(uint32_t v);
  OutFile& out_;
};

}  // namespace setup
