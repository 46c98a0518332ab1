/* helper MS CODE: waits MS milliseconds, then exits with CODE. */
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc > 1) Sleep((DWORD)atol(argv[1]));
  return argc > 2 ? atoi(argv[2]) : 0;
}
