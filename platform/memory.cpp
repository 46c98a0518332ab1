#include "platform/memory.hpp"

#include <malloc.h>

namespace velunor::platform {

void limitAllocatorArenas(int count) { mallopt(M_ARENA_MAX, count); }

void releaseFreeMemory() { malloc_trim(0); }

}  // namespace velunor::platform
