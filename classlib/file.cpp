/*
 * Puts line reading, positions and exceptions on top of the plain calls of sorbel::fs, whose false
 * or null results become thrown errors here. The handle, the end flag and a small line buffer are
 * shared by the reading methods. readln fills that buffer through read and usually takes in more
 * than one line: on a seekable file it moves the handle back over the surplus, otherwise the
 * surplus stays buffered and read and getPos allow for it. A file must be opened, or given a
 * handle, before it is read or written.
 */
#include <cstring>

#include "file_layer.h"
#include "platform.h"

namespace fs = sorbel::fs;

// ---------------------------------------------------------------------------------------------
// WFileInfo

WFileInfo::WFileInfo() : type(128), size(0), created(0), accessed(0), modified(0) {}
WFileInfo::WFileInfo(const WFileInfo& other) = default;
WFileInfo& WFileInfo::operator=(const WFileInfo& other) {
  filename.assign(other.filename);
  type = other.type;
  size = other.size;
  created = other.created;
  accessed = other.accessed;
  modified = other.modified;
  return *this;
}
WFileInfo::~WFileInfo() {
  type = 128;
  size = 0;
  created = accessed = modified = 0;
}

// ---------------------------------------------------------------------------------------------
// WFile

WFile::WFile() : filename() {
  initialize();
}

// The delegated constructor has finished by the time open runs, so the destructor still runs if
// open throws, and it finds the null pointers that initialize set.
WFile::WFile(const char* path) : WFile() { open(path, MODE_READ); }

WFile::WFile(void* h, bool isSeekable, bool isClosable) : WFile() {
  open(h, isSeekable, isClosable);
}

WFile::WFile(const WFile& other) { *this = other; }

WFile& WFile::operator=(const WFile& other) {
  if (&other == this) return *this;
  filename.assign(other.filename);
  handle = other.handle;
  posMode = other.posMode;
  eofReached = other.eofReached;
  markPos = other.markPos;
  eofBytes = other.eofBytes;
  seekable = other.seekable;
  unsized = other.unsized;
  closable = other.closable;
  bytesRead = other.bytesRead;
  std::memcpy(lineBuffer, other.lineBuffer, sizeof lineBuffer);
  lineFill = other.lineFill;
  linePos = other.linePos;
  stream = other.stream;
  return *this;
}

WFile::~WFile() { close(); }

void WFile::initialize() {
  handle = nullptr;
  posMode = 0;
  eofReached = false;
  markPos = 0;
  eofBytes = 0;
  seekable = true;
  unsized = false;
  closable = true;
  bytesRead = 0;
  lineFill = 0;
  linePos = 0;
  stream = nullptr;
}

// The new name is swapped in at the very end, so a failed open keeps the old one. The last error
// is saved before the message is built and put back before the throw, because formatting or
// closing may change it.
void WFile::open(const char* path, unsigned long mode) {
  if (handle != nullptr) close();
  WString name(path);  // before anything fails: the path may be this file's own name
  fs::OpenFailure why{};
  void* h = fs::open(path, mode, why);
  if (h == nullptr) {
    uint32_t code = sorbel::lastError();
    // The longer prefix, "Cannot open file: ", has 18 characters, so 32 on top of the path leaves
    // room for the terminator too.
    WFormattedString text(static_cast<uint32_t>(std::strlen(path) + 32));
    if (why == fs::OpenFailure::NotFound) {
      text.format("File not found: %s", path);
      sorbel::setLastError(code);
      throw WFileNotFoundException(text);
    }
    text.format("Cannot open file: %s", path);
    sorbel::setLastError(code);
    throw WFileException(text, -2);
  }
  handle = h;
  // The layer opens at the start, so appending needs this move to the end. The handle is already
  // stored, which lets close release it if the move fails.
  if (mode & MODE_APPEND) {
    uint64_t at = 0;
    if (!fs::seek(handle, 0, 2, at)) {
      uint32_t code = sorbel::lastError();
      close();
      sorbel::setLastError(code);
      throw WFileException("Cannot set file pointer.", -5);
    }
  }
  swap(filename, name);
}

// The size is asked for only when the handle cannot seek. If that fails too, as for a pipe,
// unsized makes seek do nothing and isEOF rely on eofReached.
void WFile::open(void* h, bool isSeekable, bool isClosable) {
  handle = h;
  seekable = isSeekable;
  closable = isClosable;
  unsized = false;
  uint64_t n = 0;
  if (!seekable && !fs::size(handle, n)) unsized = true;
}

// 15 is 8+4+2+1 and 7 is 4+2+1. The layer tests 8 before 4, so 15 keeps the old contents while 7
// truncates.
void WFile::create(const char* path, bool append) { open(path, append ? 15 : 7); }

// Once a stream exists it owns the handle, so exactly one of the two is closed. For a handle that
// is not closable nothing changes, and the object stays open.
void WFile::close() {
  if (!closable) return;
  if (stream != nullptr)
    std::fclose(stream);
  else if (handle != nullptr)
    fs::close(handle);
  initialize();
}

void WFile::flush() {
  if (!fs::flush(handle)) throw WFileException("Cannot flush file.", -5);
}

// Delivers the full count or throws. Asked for 10 with 4 bytes buffered and 2 left in the file, it
// copies all 6 into the caller's buffer, sets eofBytes to 6 and throws WEOFException.
unsigned long WFile::read(void* buffer, unsigned long count) {
  auto* out = static_cast<char*>(buffer);
  uint32_t delivered = 0;
  // Bytes that readln left in its buffer (a handle that cannot seek back) come first.
  if (lineFill - linePos > 0) {
    uint32_t waiting = static_cast<uint32_t>(lineFill - linePos);
    delivered = count < waiting ? static_cast<uint32_t>(count) : waiting;
    std::memcpy(out, lineBuffer + linePos, delivered);
    linePos += static_cast<int32_t>(delivered);
    if (linePos >= lineFill) lineFill = linePos = 0;
  }
  uint32_t remaining = static_cast<uint32_t>(count) - delivered;
  uint32_t got = 0;
  // After an end was met the handle is not asked again until something clears eofReached, as seek
  // does.
  if (!eofReached && remaining > 0) {
    if (!fs::read(handle, out + delivered, remaining, got))
      throw WFileException("Cannot read file.", -4);
    bytesRead += static_cast<int32_t>(got);
  }
  // A count of zero also passes here, even at the end of the file.
  if (got == remaining) return delivered + got;
  eofBytes = delivered + got;
  eofReached = true;
  throw WEOFException("End of file reached.");
}

int WFile::readByte() {
  unsigned char b = 0;
  read(&b, 1);
  return b;
}

// Collects buffer-sized pieces until a line feed, which is dropped. An empty line gives true with
// empty text; false means that the data ended with nothing collected.
bool WFile::readln(WString& line, bool stripCR) {
  eofBytes = 0;
  line.clear();
  auto strip = [&] {
    if (stripCR && line.length() > 0 && line.charAt(static_cast<int>(line.length()) - 1) == '\r')
      line.truncate(line.length() - 1);
  };
  for (;;) {
    if (linePos >= lineFill) {
      lineFill = linePos = 0;
      uint32_t got;
      try {
        got = static_cast<uint32_t>(read(lineBuffer, LINE_BUFFER));
      } catch (const WEOFException&) {
        got = eofBytes;
        // A short read makes read throw, but its bytes are still good. The flag is cleared so that
        // the next round asks the handle again, and the end stands only once no bytes come.
        if (got > 0) eofReached = false;
      }
      if (got == 0) {
        strip();
        return line.length() > 0;
      }
      lineFill = static_cast<int32_t>(got);
    }
    const char* start = lineBuffer + linePos;
    const void* feed = std::memchr(start, '\n', static_cast<size_t>(lineFill - linePos));
    if (feed != nullptr) {
      uint32_t n = static_cast<uint32_t>(static_cast<const char*>(feed) - start);
      line.append(start, n);
      linePos += static_cast<int32_t>(n) + 1;
      break;
    }
    // No line feed in the rest of the buffer: keep this piece and go round for a refill, so a line
    // may be longer than the buffer.
    line.append(start, static_cast<uint32_t>(lineFill - linePos));
    linePos = lineFill;
  }
  strip();
  // With "a\r\nb" read in one go, the line ends at linePos 3 of 4, so the handle moves back by 1
  // and the next read starts at "b".
  if (seekable) {
    // Give back what was read ahead, so reads, positions and writes go on after the line.
    int32_t unread = lineFill - linePos;
    lineFill = linePos = 0;
    uint64_t at = 0;
    if (unread > 0 && !fs::seek(handle, -unread, 1, at))
      throw WFileException("Cannot set file pointer.", -5);
    eofReached = false;
  }
  return true;
}

unsigned long WFile::write(const char* text) { return write(text, std::strlen(text)); }

unsigned long WFile::write(const void* data, unsigned long count) {
  uint32_t put = 0;
  if (!fs::write(handle, data, static_cast<uint32_t>(count), put) || put != count)
    throw WFileException("Cannot write file.", -3);
  return put;
}

unsigned long WFile::writeln(const char* text) { return write(text) + write("\r\n", 2); }

// Without seeking, the position is what came from the handle less what still waits: 40 bytes read
// with 30 unread gives 10.
unsigned long WFile::getPos() const {
  if (!seekable) return static_cast<unsigned long>(bytesRead - (lineFill - linePos));
  uint64_t at = 0;
  if (!fs::seek(handle, 0, 1, at)) throw WFileException("Cannot get file pointer.", -5);
  return static_cast<unsigned long>(at);
}

// The line buffer needs no clearing here, since readln leaves it empty on a seekable file.
void WFile::seek(int64_t offset, int origin, const char* failure) {
  if (unsized) return;
  uint64_t at = 0;
  if (!fs::seek(handle, offset, origin, at)) throw WFileException(failure, -5);
  eofReached = false;  // a read after moving back must reach the handle again
}

void WFile::setPos(int pos) { seek(pos, posMode, "Cannot set file pointer."); }
void WFile::skip(int n) { seek(n, 1, "Cannot set file pointer."); }
void WFile::mark() { markPos = static_cast<uint32_t>(getPos()); }
// Without an earlier mark this goes to the start, because initialize sets markPos to 0.
void WFile::reset() { seek(markPos, 0, "Cannot set file pointer."); }

unsigned long WFile::getSize() const {
  uint64_t n = 0;
  if (!fs::size(handle, n)) throw WFileException("Cannot get file size.", -5);
  return static_cast<unsigned long>(static_cast<uint32_t>(n));
}

// The result of fs::times is not checked: when it fails the three times stay 0 and the rest is
// still filled in.
void WFile::getFileInfo(WFileInfo& info) const {
  uint64_t n = 0, c = 0, a = 0, m = 0;
  if (!fs::size(handle, n)) throw WFileException("Cannot get file size.", -5);
  fs::times(handle, c, a, m);
  info.type = 128;
  info.filename.assign(filename);
  info.size = static_cast<int64_t>(n);
  info.created = c;
  info.accessed = a;
  info.modified = m;
}

bool WFile::isEOF() const {
  if (unsized) return handle == nullptr || eofReached;
  return static_cast<uint32_t>(getSize()) == static_cast<uint32_t>(getPos());
}

bool WFile::getRealFilename(WString& name) const {
  name.assign(filename);
  return true;
}

FILE* WFile::getFileStream() {
  if (stream == nullptr && handle != nullptr) stream = fs::stream(handle);
  return stream;
}
