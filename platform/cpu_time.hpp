#pragma once
// The processor time a process has used, for benchmarks that count it.

namespace velunor::platform {

// User and system time so far, in microseconds: of the whole process, and of the calling thread.
double processCpuMicros();
double threadCpuMicros();
// The unit of the times in /proc/PID/stat.
long clockTicksPerSecond();

}  // namespace velunor::platform
