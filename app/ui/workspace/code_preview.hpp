#pragma once
// The runtimes the code preview runs snippets with.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::ui {

struct PreviewRuntime {
  std::string label;      // "Node.js", "Python"
  std::string program;    // "node", "python"
  std::vector<std::string> args;  // before the snippet's file
  std::string extension;  // of the snippet's file
};

// By the language trimmed and lower-cased; nullopt when it is not supported.
std::optional<PreviewRuntime> runtimeForLanguage(std::string_view language);

}  // namespace velunor::ui
