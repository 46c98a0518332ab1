/*
 * Implements a byte string with a counted length, a terminator and an exactly sized block, plus
 * the printf-style strings built on it. Assigning and appending go through one path: reserve makes
 * room, memmove copies, terminate sets length and end. A string without storage points at one
 * shared read-only text with capacity 1, and comparing against that pointer is how the code knows
 * there is nothing to free or write. Capacity counts the terminator, so length stays below it.
 * Zero bytes are content for the methods that use the length, while those that take plain C text
 * stop at the first one.
 */
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform.h"
#include "sorbel.h"

namespace {

// Every string without storage points here. It sits in read-only memory: a write to it is a bug
// that should fault at once.
const char emptyText[1] = {0};

// The cast only makes the pointer fit the buffer field. Whoever gets it has to compare with
// shared() before writing or freeing.
char* shared() { return const_cast<char*>(emptyText); }

// The two pointers may belong to unrelated blocks. The built-in < gives no dependable answer
// there, while std::less and std::less_equal order any two pointers.
bool within(const char* p, const char* block, uint32_t size) {
  std::less_equal<const char*> le;
  std::less<const char*> lt;
  return le(block, p) && lt(p, block + size);
}

// Makes room for content of n bytes and its terminator, exactly. A source pointer that lies in
// the old buffer is moved along with it.
void reserve(char** buffer, uint32_t* capacity, uint64_t n, const char** source) {
  // n is 64 bits wide so that n + 1 cannot wrap. With n = 0 even the shared text, capacity 1, has
  // room enough and nothing is allocated.
  if (n + 1 <= *capacity) return;
  bool fresh = *buffer == shared();
  if (n + 1 > UINT32_MAX) sorbel::throwOutOfMemory(fresh ? "alloc" : "realloc", n + 1);
  auto size = static_cast<uint32_t>(n + 1);
  if (fresh) {
    auto* block = static_cast<char*>(WMemory::allocMemory(size));
    // The length is still 0 at this point, so the new block has to read as an empty text.
    block[0] = 0;
    *buffer = block;
  } else {
    uint32_t offset = 0;
    bool moves = source != nullptr && within(*source, *buffer, *capacity);
    // The distance must be taken before the block moves, since the old address means nothing
    // afterwards. Appending a 12-byte string's own text from byte 9 keeps offset 9 and continues
    // at the same byte of the new block.
    if (moves) offset = static_cast<uint32_t>(*source - *buffer);
    *buffer = static_cast<char*>(WMemory::reallocMemory(*buffer, size));
    if (moves) *source = *buffer + offset;
  }
  *capacity = size;
}

// Sets the length and its terminator; a string without storage already has both.
void terminate(char* buffer, uint32_t* length, uint32_t n) {
  *length = n;
  if (buffer != shared()) buffer[n] = 0;
}

// A newline is not in the set unless the caller passes it as c.
bool isTrimmed(char b, char c) { return b == ' ' || b == '\t' || b == '\r' || b == c; }

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Formats into the buffer as it stands, cut to its room.
void formatInto(char* buffer, uint32_t capacity, uint32_t* length, const char* format,
                va_list args) {
  // vsnprintf returns the length the full output would have had, not what it stored. With capacity
  // 4 and the output 123456 it returns 6, and the length becomes 3. A negative result, an error,
  // gives an empty text.
  int written = std::vsnprintf(buffer, capacity, format, args);
  uint32_t n = written < 0 ? 0 : static_cast<uint32_t>(written);
  terminate(buffer, length, n < capacity ? n : capacity - 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// WString

WString::WString() : buffer(shared()), length_(0), capacity(1) {}

// Reserves room for n bytes, but the length stays 0 until something is put in.
WString::WString(uint32_t n) : WString() { resize(n); }

WString::WString(const char* text) : WString() { assign(text); }

WString::WString(const char* bytes, uint32_t n) : WString() { assign(bytes, n); }

WString::WString(const unsigned char* bytes, uint32_t n) : WString() { assign(bytes, n); }

WString::WString(const WString& other) : WString() { assign(other); }

WString::~WString() {
  if (buffer != shared()) WMemory::freeMemory(buffer);
}

// Sets the fields without looking at their old values, so a block the string already holds would
// not be freed.
void WString::initialize(uint32_t n) {
  buffer = shared();
  length_ = 0;
  capacity = 1;
  resize(n);
}

// Sets the room to exactly n bytes plus terminator, up or down. Growing keeps text and length,
// shrinking cuts both, and 0 gives the block back and returns to the shared text.
WString& WString::resize(uint32_t n) {
  if (n == 0) {
    if (buffer != shared()) WMemory::freeMemory(buffer);
    buffer = shared();
    length_ = 0;
    capacity = 1;
    return *this;
  }
  if (buffer == shared()) {
    reserve(&buffer, &capacity, n, nullptr);
  } else {
    // Checked in 64 bits before the 32-bit n + 1 below, which would wrap to 0 for the largest n.
    if (uint64_t{n} + 1 > UINT32_MAX) sorbel::throwOutOfMemory("realloc", uint64_t{n} + 1);
    buffer = static_cast<char*>(WMemory::reallocMemory(buffer, n + 1));
    capacity = n + 1;
  }
  buffer[n] = 0;
  if (length_ > n) length_ = n;
  return *this;
}

WString& WString::clear() { return resize(0); }

// Can also raise the length, which is how text written straight into the buffer gets counted. The
// value is limited to the room: with capacity 6, truncate(6) gives length 5.
WString& WString::truncate(uint32_t n) {
  terminate(buffer, &length_, n < capacity ? n : capacity - 1);
  return *this;
}

void WString::assign(char** buffer, uint32_t* capacity, uint32_t* length, const char* bytes,
                     uint32_t n) {
  // bytes may point into this very buffer. reserve then moves the pointer along with the block,
  // and memmove copes with the overlap. With n = 0 an existing block is kept and only the length
  // drops.
  reserve(buffer, capacity, n, &bytes);
  if (n > 0) std::memmove(*buffer, bytes, n);
  terminate(*buffer, length, n);
}

void WString::append(char** buffer, uint32_t* capacity, uint32_t* length, const char* bytes,
                     uint32_t n) {
  // The sum is made in 64 bits, so two long strings cannot wrap to a small size and pass the
  // capacity test.
  reserve(buffer, capacity, uint64_t{*length} + n, &bytes);
  if (n == 0) return;
  std::memmove(*buffer + *length, bytes, n);
  terminate(*buffer, length, *length + n);
}

WString& WString::operator=(const WString& other) { return assign(other); }
WString& WString::operator=(const char* text) { return assign(text); }

WString& WString::assign(const WString& other) {
  if (&other != this) assign(&buffer, &capacity, &length_, other.buffer, other.length_);
  return *this;
}

WString& WString::assign(const char* text) {
  assign(&buffer, &capacity, &length_, text, static_cast<uint32_t>(std::strlen(text)));
  return *this;
}

WString& WString::assign(const char* bytes, uint32_t n) {
  assign(&buffer, &capacity, &length_, bytes, n);
  return *this;
}

WString& WString::assign(const unsigned char* bytes, uint32_t n) {
  return assign(reinterpret_cast<const char*>(bytes), n);
}

WString& WString::assign(const char* text, uint32_t start, uint32_t end) {
  // Never reads past the text's terminator.
  auto n = static_cast<uint32_t>(strnlen(text, end));
  // With "short", 2 and 50 the end is cut to 5 and the result is "ort"; a start of 9 leaves an
  // empty string.
  if (start >= n) return assign(text, 0u);
  return assign(text + start, n - start);
}

WString& WString::append(const WString& other) {
  append(&buffer, &capacity, &length_, other.buffer, other.length_);
  return *this;
}

WString& WString::append(const char* text) {
  append(&buffer, &capacity, &length_, text, static_cast<uint32_t>(std::strlen(text)));
  return *this;
}

WString& WString::append(const char* bytes, uint32_t n) {
  append(&buffer, &capacity, &length_, bytes, n);
  return *this;
}

WString& WString::append(int byte) {
  char b = static_cast<char>(byte);
  append(&buffer, &capacity, &length_, &b, 1);
  return *this;
}

WString& WString::operator+=(const WString& other) { return append(other); }
WString& WString::operator+=(const char* text) { return append(text); }

WString& WString::fill(int byte) {
  if (length_ > 0) std::memset(buffer, byte, length_);
  return *this;
}

// Bytes are read as signed, so 0xE9 comes back as -23 and not 233.
int WString::charAt(int i) const {
  if (i < 0 || static_cast<uint32_t>(i) >= length_) return -1;
  return static_cast<signed char>(buffer[i]);
}

int WString::compare(const WString& other) const { return compare(other.buffer); }

// Stops at the first zero byte, so "a" and a string holding "a", 0, "b" compare as 0, although
// equals on two WStrings tells them apart.
int WString::compare(const char* text) const { return sign(std::strcmp(buffer, text)); }

bool WString::equals(const WString& other) const {
  // Lengths are compared first, which keeps memcmp inside both buffers.
  return length_ == other.length_ && std::memcmp(buffer, other.buffer, length_) == 0;
}

bool WString::equals(const char* text) const { return std::strcmp(buffer, text) == 0; }

// Compares at each start where the text still fits. An empty text is found at 0.
int WString::indexOf(const char* buffer, uint32_t length, const char* text) {
  size_t n = std::strlen(text);
  if (n > length) return -1;
  for (uint32_t i = 0; i + n <= length; ++i)
    if (std::memcmp(buffer + i, text, n) == 0) return static_cast<int>(i);
  return -1;
}

int WString::lastIndexOf(const char* buffer, uint32_t length, char c) {
  // i runs one above the index, because an unsigned counter could not go below 0 to end the loop.
  for (uint32_t i = length; i > 0; --i)
    if (buffer[i - 1] == c) return static_cast<int>(i - 1);
  return -1;
}

void WString::replace(char* buffer, uint32_t length, char from, char to) {
  for (uint32_t i = 0; i < length; ++i)
    if (buffer[i] == from) buffer[i] = to;
}

bool WString::startsWith(const char* buffer, uint32_t length, const char* text) {
  size_t n = std::strlen(text);
  return n <= length && std::memcmp(buffer, text, n) == 0;
}

// Works in place and returns the new length, which the caller has to store. Zero bytes are dropped
// at the end but kept at the front.
uint32_t WString::trim(char* buffer, uint32_t length, char c) {
  uint32_t begin = 0, end = length;
  while (begin < end && isTrimmed(buffer[begin], c)) ++begin;
  while (end > begin && (isTrimmed(buffer[end - 1], c) || buffer[end - 1] == 0)) --end;
  uint32_t n = end - begin;
  // Leaving here when nothing was cut also keeps an empty string from writing a terminator into
  // the shared text.
  if (n == length) return n;
  if (begin > 0 && n > 0) std::memmove(buffer, buffer + begin, n);
  buffer[n] = 0;
  return n;
}

int WString::indexOf(const char* text) const { return indexOf(buffer, length_, text); }

int WString::lastIndexOf(char c) const { return lastIndexOf(buffer, length_, c); }

// Looks at the first byte without checking the length. An empty string has its terminator there,
// so it starts with 0.
bool WString::startsWith(int c) const { return static_cast<signed char>(buffer[0]) == c; }

bool WString::startsWith(const char* text) const { return startsWith(buffer, length_, text); }

void WString::substring(uint32_t start, WString& out) const {
  if (start >= length_)
    out.assign(buffer, 0u);
  else
    out.assign(buffer + start, length_ - start);
}

void WString::substring(uint32_t start, uint32_t end, WString& out) const {
  // A range that does not fit gives an empty result instead of a cut one: on "hello", 0 to 6
  // yields nothing.
  if (start >= length_ || end > length_ || end < start)
    out.assign(buffer, 0u);
  else
    out.assign(buffer + start, end - start);
}

bool WString::split(const char* separator, WString& left, WString& right, bool trim) const {
  int at = indexOf(separator);
  if (at < 0) return false;
  // Either output may be this string itself: cut from a copy then.
  const WString source(*this);
  auto pos = static_cast<uint32_t>(at);
  // For "a::b::c" and "::", pos is 1 and after is 3, so the right side gets the remaining 4 bytes,
  // "b::c".
  auto after = pos + static_cast<uint32_t>(std::strlen(separator));
  left.assign(source.buffer, pos);
  right.assign(source.buffer + after, source.length_ - after);
  if (trim) {
    // Tab is in the trimmed set already, so this strips spaces, tabs and carriage returns and
    // leaves newlines.
    left.trim('\t');
    right.trim('\t');
  }
  return true;
}

WString& WString::replace(char from, char to) {
  replace(buffer, length_, from, to);
  return *this;
}

WString& WString::toLowerCase() {
  // Ends at the first zero byte, so bytes behind an embedded zero keep their case, and the shared
  // text is not written. The unsigned cast is needed because tolower is undefined for negative
  // values other than EOF.
  for (char* p = buffer; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return *this;
}

WString& WString::toUpperCase() {
  for (char* p = buffer; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return *this;
}

WString& WString::trim(char c) {
  length_ = trim(buffer, length_, c);
  return *this;
}

bool operator==(const WString& a, const WString& b) { return a.equals(b); }
bool operator==(const WString& a, const char* b) { return a.equals(b); }
bool operator==(const char* a, const WString& b) { return b.equals(a); }

namespace {
template <typename A, typename B>
WString concat(const A& a, const B& b) {
  WString r(a);
  r.append(b);
  return r;
}
}  // namespace

WString operator+(const WString& a, const WString& b) { return concat(a, b); }
WString operator+(const WString& a, const char* b) { return concat(a, b); }
WString operator+(const char* a, const WString& b) { return concat(a, b); }

// ---------------------------------------------------------------------------------------------
// WFormattedString, WNumberString

WFormattedString::WFormattedString() = default;

WFormattedString::WFormattedString(uint32_t n) : WString(n) {}

WFormattedString::WFormattedString(const char* format, ...) : WString(1024u) {
  va_list args;
  va_start(args, format);
  formatInto(buffer, capacity, &length_, format, args);
  va_end(args);
}

WFormattedString::WFormattedString(const WFormattedString& other) = default;

WFormattedString& WFormattedString::operator=(const WFormattedString& other) {
  assign(other);
  return *this;
}

WString& WFormattedString::format(const char* format, ...) {
  // Only a string without storage gets new room. One that has some keeps it, and longer output is
  // cut. The arguments must not point into this string's own buffer, since vsnprintf may not read
  // what it overwrites.
  if (capacity < 2) resize(1024);
  va_list args;
  va_start(args, format);
  formatInto(buffer, capacity, &length_, format, args);
  va_end(args);
  return *this;
}

WNumberString::WNumberString(int value, const char* format)
    : WFormattedString(128u), numberType(INTEGER) {
  // The class name is needed because the parameter format hides the method of that name. The
  // format has to fit an int, as "%05d" does.
  WFormattedString::format(format, value);
}

WNumberString::WNumberString(unsigned long value, const char* format)
    : WFormattedString(128u), numberType(UNSIGNED_INTEGER) {
  WFormattedString::format(format, value);
}

WNumberString::WNumberString(const WNumberString& other) = default;

WNumberString& WNumberString::operator=(const WNumberString& other) {
  // assign carries over the text only, so the kind is copied separately.
  assign(other);
  numberType = other.numberType;
  return *this;
}
