#include "platform/module.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "base/path.hpp"
#include "platform/fs.hpp"

namespace {

constexpr velunor::platform::LazyLibrary missingLibrary{"libvelunor-no-such-library.so.7"};
// zlib: on every machine, and not linked into this test.
constexpr velunor::platform::LazyLibrary libz{"libz.so.1"};

}  // namespace

// Declared as the libraries' headers would.
extern "C" int velunor_test_missing_function(int x);
extern "C" const char* zlibVersion(void);

// The last argument is the fallback body: without the library, velunor_test_missing_function(5)
// runs return -x; and gives -5.
VELUNOR_LAZY_FUNCTION(missingLibrary, int, velunor_test_missing_function, (int x), (x), return -x;)
VELUNOR_LAZY_FUNCTION(libz, const char*, zlibVersion, (void), (), return nullptr;)
VELUNOR_LAZY_SYMBOL_NAMED(lazyCompileFlags, libz, unsigned long, "zlibCompileFlags", (void), (), return 0;)
VELUNOR_LAZY_SYMBOL_NAMED(lazyMissingSymbol, missingLibrary, int, "velunor_test_missing_symbol", (int x), (x), return x + 1;)

namespace velunor::platform {
namespace {

TEST(LazyLibrary, SymbolsOfALoadedLibraryAndNoneOfAMissingOne) {
  EXPECT_NE(libz.symbol("zlibVersion"), nullptr);
  // dlsym() searches the handle it is given, so it finds zlib's function although this binary
  // defines one of the same name.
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
  // Called under a name of our own, bound to zlib by the linker name.
  EXPECT_NE(lazyCompileFlags(), 0u);
  EXPECT_EQ(velunor_test_missing_function(5), -5);
  EXPECT_EQ(lazyMissingSymbol(5), 6);
}

// A stand-in of the build's, made for a library of the test's own: loaded only while that library
// is as the list names it, all or none, and then what asks for its name gets it.
TEST(StandIns, LoadedOnlyWhenTheyFitAndThenTheyTakeTheirNames) {
  const std::string soname = "libflite_cmu_us_slt.so.1";
  const std::string built = base::path::join(VELUNOR_BIN_DIR, "speechless/" + soname);
  if (!fileExists(built)) GTEST_SKIP() << "this WebKit links no speech voices";
  TempDir tmp;
  const std::string dir = tmp.file("stand-ins"), library = tmp.file("libmadefor.so");
  ASSERT_TRUE(makeDirs(dir, 0700));
  ASSERT_TRUE(writeFileAtomic(base::path::join(dir, soname), readFile(built).value()));
  ASSERT_TRUE(writeFileAtomic(library, "twelve bytes"));
  struct stat st {};
  ASSERT_EQ(::stat(library.c_str(), &st), 0);
  // Builds a list with a chosen size. The library holds 12 bytes, so 13 makes it look changed.
  auto fits = [&](long long size, const std::string& files) {
    return library + "\n" + std::to_string(size) + "\n" + std::to_string(st.st_mtime) + "\n" + files;
  };
  // RTLD_NOLOAD gives a handle only when the object is already in the process; closing it drops
  // the reference this adds.
  auto loadedHere = [&] {
    void* h = dlopen(base::path::join(dir, soname).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  };

  EXPECT_FALSE(loadStandIns(dir)) << "no list";
  ASSERT_TRUE(writeFileAtomic(base::path::join(dir, "fits"), fits(13, soname)));
  EXPECT_FALSE(loadStandIns(dir)) << "the library changed";
  // The good one comes first, so it is loaded and must be closed again when the second fails.
  ASSERT_TRUE(writeFileAtomic(base::path::join(dir, "fits"), fits(12, soname + "\nlibflite_missing.so.1")));
  EXPECT_FALSE(loadStandIns(dir)) << "one is missing";
  EXPECT_FALSE(loadedHere()) << "none is kept when one fails";
  EXPECT_EQ(loadedStandIns(), "");

  ASSERT_TRUE(writeFileAtomic(base::path::join(dir, "fits"), fits(12, soname)));
  ASSERT_TRUE(loadStandIns(dir));
  EXPECT_EQ(loadedStandIns(), dir);
  // A bare name with no folder: the loader matches it to the object already loaded, and the path
  // in the link map below shows which one answered.
  void* byName = dlopen(soname.c_str(), RTLD_NOW);
  ASSERT_NE(byName, nullptr);
  link_map* map = nullptr;
  ASSERT_EQ(dlinfo(byName, RTLD_DI_LINKMAP, &map), 0);
  EXPECT_EQ(std::string(map->l_name), base::path::join(dir, soname));
  auto voice = reinterpret_cast<void* (*)()>(dlsym(byName, "register_cmu_us_slt"));
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(voice(), nullptr);
  dlclose(byName);
}

}  // namespace
}  // namespace velunor::platform
