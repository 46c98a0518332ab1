// A control's numeric name: "#<number>" gives the number, anything else 0.
#pragma once

#include "sorbel.h"

namespace sorbel {
SORBEL_API unsigned long nameId(const char* name);
}
