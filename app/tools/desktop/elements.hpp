#pragma once
// Desktop elements: detection through the accessibility tree, ranking, OCR additions and the
// retried click.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/desktop/ocr.hpp"
#include "app/tools/desktop/script.hpp"
#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {

// The detection script for the three filters and a count (clamped to 1..25).
DesktopScript desktopElementDetectionScript(std::string_view query, std::string_view windowTitle,
                                            std::string_view controlType, int64_t maxResults);

// How a detection failed: the run, the Base64 of its answer or the JSON in it.
struct DetectionFailure {
  enum class Stage { Run, Decode, Parse } stage = Stage::Run;
  base::Error error;
};
std::expected<std::vector<OJson>, DetectionFailure> detectDesktopElementsDetailed(const base::Context& ctx,
                                                                                  std::string_view query,
                                                                                  std::string_view windowTitle,
                                                                                  std::string_view controlType,
                                                                                  int64_t maxResults);
base::Result<std::vector<OJson>> detectDesktopElements(const base::Context& ctx, std::string_view query,
                                                       std::string_view windowTitle, std::string_view controlType,
                                                       int64_t maxResults);
// The element that holds the keyboard focus, with "editable"; nullopt when none is known.
DesktopScript desktopFocusedElementScript();
base::Result<std::optional<OJson>> detectFocusedDesktopElement(const base::Context& ctx);
// The elements of a detection answer (the Base64 line already decoded into JSON).
std::vector<OJson> elementsFromAnswer(const OJson& answer);

// A JSON number as an integer (a fraction cut toward zero); anything else, text included, is absent.
std::optional<int64_t> intFromElementValue(const OJson& value);
void addElementCenters(OJson& element);

std::string normalizeDesktopElementSearchText(std::string_view text);
int64_t desktopElementScore(const OJson& element, std::string_view query, std::string_view windowTitle,
                            std::string_view controlType);
std::optional<OJson> chooseBestDesktopElement(const std::vector<OJson>& elements, std::string_view query,
                                              std::string_view windowTitle, std::string_view controlType);

// Up to three left-button clicks, 120 ms after the first failure and 240 ms after the second.
base::Result<> runDesktopClickWithRetry(const base::Context& ctx, int64_t x, int64_t y, int clicks);

bool isLikelyFormFieldQuery(std::string_view text);
struct Box {
  int64_t x = 0, y = 0, width = 0, height = 0;
};
std::optional<Box> ocrLineBounds(const ocrLine& line);
std::optional<OJson> buildOCRInputGuessEntry(std::string_view label, int64_t x, int64_t y, int64_t width,
                                             int64_t height);
bool desktopElementExists(const std::vector<OJson>& elements, const OJson& candidate);
std::vector<OJson> appendDesktopOCRMatches(const base::Context& ctx, std::vector<OJson> elements,
                                           std::string_view query, size_t limit);

// The pauses of the desktop tools; tests record them instead of waiting.
base::Result<> desktopPause(const base::Context& ctx, int64_t ms);
class ScopedDesktopPause {
 public:
  explicit ScopedDesktopPause(std::function<base::Result<>(const base::Context&, int64_t)> pause);
  ~ScopedDesktopPause();
  ScopedDesktopPause(const ScopedDesktopPause&) = delete;
  ScopedDesktopPause& operator=(const ScopedDesktopPause&) = delete;

 private:
  std::function<base::Result<>(const base::Context&, int64_t)> previous_;
};

}  // namespace velunor::tools
