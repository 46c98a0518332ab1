// The program: its start, dialog 101 and the worker thread of a pass.
#pragma once

#include <windows.h>

#include "actions_win32.h"

namespace setup {

// Runs remove with the given message-box function; answers the exit code.
int removeMain(HINSTANCE instance, const char* commandLine, BoxFunction box);

}  // namespace setup
