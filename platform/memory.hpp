#pragma once
// The C allocator's share of the process's memory.
namespace velunor::platform {

// Caps the allocator's arenas. Request threads come and go; each new one would otherwise get an
// arena of its own (up to eight per processor), which keeps what it once held. Before any thread.
void limitAllocatorArenas(int count);

// Hands the allocator's free pages back to the system (after a burst of requests).
void releaseFreeMemory();

}  // namespace velunor::platform
