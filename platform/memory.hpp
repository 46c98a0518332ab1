#pragma once
// The C allocator's share of the process's memory.
namespace velunor::platform {

// Caps the allocator's arenas. Request threads come and go; each new one would otherwise get an
// arena of its own (up to eight per processor), which keeps what it once held. Before any thread.
void limitAllocatorArenas(int count);

// Hands the allocator's free pages back to the system (after a burst of requests).
void releaseFreeMemory();

// Fixed limits for blocks of their own and for the free end of a heap. Left to adjust themselves,
// the first large block freed raises them to 32 and 64 MB: later blocks of that size come from a
// thread's heap, whose free end neither free() nor releaseFreeMemory() then gives back.
void fixAllocatorThresholds();

}  // namespace velunor::platform
