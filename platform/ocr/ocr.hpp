#pragma once
// Text recognition of one image file: lines and words with their boxes in image pixels.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/screen/display.hpp"

namespace velunor::platform {

struct OcrWord {
  std::string text;
  int64_t x = 0, y = 0, width = 0, height = 0;
};

struct OcrLine {
  std::string text;  // its words joined by one blank
  std::vector<OcrWord> words;
};

struct OcrPage {
  std::string text;  // the lines joined by line feeds
  std::vector<OcrLine> lines;
};

// The message when no language data is installed.
extern const char* const kOcrEngineUnavailable;

// The tesseract languages for the user's locale: each of LANGUAGE (a colon list), LC_ALL,
// LC_MESSAGES and LANG that has its data installed, in that order, then English ("deu+fra+eng").
// `installed` tells whether a language's data is there; by default the tessdata folders are asked.
std::string ocrLanguages(const std::function<bool(const std::string&)>& installed = {});

// Reads the image itself (a regular file Leptonica can decode) and recognises text in it in the
// languages of ocrLanguages.
base::Result<OcrPage> recognizeImageFile(const std::string& path);

// Moves every word by (dx, dy).
void offsetWords(OcrPage& page, int64_t dx, int64_t dy);

// The helper's answer: compact UTF-8 JSON of the payload ("imagePath", "text", "lines", and the
// geometry members when `metrics` is given), as standard Base64.
std::string encodePayload(const std::string& imagePath, const OcrPage& page, const DisplayMetrics* metrics);

// The screen variant's answer: the capture written by captureScreenToPrivateTemp, read back, its
// words moved into desktop coordinates by the virtual screen's origin.
base::Result<std::string> screenAnswer(DisplaySource& source);

// The ten display metrics as one compact JSON line.
std::string metricsJson(const DisplayMetrics& m);

}  // namespace velunor::platform
