// A client of sorbel.dll: catches, by its class, an exception thrown in another module and
// prints its line, then uses the exported list. Built without optimisation, so that every call
// goes to the DLL's exports instead of being inlined.
#include <cstdio>

#include "sorbel.h"

extern "C" __declspec(dllimport) void openReport();

int main() {
  try {
    openReport();
    std::printf("nothing thrown\n");
    return 1;
  } catch (WFileException& e) {
    std::printf("%s\n", static_cast<const char*>(e.toString()));
  } catch (...) {
    std::printf("caught by the wrong handler\n");
    return 1;
  }
  WStringTokenizer tokens("a;b", ";", false);
  std::printf("%u tokens\n", tokens.size());
  return 0;
}
