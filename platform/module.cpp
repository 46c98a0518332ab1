#include "platform/module.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "base/log.hpp"

namespace velunor::platform {

base::Result<void*> loadModuleEntry(const std::string& path, const char* entry) {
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
  if (!fn) base::log::error("a library lacks a function", {{"library", name_}, {"function", symbol}});
  return fn;
}

}  // namespace velunor::platform
