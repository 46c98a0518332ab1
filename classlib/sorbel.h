// sorbel: the Win32 class library. This is its one public header.
//
// The exported interface is C++ classes built by mingw-w64 g++: only programs of that toolchain,
// sharing its C++ runtime DLLs, can use sorbel.dll.
#pragma once

#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>

#if defined(_WIN32)
// WinSock 1.1, as the library's sockets speak it; it brings <windows.h> with it.
#include <winsock.h>
#else
#include <netinet/in.h>
#endif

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

  // Exchanges the contents of two strings without copying; never fails.
  friend void swap(WString& a, WString& b) noexcept {
    char* buffer = a.buffer;
    uint32_t length = a.length_, capacity = a.capacity;
    a.buffer = b.buffer;
    a.length_ = b.length_;
    a.capacity = b.capacity;
    b.buffer = buffer;
    b.length_ = length;
    b.capacity = capacity;
  }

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

// ---------------------------------------------------------------------------------------------
// Containers

// The comparison of a list's sort: a negative result puts b before a.
template <class T>
class WSorter {
public:
  virtual int compare(const T& a, const T& b) = 0;

protected:
  ~WSorter() = default;
};

template <class K, class V, class KP, class VP>
class WHashtable;

// A doubly linked list that owns copies of its values (type T, taken and handed out as P) and
// walks them with a built-in cursor. The queries move the cursor, even the constant ones: two
// walks over one list must not interleave.
template <class T, class P>
class WLinkedList {
public:
  struct WEntry {
    explicit WEntry(P v) : value(v), newer(nullptr), older(nullptr) {}
    T value;
    WEntry* newer;
    WEntry* older;
  };

  WLinkedList();
  WLinkedList(const WLinkedList& other);
  // Copies the source from its cursor to its end, then rewinds the source.
  WLinkedList& operator=(const WLinkedList& other);
  virtual ~WLinkedList();

  WEntry* add(P value);
  uint32_t size() const;

  // A false answer rewinds the cursor, so the next walk starts again.
  bool hasMoreElements() const;
  P nextValue() const;
  bool hasPrevElements() const;
  P prevValue() const;

  void mark();
  void reset();
  void setLast();

  // Removes the n oldest entries; a cursor or mark on one of them moves to the next newer one.
  void remove(int32_t n);
  void remove(WEntry* e);
  void removeAll();

  // Bubble passes until one swaps nothing; equal values keep their order.
  void sort(WSorter<T>& sorter);

protected:
  void initialize();
  // A new entry linked as the newer neighbour of entry (which may be null).
  static WEntry* add(WEntry* entry, P value);
  // Frees the entry and every older one.
  static void free(WEntry* entry);

  WEntry* last;
  uint32_t count;
  WEntry* first;
  WEntry* markEntry;
  mutable WEntry* cursor;

private:
  static void destroy(WEntry* e);

  template <class, class, class, class>
  friend class WHashtable;
};

// Defined outside the class, so that the exported instantiation below really is the library's
// own code rather than inline copies.
template <class T, class P>
WLinkedList<T, P>::WLinkedList() {
  initialize();
}

template <class T, class P>
WLinkedList<T, P>::WLinkedList(const WLinkedList& other) {
  initialize();
  try {
    for (WEntry* e = other.first; e != nullptr; e = e->newer) add(e->value);
  } catch (...) {
    removeAll();
    throw;
  }
}

template <class T, class P>
WLinkedList<T, P>& WLinkedList<T, P>::operator=(const WLinkedList& other) {
  if (&other == this) return *this;
  removeAll();
  for (WEntry* e = other.cursor; e != nullptr; e = e->newer) add(e->value);
  other.cursor = other.first;
  return *this;
}

template <class T, class P>
WLinkedList<T, P>::~WLinkedList() {
  removeAll();
}

template <class T, class P>
typename WLinkedList<T, P>::WEntry* WLinkedList<T, P>::add(P value) {
  WEntry* e = add(last, value);
  if (first == nullptr) {
    first = e;
    cursor = e;
  }
  last = e;
  ++count;
  return e;
}

template <class T, class P>
uint32_t WLinkedList<T, P>::size() const {
  return count;
}

template <class T, class P>
bool WLinkedList<T, P>::hasMoreElements() const {
  if (cursor != nullptr) return true;
  cursor = first;
  return false;
}

template <class T, class P>
P WLinkedList<T, P>::nextValue() const {
  WEntry* e = cursor;
  cursor = e->newer;
  return e->value;
}

template <class T, class P>
bool WLinkedList<T, P>::hasPrevElements() const {
  if (cursor != nullptr) return true;
  cursor = last;
  return false;
}

template <class T, class P>
P WLinkedList<T, P>::prevValue() const {
  WEntry* e = cursor;
  cursor = e->older;
  return e->value;
}

template <class T, class P>
void WLinkedList<T, P>::mark() {
  markEntry = cursor;
}

template <class T, class P>
void WLinkedList<T, P>::reset() {
  cursor = markEntry != nullptr ? markEntry : first;
}

template <class T, class P>
void WLinkedList<T, P>::setLast() {
  cursor = last;
}

template <class T, class P>
void WLinkedList<T, P>::remove(int32_t n) {
  for (; n > 0 && first != nullptr; --n) remove(first);
}

template <class T, class P>
void WLinkedList<T, P>::remove(WEntry* e) {
  if (e->older != nullptr) e->older->newer = e->newer;
  if (e->newer != nullptr) e->newer->older = e->older;
  if (first == e) first = e->newer;
  if (last == e) last = e->older;
  if (cursor == e) cursor = e->newer;
  if (markEntry == e) markEntry = e->newer;
  --count;
  destroy(e);
}

template <class T, class P>
void WLinkedList<T, P>::removeAll() {
  free(last);
  initialize();
}

template <class T, class P>
void WLinkedList<T, P>::sort(WSorter<T>& sorter) {
  bool swapped;
  do {
    swapped = false;
    for (WEntry* e = first; e != nullptr && e->newer != nullptr; e = e->newer) {
      if (sorter.compare(e->value, e->newer->value) < 0) {
        using std::swap;
        swap(e->value, e->newer->value);
        swapped = true;
      }
    }
  } while (swapped);
}

template <class T, class P>
void WLinkedList<T, P>::initialize() {
  last = nullptr;
  count = 0;
  first = nullptr;
  markEntry = nullptr;
  cursor = nullptr;
}

template <class T, class P>
typename WLinkedList<T, P>::WEntry* WLinkedList<T, P>::add(WEntry* entry, P value) {
  void* block = WMemory::allocMemory(sizeof(WEntry));
  WEntry* e;
  try {
    e = new (block) WEntry(value);
  } catch (...) {
    WMemory::freeMemory(block);
    throw;
  }
  e->older = entry;
  if (entry != nullptr) {
    e->newer = entry->newer;
    if (entry->newer != nullptr) entry->newer->older = e;
    entry->newer = e;
  }
  return e;
}

template <class T, class P>
void WLinkedList<T, P>::free(WEntry* entry) {
  while (entry != nullptr) {
    WEntry* older = entry->older;
    destroy(entry);
    entry = older;
  }
}

template <class T, class P>
void WLinkedList<T, P>::destroy(WEntry* e) {
  e->~WEntry();
  WMemory::freeMemory(e);
}

extern template class SORBEL_API WLinkedList<WString, const char*>;

// The hashes of the table's two kinds of key. The bucket is the hash modulo 100.
inline uint16_t sorbelHash(uint32_t key) {
  return static_cast<uint16_t>(static_cast<uint16_t>((key & 0xffffu) * 0x9e37u) >> 8);
}
inline uint16_t sorbelHash(const char* key) {
  uint32_t sum = 0;
  for (; *key != 0; ++key) sum += static_cast<uint32_t>(static_cast<signed char>(*key));
  return static_cast<uint16_t>(sum);
}

// A chained hash table of 100 buckets that never resizes; its entries also form a list in
// insertion order, which its iteration walks with the list's cursor protocol.
template <class K, class V, class KP, class VP>
class WHashtable {
public:
  struct WHash {
    WHash(uint16_t h, KP k, VP v) : hash(h), key(k), value(v) {}
    uint16_t hash;
    K key;
    V value;
    WHash* prev = nullptr;
    WHash* next = nullptr;
    typename WLinkedList<WHash*, WHash*>::WEntry* entry = nullptr;
  };
  static constexpr uint32_t BUCKETS = 100;

  WHashtable() : buckets(newBuckets()), current(nullptr) {}
  // A copy has its own nodes. (A failure half-way runs the destructor: the object is made.)
  WHashtable(const WHashtable& other) : WHashtable() {
    for (auto* e = other.entries.first; e != nullptr; e = e->newer)
      put(e->value->key, e->value->value, false);
  }
  // Copies the source's entries from its cursor, then rewinds the source.
  WHashtable& operator=(const WHashtable& other) {
    if (&other == this) return *this;
    removeAll();
    for (auto* e = other.entries.cursor; e != nullptr; e = e->newer)
      put(e->value->key, e->value->value, false);
    other.entries.cursor = other.entries.first;
    return *this;
  }
  virtual ~WHashtable() {
    clearNodes();
    WMemory::freeMemory(buckets);
  }

  // With replace set, a present key gets the new value in place and keeps its position.
  void put(KP key, VP value, bool replace) {
    uint16_t h = sorbelHash(key);
    if (replace) {
      if (WHash* n = find(h, key)) {
        n->value = value;
        return;
      }
    }
    WHash* n = make(h, key, value);
    try {
      n->entry = entries.add(n);
    } catch (...) {
      destroy(n);
      throw;
    }
    WHash*& head = buckets[h % BUCKETS];
    n->next = head;
    if (head != nullptr) head->prev = n;
    head = n;
  }

  // The stored value, or null when the key is absent.
  V* get(KP key) const {
    WHash* n = find(sorbelHash(key), key);
    return n != nullptr ? &n->value : nullptr;
  }

  bool remove(KP key) {
    uint16_t h = sorbelHash(key);
    WHash* n = find(h, key);
    if (n == nullptr) return false;
    if (n->prev != nullptr)
      n->prev->next = n->next;
    else
      buckets[h % BUCKETS] = n->next;
    if (n->next != nullptr) n->next->prev = n->prev;
    entries.remove(n->entry);
    if (current == n) current = nullptr;
    destroy(n);
    return true;
  }

  void removeAll() {
    WHash** fresh = newBuckets();
    clearNodes();
    WMemory::freeMemory(buckets);
    buckets = fresh;
    current = nullptr;
  }

  uint32_t size() const { return entries.size(); }
  bool hasMoreElements() const { return entries.hasMoreElements(); }
  VP nextValue() const {
    current = entries.nextValue();
    return current->value;
  }
  // The node that the iteration handed out last.
  const WHash* getCurrent() const { return current; }

protected:
  WHash** buckets;
  WLinkedList<WHash*, WHash*> entries;
  mutable WHash* current;

private:
  static WHash** newBuckets() {
    auto** b = static_cast<WHash**>(WMemory::allocMemory(BUCKETS * sizeof(WHash*)));
    for (uint32_t i = 0; i < BUCKETS; ++i) b[i] = nullptr;
    return b;
  }
  WHash* find(uint16_t h, KP key) const {
    for (WHash* n = buckets[h % BUCKETS]; n != nullptr; n = n->next)
      if (n->hash == h && n->key == key) return n;
    return nullptr;
  }
  static WHash* make(uint16_t h, KP key, VP value) {
    void* block = WMemory::allocMemory(sizeof(WHash));
    try {
      return new (block) WHash(h, key, value);
    } catch (...) {
      WMemory::freeMemory(block);
      throw;
    }
  }
  static void destroy(WHash* n) {
    n->~WHash();
    WMemory::freeMemory(n);
  }
  void clearNodes() {
    for (auto* e = entries.first; e != nullptr; e = e->newer) destroy(e->value);
    entries.removeAll();
    for (uint32_t i = 0; i < BUCKETS; ++i) buckets[i] = nullptr;
  }
};

// A list of the tokens of a text cut at a delimiter.
class SORBEL_API WStringTokenizer : public WLinkedList<WString, const char*> {
public:
  WStringTokenizer();
  WStringTokenizer(const char* text, const char* delimiter, bool trim);
  WStringTokenizer(const WStringTokenizer& other);
  WStringTokenizer& operator=(const WStringTokenizer& other);

  // Returns the number of tokens; a text without the delimiter has none, and neither has an
  // empty delimiter.
  uint32_t parse(const char* text, const char* delimiter, bool trim);
};

// ---------------------------------------------------------------------------------------------
// Dates and time zones

// A time zone as the system describes one: UTC = local time + bias (minutes), with the rules on
// which daylight saving starts and ends.
class SORBEL_API WTimeZone {
public:
  // A transition rule: the week-th (5: the last) day of week (0 Sunday) of the month, at
  // hour:minute local time. Month 0: no rule.
  class Date {
  public:
    Date() : month(0), dayOfWeek(0), week(0), hour(0), minute(0) {}
    Date(int32_t month, int32_t dayOfWeek, int32_t week, int32_t hour, int32_t minute)
        : month(month), dayOfWeek(dayOfWeek), week(week), hour(hour), minute(minute) {}
    Date& operator=(const Date& other) = default;

    int32_t month;
    int32_t dayOfWeek;
    int32_t week;
    int32_t hour;
    int32_t minute;
  };

  WTimeZone();
  WTimeZone(const char* name, int32_t bias);
  WTimeZone(const char* standardName, const char* daylightName, int32_t bias,
            const Date& standardDate, int32_t standardBias, const Date& daylightDate,
            int32_t daylightBias);
  WTimeZone(const WTimeZone& other);
  WTimeZone& operator=(const WTimeZone& other);
  ~WTimeZone();

  // The bias in effect at a local time, and whether daylight saving is.
  int calcBias(int year, int month, int day, int hour, int minute, bool& daylight) const;

  int32_t getBias() const { return bias; }
  int32_t getStandardBias() const { return standardBias; }
  int32_t getDaylightBias() const { return daylightBias; }
  const WString& getName() const { return standardName; }
  const WString& getDaylightName() const { return daylightName; }
  const Date& getStandardDate() const { return standardDate; }
  const Date& getDaylightDate() const { return daylightDate; }
  bool isDaylightZone() const { return daylightZone; }

  // The day of the month on which a rule falls in that year; 0 when none does.
  static int getCurrentTimeZoneDay(int year, int month, int dayOfWeek, int week);

protected:
  int32_t bias;
  WString standardName;
  WString daylightName;
  Date standardDate;
  int32_t standardBias;
  Date daylightDate;
  int32_t daylightBias;
  bool daylightZone;
};

// A point in time: a UTC file time (100 ns units since 1601-01-01) with its local fields in the
// date's time zone.
class SORBEL_API WDate {
public:
  // The local fields, laid out as the system's SYSTEMTIME.
  struct Fields {
    uint16_t year;
    uint16_t month;
    uint16_t dayOfWeek;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
  };

  // Passed as a zone, stands for the date's own zone; compared by address only.
  static const WTimeZone& TIME_ZONE_DEFAULT;
  static const char* const TIME_FORMAT_ASCII;

  WDate();
  explicit WDate(uint64_t seconds);
  WDate(int year, int month, int day, int hour, int minute, int second, const WTimeZone& zone);
  WDate(const WDate& other);
  WDate& operator=(const WDate& other);
  virtual ~WDate();

  void loadTime();
  // Seconds since 1970-01-01 UTC; earlier times wrap around as unsigned values do.
  void setTime(uint64_t seconds);
  int64_t getTime() const;
  void parse(int year, int month, int day, int hour, int minute, int second,
             const WTimeZone& zone);

  int getYear() const { return fields.year; }
  int getMonth() const { return fields.month; }
  int getDay() const { return fields.day; }
  int getHour() const { return fields.hour; }
  int getMinute() const { return fields.minute; }
  int getSecond() const { return fields.second; }
  int getWeekday() const { return fields.dayOfWeek; }
  int getUTCMinutes() const { return bias; }
  bool isDaylight() const { return daylight; }

  // Both write into the date's text: a result stays valid until the next call of either.
  const WString& format(const char* code) const;
  const WString& toString() const;

  void setDefaultTimeZone(const WTimeZone& zone);

  static bool isLeapYear(int year);
  static int getMaxDaysOfMonth(int year, int month);
  static int getDayOfYear(int year, int month, int day);
  static int getWeekOfYear(int year, int month, int day);
  // Easter Sunday at local midnight in the library's local time zone, in seconds since 1970.
  static int64_t getEasterDate(int year);

protected:
  void format(const char* code, WString& out) const;
  const WTimeZone& getTimeZone(const WTimeZone& zone) const;
  void initialize();
  // UTC file time to local fields in a zone, and local fields to UTC; false when out of range.
  static bool fromSystemTime(uint64_t utc, const WTimeZone& zone, Fields& local, int32_t& bias,
                             bool& daylight);
  static bool toSystemTime(const Fields& local, const WTimeZone& zone, uint64_t& utc,
                           int32_t& bias, bool& daylight);

  uint64_t time;
  Fields fields;
  mutable WString text;
  WTimeZone timeZone;
  int32_t bias;
  bool daylight;
};

// ---------------------------------------------------------------------------------------------
// Sockets (IPv4)

#if defined(_WIN32)
using WSocketHandle = SOCKET;
#else
using WSocketHandle = int;
#endif
constexpr WSocketHandle SORBEL_INVALID_SOCKET = static_cast<WSocketHandle>(-1);

class WIPAddress;

// A byte and line stream.
class SORBEL_API WSocketIO {
public:
  virtual void connect() = 0;
  virtual void write(const char* text) = 0;
  virtual void write(const WString& text) = 0;
  virtual void write(const void* data, unsigned long count) = 0;
  virtual void writeln(const char* text) = 0;
  virtual void writeln(const WString& text) = 0;
  virtual int read(void* buffer, unsigned long count, bool peek) = 0;
  virtual bool readln(WString& line) = 0;
  virtual void close() = 0;
};

// A TCP (or UDP) socket and the address it connects to. Copies share the socket: only one of
// them should close it.
class SORBEL_API WSocket : public WSocketIO {
public:
  WSocket();
  explicit WSocket(const WIPAddress& address);
  WSocket(WSocketHandle socket, const sockaddr_in& address);
  WSocket(const WSocket& other);
  WSocket& operator=(const WSocket& other);
  virtual ~WSocket();

  void create(bool datagram);
  void connect() override;
  void close() override;
  int read(void* buffer, unsigned long count, bool peek) override;
  bool readln(WString& line) override;
  void write(const char* text) override;
  void write(const WString& text) override;
  void write(const void* data, unsigned long count) override;
  // Ends the line with a line feed alone.
  void writeln(const char* text) override;
  void writeln(const WString& text) override;

  void init(const WSocket& other);
  void init(const WIPAddress& address);
  void init(unsigned long address, unsigned long port);
  void init(WSocketHandle socket, const sockaddr_in& address);

  void getLocalName(WIPAddress& out) const;
  void getPeerName(WIPAddress& out) const;
  unsigned long getPort() const;
  unsigned long getIpAddress() const;
  WSocketHandle getHandle() const { return socket; }
  operator unsigned int() const { return static_cast<unsigned int>(socket); }
  unsigned long getEOFBytes() const { return lastRead; }

  bool setNonBlocking(bool on);
  bool setRecvBufSize(unsigned long size);
  bool setRecvTimeout(unsigned long ms);
  bool setReuseAddress(bool on);
  bool setSendBufSize(unsigned long size);
  void setShutdownMode(int mode) { shutdownMode = mode; }

protected:
  void initialize();
  [[noreturn]] static void throwBindException(unsigned long address, unsigned long port);
  [[noreturn]] static void throwConnectException(unsigned long address, unsigned long port);

  WSocketHandle socket;
  sockaddr_in address;
  uint32_t lastRead;
  int32_t shutdownMode;
};

// A listening TCP socket.
class SORBEL_API WServerSocket : public WSocket {
public:
  WServerSocket();
  explicit WServerSocket(unsigned long port);
  WServerSocket(const WIPAddress& address, int backlog);
  WServerSocket(const WServerSocket& other);
  WServerSocket& operator=(const WServerSocket& other);
  virtual ~WServerSocket();

  // Binds (port 0: the system picks one, read back into the object) and listens.
  void create();
  // False at once on a non-blocking socket with no connection pending.
  bool accept(WSocket& client);
  void setBacklog(int n) { backlog = n; }

protected:
  int32_t backlog;
};

class SORBEL_API WDatagramSocket : public WSocket {
public:
  WDatagramSocket();
  WDatagramSocket(const WDatagramSocket& other);
  WDatagramSocket& operator=(const WDatagramSocket& other);
  virtual ~WDatagramSocket();

  // The multicast time-to-live.
  bool setTTL(int ttl);
};

// An IPv4 address (network byte order) with a port (host byte order) and a cached host name.
class SORBEL_API WIPAddress {
public:
  WIPAddress();
  WIPAddress(unsigned long address, unsigned long port);
  // An empty name is the any address; a dotted text is taken as it is; other names resolve.
  WIPAddress(const char* name, unsigned long port);
  WIPAddress(const WIPAddress& other);
  WIPAddress& operator=(const WIPAddress& other);
  ~WIPAddress();

  // Looked up once; "<unknown>" when the lookup fails.
  const WString& getHostname() const;
  const char* getIpAddressStr() const;
  unsigned long getIpAddress() const { return address; }
  unsigned long getPort() const { return port; }

protected:
  uint32_t port;
  uint32_t address;
  mutable WString hostname;
};

// Up to 64 sockets waited on together.
class SORBEL_API WSocketGroup {
public:
  static constexpr uint32_t CAPACITY = 64;

  WSocketGroup();
  WSocketGroup& operator=(const WSocketGroup& other);
  ~WSocketGroup();

  // Ignored when present or full.
  void add(WSocketHandle socket);
  void remove(WSocketHandle socket);
  void removeAll();
  // Waits until a socket can be read or accept (ms -1: no limit). Returns the number ready, 0 on
  // time-out, -1 on failure; the group then holds the ready sockets alone.
  int wait(int ms);
  bool isEvent(WSocketHandle socket) const;
  uint32_t size() const { return set.fd_count; }

protected:
#if defined(_WIN32)
  fd_set set;
#else
  struct {
    uint32_t fd_count;
    WSocketHandle fd_array[CAPACITY];
  } set;
#endif
};

class SORBEL_API WSocketUtils {
public:
  static void startup();
  static void shutdown();

  static int read(WSocketHandle socket, void* buffer, unsigned long count, uint32_t& got,
                  bool peek);
  // A line without carriage returns; false when the peer closed before its line feed.
  static bool readln(WSocketIO* stream, WString& line);
  static void write(WSocketHandle socket, const void* data, unsigned long count);
  static void close(WSocketHandle socket, int mode);

  static unsigned long resolveHost(const char* name);
  static const char* resolveIpAddress(unsigned long address);
  static void getLocalHost(WString& name);
  static unsigned long getLocalIpAddress();
  static void getLocalIpAddress(WString& text);

  static unsigned long ipAddr2NBO(const char* text);
  static const char* ipAddr2String(unsigned long address);
  static bool isIpAddress(const char* text);
  static void ping(const WSocket& socket);
};

// ---------------------------------------------------------------------------------------------
// Display devices and modes

#if defined(_WIN32)
using WGuid = GUID;
#else
struct WGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
#endif

class SORBEL_API WDisplayDevice {
public:
  struct MonitorInfo {
    uint32_t data[8];
  };

  WDisplayDevice();
  WDisplayDevice(const char* name, const char* description, bool primary, const WGuid* guid);
  WDisplayDevice(const char* name, const char* description, bool primary,
                 const MonitorInfo& monitor, const WGuid* guid);
  WDisplayDevice(const WDisplayDevice& other);
  WDisplayDevice& operator=(const WDisplayDevice& other);
  ~WDisplayDevice();

  const WString& getDeviceName() const { return deviceName; }
  const WString& getDescription() const { return description; }
  bool isPrimary() const { return primary; }
  bool isMonitorInfo() const { return hasMonitorInfo; }
  const MonitorInfo& getMonitorInfo() const { return monitorInfo; }
  operator const char*() const { return deviceName; }
  operator const WGuid*() const { return hasGuid ? &guid : nullptr; }

private:
  void initialize(const WGuid* guid);

  WString deviceName;
  WString description;
  bool hasGuid;
  bool primary;
  bool hasMonitorInfo;
  MonitorInfo monitorInfo;
  WGuid guid;
};

SORBEL_API extern const WDisplayDevice SORBEL_DISPLAY_DEVICE_PRIMARY;

// One display mode, laid out as the system's 8-bit-text display-mode record.
class SORBEL_API WDisplayMode {
public:
  WDisplayMode();
  WDisplayMode(unsigned long width, unsigned long height, unsigned long bitsPerPixel,
               unsigned long frequency);
  WDisplayMode(const WDisplayMode& other) = default;
  WDisplayMode& operator=(const WDisplayMode& other);

  unsigned long getXRes() const { return pelsWidth; }
  unsigned long getYRes() const { return pelsHeight; }
  unsigned long getBPP() const { return bitsPerPel; }
  unsigned long getFrequency() const { return displayFrequency; }

  char deviceName[32];
  uint16_t specVersion;
  uint16_t driverVersion;
  uint16_t size;
  uint16_t driverExtra;
  uint32_t fields;
  uint8_t deviceData[16];
  int16_t color;
  int16_t duplex;
  int16_t yResolution;
  int16_t ttOption;
  int16_t collate;
  char formName[32];
  uint16_t logPixels;
  uint32_t bitsPerPel;
  uint32_t pelsWidth;
  uint32_t pelsHeight;
  uint32_t displayFlags;
  uint32_t displayFrequency;
  uint32_t icm[6];
  uint32_t panningWidth;
  uint32_t panningHeight;
};

using WDisplayDeviceTable = WHashtable<uint32_t, WDisplayDevice, uint32_t, const WDisplayDevice&>;
using WDisplayModeList = WLinkedList<WDisplayMode, const WDisplayMode&>;

// ---------------------------------------------------------------------------------------------
// Files and directories

// One file's name, attributes, size and times (seconds since 1970-01-01 UTC).
class SORBEL_API WFileInfo {
public:
  WFileInfo();
  WFileInfo(const WFileInfo& other);
  WFileInfo& operator=(const WFileInfo& other);
  ~WFileInfo();

  const WString& getFilename() const { return filename; }
  int64_t getFileSize() const { return size; }
  uint32_t getFileType() const { return type; }
  uint64_t getTimeCreation() const { return created; }
  uint64_t getTimeLastAccess() const { return accessed; }
  uint64_t getTimeLastModified() const { return modified; }

  WString filename;
  uint32_t type;
  int64_t size;
  uint64_t created;
  uint64_t accessed;
  uint64_t modified;
};

// A file with byte and line reading. Paths are UTF-8, at most 259 UTF-16 units. Copies use the
// same open file.
class SORBEL_API WFile {
public:
  enum Mode { MODE_READ = 1, MODE_WRITE = 2, MODE_CREATE = 4, MODE_APPEND = 8 };
  enum { LINE_BUFFER = 128 };

  WFile();
  explicit WFile(const char* path);
  WFile(void* handle, bool seekable, bool closable);
  WFile(const WFile& other);
  WFile& operator=(const WFile& other);
  ~WFile();

  // Mode 0 opens without access, folders too.
  void open(const char* path, unsigned long mode);
  // Takes a handle over unchecked; it is closed by close only when closable.
  void open(void* handle, bool seekable, bool closable);
  void create(const char* path, bool append);
  void close();
  void flush();

  // All that was asked, or WEOFException with getEOFBytes delivered.
  unsigned long read(void* buffer, unsigned long count);
  int readByte();
  // A line feed ends a line; false at the end of the data.
  bool readln(WString& line, bool stripCR);
  unsigned long write(const char* text);
  unsigned long write(const void* data, unsigned long count);
  // Ends the line with a carriage return and a line feed.
  unsigned long writeln(const char* text);

  unsigned long getPos() const;
  void setPosMode(int mode) { posMode = mode; }
  void setPos(int pos);
  void skip(int n);
  void mark();
  void reset();
  unsigned long getSize() const;
  void getFileInfo(WFileInfo& info) const;
  bool isEOF() const;
  bool isOpen() const { return handle != nullptr; }
  void* getFileHandle() const { return handle; }
  operator void*() const { return handle; }
  unsigned long getEOFBytes() const { return eofBytes; }
  const char* getFilename() const { return filename; }
  bool getRealFilename(WString& name) const;
  void setClosable(bool on) { closable = on; }
  // Made once over the handle ("rb+"); close closes it with the handle.
  FILE* getFileStream();
  operator FILE*() { return getFileStream(); }

protected:
  void initialize();
  void seek(int64_t offset, int origin, const char* failure);

  void* handle;
  WString filename;
  int32_t posMode;
  bool eofReached;
  uint32_t markPos;
  uint32_t eofBytes;
  bool seekable;
  bool unsized;
  bool closable;
  int32_t bytesRead;
  char lineBuffer[LINE_BUFFER];
  int32_t lineFill;
  int32_t linePos;
  FILE* stream;
};

// The entries of a folder matching a wildcard pattern ("*" and "?"; "*.*" matches every name).
class SORBEL_API WDirectoryEntries {
public:
  WDirectoryEntries(const char* folder, const char* pattern);
  WDirectoryEntries(const WDirectoryEntries&) = delete;
  WDirectoryEntries& operator=(const WDirectoryEntries& other);
  ~WDirectoryEntries();

  // False when no entry is left. "." and ".." come back like any other.
  bool nextEntry(WFileInfo& info);

protected:
#if defined(_WIN32)
  HANDLE search;
  bool waiting;
  WIN32_FIND_DATAW found;
#else
  void advance();

  void* search;  // a DIR*
  bool waiting;
  WFileInfo found;
  WString folder;
  WString pattern;
#endif
};

// ---------------------------------------------------------------------------------------------
// Settings file

// Key and value pairs in the order the keys first came, read from and written to text lines of
// key, separator and value.
class SORBEL_API WInitFile {
public:
  WInitFile();
  WInitFile(const WInitFile& other);
  WInitFile& operator=(const WInitFile& other);
  virtual ~WInitFile();

  // Adds the file's pairs to those held.
  void open(const char* path, const char* separator);
  // Replaces the file; every line ends in a carriage return and a line feed.
  void save(const char* path, const char* separator);
  void close();

  bool isParam(const char* key) const;
  const char* getValue(const char* key, const char* defaultValue) const;
  int getIntValue(const char* key, int defaultValue) const;
  // "true", "on" and "yes" in any case; the default only for a missing key.
  bool getFlagValue(const char* key, bool defaultValue) const;
  void putValue(const char* key, const char* value);
  void putValue(const char* key, int value);
  void putValue(const char* key, unsigned long value);
  void putValue(const char* key, bool value);
  void putValue(const char* key, double value, unsigned digits);

private:
  using Table = WHashtable<WString, WString, const char*, const char*>;
  static void read(WFile& file, Table& table, const char* separator);

  Table values;
};

#if defined(_WIN32)
#include <commctrl.h>
#include <commdlg.h>

// ---------------------------------------------------------------------------------------------
// Menus, image lists and fonts

// A menu bar or pop-up menu. Copies share the menu, which the last holder destroys.
class SORBEL_API WMenu {
public:
  WMenu();
  WMenu(const WMenu& other);
  WMenu& operator=(const WMenu& other);
  virtual ~WMenu();

  void create();
  void destroy();
  void addItem(unsigned long id, const char* text);
  // The bitmaps stay the caller's.
  void addItem(unsigned long id, const char* text, HBITMAP onImage, HBITMAP offImage);
  void addSeparator();
  // The system destroys the sub-menu with this one.
  void addSubMenu(HMENU subMenu, const char* text);
  void removeItem(unsigned long id);
  void setItemActive(unsigned long id, bool active);
  void setItemChecked(unsigned long id, bool on);
  HMENU getMenuHandle() const { return menu; }
  operator HMENU() const { return menu; }

private:
  void initialize();
  void release();

  HMENU menu;
  // Holders of the menu beyond the first; null while it has one.
  uint32_t* sharers;
};

// An image list of the common controls. It keeps copies of the bitmaps given to it.
class SORBEL_API WImageList {
public:
  WImageList();
  WImageList(const WImageList&) = delete;
  ~WImageList();
  // Replaces this list by a duplicate of the other's.
  WImageList& operator=(const WImageList& other);

  void create(unsigned long width, unsigned long height, unsigned long count);
  void destroy();
  void addImage(HBITMAP bitmap);
  void addImage(HBITMAP bitmap, unsigned long maskColour);
  void setImage(unsigned long index, HBITMAP bitmap);
  void resize(unsigned long width, unsigned long height, unsigned long count);
  unsigned long size() const;
  void copyTo(WImageList& target) const;
  HIMAGELIST getImageListHandle() const { return list; }
  operator HIMAGELIST() const { return list; }

private:
  void initialize();

  HIMAGELIST list;
};

// A GDI font with the parameters it was made from. Style: 1 italic, 2 underline, 4 strike-out.
class SORBEL_API WFont {
public:
  WFont();
  WFont(const char* name, unsigned long height, unsigned long style, unsigned long weight,
        unsigned long colour);
  WFont(const WFont& other);
  WFont& operator=(const WFont& other);
  ~WFont();

  // Height in points; the face name given to the system is cut to 31 characters.
  void create(const char* name, unsigned long height, unsigned long style, unsigned long weight,
              unsigned long colour);
  void close();
  void duplicate(const WFont& other);
  void initialize();

  const WString& getName() const { return name; }
  unsigned long getHeight() const { return height; }
  unsigned long getTrueHeight() const { return trueHeight; }
  unsigned long getStyle() const { return style; }
  unsigned long getWeight() const { return weight; }
  const unsigned long& getColor() const { return colour; }
  operator HFONT() const { return font; }

private:
  WString name;
  unsigned long colour;
  uint32_t height;
  uint32_t trueHeight;
  uint32_t style;
  uint32_t weight;
  HFONT font;
};

// ---------------------------------------------------------------------------------------------
// Windows and the event handler

// Private window messages: two pointers for onWindowUserMessage, and the handler to attach.
constexpr UINT WM_WINDOW_USER = WM_USER + 1000;
constexpr UINT WM_WINDOW_ATTACH = WM_USER + 1001;

class WControl;

// The base of windows and controls: a window handle (not owned here) and what both offer.
class SORBEL_API WWindowContext {
public:
  WWindowContext();
  WWindowContext(const WWindowContext& other);
  WWindowContext& operator=(const WWindowContext& other);

  // Asked when a control of this context gets Tab (enter false) or Enter; true: handled.
  virtual bool setFocusNextControl(WControl* control, bool enter);
  virtual bool onControlKeyPressed(WControl* control, int key);
  // Offered every message of a control of this context; true: handled.
  virtual bool onControlMessage(WControl* control, UINT message, WPARAM p1, UINT_PTR p2);
  virtual void setExStyle(unsigned long flags, bool set);

  HWND getWindowHandle() const { return windowHandle; }
  operator HWND() const { return windowHandle; }
  void setWindowHandle(HWND handle) { windowHandle = handle; }
  bool isWindowActive() const { return windowHandle != nullptr; }
  bool isWindowEnabled() const;
  void enableWindow(bool on);
  void showWindow();
  void hideWindow();
  void invalidateWindow();
  void getClientArea(RECT& out) const;
  void getWindowArea(RECT& out) const;
  unsigned long getWindowWidth() const;
  unsigned long getWindowHeight() const;
  void resizeWindow(unsigned long width, unsigned long height, bool repaint);
  void setWindowPos(int x, int y, unsigned long width, unsigned long height, bool repaint);
  void setFocusWindow(bool selectAll, bool next);
  bool isDialogWindow() const;

protected:
  HWND windowHandle;
};

// A window class with its styles.
class SORBEL_API WWindowStyle {
public:
  WWindowStyle();
  WWindowStyle(const char* className, unsigned long style, unsigned long exStyle);
  WWindowStyle(const WWindowStyle& other);
  WWindowStyle& operator=(const WWindowStyle& other);

  void create(const char* className, unsigned long style, unsigned long exStyle);
  const char* getClassName() const { return className; }
  unsigned long getStyle() const { return style; }
  unsigned long getStyleEx() const { return exStyle; }

protected:
  WString className;
  uint32_t style;
  uint32_t exStyle;
};

// A top-level or child window whose events reach an EventHandler. The object that created the
// window destroys it; copies refer to it without owning it.
class SORBEL_API WWindow : public WWindowContext {
public:
  enum Style { STYLE_OVERLAPPED = 1, STYLE_POPUP = 2, STYLE_CHILD = 4, STYLE_WINDOW = 0 };

  // Do nothing unless overridden. Mouse positions are client coordinates; the pointer is null
  // from a window and the control itself from a control.
  class SORBEL_API EventHandler {
  public:
    EventHandler() = default;
    EventHandler(const EventHandler&) = default;
    EventHandler& operator=(const EventHandler&) { return *this; }

    virtual void onWindowCreate();
    virtual void onWindowMouseEnter();
    virtual void onWindowMouseLeave();
    virtual void onWindowMouseMove(int x, int y, void* source);
    virtual void onWindowMouseLeftDown(int x, int y, void* source);
    virtual void onWindowMouseLeftDoubleClick(int x, int y, void* source);
    virtual void onWindowMouseLeftUp(int x, int y, void* source);
    virtual void onWindowMouseRightDown(int x, int y, void* source);
    virtual void onWindowMouseRightUp(int x, int y, void* source);
    virtual void onWindowKeyPressed(int key);
    virtual void onWindowRestore();
    virtual void onWindowRestore(HDC dc, const RECT& area);
    virtual bool onWindowEraseBackground(HDC dc);
    virtual void onWindowRestoreNoClient(HDC dc);
    virtual void onWindowClose();
    virtual void onWindowDestroy();
    virtual void onWindowTimerTick();
    virtual void onWindowUserMessage(void* a, void* b);
    virtual void onWindowResize(unsigned width, unsigned height);
    // A non-zero answer is the message's result and ends its handling.
    virtual LRESULT onWindowMessage(HWND window, UINT message, WPARAM p1, LPARAM p2);
  };

  WWindow();
  WWindow(const WWindow& other);
  WWindow& operator=(const WWindow& other);
  virtual ~WWindow();

  // Nothing happens when a window is held already; onWindowCreate runs before it returns.
  void create(WWindowContext* context, const char* title, EventHandler* handler,
              const WWindowStyle& style, int x, int y, unsigned long width,
              unsigned long height);
  void create(WWindowContext* context, const char* title, EventHandler* handler, Style style,
              int x, int y, unsigned long width, unsigned long height);
  void destroy();

  // From any thread: the handler gets a and b later, on the window's thread.
  void createUserMessage(void* a, void* b);
  void setTimer(unsigned long ms);
  void setWindowText(const char* text);
  void setIcon(unsigned long resourceId);
  void setMenu(HMENU menu);
  void redrawMenu();
  void maximizeWindow();
  void minimizeWindow();
  void restoreWindow();
  void setForegroundWindow(bool topmost);
  void setBackgroundWindow();
  WWindowContext* getWindowContext() const { return windowContext; }

  // The library's window procedure, for its window class and its dialogs.
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM p1, LPARAM p2);

private:
  void initialize();

  WWindowContext* windowContext;
  bool ownsWindow;
};

// ---------------------------------------------------------------------------------------------
// Controls

// The base of the control classes: one child window of a system control class, created or
// adopted from a dialog, registered by its handle and subclassed so that its events reach the
// parent context. The object that created or adopted the window owns it; copies refer to the
// same window but never destroy it.
class SORBEL_API WControl : public WWindowContext {
public:
  WControl();
  WControl(WWindowContext* parent, const char* name, const WWindowStyle& style, int x, int y,
           unsigned long width, unsigned long height);
  WControl(WWindowContext* parent, const char* name, unsigned long id);
  WControl(const WControl& other);
  WControl& operator=(const WControl& other);
  virtual ~WControl();

  virtual void destroy();
  virtual bool formatText(WString& text) const;
  virtual bool isTextControl() const;
  virtual void getControlArea(RECT& out);
  virtual unsigned long getControlWidth() const;
  virtual unsigned long getControlHeight() const;

  // Nothing happens when a window is held already.
  void create(WWindowContext* parent, const char* name, const WWindowStyle& style, int x, int y,
              unsigned long width, unsigned long height);
  // Adopts the parent's dialog item; one registered by another object is refused.
  void create(WWindowContext* parent, const char* name, unsigned long id);

  const char* getName() const { return name; }
  unsigned long getControlId() const { return controlId; }
  WNDPROC getPrevWndProc() const { return prevWndProc; }
  WWindowContext* getWindowContext() const { return parent; }
  WWindow::EventHandler* getArangeHandler() const { return arrangeHandler; }
  void setArangeHandler(WWindow::EventHandler* handler) { arrangeHandler = handler; }
  // The number of a name "#<number>", else 0.
  unsigned long getNameId() const;
  void setClientEdge(bool on);

  static LRESULT CALLBACK controlProc(HWND window, UINT message, WPARAM p1, LPARAM p2);

protected:
  // False for a copy: it refers to the window but never destroys it.
  bool isWindowOwner() const { return ownsWindow; }
  void setDefaultFont();
  void sendText(const char* text);
  void sendFont(const WFont& font);
  void readText(WString& out) const;

private:
  void initialize();
  void registerControl(WWindowContext* parent, const char* name, unsigned long id);

  WString name;
  uint32_t controlId;
  WNDPROC prevWndProc;
  WWindowContext* parent;
  WWindow::EventHandler* arrangeHandler;
  bool ownsWindow;
};

class SORBEL_API WControlManager {
public:
  // The object registered for the window, or null.
  static WControl* getControl(HWND window);
};

class SORBEL_API WControlButton : public WControl {
public:
  enum Style { PUSH = 0, RADIO = 1, CHECK = 2 };

  WControlButton();
  WControlButton(WWindowContext* parent, const char* name, const char* text, int x, int y,
                 unsigned long width, unsigned long height, Style style);
  WControlButton(WWindowContext* parent, const char* name, unsigned long id);
  WControlButton(const WControlButton& other);
  WControlButton& operator=(const WControlButton& other);

  void create(WWindowContext* parent, const char* name, const char* text, int x, int y,
              unsigned long width, unsigned long height, Style style);
  using WControl::create;
  void setText(const char* text);
  void setFont(const WFont& font);
  // An indeterminate check box is not checked.
  bool isChecked() const;
  void setChecked(bool on);
  bool isPushed() const;
  void setPushed(bool on);
};

class SORBEL_API WControlStatic : public WControl {
public:
  // Used unchanged as the label's extended window style.
  enum Style { PLAIN = 0, SUNKEN = WS_EX_STATICEDGE, CLIENT_EDGE = WS_EX_CLIENTEDGE };

  WControlStatic();
  // A height of 0 fits the default font.
  WControlStatic(WWindowContext* parent, const char* name, int x, int y, unsigned long width,
                 unsigned long height, Style style);
  WControlStatic(WWindowContext* parent, const char* name, unsigned long id);
  WControlStatic(const WControlStatic& other);
  WControlStatic& operator=(const WControlStatic& other);

  void create(WWindowContext* parent, const char* name, int x, int y, unsigned long width,
              unsigned long height, Style style);
  using WControl::create;
  void setText(const char* text);
  void setFont(const WFont& font);
};

// An edit field whose text is trimmed when it loses the focus.
class SORBEL_API WControlEdit : public WControl {
public:
  enum Style { SINGLE_LINE = 0, PASSWORD = 1, MULTI_LINE = 2 };

  WControlEdit();
  // A height of 0 fits the default font.
  WControlEdit(WWindowContext* parent, const char* name, int x, int y, unsigned long width,
               unsigned long height, Style style, bool clientEdge);
  WControlEdit(WWindowContext* parent, const char* name, unsigned long id);
  // A copy shares the brush and never deletes it.
  WControlEdit(const WControlEdit& other);
  WControlEdit& operator=(const WControlEdit& other);
  virtual ~WControlEdit();

  void create(WWindowContext* parent, const char* name, int x, int y, unsigned long width,
              unsigned long height, Style style, bool clientEdge);
  using WControl::create;
  void destroy() override;
  bool isTextControl() const override;

  void setText(const char* text);
  void getText(WString& out) const;
  void setFont(const WFont& font);
  void setColor(unsigned long textColour, unsigned long backColour);
  unsigned long getTextColor() const { return textColour; }
  unsigned long getBackColor() const { return backColour; }
  HBRUSH getBackColorBrush() const { return brush; }
  void setReadOnly(bool on);
  void setLowercase(bool on);
  void setUppercase(bool on);

protected:
  bool formatText(WString& text) const override;

private:
  void initialize();
  void releaseBrush();

  HBRUSH brush;
  COLORREF textColour;
  COLORREF backColour;
  bool ownsBrush;
};

class SORBEL_API WControlRichText : public WControl {
public:
  enum Style { EDITABLE = 0, READ_ONLY = 1 };

  WControlRichText();
  WControlRichText(WWindowContext* parent, const char* name, int x, int y, unsigned long width,
                   unsigned long height, Style style, bool clientEdge);
  WControlRichText(WWindowContext* parent, const char* name, unsigned long id);
  WControlRichText(const WControlRichText& other);
  WControlRichText& operator=(const WControlRichText& other);
  virtual ~WControlRichText();

  void create(WWindowContext* parent, const char* name, int x, int y, unsigned long width,
              unsigned long height, Style style, bool clientEdge);
  using WControl::create;
  bool isTextControl() const override;

  void setText(const char* text);
  void getText(WString& out) const;
  unsigned long getTextLength() const;
  void getSelection(unsigned long& start, unsigned long& end) const;
  void setSelection(unsigned long start, unsigned long end);
  void hideSelection(bool hide);
  void replaceSelection(const char* text);
  void getTextSelected(WString& out) const;
  void getTextRange(WString& out, unsigned long start, unsigned long end) const;
  void setBackColor(unsigned long colour);
  // The font as character format, for all text or the selection.
  void setFont(const WFont& font, bool all);
  void setPlainTextMode();
  void setRichTextMode();
  // Link notifications only; detected links reach the parent as EN_LINK.
  void setURLDetection(bool on);
  // An open failure leaves by WFile's exception; read errors end the stream quietly.
  void loadFile(const char* path, bool rtf);

protected:
  bool formatText(WString& text) const override;

private:
  void setEventMask(unsigned long mask);
};

// What list boxes and combo boxes share. Indexes are zero-based; -1 comes back as 0xFFFFFFFF.
class SORBEL_API WControlListInterface {
public:
  virtual unsigned long addItem(const char* text, void* data) = 0;
  // Inserts the text as a new item at the index.
  virtual void setItemText(unsigned long index, const char* text) = 0;
  virtual void setItemData(unsigned long index, void* data) = 0;
  virtual void* getItemData(unsigned long index) const = 0;
  virtual void* getItemData() const = 0;
  virtual bool getItemText(unsigned long index, WString& out) const = 0;
  virtual bool getItemText(WString& out) const = 0;
  // Whole text without case, starting after item 0.
  virtual unsigned long getItemIdx(const char* text) const = 0;
  virtual unsigned long getItemIdx() const = 0;
  virtual void selectItem(unsigned long index) = 0;
  virtual void removeItem(unsigned long index) = 0;
  virtual void removeAll() = 0;
  virtual unsigned long getItemCount() const = 0;
};

class SORBEL_API WControlListBox : public WControl, public WControlListInterface {
public:
  // List-box style bits, or-ed into the window style unchanged.
  enum Style { PLAIN = 0, NOTIFY = LBS_NOTIFY, SORTED = LBS_SORT | LBS_NOTIFY };

  WControlListBox();
  WControlListBox(WWindowContext* parent, const char* name, int x, int y, unsigned long width,
                  unsigned long height, Style style);
  WControlListBox(WWindowContext* parent, const char* name, unsigned long id);
  WControlListBox(const WControlListBox& other);
  WControlListBox& operator=(const WControlListBox& other);

  void create(WWindowContext* parent, const char* name, int x, int y, unsigned long width,
              unsigned long height, Style style);
  using WControl::create;
  void setFont(const WFont& font);

  unsigned long addItem(const char* text, void* data) override;
  void setItemText(unsigned long index, const char* text) override;
  void setItemData(unsigned long index, void* data) override;
  void* getItemData(unsigned long index) const override;
  void* getItemData() const override;
  bool getItemText(unsigned long index, WString& out) const override;
  bool getItemText(WString& out) const override;
  unsigned long getItemIdx(const char* text) const override;
  unsigned long getItemIdx() const override;
  void selectItem(unsigned long index) override;
  void removeItem(unsigned long index) override;
  void removeAll() override;
  unsigned long getItemCount() const override;
};

class SORBEL_API WControlComboBox : public WControl, public WControlListInterface {
public:
  // Combo-box style bits, or-ed into the window style unchanged.
  enum Style { DROP_DOWN = CBS_DROPDOWN, DROP_DOWN_LIST = CBS_DROPDOWNLIST, SIMPLE = CBS_SIMPLE };

  WControlComboBox();
  WControlComboBox(WWindowContext* parent, const char* name, int x, int y, unsigned long width,
                   unsigned long height, Style style);
  WControlComboBox(WWindowContext* parent, const char* name, unsigned long id);
  WControlComboBox(const WControlComboBox& other);
  WControlComboBox& operator=(const WControlComboBox& other);

  void create(WWindowContext* parent, const char* name, int x, int y, unsigned long width,
              unsigned long height, Style style);
  using WControl::create;
  void setFont(const WFont& font);

  unsigned long addItem(const char* text, void* data) override;
  void setItemText(unsigned long index, const char* text) override;
  void setItemData(unsigned long index, void* data) override;
  void* getItemData(unsigned long index) const override;
  void* getItemData() const override;
  bool getItemText(unsigned long index, WString& out) const override;
  bool getItemText(WString& out) const override;
  unsigned long getItemIdx(const char* text) const override;
  unsigned long getItemIdx() const override;
  void selectItem(unsigned long index) override;
  void removeItem(unsigned long index) override;
  void removeAll() override;
  unsigned long getItemCount() const override;
};

// A report or icon list with columns, images and item data.
class SORBEL_API WControlListView : public WControl {
public:
  enum Style { REPORT = 0, REPORT_SORTABLE = 1, ICON = 2 };

  WControlListView();
  WControlListView(WWindowContext* parent, const char* name, int x, int y, unsigned long width,
                   unsigned long height, Style style);
  WControlListView(WWindowContext* parent, const char* name, unsigned long id);
  WControlListView(const WControlListView& other);
  WControlListView& operator=(const WControlListView& other);

  void create(WWindowContext* parent, const char* name, int x, int y, unsigned long width,
              unsigned long height, Style style);
  using WControl::create;
  // The list view's own extended styles.
  void setExStyle(unsigned long bits, bool on) override;

  void insertColumn(unsigned long index, unsigned long width, const char* title,
                    bool rightAligned);
  void removeColumn(unsigned long index);
  unsigned long getColumnCount() const { return columnCount; }
  unsigned long addItem(unsigned long index, const char* text, void* data);
  void setItem(unsigned long index, unsigned long subItem, const char* text);
  void setItemData(unsigned long index, void* data);
  void setItemImage(unsigned long index, unsigned long image);
  void* getItemData(unsigned long index) const;
  bool getItemText(unsigned long index, unsigned long subItem, WString& out) const;
  unsigned long getItemIdx(void* data, unsigned long start) const;
  unsigned long getItemIdx(const char* text, unsigned long start) const;
  unsigned long getItemIdx() const;
  unsigned long getNextItemIdx(unsigned long index) const;
  unsigned long getPrevItemIdx(unsigned long index) const;
  bool isSelected(unsigned long index) const;
  bool isSelected() const;
  void selectItem(unsigned long index);
  void removeItem(unsigned long index);
  void removeItem();
  void removeAll();
  unsigned long getItemCount() const;
  void setImageListLarge(HIMAGELIST list);
  void setImageListSmall(HIMAGELIST list);
  void setDefaultImage(unsigned long image) { defaultImage = static_cast<uint32_t>(image); }
  void setBkColor(unsigned long colour);
  void setTextColor(unsigned long colour);
  void setTextBkColor(unsigned long colour);
  void setBkImage(const char* url, bool tile);
  void sortItems(PFNLVCOMPARE compare, void* parameter);

private:
  uint32_t columnCount;
  uint32_t defaultImage;
};

// ---------------------------------------------------------------------------------------------
// Bars and tabs

// Buttons with images and text in one row; always 40 pixels high.
class SORBEL_API WControlToolbar : public WControl {
public:
  enum Style { PLAIN = 0 };  // (no effect)

  WControlToolbar();
  WControlToolbar(WWindowContext* parent, const char* name, Style style);
  WControlToolbar(const WControlToolbar& other);
  WControlToolbar& operator=(const WControlToolbar& other);

  void create(WWindowContext* parent, const char* name, Style style);
  unsigned long getControlHeight() const override;
  // An empty text shows the image alone; text must not be null.
  void addButton(unsigned long commandId, unsigned long image, const char* text);
  void addSeparator(unsigned long width);
  // The lists stay the caller's; hot may be null.
  void setImageList(HIMAGELIST normal, HIMAGELIST hot);
  HIMAGELIST getImageList() const { return imageList; }

private:
  TBBUTTON button;
  HIMAGELIST imageList;
};

// Bands that hold other controls, which must outlive their bands.
class SORBEL_API WControlRebar : public WControl {
public:
  // Used in the extended window style.
  enum Style { PLAIN = 0, CLIENT_EDGE = WS_EX_CLIENTEDGE, STATIC_EDGE = WS_EX_STATICEDGE };

  WControlRebar();
  WControlRebar(WWindowContext* parent, Style style);
  WControlRebar(const WControlRebar& other);
  WControlRebar& operator=(const WControlRebar& other);
  virtual ~WControlRebar();

  void create(WWindowContext* parent, Style style);
  void destroy() override;
  // Tab moves on within the rebar; Return is left to others.
  bool setFocusNextControl(WControl* control, bool enter) override;

  // A width of 0 takes the control's client width.
  void addControl(const WControl& control, const char* text, unsigned long width,
                  unsigned long minWidth);
  // For the bands added later.
  void setColor(unsigned long foreground, unsigned long background);
  void setBackgroundImage(HBITMAP bitmap);
  void adjust(int y);
  unsigned long getBandCount() const { return bands.size(); }
  WControl* getBandControl(unsigned long index) const;

private:
  void clearRecords();

  REBARINFO bar;
  REBARBANDINFOA band;
  WHashtable<uint32_t, WControl*, uint32_t, WControl*> bands;
};

// The status line at the bottom of a window.
class SORBEL_API WControlStatusbar : public WControl {
public:
  // Used as the extended window style.
  enum Style { PLAIN = 0, CLIENT_EDGE = WS_EX_CLIENTEDGE, STATIC_EDGE = WS_EX_STATICEDGE };

  WControlStatusbar();
  WControlStatusbar(WWindowContext* parent, const char* name, Style style);
  WControlStatusbar(WWindowContext* parent, const char* name, unsigned long id);
  WControlStatusbar(const WControlStatusbar& other);
  WControlStatusbar& operator=(const WControlStatusbar& other);

  void create(WWindowContext* parent, const char* name, Style style);
  using WControl::create;
  void setParts(unsigned long count, const unsigned long* rightEdges);
  // The part's high byte carries the drawing flags.
  void setText(const char* text, unsigned long part);
  void adjust();
};

class SORBEL_API WControlTrackbar : public WControl {
public:
  enum Style { TICKS = 0, PLAIN = 1 };

  WControlTrackbar();
  // The text has no effect.
  WControlTrackbar(WWindowContext* parent, const char* name, const char* text, int x, int y,
                   unsigned long width, unsigned long height, Style style);
  WControlTrackbar(WWindowContext* parent, const char* name, unsigned long id);
  WControlTrackbar(const WControlTrackbar& other);
  WControlTrackbar& operator=(const WControlTrackbar& other);

  void create(WWindowContext* parent, const char* name, const char* text, int x, int y,
              unsigned long width, unsigned long height, Style style);
  using WControl::create;
  int getPos() const;
  void setPos(int pos);
  // Bounds are 16 bits each; a tick of 0 keeps the frequency and page size.
  void setRange(int min, int max, unsigned long tick);
  void setTickFreq(unsigned long freq);
  void setPageSize(unsigned long size);
};

class SORBEL_API WControlProgressBar : public WControl {
public:
  enum Style { PLAIN = 0 };  // (no effect)

  WControlProgressBar();
  WControlProgressBar(WWindowContext* parent, const char* name, int x, int y, unsigned long width,
                      unsigned long height, Style style);
  WControlProgressBar(WWindowContext* parent, const char* name, unsigned long id);
  WControlProgressBar(const WControlProgressBar& other);
  WControlProgressBar& operator=(const WControlProgressBar& other);

  void create(WWindowContext* parent, const char* name, int x, int y, unsigned long width,
              unsigned long height, Style style);
  using WControl::create;
  // Bounds are 16 bits each (0 to 65,535).
  void setRange(unsigned long min, unsigned long max);
  void setPos(unsigned long pos);
  void setStepSize(unsigned long step);
  void nextStep();
};

// A tab strip whose pages are other windows (not owned) that it shows, hides and places. Pages
// keep the index they were added under: add and remove them at the end.
class SORBEL_API WControlTab : public WControl {
public:
  // Or-ed into the window style.
  enum Style { PLAIN = 0, BUTTONS = TCS_BUTTONS, BOTTOM = TCS_BOTTOM, MULTILINE = TCS_MULTILINE };

  WControlTab();
  WControlTab(WWindowContext* parent, const char* name, Style style);
  WControlTab(const WControlTab& other);
  WControlTab& operator=(const WControlTab& other);

  void create(WWindowContext* parent, const char* name, Style style);
  // The index the tab got, or -1 when it was refused.
  unsigned long addPage(unsigned long index, const char* title, HWND page);
  void removePage(unsigned long index);
  HWND getContentWindow(unsigned long index) const;
  unsigned long getPage() const { return currentPage; }
  void setFocusPage(unsigned long index);
  // Without auto-fit a page keeps its size, offset pixels below the display area's top.
  void setAutoFit(bool autoFit, int offset);
  // The window size for a display area of width x height, at (0, 0).
  void calcWindowRect(unsigned long width, unsigned long height, RECT& out);

private:
  uint32_t currentPage;
  WHashtable<uint32_t, HWND, uint32_t, HWND> pages;
  bool autoFit;
  int32_t offset;
};

// ---------------------------------------------------------------------------------------------
// Bitmaps and palettes

// A GDI logical palette of up to 256 colours.
class SORBEL_API WPalette {
public:
  WPalette();
  WPalette(const WPalette& other);
  WPalette& operator=(const WPalette& other);
  ~WPalette();

  // All black; depth at most 8 bits, at most 256 entries.
  void create(unsigned long count, unsigned long depth);
  void create(const RGBQUAD* colours, unsigned long count, unsigned long depth);
  void close();
  void getColor(unsigned long index, RGBQUAD& colour) const;
  void setColor(unsigned long index, const RGBQUAD& colour);
  unsigned long getColorCount() const;
  unsigned long getBPP() const { return depth; }
  operator HPALETTE() const { return palette; }
  operator const PALETTEENTRY*() const;

private:
  void alloc(unsigned long count, unsigned long depth);
  void duplicate(const WPalette& other);
  void initialize();
  void make();

  uint32_t depth;
  LOGPALETTE* record;
  HPALETTE palette;
};

// One GDI+ bitmap: loaded from a file, made from a GDI bitmap, saved as JPEG or GIF, drawn.
// Copies share the image and what goes with it; the last holder releases them.
class SORBEL_API WBitmap {
public:
  WBitmap();
  explicit WBitmap(const char* path);
  WBitmap(HBITMAP bitmap, HPALETTE palette);
  WBitmap(const WBitmap& other);
  WBitmap& operator=(const WBitmap& other);
  virtual ~WBitmap();

  // A path beginning with "$" is read through a WFile of the whole path, "$" included.
  void open(const char* path);
  void create(HBITMAP bitmap, HPALETTE palette);
  void close();
  // ".jpg" (with the quality) or ".gif", compared without case.
  void save(const char* path, unsigned long quality);

  unsigned long getWidth() const;
  unsigned long getHeight() const;
  unsigned long getBPP() const;
  unsigned long getPixel(int x, int y) const;
  void setPixel(int x, int y, unsigned long colour);
  void setFrame(unsigned long index);
  unsigned long getFrameIdx() const { return currentFrame; }
  unsigned long getFrameCount() const { return frameCount; }
  // Milliseconds; 0 without a frame-delay property.
  unsigned long getFrameDelay() const;
  bool getColorKey(unsigned long& key) const;
  bool isColorKey() const { return hasColorKey; }
  HBITMAP getBitmapHandle() const;
  operator HBITMAP() const { return getBitmapHandle(); }
  void getPalette(WPalette& palette) const;
  void resample(unsigned long width, unsigned long height);
  void toDevice(HDC dc, const RECT& source, const RECT& target) const;
  void toDevice(HDC dc, int x, int y) const;
  // Three or four points: upper-left, upper-right, lower-left.
  void toDevice(HDC dc, const POINT* points, unsigned long count, bool smooth) const;
  const char* getFilename() const { return filename; }
  void* getGDIPlusObject() const { return shared != nullptr ? shared->image : nullptr; }

protected:
  void initialize();
  void loadProperties();

private:
  // What the copies share, released by the last holder.
  struct Shared {
    uint32_t holders;
    void* image;
    HBITMAP bitmapHandle;
    void* frameDelays;
    void* stream;
  };
  void release();
  void adopt(void* image, void* stream);

  Shared* shared;
  WString filename;
  uint32_t currentFrame;
  uint32_t frameCount;
  unsigned long colorKey;
  bool hasColorKey;
};

// ---------------------------------------------------------------------------------------------
// Panels

// A window of the library that hosts controls and is its own event handler: a background, the
// colours of its labels and edits, and its controls' commands and notifications as calls that
// carry the control object.
class SORBEL_API WPanel : public WWindow, public WWindow::EventHandler {
public:
  enum BkMode { BK_TOPLEFT = 1, BK_CENTER = 2, BK_TILE = 3 };

  WPanel();
  // Copies share the brush; the last holder deletes it.
  WPanel(const WPanel& other);
  WPanel& operator=(const WPanel& other);
  virtual ~WPanel();

  // A control's id is its "#<number>" name when the system reports 0; control is null for
  // menus, accelerators and windows that are not registered controls.
  virtual void onPanelCommand(unsigned long id, unsigned long code, WControl* control);
  virtual long onPanelNotify(unsigned long id, unsigned long code, WControl* control,
                             const NMHDR* header);

  void setColor(unsigned long textColour, unsigned long backColour);
  // The image is not copied: it must outlive its use here. Tiling copies it into a brush.
  void setBackgroundImage(const WBitmap& image, BkMode mode, bool erase);
  // The tab control is not owned.
  void setTabControl(WControlTab& tabs) { tabControl = &tabs; }

  void onWindowRestore(HDC dc, const RECT& area) override;
  void onWindowResize(unsigned width, unsigned height) override;
  LRESULT onWindowMessage(HWND window, UINT message, WPARAM p1, LPARAM p2) override;
  using WWindow::EventHandler::onWindowRestore;

protected:
  void initialize();
  void setBrush(HBRUSH brush);

  HBRUSH brush;
  COLORREF textColour;
  const WBitmap* bkImage;
  BkMode bkMode;
  bool erase;
  WControlTab* tabControl;

private:
  void releaseBrush();

  // Holders of the brush beyond the first; null while it has one.
  uint32_t* brushSharers;
};

// A child panel with its own scroll bars over a content area of a given size.
class SORBEL_API WPanelClient : public WPanel {
public:
  WPanelClient();
  WPanelClient(const WPanelClient& other);
  WPanelClient& operator=(const WPanelClient& other);

  // Over the parent's whole client area; nothing scrolls. The panel stays hidden.
  void create(WWindowContext* parent, WWindow::EventHandler* handler);
  // At (0, 0), width x height, which is also the content's size. The panel stays hidden.
  void create(WWindowContext* parent, WWindow::EventHandler* handler, unsigned long width,
              unsigned long height);

  void onWindowResize(unsigned width, unsigned height) override;
  LRESULT onWindowMessage(HWND window, UINT message, WPARAM p1, LPARAM p2) override;

private:
  void fitBar(int bar, unsigned long size, unsigned long content, int32_t& offset);
  void scroll(int bar, WORD request);

  SCROLLINFO scrollInfo;
  uint32_t contentWidth;
  uint32_t contentHeight;
  uint32_t lastWidth;
  uint32_t lastHeight;
  int32_t offsetX;
  int32_t offsetY;
};

// A dialog box from a template in the program's resources, modal or not, run through the
// library's window procedure, so its controls get the panel's handling. The object must outlive
// a non-modal dialog's window.
class SORBEL_API WDialog : public WPanel {
public:
  WDialog();
  WDialog(WWindowContext* parent, unsigned long resourceId);
  WDialog(const WDialog& other);
  WDialog& operator=(const WDialog& other);
  virtual ~WDialog();

  void init(WWindowContext* parent, unsigned long resourceId);
  // Modal: the result given to close, once the dialog has ended. Non-modal: 1 at once.
  int show(bool modal);
  void close(int result);
  bool isModal() const { return modal; }

  // Once the window exists and is in the set of dialog windows.
  virtual void onDialogInit() = 0;
  // A close request; the dialog stays open unless this calls close.
  virtual void onDialogClose() = 0;

  void onWindowCreate() override;
  void onWindowClose() override;
  void onWindowDestroy() override;
  LRESULT onWindowMessage(HWND window, UINT message, WPARAM p1, LPARAM p2) override;

private:
  void initialize();

  bool modal;
  uint32_t resourceId;
  WWindowContext* parentContext;
  // The dialog's creation parameter: the dialog as context and as handler.
  struct InitBlock {
    WWindowContext* context;
    WWindow::EventHandler* handler;
  } initBlock;
};

// The system's open and save file dialogs. The filter (pairs of zero-terminated description and
// pattern, ended by an extra zero) and a title are used in place: they must outlive their use.
class SORBEL_API WFileSelectDialog {
public:
  WFileSelectDialog();
  WFileSelectDialog(WWindowContext* parent, const char* filter);
  WFileSelectDialog(const WFileSelectDialog& other);
  WFileSelectDialog& operator=(const WFileSelectDialog& other);
  ~WFileSelectDialog();

  void setExtension(const char* filter);
  void setInitialFilename(const char* name);
  // The folder is copied; each call replaces the previous one.
  void setInitialPath(const char* path);
  // True when a file was chosen; cancelled or failed, the file name keeps its text. The current
  // directory is the one from before, whatever the dialog did.
  bool showOpenDialog(const char* title);
  bool showSaveDialog(const char* title);
  const char* getFilename() const { return reinterpret_cast<const char*>(filename.getBuf()); }
  // Counted from 1: the filter pair chosen.
  unsigned long getExtensionIndex() const { return record.nFilterIndex; }

private:
  void initialize();
  bool run(const char* title, bool save);

  OPENFILENAMEA record;
  WWindowContext* parentContext;
  WString filename;
  WString initialPath;
};

// ---------------------------------------------------------------------------------------------
// System information

// What start-up gathers; one instance, g_systemInfo.
class SORBEL_API WSystemInfo {
public:
  WSystemInfo();
  WSystemInfo(const WSystemInfo& other);
  WSystemInfo& operator=(const WSystemInfo& other);
  ~WSystemInfo();

  HINSTANCE getInstance() const { return instance; }
  const WString& getCommandLine() const { return commandLine; }
  const WString& getProgramName() const { return programName; }
  const WString& getProgramDirectory() const { return programDirectory; }
  const WString& getProgramFilename() const { return programFilename; }
  const WTimeZone& getLocalTimeZone() const { return localTimeZone; }
  const WDisplayDevice& getPrimaryDisplayDevice() const { return primaryDisplayDevice; }
  const WDisplayDeviceTable& getDisplayDevices() const { return displayDevices; }
  const WFont& getDefaultFont() const { return defaultFont; }
  HCURSOR getCurrentCursorHandle() const { return currentCursorHandle; }

  HINSTANCE instance;
  WString commandLine;
  WString programName;
  WString programDirectory;
  WString programFilename;
  WTimeZone localTimeZone;
  WDisplayDevice primaryDisplayDevice;
  WDisplayDeviceTable displayDevices;
  WFont defaultFont;
  HCURSOR currentCursorHandle;
  bool cursorActive;
};

SORBEL_API extern WSystemInfo g_systemInfo;
// Guards the controls' window-handle map; start-up initialises it.
SORBEL_API extern CRITICAL_SECTION g_mutex;
// ---------------------------------------------------------------------------------------------
// Threads and locks

class WRunable;

// Runs a WRunable's body on a system thread. Copies hold duplicates of the handles.
class SORBEL_API WThread {
public:
  enum Priority {
    PRIORITY_IDLE = THREAD_PRIORITY_IDLE,
    PRIORITY_LOWEST = THREAD_PRIORITY_LOWEST,
    PRIORITY_BELOW_NORMAL = THREAD_PRIORITY_BELOW_NORMAL,
    PRIORITY_NORMAL = THREAD_PRIORITY_NORMAL,
    PRIORITY_ABOVE_NORMAL = THREAD_PRIORITY_ABOVE_NORMAL,
    PRIORITY_HIGHEST = THREAD_PRIORITY_HIGHEST,
    PRIORITY_TIME_CRITICAL = THREAD_PRIORITY_TIME_CRITICAL
  };

  WThread();
  WThread(const WThread& other);
  WThread& operator=(const WThread& other);
  // A body still running is terminated.
  ~WThread();

  // False while the current runnable is active; the runnable counts as active from here on.
  bool start(WRunable* runable);
  bool isActive() const;
  bool join(unsigned long ms);
  // Waits on the signal semaphore (below 1: no limit); true only when it was acquired.
  bool wait(int ms);
  void signal();
  void suspend();
  void resume();
  void setPriority(Priority priority);
  Priority getPriority() const { return priority; }
  // Ends an active body forcibly; the runnable then no longer counts it.
  bool kill();
  uint32_t getThreadId() const { return threadId; }
  HANDLE getThreadHandle() const { return threadHandle; }

private:
  void close();
  void terminate();
  void initialize();
  void copyFrom(const WThread& other);
  static unsigned __stdcall startRoutine(void* runable);

  uint32_t threadId;
  HANDLE threadHandle;
  WRunable* runable;
  HANDLE signalSemaphore;
  Priority priority;
};

// The body that a WThread runs; an exception leaving run is discarded.
class SORBEL_API WRunable {
public:
  virtual void run() = 0;
  bool isStarted() const { return started; }
  bool isRunning() const { return activeCount != 0; }
  WThread& getThread() { return thread; }

protected:
  WRunable();
  WRunable(const WRunable& other);
  WRunable& operator=(const WRunable& other);
  virtual ~WRunable();

private:
  friend class WThread;

  bool started;
  volatile LONG activeCount;
  WThread thread;
};

class SORBEL_API WMutex {
public:
  WMutex();
  explicit WMutex(bool unused);
  WMutex(const WMutex& other);
  WMutex& operator=(const WMutex& other);
  ~WMutex();

  void create(bool initialOwner);
  // ms below 0: no limit. True when acquired (also from an owner that ended holding it).
  bool enter(int ms);
  void leave();
  void close();
  HANDLE getHandle() const { return mutexHandle; }

private:
  HANDLE mutexHandle;
};

class SORBEL_API WSemaphore {
public:
  WSemaphore();
  explicit WSemaphore(long initialCount);
  WSemaphore(const WSemaphore& other);
  WSemaphore& operator=(const WSemaphore& other);
  ~WSemaphore();

  void create(long initialCount);
  void signal();
  // Below 1: no limit. True only when the semaphore was acquired.
  bool wait(int ms);
  void close();

private:
  HANDLE semaphoreHandle;
};

// Holds a critical section or a mutex for the length of a scope.
class SORBEL_API WMutexLocker {
public:
  WMutexLocker();
  explicit WMutexLocker(CRITICAL_SECTION& section);
  explicit WMutexLocker(WMutex& mutex);
  // A copy holds no lock.
  WMutexLocker(const WMutexLocker& other);
  WMutexLocker& operator=(const WMutexLocker& other);
  ~WMutexLocker();

  void lock(CRITICAL_SECTION& section);
  void lock(WMutex& mutex);

private:
  CRITICAL_SECTION* criticalSection;
  WMutex* mutex;
};
#endif  // _WIN32

// ---------------------------------------------------------------------------------------------
// System

class SORBEL_API WSystem {
public:
  // Display devices by number, in the system's order; mirroring drivers are left out.
  static void getDisplayDevices(WDisplayDeviceTable& table);
  // An empty name is the primary display; other names compare exactly.
  static bool getDisplayDevice(const char* name, WDisplayDevice& out);
  static void getCurrentDisplayMode(WDisplayMode& out, const WDisplayDevice& device);
  // A filter value of 0 matches any.
  static void getDisplayModes(WDisplayModeList& out, const WDisplayDevice& device,
                              unsigned long width, unsigned long height,
                              unsigned long bitsPerPixel, unsigned long frequency);
  static void setDisplayMode(const WDisplayMode& mode, const WDisplayDevice& device);
  static bool setOptimalDisplayMode(WDisplayMode& mode, const WDisplayDevice& device,
                                    unsigned long width, unsigned long height,
                                    unsigned long bitsPerPixel, unsigned long limit);

  // The text after the last dot, or empty.
  static void extractFileExtension(const char* path, WString& out);
  // The folder before the last slash or backslash (the first character never counts), or with
  // fileName set the name after it (the whole path when there is none).
  static void extractPath(const char* path, WString& out, bool fileName);
  static void cTime2WindowsTime(uint64_t seconds, uint64_t& fileTime);
  static void windowsTime2CTime(uint64_t fileTime, uint64_t& seconds);
  // The reflected CRC-32 update, without inversions.
  static void calcCRC32(const void* bytes, uint32_t length, uint32_t& value);
  // Halves round away from zero.
  static float round(const float& value, int digits);
  static double round(const double& value, int digits);
  static int float2Int(float value);

#if defined(_WIN32)
  enum CursorType { CURSOR_NONE = 0, CURSOR_ARROW = 1, CURSOR_HAND = 2, CURSOR_SIZE_WE = 3 };

  // For a program that registers its own window classes.
  static void startup(const char* name);
  // Also registers the window class `name` (class style ORed with 0x0B).
  static void startup(const char* name, HINSTANCE instance, HINSTANCE previous,
                      const char* commandLine, int show, unsigned long classStyle);
  static void shutdown();
  // Runs until exit; answers its code (-1 when the message queue fails).
  static int messageLoop(HWND mainWindow, unsigned long acceleratorId);
  static void exit(int code);
  static void addDialogWindow(HWND window);
  static void removeDialogWindow(HWND window);
  static bool isDialogWindow(HWND window);
  static WSystemInfo& getSystemInfo();
  static HINSTANCE getInstance();

  static bool existsFile(const char* path, bool directory);
  // Empty when the directory does not fit 259 UTF-16 units or 260 bytes.
  static void getCurrentDirectory(WString& out);
  static bool setCurrentDirectory(const char* path);
  static bool getPerformanceCounter(uint64_t& count);
  static bool getPerformanceFrequency(uint64_t& ticksPerSecond);
  static bool getPerformanceTimeScale(double& secondsPerTick);
  static uint32_t getSysErrCode();
  static void sleep(unsigned long seconds);
  static void sleepMs(unsigned long ms);

  static void showException(const WWindowContext* context, const WException& e);
  static void showMessage(const WWindowContext* context, const char* text, const char* caption,
                          bool warning);
  // True only when Yes was chosen.
  static bool showQuestion(const WWindowContext* context, const char* text, const char* caption);
  static HWND getContextWindowHandle(const WWindowContext* context);

  static HCURSOR setCurrentCursor(int type);
  static void showCursor(bool on);
  static bool isCursorActive();
  static void setLocale(const char* name);

  static void initMutex(CRITICAL_SECTION& section);
  static void deleteMutex(CRITICAL_SECTION& section);
  static void enterMutex(CRITICAL_SECTION& section);
  static void leaveMutex(CRITICAL_SECTION& section);
  // A non-blocking attempt: true when entered.
  static bool tryEnterMutex(CRITICAL_SECTION& section);
#endif
};
