// An EGL vendor for glvnd that offers displays and nothing to draw with: no configs, no contexts,
// no surfaces. The window's web process paints in software but will not start without an EGL
// display, and Mesa's, the only other vendor here, maps its driver with libLLVM (some 45 MB
// resident) into that process just to offer one. Anything that asks for more gets an error, as
// from a driver without the feature, and goes without it.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glvnd/libeglabi.h>

#include <cstring>

namespace {

// One display for every platform and native display: nothing lives behind it.
int displayTag;
thread_local EGLint lastError = EGL_SUCCESS;

EGLDisplay theDisplay() { return static_cast<EGLDisplay>(&displayTag); }
bool ours(EGLDisplay d) { return d == theDisplay(); }

EGLint fail(EGLint error) {
  lastError = error;
  return EGL_FALSE;
}

constexpr const char* kPlatforms =
    "EGL_KHR_platform_x11 EGL_EXT_platform_x11 EGL_KHR_platform_gbm EGL_MESA_platform_gbm "
    "EGL_MESA_platform_surfaceless";
constexpr const char* kClientExtensions = "EGL_EXT_client_extensions EGL_EXT_platform_base";

EGLDisplay getPlatformDisplay(EGLenum, void*, const EGLAttrib*) { return theDisplay(); }
EGLBoolean supportsAPI(EGLenum api) { return api == EGL_OPENGL_ES_API || api == EGL_OPENGL_API; }
const char* vendorString(int name) { return name == __EGL_VENDOR_STRING_PLATFORM_EXTENSIONS ? kPlatforms : nullptr; }

EGLBoolean EGLAPIENTRY initialize(EGLDisplay d, EGLint* major, EGLint* minor) {
  if (!ours(d)) return fail(EGL_BAD_DISPLAY);
  if (major) *major = 1;
  if (minor) *minor = 5;
  return EGL_TRUE;
}
EGLBoolean EGLAPIENTRY terminate(EGLDisplay d) { return ours(d) ? EGL_TRUE : fail(EGL_BAD_DISPLAY); }

const char* EGLAPIENTRY queryString(EGLDisplay d, EGLint name) {
  if (d == EGL_NO_DISPLAY) {
    if (name == EGL_EXTENSIONS) return kClientExtensions;
    fail(EGL_BAD_DISPLAY);
    return nullptr;
  }
  if (!ours(d)) {
    fail(EGL_BAD_DISPLAY);
    return nullptr;
  }
  switch (name) {
    case EGL_VENDOR: return "Velunor AI (no drawing)";
    case EGL_VERSION: return "1.5";
    case EGL_EXTENSIONS: return "";
    case EGL_CLIENT_APIS: return "OpenGL_ES OpenGL";
  }
  fail(EGL_BAD_PARAMETER);
  return nullptr;
}

EGLint EGLAPIENTRY getError() {
  EGLint e = lastError;
  lastError = EGL_SUCCESS;
  return e;
}

EGLBoolean EGLAPIENTRY noConfigs(EGLDisplay d, const EGLint*, EGLConfig*, EGLint, EGLint* count) {
  if (!ours(d)) return fail(EGL_BAD_DISPLAY);
  if (!count) return fail(EGL_BAD_PARAMETER);
  *count = 0;
  return EGL_TRUE;
}
EGLBoolean EGLAPIENTRY getConfigs(EGLDisplay d, EGLConfig* configs, EGLint size, EGLint* count) {
  return noConfigs(d, nullptr, configs, size, count);
}

EGLContext EGLAPIENTRY createContext(EGLDisplay, EGLConfig, EGLContext, const EGLint*) {
  fail(EGL_BAD_CONFIG);
  return EGL_NO_CONTEXT;
}

EGLBoolean EGLAPIENTRY makeCurrent(EGLDisplay, EGLSurface draw, EGLSurface read, EGLContext ctx) {
  // Releasing is all there is to do.
  if (ctx == EGL_NO_CONTEXT && draw == EGL_NO_SURFACE && read == EGL_NO_SURFACE) return EGL_TRUE;
  return fail(EGL_BAD_CONTEXT);
}

EGLBoolean EGLAPIENTRY releaseThread() { return EGL_TRUE; }
EGLBoolean EGLAPIENTRY nothingToWaitFor() { return EGL_TRUE; }

// Every other entry point: there is never a surface, context, image or sync to act on.
EGLBoolean EGLAPIENTRY refused() { return fail(EGL_BAD_MATCH); }
void* EGLAPIENTRY refusedHandle() {
  fail(EGL_BAD_MATCH);
  return nullptr;
}

struct Entry {
  const char* name;
  void* fn;
};

template <class F> void* fp(F f) { return reinterpret_cast<void*>(f); }

const Entry kEntries[] = {
    {"eglInitialize", fp(initialize)},
    {"eglTerminate", fp(terminate)},
    {"eglQueryString", fp(queryString)},
    {"eglGetError", fp(getError)},
    {"eglGetConfigs", fp(getConfigs)},
    {"eglChooseConfig", fp(noConfigs)},
    {"eglCreateContext", fp(createContext)},
    {"eglMakeCurrent", fp(makeCurrent)},
    {"eglReleaseThread", fp(releaseThread)},
    {"eglWaitClient", fp(nothingToWaitFor)},
    {"eglWaitGL", fp(nothingToWaitFor)},
    {"eglWaitNative", fp(nothingToWaitFor)},
    {"eglGetConfigAttrib", fp(refused)},
    {"eglCopyBuffers", fp(refused)},
    {"eglDestroyContext", fp(refused)},
    {"eglDestroySurface", fp(refused)},
    {"eglQueryContext", fp(refused)},
    {"eglQuerySurface", fp(refused)},
    {"eglSwapBuffers", fp(refused)},
    {"eglBindTexImage", fp(refused)},
    {"eglReleaseTexImage", fp(refused)},
    {"eglSurfaceAttrib", fp(refused)},
    {"eglSwapInterval", fp(refused)},
    {"eglDestroySync", fp(refused)},
    {"eglClientWaitSync", fp(refused)},
    {"eglGetSyncAttrib", fp(refused)},
    {"eglDestroyImage", fp(refused)},
    {"eglWaitSync", fp(refused)},
    {"eglCreateWindowSurface", fp(refusedHandle)},
    {"eglCreatePbufferSurface", fp(refusedHandle)},
    {"eglCreatePixmapSurface", fp(refusedHandle)},
    {"eglCreatePlatformWindowSurface", fp(refusedHandle)},
    {"eglCreatePlatformPixmapSurface", fp(refusedHandle)},
    {"eglCreatePbufferFromClientBuffer", fp(refusedHandle)},
    {"eglCreateSync", fp(refusedHandle)},
    {"eglCreateImage", fp(refusedHandle)},
};

void* procAddress(const char* name) {
  for (const Entry& e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.fn;
  return nullptr;
}

// No display extensions, so nothing for libEGL to dispatch.
void* dispatchAddress(const char*) { return nullptr; }
void setDispatchIndex(const char*, int) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) EGLBoolean __egl_Main(uint32_t version, const __EGLapiExports*,
                                                                     __EGLvendorInfo*, __EGLapiImports* imports) {
  if (EGL_VENDOR_ABI_GET_MAJOR_VERSION(version) != EGL_VENDOR_ABI_MAJOR_VERSION) return EGL_FALSE;
  imports->getPlatformDisplay = getPlatformDisplay;
  imports->getSupportsAPI = supportsAPI;
  imports->getVendorString = vendorString;
  imports->getProcAddress = procAddress;
  imports->getDispatchAddress = dispatchAddress;
  imports->setDispatchIndex = setDispatchIndex;
  return EGL_TRUE;
}
