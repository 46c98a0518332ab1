#pragma once
// The processes of the machine, ours or not, by pid.
#include <sys/types.h>

#include <vector>

namespace velunor::platform {

// Every pid listed in /proc, in no order.
std::vector<pid_t> allProcessIds();
// Whether a process of that pid exists (a zombie included), also when it is not ours to signal.
bool processExists(pid_t pid);
// SIGKILL to that one process; true when sent or when it was already gone.
bool killOneProcess(pid_t pid);

}  // namespace velunor::platform
