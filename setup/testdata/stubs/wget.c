/* wget ADDRESS -O FILE: writes an unsigned file where the download would go. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "-O") != 0) continue;
    FILE* f = fopen(argv[i + 1], "wb");
    if (!f) return 1;
    fputs("MSCF not really a signed update package\n", f);
    fclose(f);
    return 0;
  }
  return 2;
}
