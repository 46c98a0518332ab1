// The exported classes keep the field widths and orders of the 32-bit library that programs are
// built against; the shipped i686 build checks them here.
#include "sorbel.h"

#if defined(__i386__)
static_assert(sizeof(WString) == 16);
static_assert(sizeof(WException) == 48);
#endif
