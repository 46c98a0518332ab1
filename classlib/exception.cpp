/*
 * Builds the library's exceptions and the heap calls that throw one when memory runs out. The
 * subclasses pass their own name and, but for one, the error code current at construction. set()
 * fills the members, or folds a cause's rendered line into the message and takes over its code.
 * toString() and getUserMessage() both write to the member text and return a reference to it, so a
 * call to either changes what an earlier one returned.
 */
#include "platform.h"
#include "sorbel.h"

// ---------------------------------------------------------------------------------------------
// WException

WException::WException() : id(0), name("WException"), sysErrCode(0) {}

WException::WException(const char* message) : WException() { this->message.assign(message); }

WException::WException(const char* message, int32_t id) : WException(message) { this->id = id; }

WException::WException(const WException& cause, const char* message, int32_t id) : WException() {
  set("WException", cause, message, id);
}

WException::WException(const char* name, const char* message, int32_t id, uint32_t sysErrCode)
    : WException() {
  set(name, message, id, sysErrCode);
}

// Leaves text out, so the copy starts with an empty one; the assignment below copies it.
WException::WException(const WException& other)
    : id(other.id), name(other.name), message(other.message), sysErrCode(other.sysErrCode) {}

WException& WException::operator=(const WException& other) {
  if (&other == this) return *this;
  message.assign(other.message);
  text.assign(other.text);
  id = other.id;
  name = other.name;
  sysErrCode = other.sysErrCode;
  return *this;
}

WException::~WException() = default;

void WException::set(const char* name, const char* message, int32_t id, uint32_t sysErrCode) {
  this->message.assign(message);
  this->name = name;
  this->id = id;
  this->sysErrCode = sysErrCode;
}

void WException::set(const char* name, const WException& cause, const char* message, int32_t id) {
  // The cause's full line comes first, then this message after a line break and an arrow. Repeated
  // chaining nests the lines, with the innermost exception first.
  WString chained(cause.toString());
  chained.append("\r\n   ->");
  chained.append(message);
  this->message.assign(chained);
  this->name = name;
  this->id = id;
  // The cause's code is kept, as the system's current error may have changed since.
  sysErrCode = cause.sysErrCode;
}

const WString& WException::toString() const {
  // The code is padded to eight hexadecimal digits: 5 prints as 00000005h.
  text.format("%s: %s (id=%i, syserr=%.8Xh)", name, static_cast<const char*>(message), id,
              sysErrCode);
  return text;
}

const WString& WException::getUserMessage() const {
  WString description;
  sorbel::systemMessage(sysErrCode, description);
  // Cuts the system's text at a length of 1024: 1500 becomes 1024, 300 stays 300.
  text.assign(description, description.length() < 1024 ? description.length() : 1024);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Subclasses. The error code is read before anything else runs, since copying the message may
// itself touch it.

#define SORBEL_EXCEPTION_MESSAGE(cls, code) \
  cls::cls(const char* message) : WException(#cls, message, -1, code) {}
// code is an expression, evaluated at each construction as an argument of the base constructor;
// #cls turns the class's name into the exception's.
#define SORBEL_EXCEPTION_MESSAGE_ID(cls, code) \
  cls::cls(const char* message, int32_t id) : WException(#cls, message, id, code) {}

using sorbel::lastError;
using sorbel::lastSocketError;

SORBEL_EXCEPTION_MESSAGE(WMemoryException, lastError())
SORBEL_EXCEPTION_MESSAGE_ID(WMemoryException, lastError())
SORBEL_EXCEPTION_MESSAGE(WSystemException, lastError())
SORBEL_EXCEPTION_MESSAGE_ID(WSystemException, lastError())
SORBEL_EXCEPTION_MESSAGE_ID(WThreadException, lastError())
SORBEL_EXCEPTION_MESSAGE_ID(WDialogException, lastError())
SORBEL_EXCEPTION_MESSAGE_ID(WFileException, lastError())
SORBEL_EXCEPTION_MESSAGE(WFileNotFoundException, lastError())
SORBEL_EXCEPTION_MESSAGE(WEOFException, lastError())
SORBEL_EXCEPTION_MESSAGE_ID(WDateException, lastError())
SORBEL_EXCEPTION_MESSAGE(WFontException, lastError())
SORBEL_EXCEPTION_MESSAGE(WPaletteException, lastError())
SORBEL_EXCEPTION_MESSAGE(WBitmapException, 0)
SORBEL_EXCEPTION_MESSAGE_ID(WControlException, lastError())
SORBEL_EXCEPTION_MESSAGE_ID(WImageListException, lastError())
SORBEL_EXCEPTION_MESSAGE_ID(WMenuException, lastError())
SORBEL_EXCEPTION_MESSAGE_ID(WSocketException, lastSocketError())
SORBEL_EXCEPTION_MESSAGE_ID(WUnknownHostException, lastSocketError())

// ---------------------------------------------------------------------------------------------
// WMemory

void sorbel::throwOutOfMemory(const char* verb, uint64_t size) {
  // The size has 64 bits because a request plus its terminator can pass 32: 4294967295 + 1 =
  // 4294967296.
  throw WMemoryException(WFormattedString("Out of memory. Cannot %s %llu bytes.", verb,
                                          static_cast<unsigned long long>(size)),
                         -2);
}

void* WMemory::allocMemory(uint32_t size) {
  void* block = sorbel::heapAlloc(size);
  if (block == nullptr) sorbel::throwOutOfMemory("alloc", size);
  return block;
}

void* WMemory::reallocMemory(void* block, uint32_t size) {
  // Null acts as a first allocation, and a failure then says "alloc".
  if (block == nullptr) return allocMemory(size);
  void* moved = sorbel::heapRealloc(block, size);
  // The old block remains the caller's, with its content, and must still be freed.
  if (moved == nullptr) sorbel::throwOutOfMemory("realloc", size);
  return moved;
}

void WMemory::freeMemory(void* block) {
  if (block != nullptr) sorbel::heapFree(block);
}
