/*
 * Starts removeMain with the system message box; its result becomes the exit code.
 */
#include <windows.h>

#include "dialog_win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  return setup::removeMain(instance, commandLine, setup::systemMessageBox);
}
