// remove-test.exe: remove with its message boxes answered from VELUNOR_REMOVE_ANSWERS (yes/no
// in order, Yes once they run out) and written, one line "caption|text|answer" each, to the file
// named in VELUNOR_REMOVE_BOXES. Built for the tests only; remove.exe has no such switch.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "dialog_win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  const char* answers = std::getenv("VELUNOR_REMOVE_ANSWERS");
  const char* boxFile = std::getenv("VELUNOR_REMOVE_BOXES");
  const std::string sinkPath = boxFile ? boxFile : "";
  auto boxes = std::make_shared<setup::ScriptedBoxes>(
      answers ? answers : "", [sinkPath](const std::string& line) {
        if (sinkPath.empty()) return;
        if (FILE* f = std::fopen(sinkPath.c_str(), "ab")) {
          std::fprintf(f, "%s\n", line.c_str());
          std::fclose(f);
        }
      });
  return setup::removeMain(instance, commandLine,
                           [boxes](HWND h, const std::string& c, const std::string& t,
                                   setup::Box k) { return (*boxes)(h, c, t, k); });
}
