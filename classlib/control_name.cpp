/*
 * Reads the digits after a leading number sign with sscanf.
 */
#include "control_name.h"

#include <cstdio>

unsigned long sorbel::nameId(const char* name) {
  unsigned int id = 0;
  return name != nullptr && std::sscanf(name, "#%u", &id) == 1 ? id : 0;
}
