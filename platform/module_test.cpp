#include "platform/module.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr velunor::platform::LazyLibrary missingLibrary{"libvelunor-no-such-library.so.7"};
// zlib: on every machine, and not linked into this test.
constexpr velunor::platform::LazyLibrary libz{"libz.so.1"};

}  // namespace

// Declared as the libraries' headers would.
extern "C" int velunor_test_missing_function(int x);
extern "C" const char* zlibVersion(void);

VELUNOR_LAZY_FUNCTION(missingLibrary, int, velunor_test_missing_function, (int x), (x), return -x;)
VELUNOR_LAZY_FUNCTION(libz, const char*, zlibVersion, (void), (), return nullptr;)
VELUNOR_LAZY_SYMBOL_NAMED(lazyCompileFlags, libz, unsigned long, "zlibCompileFlags", (void), (), return 0;)
VELUNOR_LAZY_SYMBOL_NAMED(lazyMissingSymbol, missingLibrary, int, "velunor_test_missing_symbol", (int x), (x), return x + 1;)

namespace velunor::platform {
namespace {

TEST(LazyLibrary, SymbolsOfALoadedLibraryAndNoneOfAMissingOne) {
  EXPECT_NE(libz.symbol("zlibVersion"), nullptr);
  EXPECT_NE(libz.symbol("zlibVersion"), reinterpret_cast<void*>(&::zlibVersion)) << "ours is not the library's";
  EXPECT_EQ(libz.symbol("velunor_no_such_function"), nullptr);
  // Asked twice: the failed load stays failed.
  EXPECT_EQ(missingLibrary.symbol("anything"), nullptr);
  EXPECT_EQ(missingLibrary.symbol("anything"), nullptr);
}

TEST(LazyLibrary, FunctionsGoToTheLibraryOrFallBack) {
  const char* version = zlibVersion();
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::string(version).substr(0, 2), "1.");
  EXPECT_NE(lazyCompileFlags(), 0u);
  EXPECT_EQ(velunor_test_missing_function(5), -5);
  EXPECT_EQ(lazyMissingSymbol(5), 6);
}

}  // namespace
}  // namespace velunor::platform
