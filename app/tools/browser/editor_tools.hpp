#pragma once
// The image editor tools: the editor's own interface and its canvas, driven in the hidden browser.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/tools/browser/session.hpp"
#include "app/tools/file_access.hpp"

namespace velunor::tools {

// Argument readers of the editor tools: a text is a string as given (else ""), an integer a JSON
// number cut toward zero (else 0), a number as floatValue reads it (default 1), a flag the boolean
// true. A control's value may also be a number or a flag, set as its JSON text.
std::string editorTextArg(const OJson& args, std::string_view key);
int64_t editorIntArg(const OJson& args, std::string_view key);
double editorNumberArg(const OJson& args, std::string_view key);
bool editorFlagArg(const OJson& args, std::string_view key);
std::string editorValueArg(const OJson& args, std::string_view key);
// The opacity control's value: the fraction clamped to 0 … 1, in whole percent (halves up).
int64_t layerOpacityPercent(double opacity);

// The placement of an imported image, as a page function (mode, cw, ch, iw, ih) → {x, y, width,
// height}.
extern const std::string_view kEditorPlacementScript;

// The thirteen "ps_editor_" tools; the import's relative paths lie below the policy's working
// folder.
std::vector<std::shared_ptr<Tool>> editorBrowserTools(std::shared_ptr<HeadlessBrowserSession> session,
                                                      const FileAccessPolicy& policy);
// Alias -> tool name.
const std::vector<std::pair<std::string, std::string>>& editorToolAliases();

}  // namespace velunor::tools
