#include "platform/module.hpp"

#include <dlfcn.h>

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

}  // namespace velunor::platform
