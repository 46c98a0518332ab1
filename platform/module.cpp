#include "platform/module.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <vector>

#include "base/log.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::platform {

base::Result<void*> loadModuleEntry(const std::string& path, const char* entry) {
  // Clears an older message, so that what dlerror() says below is about this call.
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* why = dlerror();
    return base::fail("cannot load " + path + ": " + (why ? why : "unknown error"));
  }
  void* fn = dlsym(handle, entry);
  if (!fn) {
    const char* why = dlerror();
    return base::fail("no " + std::string(entry) + " in " + path + ": " + (why ? why : "unknown error"));
  }
  return fn;
}

void* LazyLibrary::handle() const {
  // One load per name, whichever of its functions comes first and from whichever thread.
  static std::mutex mu;
  // Null is stored too: a library that failed is neither tried nor logged again. Keys are the
  // names' text, so two objects with one name share a handle.
  static std::map<std::string, void*, std::less<>> loaded;
  std::lock_guard lk(mu);
  if (auto it = loaded.find(name_); it != loaded.end()) return it->second;
  dlerror();
  void* h = dlopen(name_, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!h) {
    const char* why = dlerror();
    base::log::error("cannot load a library", {{"library", name_}, {"error", why ? why : "unknown error"}});
  }
  loaded.emplace(name_, h);
  return h;
}

void* LazyLibrary::symbol(const char* symbol) const {
  void* h = handle();
  if (!h) return nullptr;
  void* fn = dlsym(h, symbol);
  // Logged at each call; the macros keep the answer in a static and so ask once.
  if (!fn) base::log::error("a library lacks a function", {{"library", name_}, {"function", symbol}});
  return fn;
}

namespace {

std::mutex standInsMu;
std::string standInsLoaded;

// The stand-ins' paths when the list fits the library it names; else why not.
base::Result<std::vector<std::string>> fittingStandIns(const std::string& dir) {
  auto list = readFile(base::path::join(dir, "fits"));
  if (!list) return std::unexpected(list.error());
  std::vector<std::string> lines = base::split(base::trim(*list), "\n");
  if (lines.size() < 4) return base::fail("the list of stand-ins is incomplete");
  const std::string& library = lines[0];
  struct stat st {};
  if (::stat(library.c_str(), &st) != 0) return base::fail(library + " is not there");
  if (std::to_string(st.st_size) != base::trim(lines[1]) || std::to_string(st.st_mtime) != base::trim(lines[2]))
    return base::fail(library + " changed since the stand-ins were made");
  std::vector<std::string> files;
  for (size_t i = 3; i < lines.size(); ++i) {
    std::string name = base::trim(lines[i]);
    if (name.empty() || base::contains(name, "/")) return base::fail("a stand-in is misnamed: " + name);
    files.push_back(base::path::join(dir, name));
  }
  return files;
}

}  // namespace

bool loadStandIns(const std::string& dir) {
  std::lock_guard lk(standInsMu);
  // One folder per process: asked again for the loaded one, it answers true without reading the
  // list; for another path, false. After a failure the string is still empty, so the next call
  // tries afresh.
  if (!standInsLoaded.empty()) return standInsLoaded == dir;
  auto files = fittingStandIns(dir);
  if (!files) {
    base::log::info("the system's libraries stay in place of the stand-ins", {{"dir", dir}, {"error", files.error().message()}});
    return false;
  }
  std::vector<void*> handles;
  for (const std::string& file : *files) {
    dlerror();
    // No RTLD_NODELETE here, so that dlclose() can take back the earlier ones when a later one
    // fails.
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* why = dlerror();
      base::log::warn("the system's libraries stay in place of the stand-ins", {{"dir", dir}, {"error", why ? why : "unknown error"}});
      for (void* loaded : handles) dlclose(loaded);
      return false;
    }
    handles.push_back(h);
  }
  standInsLoaded = dir;
  return true;
}

std::string loadedStandIns() {
  std::lock_guard lk(standInsMu);
  return standInsLoaded;
}

}  // namespace velunor::platform
