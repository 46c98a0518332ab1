// A client DLL that throws one of the library's exceptions, with the error it failed on.
#include <windows.h>

#include "sorbel.h"

extern "C" __declspec(dllexport) void openReport() {
  SetLastError(ERROR_FILE_NOT_FOUND);
  throw WFileException("Cannot open report.txt", -7);
}
