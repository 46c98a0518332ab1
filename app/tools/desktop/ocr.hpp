#pragma once
// OCR of image files and of the screen: the two scripts, their answer decoded into a payload, and
// the text search over it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/tools/desktop/script.hpp"
#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {

struct ocrWord {
  std::string Text;
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
};

struct ocrLine {
  std::string Text;
  std::vector<ocrWord> Words;
};

struct ocrPayload {
  std::string ImagePath;
  std::string Text;
  std::vector<ocrLine> Lines;
  int64_t ScreenWidth = 0, ScreenHeight = 0;
  int64_t VirtualLeft = 0, VirtualTop = 0, VirtualWidth = 0, VirtualHeight = 0;
  int64_t CursorX = 0, CursorY = 0;
  int64_t ScreenshotWidth = 0, ScreenshotHeight = 0;
};

DesktopScript windowsOCRScriptForPath(const std::string& path);
DesktopScript windowsScreenCaptureOCRScript();

// Runs an OCR script and decodes the Base64 JSON of its last output line.
base::Result<ocrPayload> executeWindowsOCR(const base::Context& ctx, const DesktopScript& script);
// The payload from its JSON ("parse OCR result" errors come from here).
base::Result<ocrPayload> ocrPayloadFromJson(const OJson& j);

OJson ocrWordJson(const ocrWord& w);
OJson ocrLinesJson(const std::vector<ocrLine>& lines);

// The first line holding the query: the box of the words the match covers (with those words when
// they are several, and the whole line's text when it holds more); the query is trimmed and case
// is ignored.
std::optional<OJson> findOCRMatch(std::string_view query, const ocrPayload& payload);

}  // namespace velunor::tools
