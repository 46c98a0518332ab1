/*
 * Both CPU clocks go through one getrusage helper and differ only in the scope they pass, the
 * whole process or the calling thread.
 */
#include "platform/cpu_time.hpp"

#include <sys/resource.h>
#include <unistd.h>

namespace velunor::platform {

namespace {

double micros(int who) {
  rusage u{};
  ::getrusage(who, &u);
  // 2 s and 500 µs give 2000500.
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(u.ru_utime) + us(u.ru_stime);
}

}  // namespace

double processCpuMicros() { return micros(RUSAGE_SELF); }
double threadCpuMicros() { return micros(RUSAGE_THREAD); }
long clockTicksPerSecond() { return ::sysconf(_SC_CLK_TCK); }

}  // namespace velunor::platform
