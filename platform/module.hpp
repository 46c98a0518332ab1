#pragma once
// Parts of the program kept in shared objects of their own, loaded only when a run needs them.
#include <string>

#include "base/error.hpp"

namespace velunor::platform {

// Loads the shared object at `path` for the rest of the process (it is never unloaded), binding
// every symbol at once, so that a part that does not fit this program fails here and not later.
// Returns the address of its `entry` symbol.
base::Result<void*> loadModuleEntry(const std::string& path, const char* entry);

// A system library loaded by its name (as "libcurl.so.4") the first time one of its functions is
// called, and kept for the rest of the process; the runs that never call it never map it or the
// libraries it brings. A library that cannot be loaded is logged once and gives null symbols.
class LazyLibrary {
 public:
  explicit constexpr LazyLibrary(const char* name) : name_(name) {}
  // The address of `symbol`, null when the library or the symbol is missing.
  void* symbol(const char* symbol) const;

 private:
  void* handle() const;
  const char* name_;
};

// Defines the function `name` (declared by the library's own header) as ours: its first call
// looks it up in `library` and every call goes there; without the library it runs `missing` (a
// statement: `return nullptr;`, `return;`).
#define VELUNOR_LAZY_FUNCTION(library, ret, name, params, args, missing)                     \
  extern "C" ret name params {                                                              \
    static const auto real = reinterpret_cast<decltype(&::name)>((library).symbol(#name)); \
    if (!real) missing                                                                      \
    return real args;                                                                       \
  }

// The same for a symbol known by its linker name (`symbol`, a C++ function of the library, as
// "_ZNK7poppler8document5pagesEv"): a member function takes the object as its first parameter.
#define VELUNOR_LAZY_SYMBOL(library, ret, linkName, params, args, missing) \
  VELUNOR_LAZY_SYMBOL_NAMED(VELUNOR_LAZY_CAT(velunorLazySymbol, __LINE__), library, ret, linkName, params, args, missing)
#define VELUNOR_LAZY_CAT(a, b) VELUNOR_LAZY_CAT2(a, b)
#define VELUNOR_LAZY_CAT2(a, b) a##b
#define VELUNOR_LAZY_SYMBOL_NAMED(local, library, ret, linkName, params, args, missing) \
  ret local params __asm__(linkName);                                                  \
  ret local params {                                                                   \
    using Real = ret(*) params;                                                        \
    static const auto real = reinterpret_cast<Real>((library).symbol(linkName));       \
    if (!real) missing                                                                 \
    return real args;                                                                  \
  }

// Stand-ins: empty shared objects named as libraries that a system library links but this
// program never calls (the speech voices WebKitGTK links), so that the system's are not mapped.
// Their folder holds a list, "fits", made with them: the system library they were made for (its
// path, size and modification time, one per line), then the stand-ins' file names. A library
// updated since they were made may need what they lack, so they are then left out.
//
// Loads every stand-in of `dir` into this process, all or none, so that a library loaded later
// binds to them instead of the ones it names. False when they do not fit (logged) or are missing.
bool loadStandIns(const std::string& dir);
// The folder whose stand-ins this process loaded; empty when none.
std::string loadedStandIns();

}  // namespace velunor::platform
