// Catches, by its class, an exception thrown in another module and prints its line.
#include <cstdio>

#include "sorbel.h"

extern "C" __declspec(dllimport) void openReport();

int main() {
  try {
    openReport();
  } catch (WFileException& e) {
    std::printf("%s\n", static_cast<const char*>(e.toString()));
    return 0;
  } catch (...) {
    std::printf("caught by the wrong handler\n");
    return 1;
  }
  std::printf("nothing thrown\n");
  return 1;
}
