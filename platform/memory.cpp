/*
 * Passes an arena cap and fixed limits of 1 and 4 MiB to glibc's malloc, and trims its free
 * memory.
 */
#include "platform/memory.hpp"

#include <malloc.h>

namespace velunor::platform {

void limitAllocatorArenas(int count) { mallopt(M_ARENA_MAX, count); }

void releaseFreeMemory() { malloc_trim(0); }

void fixAllocatorThresholds() {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

}  // namespace velunor::platform
