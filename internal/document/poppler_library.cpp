// poppler-cpp, loaded the first time a PDF is read: linked, it and the twenty libraries it
// brings (fonts, images, colour, NSS) cost every run about 3.5 MB resident at start. The library
// functions pdf.cpp calls are defined here under their linker names and go to the library; a
// member function takes its object first, and one that answers a class gets the place for it
// before that, as the platform's C++ calls pass them.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <cstdlib>
#include <string>

#include "platform/module.hpp"

namespace {

constexpr velunor::platform::LazyLibrary libpoppler{"libpoppler-cpp.so.0"};

using poppler::byte_array;
using poppler::document;
using poppler::page;
using poppler::rectf;
using poppler::ustring;
using DebugFunction = void (*)(const std::string&, void*);

}  // namespace

VELUNOR_LAZY_SYMBOL(libpoppler, void,
                    "_ZN7poppler24set_debug_error_functionEPFvRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPvES8_",
                    (DebugFunction f, void* closure), (f, closure), return;)
// Without the library no PDF loads, which the caller reports.
VELUNOR_LAZY_SYMBOL(libpoppler, document*,
                    "_ZN7poppler8document14load_from_fileERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES8_S8_",
                    (const std::string& path, const std::string& owner, const std::string& user), (path, owner, user),
                    return nullptr;)
VELUNOR_LAZY_SYMBOL(libpoppler, document*,
                    "_ZN7poppler8document18load_from_raw_dataEPKciRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEESA_",
                    (const char* data, int size, const std::string& owner, const std::string& user),
                    (data, size, owner, user), return nullptr;)
// The rest work on the library's own objects, so the library is there when they are called.
VELUNOR_LAZY_SYMBOL(libpoppler, void, "_ZN7poppler8documentD1Ev", (document * self), (self), std::abort();)
VELUNOR_LAZY_SYMBOL(libpoppler, bool, "_ZNK7poppler8document9is_lockedEv", (const document* self), (self), std::abort();)
VELUNOR_LAZY_SYMBOL(libpoppler, int, "_ZNK7poppler8document5pagesEv", (const document* self), (self), std::abort();)
VELUNOR_LAZY_SYMBOL(libpoppler, page*, "_ZNK7poppler8document11create_pageEi", (const document* self, int index),
                    (self, index), std::abort();)
VELUNOR_LAZY_SYMBOL(libpoppler, void, "_ZN7poppler4pageD1Ev", (page * self), (self), std::abort();)
VELUNOR_LAZY_SYMBOL(libpoppler, ustring, "_ZNK7poppler4page4textERKNS_9rectangleIdEE", (const page* self, const rectf& r),
                    (self, r), std::abort();)
VELUNOR_LAZY_SYMBOL(libpoppler, void, "_ZN7poppler7ustringD1Ev", (ustring * self), (self), std::abort();)
VELUNOR_LAZY_SYMBOL(libpoppler, byte_array, "_ZNK7poppler7ustring7to_utf8Ev", (const ustring* self), (self), std::abort();)
