#pragma once
// "scaffold_web_app" and "scaffold_webview_app": ready-to-edit projects from built-in templates.
// Every value goes into each file in that file's own quoting (JSON, JavaScript, Kotlin, HTML, XML).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

std::string buildStarterIndexHTML(std::string_view title, std::string_view description, std::string_view type);
std::string buildStarterStyles(std::string_view type, std::string_view accent);
// A hex accent ("#0ea5e9", "0ea5e9" or "#0ae") as the starter's theme takes it: "#rrggbb", the
// "H S% L%" triple of the --primary and --ring variables, and the label colour's triple; none for
// any other text.
struct AccentTones {
  std::string hex, hsl, label;
};
std::optional<AccentTones> accentTones(std::string_view colour);
std::string buildStarterPackageJSON(std::string_view name);
std::string buildStarterAppTSX(std::string_view title, std::string_view description, std::string_view type);
std::string buildWebviewManifest(std::string_view packageId, std::string_view orientation);
std::string buildWebviewStrings(std::string_view appName, std::string_view websiteURL);

// A Kotlin string literal: `\`, `"` and `$` escaped, control characters as \uXXXX.
std::string kotlinStringLiteral(std::string_view v);
// HTML escaping for JSX text: the five HTML escapes, and braces as character references, so no
// value opens an expression.
std::string jsxTextEscape(std::string_view v);

std::shared_ptr<Tool> NewWebAppStarterTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewWebviewAppStarterTool(const FileAccessPolicy& policy);

}  // namespace velunor::tools
