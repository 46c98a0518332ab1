/* Wusa.exe: leaves wusa-ran.txt beside itself, so a test sees that it was started. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(void) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
  char* slash = strrchr(path, '\\');
  if (!n || !slash) return 1;
  strcpy(slash + 1, "wusa-ran.txt");
  FILE* f = fopen(path, "wb");
  if (f) fclose(f);
  return 0;
}
