// velunor-ocr: the desktop tools' helper.
//   velunor-ocr read PATH   OCR of one image file
//   velunor-ocr screen      capture the screen into the private temporary folder and OCR it
//   velunor-ocr metrics     the display metrics as one JSON line
// OCR answers end with one line: standard Base64 of the payload's UTF-8 JSON. Anything printed
// before it is a warning. Failures go to standard error with exit status 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ocr/ocr.hpp"
#include "platform/screen/display.hpp"

namespace {

int failWith(const velunor::base::Error& e) {
  std::fprintf(stderr, "%s\n", e.message().c_str());
  return 1;
}

int answer(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velunor::platform;
  // Tesseract's OpenMP threads spin while they wait; on a busy machine one page then takes a
  // minute instead of a second. The limit is read when the runtime loads, hence the new start.
  if (!std::getenv("OMP_THREAD_LIMIT")) {
    setenv("OMP_THREAD_LIMIT", "1", 1);
    execv("/proc/self/exe", argv);
  }
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "read" && argc == 3) {
    auto page = recognizeImageFile(argv[2]);
    if (!page) return failWith(page.error());
    return answer(encodePayload(argv[2], *page, nullptr));
  }
  if ((cmd == "screen" || cmd == "metrics") && argc == 2) {
    auto display = openXDisplay();
    if (!display) return failWith(display.error());
    if (cmd == "metrics") {
      auto m = (*display)->metrics();
      if (!m) return failWith(m.error());
      return answer(metricsJson(*m));
    }
    auto encoded = screenAnswer(**display);
    if (!encoded) return failWith(encoded.error());
    return answer(*encoded);
  }
  std::fprintf(stderr, "usage: velunor-ocr read PATH | screen | metrics\n");
  return 2;
}
