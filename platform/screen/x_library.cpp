// The X libraries, loaded the first time the screen is asked for: a run without a display never
// maps them. The functions this package calls are defined here and go to the libraries.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include "platform/module.hpp"

namespace {

// Being constexpr, this object is built at compile time, so creating it cannot open anything at
// program start. The name is the soname with its major number, which a runtime install provides; a
// plain libX11.so usually comes only with the development files.
constexpr velunor::platform::LazyLibrary libX11{"libX11.so.6"};
// libXrandr works on the Display that XOpenDisplay got from libX11, so both must end up with one
// copy of libX11 in the process. The dynamic loader sees to that, since libXrandr asks for libX11
// by its soname and a library already mapped under it is shared.
constexpr velunor::platform::LazyLibrary libXrandr{"libXrandr.so.2"};

}  // namespace

// Each entry gives the library, the return type, the name, the parameters, the same parameters as
// call arguments, and the statement to run when the call cannot be passed on. The signature has to
// agree with the X header included above, which declares the same name, and the arguments must
// keep the parameter order. The fallbacks are plain returns: null for pointers, None, False,
// NoSymbol or 0 for the rest. They write no out parameters, so after a False from XQueryPointer or
// a 0 from XDisplayKeycodes the caller's variables hold what they held before.
VELUNOR_LAZY_FUNCTION(libX11, Display*, XOpenDisplay, (const char* name), (name), return nullptr;)
VELUNOR_LAZY_FUNCTION(libX11, int, XCloseDisplay, (Display * d), (d), return 0;)
VELUNOR_LAZY_FUNCTION(libX11, int, XSync, (Display * d, Bool discard), (d, discard), return 0;)
VELUNOR_LAZY_FUNCTION(libX11, int, XFree, (void* data), (data), return 0;)
VELUNOR_LAZY_FUNCTION(libX11, XErrorHandler, XSetErrorHandler, (XErrorHandler h), (h), return nullptr;)
VELUNOR_LAZY_FUNCTION(libX11, Atom, XInternAtom, (Display * d, const char* name, Bool onlyIfExists),
                      (d, name, onlyIfExists), return None;)
VELUNOR_LAZY_FUNCTION(libX11, Window, XGetSelectionOwner, (Display * d, Atom selection), (d, selection), return None;)
VELUNOR_LAZY_FUNCTION(libX11, Status, XGetWindowAttributes, (Display * d, Window w, XWindowAttributes* a), (d, w, a), return 0;)
VELUNOR_LAZY_FUNCTION(libX11, Bool, XQueryPointer,
                      (Display * d, Window w, Window* root, Window* child, int* rootX, int* rootY, int* winX,
                       int* winY, unsigned int* mask),
                      (d, w, root, child, rootX, rootY, winX, winY, mask), return False;)
VELUNOR_LAZY_FUNCTION(libX11, Bool, XTranslateCoordinates,
                      (Display * d, Window from, Window to, int x, int y, int* toX, int* toY, Window* child),
                      (d, from, to, x, y, toX, toY, child), return False;)
VELUNOR_LAZY_FUNCTION(libX11, XImage*, XGetImage,
                      (Display * d, Drawable w, int x, int y, unsigned int width, unsigned int height,
                       unsigned long planes, int format),
                      (d, w, x, y, width, height, planes, format), return nullptr;)
VELUNOR_LAZY_FUNCTION(libX11, int, XDisplayKeycodes, (Display * d, int* min, int* max), (d, min, max), return 0;)
VELUNOR_LAZY_FUNCTION(libX11, KeySym*, XGetKeyboardMapping, (Display * d, KeyCode first, int count, int* perCode),
                      (d, first, count, perCode), return nullptr;)
VELUNOR_LAZY_FUNCTION(libX11, int, XChangeKeyboardMapping, (Display * d, int first, int perCode, KeySym* syms, int count),
                      (d, first, perCode, syms, count), return 0;)
VELUNOR_LAZY_FUNCTION(libX11, KeyCode, XKeysymToKeycode, (Display * d, KeySym sym), (d, sym), return 0;)
VELUNOR_LAZY_FUNCTION(libX11, KeySym, XkbKeycodeToKeysym, (Display * d, KeyCode code, int group, int level),
                      (d, code, group, level), return NoSymbol;)

VELUNOR_LAZY_FUNCTION(libXrandr, Bool, XRRQueryExtension, (Display * d, int* events, int* errors), (d, events, errors), return False;)
VELUNOR_LAZY_FUNCTION(libXrandr, XRRScreenResources*, XRRGetScreenResourcesCurrent, (Display * d, Window w), (d, w), return nullptr;)
VELUNOR_LAZY_FUNCTION(libXrandr, void, XRRFreeScreenResources, (XRRScreenResources * r), (r), return;)
VELUNOR_LAZY_FUNCTION(libXrandr, XRROutputInfo*, XRRGetOutputInfo, (Display * d, XRRScreenResources* r, RROutput o),
                      (d, r, o), return nullptr;)
VELUNOR_LAZY_FUNCTION(libXrandr, void, XRRFreeOutputInfo, (XRROutputInfo * o), (o), return;)
VELUNOR_LAZY_FUNCTION(libXrandr, XRRCrtcInfo*, XRRGetCrtcInfo, (Display * d, XRRScreenResources* r, RRCrtc c), (d, r, c),
                      return nullptr;)
VELUNOR_LAZY_FUNCTION(libXrandr, void, XRRFreeCrtcInfo, (XRRCrtcInfo * c), (c), return;)
VELUNOR_LAZY_FUNCTION(libXrandr, RROutput, XRRGetOutputPrimary, (Display * d, Window w), (d, w), return 0;)
