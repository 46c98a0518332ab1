// sorbel: the Win32 class library. This is its one public header.
//
// The exported interface is C++ classes built by mingw-w64 g++: only programs of that toolchain,
// sharing its C++ runtime DLLs, can use sorbel.dll.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#if defined(SORBEL_BUILD)
#define SORBEL_API __declspec(dllexport)
#else
#define SORBEL_API __declspec(dllimport)
#endif
#define SORBEL_PRINTF(f, a) __attribute__((__format__(gnu_printf, f, a)))
#else
#define SORBEL_API
#define SORBEL_PRINTF(f, a) __attribute__((__format__(printf, f, a)))
#endif

// ---------------------------------------------------------------------------------------------
// Strings

// A growable byte string, always terminated by a zero byte, that may also hold zero bytes.
// Growth is exact: a buffer is never larger than the longest content it had to hold.
class SORBEL_API WString {
public:
  WString();
  explicit WString(uint32_t capacity);
  WString(const char* text);
  WString(const char* bytes, uint32_t length);
  WString(const unsigned char* bytes, uint32_t length);
  WString(const WString& other);
  virtual ~WString();

  WString& resize(uint32_t n);
  WString& clear();
  WString& truncate(uint32_t n);
  uint32_t length() const { return length_; }
  uint32_t getBufLength() const { return capacity; }
  unsigned char* getBuf() const { return reinterpret_cast<unsigned char*>(buffer); }
  operator const char*() const { return buffer; }

  WString& operator=(const WString& other);
  WString& operator=(const char* text);
  WString& assign(const WString& other);
  WString& assign(const char* text);
  WString& assign(const char* bytes, uint32_t length);
  WString& assign(const unsigned char* bytes, uint32_t length);
  WString& assign(const char* text, uint32_t start, uint32_t end);
  WString& append(const WString& other);
  WString& append(const char* text);
  WString& append(const char* bytes, uint32_t length);
  WString& append(int byte);
  WString& operator+=(const WString& other);
  WString& operator+=(const char* text);
  WString& fill(int byte);

  int charAt(int i) const;
  int operator[](int i) const { return charAt(i); }
  int compare(const WString& other) const;
  int compare(const char* text) const;
  bool equals(const WString& other) const;
  bool equals(const char* text) const;
  int indexOf(const char* text) const;
  int lastIndexOf(char c) const;
  bool startsWith(int c) const;
  bool startsWith(const char* text) const;
  void substring(uint32_t start, WString& out) const;
  void substring(uint32_t start, uint32_t end, WString& out) const;
  bool split(const char* separator, WString& left, WString& right, bool trim) const;

  WString& replace(char from, char to);
  WString& toLowerCase();
  WString& toUpperCase();
  WString& trim(char c);

protected:
  void initialize(uint32_t n);

  // The rules above on a raw buffer, for subclasses.
  static void append(char** buffer, uint32_t* capacity, uint32_t* length, const char* bytes,
                     uint32_t n);
  static void assign(char** buffer, uint32_t* capacity, uint32_t* length, const char* bytes,
                     uint32_t n);
  static int indexOf(const char* buffer, uint32_t length, const char* text);
  static int lastIndexOf(const char* buffer, uint32_t length, char c);
  static void replace(char* buffer, uint32_t length, char from, char to);
  static bool startsWith(const char* buffer, uint32_t length, const char* text);
  static uint32_t trim(char* buffer, uint32_t length, char c);

  char* buffer;
  uint32_t length_;
  uint32_t capacity;
};

SORBEL_API bool operator==(const WString& a, const WString& b);
SORBEL_API bool operator==(const WString& a, const char* b);
SORBEL_API bool operator==(const char* a, const WString& b);
SORBEL_API WString operator+(const WString& a, const WString& b);
SORBEL_API WString operator+(const WString& a, const char* b);
SORBEL_API WString operator+(const char* a, const WString& b);

// printf-style formatting into the buffer as it stands: an output longer than the buffer's room
// is cut there.
class SORBEL_API WFormattedString : public WString {
public:
  WFormattedString();
  explicit WFormattedString(uint32_t capacity);
  WFormattedString(const char* format, ...) SORBEL_PRINTF(2, 3);
  WFormattedString(const WFormattedString& other);
  WFormattedString& operator=(const WFormattedString& other);
  using WString::operator=;

  WString& format(const char* format, ...) SORBEL_PRINTF(2, 3);
};

// One number formatted, remembering whether it was signed.
class SORBEL_API WNumberString : public WFormattedString {
public:
  enum NumberType { INTEGER = 1, UNSIGNED_INTEGER = 3 };

  WNumberString(int value, const char* format);
  WNumberString(unsigned long value, const char* format);
  WNumberString(const WNumberString& other);
  WNumberString& operator=(const WNumberString& other);

  NumberType getNumberType() const { return numberType; }

protected:
  NumberType numberType;
};

// ---------------------------------------------------------------------------------------------
// Exceptions and memory

// The library's failures. The destructor is deliberately not virtual: subclasses add no fields.
class SORBEL_API WException {
public:
  WException();
  WException(const char* message);
  WException(const char* message, int32_t id);
  // Adds context to a caught exception: its whole line, then "\r\n   ->", then this message.
  WException(const WException& cause, const char* message, int32_t id);
  WException(const WException& other);
  WException& operator=(const WException& other);
  ~WException();

  const WString& getMessage() const { return message; }
  const char* getName() const { return name; }
  int32_t getId() const { return id; }
  uint32_t getSysErrCode() const { return sysErrCode; }

  // Both render into one scratch text: a result stays valid until the next call of either.
  virtual const WString& toString() const;
  const WString& getUserMessage() const;

protected:
  WException(const char* name, const char* message, int32_t id, uint32_t sysErrCode);
  void set(const char* name, const char* message, int32_t id, uint32_t sysErrCode);
  void set(const char* name, const WException& cause, const char* message, int32_t id);

  int32_t id;
  const char* name;
  WString message;
  uint32_t sysErrCode;
  mutable WFormattedString text;
};

// Subclasses with a message alone set id -1. All capture the thread's last error when made,
// except WBitmapException; the two socket classes capture the last socket error.
class SORBEL_API WMemoryException : public WException {
public:
  WMemoryException(const char* message);
  WMemoryException(const char* message, int32_t id);
};

class SORBEL_API WSystemException : public WException {
public:
  WSystemException(const char* message);
  WSystemException(const char* message, int32_t id);
};

class SORBEL_API WThreadException : public WException {
public:
  WThreadException(const char* message, int32_t id);
};

class SORBEL_API WDialogException : public WException {
public:
  WDialogException(const char* message, int32_t id);
};

class SORBEL_API WFileException : public WException {
public:
  WFileException(const char* message, int32_t id);
};

class SORBEL_API WFileNotFoundException : public WException {
public:
  WFileNotFoundException(const char* message);
};

class SORBEL_API WEOFException : public WException {
public:
  WEOFException(const char* message);
};

class SORBEL_API WDateException : public WException {
public:
  WDateException(const char* message, int32_t id);
};

class SORBEL_API WFontException : public WException {
public:
  WFontException(const char* message);
};

class SORBEL_API WPaletteException : public WException {
public:
  WPaletteException(const char* message);
};

class SORBEL_API WBitmapException : public WException {
public:
  WBitmapException(const char* message);
};

class SORBEL_API WControlException : public WException {
public:
  WControlException(const char* message, int32_t id);
};

class SORBEL_API WImageListException : public WException {
public:
  WImageListException(const char* message, int32_t id);
};

class SORBEL_API WMenuException : public WException {
public:
  WMenuException(const char* message, int32_t id);
};

class SORBEL_API WSocketException : public WException {
public:
  WSocketException(const char* message, int32_t id);
};

class SORBEL_API WUnknownHostException : public WException {
public:
  WUnknownHostException(const char* message, int32_t id);
};

// The library's way to the process heap; an exhausted heap throws WMemoryException (id -2).
class SORBEL_API WMemory {
public:
  static void* allocMemory(uint32_t size);
  // On failure the old block stays valid and still belongs to the caller.
  static void* reallocMemory(void* block, uint32_t size);
  static void freeMemory(void* block);

  WMemory& operator=(const WMemory&) { return *this; }
};
